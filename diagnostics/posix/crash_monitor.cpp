// The crash monitor on POSIX. Handlers of the six fault signals run on the thread's alternate
// stack (a stack overflow leaves no room on the thread's own), record the fault with
// async-signal-safe calls only, wake the monitor thread through a pipe and wait in the handler,
// so the faulting thread's stack and context stay as they were while the monitor writes the
// report. The monitor then ends the process: exit status -197 (59 as 8 bits) with the abort
// mark, else the same signal with its default action restored.
//
// Quirks: the faulting thread may hold a lock the report needs (the heap's, inside malloc). Each
// step of the report therefore runs under a timer of the monitor thread's own: when the step
// overruns its share, the timer's signal jumps out of it to the next step. The faulting thread
// keeps the whole report's deadline and ends the process itself with the same code when the
// monitor has not done so by then. A thread that faults while the report is written records its
// fault for the report and waits too; a fault of the monitor itself ends the report at once with
// a line that says where.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <setjmp.h>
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
constexpr size_t ALT_STACK_GUARD = 4096;  // below the stack: a handler that overruns it faults
constexpr int LATER_FAULTS = 8;           // faults of other threads recorded during a report

POSIX_FAULT g_fault;
// Faults met while the report is written: slots taken with a counter, a slot's thread id
// stored last, so that the report reads only whole records.
POSIX_FAULT g_later_faults[LATER_FAULTS];
std::atomic<int32_t> g_later_tids[LATER_FAULTS];
std::atomic<int> g_later_count{0};
std::atomic<int> g_fault_taken{0};
std::atomic<int> g_overdue_written{0};
std::atomic<int> g_wake_write{-1};  // the monitor's pipe, write end; -1 while no monitor runs
int g_wake_read = -1;
std::atomic<int32_t> g_monitor_tid{0};
pthread_t g_monitor_thread;
std::atomic<int> g_monitor_started{0};
pthread_key_t g_stack_key;
pthread_once_t g_stack_key_once = PTHREAD_ONCE_INIT;

// The give-way of the report's steps: a timer that signals the monitor thread alone.
timer_t g_step_timer;
bool g_step_timer_made = false;
sigjmp_buf g_step_jump;
std::atomic<int> g_step_armed{0};
uint64_t g_step_at = 0;  // the position of the step under the timer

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

void record(POSIX_FAULT& f, int32_t tid, int signal, const siginfo_t* info, void* context) {
    f.thread_id = tid;
    f.signal = signal;
    f.code = info ? info->si_code : 0;
    f.address = info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
    f.context = static_cast<ucontext_t*>(context);
}

// A fault of the monitor while it writes: the report ends here with a line that says where and
// why, and the process with the first fault's code.
[[noreturn]] void fault_in_report(int signal, const siginfo_t* info, void* context) {
    POSIX_FAULT f{};
    record(f, own_tid(), signal, info, context);
    SAFE_LINE why{};
    safe_append(why, "a fault while it was written, ");
    fault_summary(f, why);
    crash_report_cut_line(why.text);
    end_process(g_fault_taken.load() ? g_fault.signal : signal);
}

void fault_handler(int signal, siginfo_t* info, void* context) {
    int32_t me = own_tid();
    if (me == g_monitor_tid.load())
        fault_in_report(signal, info, context);
    int wake = g_wake_write.load();
    if (g_fault_taken.exchange(1)) {
        // Another thread's fault is being reported: this one is recorded for its own section of
        // the report and waits for the end.
        int slot = g_later_count.fetch_add(1);
        if (slot < LATER_FAULTS) {
            record(g_later_faults[slot], me, signal, info, context);
            g_later_tids[slot].store(me);
        }
        park_until_deadline(signal);
    }
    record(g_fault, me, signal, info, context);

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

int step_signal() {
    // SIGRTMIN + 3 stops the runtime's own threads, + 4 takes a thread's context for the report.
    return SIGRTMIN + 5;
}

void step_overrun(int, siginfo_t*, void*) {
    if (g_step_armed.exchange(0))
        siglongjmp(g_step_jump, 1);
}

// The timer that ends a step of the report which overruns its share: made before any fault,
// aimed at the monitor thread alone.
void make_step_timer() {
    struct sigaction sa {};
    sa.sa_sigaction = step_overrun;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(step_signal(), &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, step_signal());
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    struct sigevent event {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = step_signal();
    event._sigev_un._tid = own_tid();
    g_step_timer_made = timer_create(CLOCK_MONOTONIC, &event, &g_step_timer) == 0;
}

void set_step_timer(double seconds) {
    if (!g_step_timer_made)
        return;
    struct itimerspec when {};
    if (seconds > 0) {
        when.it_value.tv_sec = time_t(seconds);
        when.it_value.tv_nsec = long((seconds - double(when.it_value.tv_sec)) * 1e9);
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0)
            when.it_value.tv_nsec = 1;
    }
    timer_settime(g_step_timer, 0, &when, nullptr);
}

void* crash_monitor_thread(void*) {
    diagnostics_setup_thread();
    g_monitor_tid.store(own_tid());
    thread_mark_suspend_exempt();
    make_step_timer();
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
    munmap(base, ALT_STACK_GUARD + ALT_STACK_SIZE);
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
    void* base = mmap(nullptr, ALT_STACK_GUARD + ALT_STACK_SIZE, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return ERR_THREAD;
    mprotect(base, ALT_STACK_GUARD, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(base) + ALT_STACK_GUARD;
    stack.ss_size = ALT_STACK_SIZE;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(base, ALT_STACK_GUARD + ALT_STACK_SIZE);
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
    write_safe("- Unhandled Exception Record -\n");
    os_crash_fault_reason(fault);
}

void os_crash_fault_reason(const void* fault) {
    SAFE_LINE line{};
    fault_reason_line(*static_cast<const POSIX_FAULT*>(fault), line);
    write_standard_error(line.text, line.length);
}

const void* os_crash_later_fault(int32_t thread_id) {
    for (int i = 0; i < LATER_FAULTS; i++) {
        if (thread_id && g_later_tids[i].load() == thread_id)
            return &g_later_faults[i];
    }
    return nullptr;
}

uintptr_t os_crash_thread_handle(int32_t thread_id) {
    return static_cast<uintptr_t>(thread_id);
}

double os_crash_clock() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

bool os_crash_local_time(std::time_t t, struct tm& out) {
    // localtime_r: std::localtime may read the time zone again, with the heap.
    return localtime_r(&t, &out) != nullptr;
}

void os_crash_run_steps() {
    // A step that overruns its share comes back here, from the timer's signal.
    if (sigsetjmp(g_step_jump, 1) != 0)
        crash_report_give_way(g_step_at);
    for (;;) {
        g_step_at = crash_report_position();
        const double seconds = crash_report_step_seconds();
        g_step_armed.store(seconds >= 0 ? 1 : 0);
        set_step_timer(seconds);
        const bool more = crash_report_step();
        g_step_armed.store(0);
        set_step_timer(0);
        if (!more)
            return;
    }
}

void os_crash_capture_window() {}

void os_crash_window_section() {}

bool diagnostics_crash_monitor_running() {
    return g_wake_write.load() >= 0;
}
