// The crash monitor on POSIX. Handlers of the six fault signals run on the thread's alternate
// stack (a stack overflow leaves no room on the thread's own), record the fault with
// async-signal-safe calls only, wake the monitor thread through a pipe and wait in the handler,
// so the faulting thread's stack and context stay as they were while the monitor writes the
// report. The monitor then ends the process: exit status -197 (59 as 8 bits) with the abort
// mark, else the same signal with its default action restored.
//
// Quirks: the faulting thread may hold a lock the report needs (the heap's, inside malloc); it
// therefore keeps a deadline and ends the process itself with the same code when the monitor
// has not done so by then. A fault on the monitor thread while it writes ends the process at
// once.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "diagnostics/crash_monitor.h"
#include "diagnostics/crash_report.h"
#include "diagnostics/crash_report_os.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/posix/fault_record.h"
#include "processes/thread_list.h"
#include "support/error_codes.h"
#include "support/system_helpers.h"

const char* const CRASH_DEBUGGER_NAME = "ZENTU Linux Runtime Debugger";

namespace {

constexpr int FAULT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr size_t ALT_STACK_SIZE = 64 * 1024;

POSIX_FAULT g_fault;
std::atomic<int> g_fault_taken{0};
std::atomic<int> g_overdue_written{0};
std::atomic<int> g_wake_write{-1};  // the monitor's pipe, write end; -1 while no monitor runs
int g_wake_read = -1;
std::atomic<int32_t> g_monitor_tid{0};
pthread_t g_monitor_thread;
std::atomic<int> g_monitor_started{0};
pthread_key_t g_stack_key;
pthread_once_t g_stack_key_once = PTHREAD_ONCE_INIT;

int32_t own_tid() {
    return static_cast<int32_t>(syscall(SYS_gettid));
}

// Ends the process the way the crash monitor does: never returns.
[[noreturn]] void end_process(int signal) {
    if (diagnostics_was_aborted())
        _exit(CRASH_EXIT_ABORTED);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signal, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    syscall(SYS_tgkill, getpid(), own_tid(), signal);
    _exit(128 + signal);
}

[[noreturn]] void park_until_deadline(int signal) {
    struct timespec start {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        struct timespec pause {
            1, 0
        };
        nanosleep(&pause, nullptr);
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= CRASH_REPORT_DEADLINE_SECONDS) {
            if (!g_overdue_written.exchange(1))
                crash_report_overdue_line();
            // The first fault's signal, also on a thread that faulted later.
            end_process(g_fault.signal ? g_fault.signal : signal);
        }
    }
}

void write_safe(const char* text) {
    size_t n = 0;
    while (text[n])
        n++;
    write_standard_error(text, n);
}

void fault_handler(int signal, siginfo_t* info, void* context) {
    int32_t me = own_tid();
    if (me == g_monitor_tid.load()) {
        // A fault while the report is written: the first fault's code, at once.
        end_process(g_fault_taken.load() ? g_fault.signal : signal);
    }
    int wake = g_wake_write.load();
    if (g_fault_taken.exchange(1)) {
        // Another thread's fault is being reported; this one waits for the end.
        park_until_deadline(signal);
    }
    g_fault.thread_id = me;
    g_fault.signal = signal;
    g_fault.code = info ? info->si_code : 0;
    g_fault.address = info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
    g_fault.context = static_cast<ucontext_t*>(context);

    SAFE_LINE line{};
    safe_append(line, "\n\nUnhandled Exception Detected...\n\n- Unhandled Exception Record -\n");
    fault_reason_line(g_fault, line);
    write_standard_error(line.text, line.length);
    if (wake < 0) {
        write_safe("ZENTU Linux Runtime Debugger not configured, terminating application...\n");
        end_process(signal);
    }
    write_safe("Engaging ZENTU Linux Runtime Debugger...\n\n");
    char byte = 'f';
    while (write(wake, &byte, 1) < 0 && errno == EINTR) {
    }
    park_until_deadline(signal);
}

void* crash_monitor_thread(void*) {
    diagnostics_setup_thread();
    g_monitor_tid.store(own_tid());
    thread_mark_suspend_exempt();
    g_monitor_started.store(1);
    for (;;) {
        char byte = 0;
        ssize_t n = read(g_wake_read, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || byte == 'q')
            break;
        if (byte == 'f' && g_fault_taken.load()) {
            crash_report_write(g_fault.thread_id, &g_fault);
            end_process(g_fault.signal);
        }
    }
    g_monitor_tid.store(0);
    return nullptr;
}

void free_alt_stack(void* base) {
    stack_t none{};
    none.ss_flags = SS_DISABLE;
    sigaltstack(&none, nullptr);
    munmap(base, ALT_STACK_SIZE);
}

void make_stack_key() {
    pthread_key_create(&g_stack_key, free_alt_stack);
}

}  // namespace

int diagnostics_init_unhandled_exception_monitor() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        std::fprintf(stderr,
                     "diagnostics_init_unhandled_exception_monitor(): Creating "
                     "hExceptionDetectedEvent failed, GLE %d\n",
                     errno);
    } else {
        g_wake_read = fds[0];
        g_fault_taken.store(0);
        int rc = pthread_create(&g_monitor_thread, nullptr, crash_monitor_thread, nullptr);
        if (rc == 0) {
            while (!g_monitor_started.load())
                sched_yield();
            g_wake_write.store(fds[1]);
            return 0;
        }
        std::fprintf(stderr,
                     "diagnostics_init_unhandled_exception_monitor(): Creating "
                     "hExceptionMonitorThread failed, errno %d\n",
                     rc);
        close(fds[0]);
        close(fds[1]);
        g_wake_read = -1;
    }
    std::fprintf(stderr, "WARNING: %s has been disabled.\n", CRASH_DEBUGGER_NAME);
    return ERR_THREAD;
}

int diagnostics_finish_unhandled_exception_monitor() {
    int wake = g_wake_write.exchange(-1);
    if (wake < 0)
        return 0;
    char byte = 'q';
    while (write(wake, &byte, 1) < 0 && errno == EINTR) {
    }
    pthread_join(g_monitor_thread, nullptr);
    g_monitor_started.store(0);
    close(wake);
    close(g_wake_read);
    g_wake_read = -1;
    return 0;
}

void install_unhandled_exception_filter() {
    for (int signal : FAULT_SIGNALS) {
        struct sigaction old {};
        if (sigaction(signal, nullptr, &old) != 0)
            continue;
        // The program's own handler (or its choice to ignore the signal) wins.
        if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
            continue;
        struct sigaction sa {};
        sa.sa_sigaction = fault_handler;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        for (int other : FAULT_SIGNALS)
            sigaddset(&sa.sa_mask, other);
        sigaction(signal, &sa, nullptr);
    }
}

int diagnostics_setup_thread() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return 0;
    pthread_once(&g_stack_key_once, make_stack_key);
    void* base =
        mmap(nullptr, ALT_STACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return ERR_THREAD;
    stack_t stack{};
    stack.ss_sp = base;
    stack.ss_size = ALT_STACK_SIZE;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(base, ALT_STACK_SIZE);
        return ERR_THREAD;
    }
    // The stack is given back when the thread ends.
    pthread_setspecific(g_stack_key, base);
    return 0;
}

void os_crash_write(const char* text, size_t length) {
    write_standard_error(text, length);
}

void os_crash_exception_record(const void* fault) {
    SAFE_LINE line{};
    safe_append(line, "- Unhandled Exception Record -\n");
    fault_reason_line(*static_cast<const POSIX_FAULT*>(fault), line);
    write_standard_error(line.text, line.length);
}

void os_crash_capture_window() {}

void os_crash_window_section() {}

bool diagnostics_crash_monitor_running() {
    return g_wake_write.load() >= 0;
}
