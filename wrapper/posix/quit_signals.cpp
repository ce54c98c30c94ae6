// The system's requests to end the wrapper on POSIX: SIGTERM, SIGINT and SIGHUP set a flag that
// the driver reads on its next pass, and write to the eventfd that ends the driver's pause (a
// write is async-signal-safe). The launch resets the tasks' handlers to the default.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <initializer_list>

#include "wrapper/quit_signals.h"

namespace {

volatile sig_atomic_t quit_signal = 0;
volatile sig_atomic_t wake_fd = -1;

void note_quit(int) {
    quit_signal = 1;
    const int fd = wake_fd;
    if (fd >= 0) {
        const int saved = errno;
        const uint64_t one = 1;
        ssize_t ignored = write(fd, &one, sizeof one);
        (void)ignored;
        errno = saved;
    }
}

}  // namespace

void catch_quit_signals() {
    struct sigaction quit = {};
    quit.sa_handler = note_quit;
    sigemptyset(&quit.sa_mask);
    quit.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &quit, nullptr);
}

void wake_on_quit_signal(intptr_t event) {
    wake_fd = static_cast<sig_atomic_t>(event);
    // A request that came before is taken on the first pass, which reads the flag anyway.
}

bool quit_signal_received() {
    return quit_signal != 0;
}
