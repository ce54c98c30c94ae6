// Test program: an application of the client runtime that faults in a function of its own, for
// the crash report's tests. It starts the runtime (standalone when the slot has no client),
// writes debug messages, then faults as asked:
//   crash_app MESSAGES FAULT [own_handler]
// MESSAGES debug messages "debug message N" are written first (and waited for in the store when
// the message monitor runs). FAULT: null_write, abort, divide, overflow_own_thread (a thread of
// the program's own, set up with zentu_setup_thread), overflow_timer_thread (the runtime's timer
// thread, through its callback), null_write_beside_blocker (a null write while a thread of the
// program blocks every signal; POSIX only), overflow_std_thread and overflow_system_thread (a
// std::thread, and a thread of the system's own call, that never call zentu_setup_thread),
// second_fault (a null write, and 100 ms later a write to address 0x10 on another thread, while
// the report is written), library_constructor (a library whose constructor faults, loaded with
// dlopen: the loader's lock is held; POSIX only), under_heap_lock (a fault while the heap's lock
// is held; POSIX only), fault_stacks (no fault: prints "fault stack std::thread N" and "fault
// stack system thread N", the bytes each kind of thread keeps for the handling of a fault). With
// own_handler the program installs a handler of its own for the
// signal before it faults; the handler prints "own handler N" and exits with 3.
//
// The faulting functions carry no sanitizer checks: the fault itself is what the test is about,
// not a sanitizer's report of it; the tests also switch the sanitizer's signal handling off.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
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

volatile uintptr_t g_second_address = 0x10;

CRASH_FUNCTION void crash_second_fault() {
    *reinterpret_cast<volatile int*>(g_second_address) = 1;
}

CRASH_FUNCTION void crash_under_heap_lock() {
    *g_null = 43;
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
    } else if (!std::strcmp(fault, "overflow_std_thread")) {
        std::thread t([] { crash_stack_overflow(0); });
        t.join();
    } else if (!std::strcmp(fault, "overflow_system_thread")) {
        task_start_system_thread([] { crash_stack_overflow(0); });
        sleep_seconds(120);
    } else if (!std::strcmp(fault, "second_fault")) {
        std::thread([] {
            sleep_seconds(0.1);
            crash_second_fault();
        }).detach();
        crash_null_write();
    } else if (!std::strcmp(fault, "library_constructor")) {
        const std::string library =
            (std::filesystem::path(argv[0]).parent_path() / "libcrash_on_load.so").string();
        std::string error;
        if (!task_load_library(library, error))
            std::printf("cannot load %s: %s\n", library.c_str(), error.c_str());
    } else if (!std::strcmp(fault, "under_heap_lock")) {
        if (!task_call_under_heap_lock(crash_under_heap_lock))
            std::printf("no fault under the heap's lock here\n");
    } else if (!std::strcmp(fault, "fault_stacks")) {
        std::thread([] {
            std::printf("fault stack std::thread %ld\n", task_fault_stack_bytes());
        }).join();
        static std::atomic<bool> done{false};
        task_start_system_thread([] {
            std::printf("fault stack system thread %ld\n", task_fault_stack_bytes());
            done = true;
        });
        while (!done)
            sleep_seconds(0.01);
        std::fflush(stdout);
        return 0;
    }
    std::printf("no fault\n");
    return 1;
}
