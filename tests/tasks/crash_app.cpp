// Test program: an application of the client runtime that faults in a function of its own, for
// the crash report's tests. It starts the runtime (standalone when the slot has no client),
// writes debug messages, then faults as asked:
//   crash_app MESSAGES FAULT [own_handler]
// MESSAGES debug messages "debug message N" are written first (and waited for in the store when
// the message monitor runs). FAULT, for real on both targets: null_write, abort, divide,
// illegal_instruction (ud2), breakpoint (int3), single_step (the trap flag),
// privileged_instruction (hlt), the x87 faults float_divide_by_zero, float_invalid,
// float_overflow, float_underflow, float_inexact and float_stack_check (with the x87 exceptions
// unmasked), overflow_own_thread (a thread of the program's own, set up with
// zentu_setup_thread), overflow_timer_thread (the runtime's timer thread, through its callback);
// overflow_std_thread and overflow_system_thread (a std::thread, and a thread of the system's
// own call, that never call zentu_setup_thread), second_fault (a null write, and 100 ms later a
// write to address 0x10 on another thread, while the report is written), fault_stacks (no
// fault: prints "fault stack std::thread N" and "fault stack system thread N", the bytes each
// kind of thread keeps for the handling of a fault, and ends with 0);
// on POSIX only: bus_error (a read past the end of a mapped file), null_write_beside_blocker (a
// null write while a thread of the program blocks every signal), library_constructor (a library
// whose constructor faults, loaded with dlopen: the loader's lock is held), under_heap_lock (a
// fault while the heap's lock is held); on Windows only: guard_page,
// raise:CODE (the exception CODE, raised), delay_load_dll and delay_load_procedure (the
// delay-load helper's exceptions, raised). With own_handler the program installs a handler of
// its own for the signal before it faults; the handler prints "own handler N" and exits with 3.
// FAULT may also name a clean end with status 0 and no fault: return (from main), exit (the C
// library's exit) or finish (zentu_finish); the program first prints "capturing 0|1", whether
// the message monitor runs.
//
// The faulting functions carry no sanitizer checks: the fault itself is what the test is about,
// not a sanitizer's report of it; the tests also switch the sanitizer's signal handling off.
#include <atomic>
#include <cfloat>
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
#include "tests/tasks/crash_os.h"
#include "tests/tasks/task_os.h"

#define CRASH_FUNCTION extern "C" __attribute__((noinline, no_sanitize("address", "undefined")))

volatile int g_zero = 0;
volatile int* volatile g_null = nullptr;
int g_signal = 0;
const char* g_program = "";  // argv[0]

CRASH_FUNCTION void crash_null_write() {
    *g_null = 42;
}

volatile uintptr_t g_second_address = 0x10;

CRASH_FUNCTION void crash_second_fault() {
    *reinterpret_cast<volatile int*>(g_second_address) = 1;
}

CRASH_FUNCTION void crash_under_heap_lock() {
    *g_null = 43;
}

CRASH_FUNCTION void crash_abort() {
    std::abort();
}

CRASH_FUNCTION int crash_divide_by_zero(int n) {
    return n / g_zero;
}

CRASH_FUNCTION void crash_illegal_instruction() {
    __builtin_trap();
}

CRASH_FUNCTION void crash_breakpoint() {
    asm volatile("int3");
}

// With the trap flag set, the instruction after the one that sets it traps.
CRASH_FUNCTION void crash_single_step() {
    asm volatile("pushfq\n\torq $0x100, (%%rsp)\n\tpopfq\n\tnop" ::: "memory", "cc");
}

CRASH_FUNCTION void crash_privileged_instruction() {
    asm volatile("hlt");
}

// The x87 unit's operands: long double arithmetic runs on it on x86-64.
volatile long double g_x87_zero = 0.0L;
volatile long double g_x87_one = 1.0L;
volatile long double g_x87_three = 3.0L;
volatile long double g_x87_huge = LDBL_MAX;
volatile long double g_x87_tiny = LDBL_MIN;

// Unmasks every x87 exception; the next x87 instruction that waits takes a pending one.
void unmask_x87_exceptions() {
    unsigned short control = 0;
    asm volatile("fnstcw %0" : "=m"(control));
    control = static_cast<unsigned short>(control & ~0x3f);
    asm volatile("fldcw %0" : : "m"(control));
}

CRASH_FUNCTION void crash_x87(const char* fault) {
    unmask_x87_exceptions();
    volatile long double r = 0;
    if (!std::strcmp(fault, "float_divide_by_zero"))
        r = g_x87_one / g_x87_zero;
    else if (!std::strcmp(fault, "float_invalid"))
        r = g_x87_zero / g_x87_zero;
    else if (!std::strcmp(fault, "float_overflow"))
        r = g_x87_huge * g_x87_huge;
    else if (!std::strcmp(fault, "float_underflow"))
        r = g_x87_tiny * g_x87_tiny;
    else if (!std::strcmp(fault, "float_inexact"))
        r = g_x87_one / g_x87_three;
    else if (!std::strcmp(fault, "float_stack_check"))
        // A ninth push onto the unit's eight registers.
        asm volatile("fld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1");
    asm volatile("fwait");
    (void)r;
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

void overflow_own_thread() {
    std::thread t([] {
        zentu_setup_thread();
        crash_stack_overflow(0);
    });
    t.join();
}

void overflow_timer_thread() {
    zentu_set_timer_callback(overflow_on_timer);
    sleep_seconds(120);
}

void null_write_beside_blocker() {
    task_start_signal_blocker();
    crash_null_write();
}

void overflow_std_thread() {
    std::thread t([] { crash_stack_overflow(0); });
    t.join();
}

void overflow_system_thread() {
    task_start_system_thread([] { crash_stack_overflow(0); });
    sleep_seconds(120);
}

void second_fault() {
    std::thread([] {
        sleep_seconds(0.1);
        crash_second_fault();
    }).detach();
    crash_null_write();
}

void library_constructor() {
    const std::string library =
        (std::filesystem::path(g_program).parent_path() / "libcrash_on_load.so").string();
    std::string error;
    if (!task_load_library(library, error))
        std::printf("cannot load %s: %s\n", library.c_str(), error.c_str());
}

void under_heap_lock() {
    if (!task_call_under_heap_lock(crash_under_heap_lock))
        std::printf("no fault under the heap's lock here\n");
}

void fault_stacks() {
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
    std::exit(0);
}

struct NAMED_FAULT {
    const char* name;
    void (*fault)();
};

const NAMED_FAULT FAULTS[] = {
    {"null_write", crash_null_write},
    {"null_write_beside_blocker", null_write_beside_blocker},
    {"abort", crash_abort},
    {"divide", [] { std::printf("%d\n", crash_divide_by_zero(7)); }},
    {"illegal_instruction", crash_illegal_instruction},
    {"breakpoint", crash_breakpoint},
    {"single_step", crash_single_step},
    {"privileged_instruction", crash_privileged_instruction},
    {"overflow_own_thread", overflow_own_thread},
    {"overflow_timer_thread", overflow_timer_thread},
    {"overflow_std_thread", overflow_std_thread},
    {"overflow_system_thread", overflow_system_thread},
    {"second_fault", second_fault},
    {"library_constructor", library_constructor},
    {"under_heap_lock", under_heap_lock},
    {"fault_stacks", fault_stacks},
    {"bus_error", [] { crash_read_past_mapped_file("one_byte.bin"); }},
    {"guard_page", crash_touch_guard_page},
    {"delay_load_dll", [] { crash_raise_exception(0xC06D007Eu, "missing_helper.dll"); }},
    {"delay_load_procedure",
     [] { crash_raise_exception(0xC06D007Fu, "present_helper.dll", "missing_procedure"); }},
};

// Returns only when the fault did not happen (or is not known).
void fault_as_asked(const char* fault) {
    if (!std::strncmp(fault, "float_", 6)) {
        crash_x87(fault);
        return;
    }
    if (!std::strncmp(fault, "raise:", 6)) {
        crash_raise_exception(static_cast<unsigned>(std::strtoul(fault + 6, nullptr, 0)));
        return;
    }
    for (const NAMED_FAULT& f : FAULTS) {
        if (!std::strcmp(f.name, fault)) {
            f.fault();
            return;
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
    g_program = argv[0];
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

    fault_as_asked(fault);
    std::printf("no fault\n");
    return 1;
}
