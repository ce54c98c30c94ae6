// Test program: an application of the client runtime that faults in a function of its own, for
// the crash report's tests. It starts the runtime (standalone when the slot has no client),
// writes debug messages, then faults as asked:
//   crash_app MESSAGES FAULT [own_handler]
// MESSAGES debug messages "debug message N" are written first (and waited for in the store when
// the message monitor runs). FAULT: null_write, abort, divide, overflow_own_thread (a thread of
// the program's own, set up with zentu_setup_thread), overflow_timer_thread (the runtime's timer
// thread, through its callback), null_write_beside_blocker (a null write while a thread of the
// program blocks every signal; POSIX only). With own_handler the program installs a handler of its
// own for the signal before it faults; the handler prints "own handler N" and exits with 3.
// FAULT may also name a clean end with status 0 and no fault: return (from main), exit (the C
// library's exit) or finish (zentu_finish); the program first prints "capturing 0|1", whether
// the message monitor runs.
//
// The faulting functions carry no sanitizer checks: the fault itself is what the test is about,
// not a sanitizer's report of it; the tests also switch the sanitizer's signal handling off.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "diagnostics/message_monitor.h"
#include "runtime/runtime.h"
#include "support/system_helpers.h"
#include "tests/tasks/task_os.h"

#define CRASH_FUNCTION extern "C" __attribute__((noinline, no_sanitize("address", "undefined")))

volatile int g_zero = 0;
volatile int* volatile g_null = nullptr;
int g_signal = 0;

CRASH_FUNCTION void crash_null_write() {
    *g_null = 42;
}

CRASH_FUNCTION void crash_abort() {
    std::abort();
}

CRASH_FUNCTION int crash_divide_by_zero(int n) {
    return n / g_zero;
}

#pragma GCC diagnostic ignored "-Winfinite-recursion"
CRASH_FUNCTION int crash_stack_overflow(int depth) {
    volatile char frame[512];
    frame[0] = char(depth);
    // The sum after the call keeps the compiler from turning the recursion into a loop.
    return crash_stack_overflow(depth + 1) + frame[0];
}

void overflow_on_timer() {
    crash_stack_overflow(0);
}

void own_handler(int signal) {
    std::printf("own handler %d\n", signal);
    std::fflush(stdout);
    std::_Exit(3);
}

bool last_stored_is(const char* text) {
    message_store_lock();
    bool in = message_store_size() > 0 && message_store_at(message_store_size() - 1).text == text;
    message_store_unlock();
    return in;
}

// Writes a debug message and, while the listener runs, waits until it is stored. Another
// listener of the machine (Windows: any process that reads the same switch) may take a message
// and end before it hands it on; such a message is written again.
void write_until_stored(const char* text) {
    for (int attempt = 0; attempt < 5; attempt++) {
        diagnostics_output_debug_string(text);
        if (!diagnostics_message_monitor_running())
            return;
        for (int waited = 0; waited < 2000; waited += 10) {
            if (last_stored_is(text))
                return;
            sleep_seconds(0.01);
        }
    }
}

int signal_of(const char* fault) {
    if (!std::strcmp(fault, "abort"))
        return SIGABRT;
    if (!std::strcmp(fault, "divide"))
        return SIGFPE;
    return SIGSEGV;
}

bool ends_cleanly(const char* fault) {
    return !std::strcmp(fault, "return") || !std::strcmp(fault, "exit") ||
           !std::strcmp(fault, "finish");
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: crash_app MESSAGES FAULT [own_handler]\n");
        return 2;
    }
    if (int rc = zentu_runtime_init_default()) {
        std::fprintf(stderr, "crash_app: runtime init failed: %d\n", rc);
        return 2;
    }
    const int messages = std::atoi(argv[1]);
    const char* fault = argv[2];
    for (int i = 1; i <= messages; i++) {
        char text[64];
        std::snprintf(text, sizeof text, "debug message %d\n", i);
        write_until_stored(text);
    }
    if (argc > 3 && !std::strcmp(argv[3], "own_handler"))
        std::signal(signal_of(fault), own_handler);
    if (ends_cleanly(fault)) {
        std::printf("capturing %d\nending by %s\n", int(diagnostics_message_monitor_running()),
                    fault);
        std::fflush(stdout);
        if (!std::strcmp(fault, "exit"))
            std::exit(0);
        if (!std::strcmp(fault, "finish"))
            zentu_finish(0);
        return 0;
    }
    std::printf("faulting %s\n", fault);
    std::fflush(stdout);

    if (!std::strcmp(fault, "null_write"))
        crash_null_write();
    else if (!std::strcmp(fault, "null_write_beside_blocker")) {
        task_start_signal_blocker();
        crash_null_write();
    } else if (!std::strcmp(fault, "abort"))
        crash_abort();
    else if (!std::strcmp(fault, "divide"))
        std::printf("%d\n", crash_divide_by_zero(7));
    else if (!std::strcmp(fault, "overflow_own_thread")) {
        std::thread t([] {
            zentu_setup_thread();
            crash_stack_overflow(0);
        });
        t.join();
    } else if (!std::strcmp(fault, "overflow_timer_thread")) {
        zentu_set_timer_callback(overflow_on_timer);
        sleep_seconds(120);
    }
    std::printf("no fault\n");
    return 1;
}
