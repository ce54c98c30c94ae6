// The job's guard on POSIX (wrapper/job_guard.h): the process the client started forks, stays
// behind as a child subreaper that waits for the wrapper, and the child runs the job.
//
// Quirks: a parent-death signal would reach the wrapper on the death of the guard's forking
// thread, and before the wrapper could install a handler; a pipe whose write end only the
// guard holds gives the same news without either race, read by a thread of the wrapper that
// does nothing else. Its read end is close-on-exec and the launch closes every other
// descriptor, so no task holds either end. The guard never touches the job's files: its one
// message is appended to stderr.txt of the slot. A guard that re-raises a fatal signal of the
// wrapper writes no core file of its own.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "files/file_system.h"
#include "processes/process_table.h"
#include "runtime/runtime.h"
#include "wrapper/job_guard.h"
#include "wrapper/job_log.h"

namespace {

constexpr double GUARD_END_SECONDS = 5;  // bound of the repeated ending of the job's processes
constexpr const char* SLOT_STDERR = "stderr.txt";

volatile sig_atomic_t wrapper_pid = 0;

// In the wrapper: the guard's id, and whether its death has been seen.
pid_t guard_pid = 0;
std::atomic<bool> guard_gone{false};

// In the guard: the signals that ask the wrapper to quit are passed on to it.
void pass_on(int sig) {
    const int saved = errno;
    if (wrapper_pid > 0)
        kill(wrapper_pid, sig);
    errno = saved;
}

void note_in_slot(const char* text) {
    if (FILE* f = open_once(SLOT_STDERR, "a")) {
        char prefix[ZENTU_PREFIX_SIZE];
        std::fprintf(f, "%s %s", zentu_time_prefix(prefix, sizeof prefix), text);
        std::fclose(f);
    }
}

// Ends what is left below the guard once the wrapper has died.
void end_what_is_left() {
    const int left = end_process_set(PROCESS_SET{}, GUARD_END_SECONDS);
    if (left > 0) {
        char text[128];
        std::snprintf(text, sizeof text, "%d processes of the job could not be ended\n", left);
        note_in_slot(text);
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// The guard's whole life after the fork. Never returns.
[[noreturn]] void run_guard(pid_t wrapper) {
    struct sigaction pass = {};
    pass.sa_handler = pass_on;
    sigemptyset(&pass.sa_mask);
    pass.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &pass, nullptr);
    int status = 0;
    for (;;) {
        // Orphans of the job come to the guard only once the wrapper has died.
        const pid_t r = waitpid(-1, &status, 0);
        if (r == wrapper)
            break;
        if (r < 0 && errno != EINTR) {
            status = 0;
            break;
        }
    }
    end_what_is_left();
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        signal(sig, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, sig);
        sigprocmask(SIG_UNBLOCK, &only, nullptr);
        raise(sig);
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// In the wrapper: waits for the guard's end of the pipe to close, then ends the job at once.
void watch_guard(int fd) {
    char byte;
    ssize_t n;
    do {
        n = read(fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    // Set before anything is ended: the driver, seeing its task end, holds still.
    guard_gone = true;
    job_log("wrapper: its guard (process %d) is gone; ending the job's processes and exiting\n",
            int(guard_pid));
    end_process_set(PROCESS_SET{}, GUARD_END_SECONDS);
    _exit(1);
}

void* watch_guard_thread(void* fd) {
    watch_guard(int(reinterpret_cast<intptr_t>(fd)));
    return nullptr;
}

}  // namespace

void guard_job_processes() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0 || prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0)
        return;  // without the guard the wrapper still ends the job on every way it sees
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (child > 0) {
        close(fds[0]);
        wrapper_pid = child;
        run_guard(child);
    }
    close(fds[1]);
    guard_pid = getppid();
    // Short of threads or memory the job goes on unwatched: the runtime's start, which needs a
    // thread too, then meets the same shortage and ends with the temporary exit.
    pthread_t watcher;
    if (const int rc = pthread_create(&watcher, nullptr, watch_guard_thread,
                                      reinterpret_cast<void*>(intptr_t(fds[0])))) {
        job_log("wrapper: can't watch its guard: %s\n", std::strerror(rc));
        close(fds[0]);
        return;
    }
    pthread_detach(watcher);
}

void hold_if_guard_gone() {
    while (guard_gone)
        pause();
}
