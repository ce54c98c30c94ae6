// The system's requests to end the wrapper on POSIX: SIGTERM, SIGINT and SIGHUP set a flag that
// the driver reads on its next pass. The launch resets the tasks' handlers to the default.
#include <signal.h>

#include <initializer_list>

#include "wrapper/quit_signals.h"

namespace {

volatile sig_atomic_t quit_signal = 0;

void note_quit(int) {
    quit_signal = 1;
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

bool quit_signal_received() {
    return quit_signal != 0;
}
