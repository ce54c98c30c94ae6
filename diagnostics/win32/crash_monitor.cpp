// The crash monitor on Windows: the monitor objects, crash_monitor_thread, the process-wide
// unhandled_exception_filter, and the exception record and window section of the report.
//
// The filter runs on the faulting thread, whose stack may be nearly used up (a stack overflow):
// it records the fault, wakes the monitor and blocks on hExceptionMonitorHalt, which the monitor
// holds for its whole life. Every thread gets stack reserved for it (SetThreadStackGuarantee):
// the runtime's through diagnostics_setup_thread, every other one through the program's TLS
// callback, which the system calls on each new thread (CreateThread, std::thread, a library's).
//
// The report's steps are written by spare writer threads, made before any fault, while the
// monitor watches the time: a writer whose step overruns its share is stopped and ended, and the
// next writer goes on from the next step (no thread can be made after a fault: that takes the
// loader's lock and the heap). A thread that faults while the report is written records its
// fault for its own section of the report and waits too.
#include <windows.h>
// After windows.h, whose types it uses.
#include <delayimp.h>

#include <float.h>
#include <io.h>
#include <process.h>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "diagnostics/crash_monitor.h"
#include "diagnostics/crash_report.h"
#include "diagnostics/crash_report_os.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/machine_setting.h"
#include "processes/thread_list.h"
#include "support/system_helpers.h"

const char* const CRASH_DEBUGGER_NAME = "ZENTU Windows Runtime Debugger";

namespace {

const char* const DIAGNOSTICS_KEY = "SOFTWARE\\Harlowen\\ZENTU Diagnostics";
constexpr ULONG STACK_GUARANTEE = 64 * 1024;
constexpr DWORD ABORT_EXCEPTION_CODE = 0x40000015;  // STATUS_FATAL_APP_EXIT: the program aborted
constexpr int LATER_FAULTS = 8;   // faults of other threads recorded during a report
constexpr int SPARE_WRITERS = 3;  // writers of the report; each step that gives way ends one
constexpr DWORD WATCH_MS = 20;    // how often the monitor looks at the writer's step

HANDLE hExceptionMonitorHalt = nullptr;
HANDLE hExceptionMonitorStartedEvent = nullptr;
HANDLE hExceptionDetectedEvent = nullptr;
HANDLE hExceptionQuitEvent = nullptr;
HANDLE hExceptionQuitFinishedEvent = nullptr;
HANDLE hExceptionMonitorThread = nullptr;
DWORD g_monitor_thread_id = 0;
// The fault handed to the monitor: the first one only; the faulting thread waits.
EXCEPTION_POINTERS* volatile g_fault_info = nullptr;
volatile DWORD g_fault_thread_id = 0;
volatile bool g_fault_printed = false;
volatile LONG g_overdue_written = 0;
CRITICAL_SECTION g_filter_section;
bool g_filter_section_made = false;

// Faults met while the report is written; a slot's thread id is stored last.
EXCEPTION_POINTERS* volatile g_later_faults[LATER_FAULTS];
volatile LONG g_later_tids[LATER_FAULTS];
volatile LONG g_later_count = 0;

// A writer of the report: started by its event, it writes steps until the report ends.
struct WRITER {
    HANDLE thread;  // null when it could not be made
    HANDLE go;      // set to start it (or to end it, with g_writers_quit)
    DWORD id;
};
WRITER g_writers[SPARE_WRITERS];
volatile LONG g_writers_quit = 0;
volatile LONG g_writers_ready = 0;  // writers that have marked themselves exempt
volatile LONG g_report_ended = 0;

struct WINDOW_DATA {
    char text[256];
    char class_name[256];
    DWORD process_id;
    DWORD thread_id;
};
WINDOW_DATA g_window;

HANDLE make_object(HANDLE h, const char* name) {
    if (!h)
        std::fprintf(stderr,
                     "diagnostics_init_unhandled_exception_monitor(): Creating %s failed, GLE "
                     "%lu\n",
                     name, GetLastError());
    return h;
}

void close_handle(HANDLE& h) {
    if (h)
        CloseHandle(h);
    h = nullptr;
}

[[noreturn]] void end_process(DWORD code) {
    if (diagnostics_was_aborted())
        code = static_cast<DWORD>(CRASH_EXIT_ABORTED);
    TerminateProcess(GetCurrentProcess(), code);
    ExitProcess(code);
}

// The faulting thread waits here for the monitor, which ends the process. When the report has
// not ended by the deadline (the monitor may need a lock that a stopped thread holds), or no
// monitor holds the halt mutex any more, the faulting thread ends the process itself with the
// first fault's code. Little stack is needed: it runs after a stack overflow too.
[[noreturn]] void wait_for_monitor(DWORD code) {
    DWORD rc = WaitForSingleObject(hExceptionMonitorHalt, CRASH_REPORT_DEADLINE_SECONDS * 1000);
    if (rc == WAIT_TIMEOUT && InterlockedCompareExchange(&g_overdue_written, 1, 0) == 0)
        crash_report_overdue_line();
    EXCEPTION_POINTERS* first = g_fault_info;
    end_process(first && first->ExceptionRecord ? first->ExceptionRecord->ExceptionCode : code);
}

bool is_report_writer(DWORD id) {
    if (id == g_monitor_thread_id)
        return true;
    for (const WRITER& w : g_writers) {
        if (w.thread && w.id == id)
            return true;
    }
    return false;
}

unsigned __stdcall writer_thread(void* data) {
    auto* w = static_cast<WRITER*>(data);
    thread_mark_suspend_exempt();
    InterlockedIncrement(&g_writers_ready);
    WaitForSingleObject(w->go, INFINITE);
    if (g_writers_quit)
        return 0;
    while (crash_report_step()) {
    }
    InterlockedExchange(&g_report_ended, 1);
    return 0;
}

// The writers, each marked exempt before the monitor counts on it: a report must never stop
// its own writer as it stops the program's threads.
void make_writers() {
    g_writers_quit = 0;
    g_writers_ready = 0;
    LONG made = 0;
    for (WRITER& w : g_writers) {
        w.go = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        unsigned id = 0;
        uintptr_t t = w.go ? _beginthreadex(nullptr, 0, writer_thread, &w, 0, &id) : 0;
        w.thread = reinterpret_cast<HANDLE>(t);
        w.id = id;
        made += w.thread ? 1 : 0;
    }
    while (g_writers_ready < made)
        Sleep(1);
}

void end_writers() {
    InterlockedExchange(&g_writers_quit, 1);
    for (WRITER& w : g_writers) {
        if (w.thread) {
            SetEvent(w.go);
            WaitForSingleObject(w.thread, INFINITE);
        }
        close_handle(w.thread);
        close_handle(w.go);
    }
}

// Watches the writer at work: true when the report ended, false when its step overran its
// share and the writer was ended (the step was given up).
bool watch_writer(const WRITER& w) {
    for (;;) {
        if (g_report_ended || WaitForSingleObject(w.thread, 0) == WAIT_OBJECT_0)
            return true;
        const uint64_t at = crash_report_position();
        const double seconds = crash_report_step_seconds();
        const double deadline = os_crash_clock() + (seconds < 0 ? 1e9 : seconds);
        while (crash_report_position() == at && !g_report_ended && os_crash_clock() < deadline)
            Sleep(WATCH_MS);
        if (crash_report_position() != at || g_report_ended)
            continue;
        SuspendThread(w.thread);
        if (crash_report_position() != at) {
            ResumeThread(w.thread);
            continue;
        }
        TerminateThread(w.thread, 0);
        crash_report_give_way(at);
        return false;
    }
}

unsigned __stdcall crash_monitor_thread(void*) {
    thread_mark_suspend_exempt();
    WaitForSingleObject(hExceptionMonitorHalt, INFINITE);
    SetEvent(hExceptionMonitorStartedEvent);
    HANDLE handles[2] = {hExceptionQuitEvent, hExceptionDetectedEvent};
    for (;;) {
        DWORD rc = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (rc == WAIT_OBJECT_0) {
            SetEvent(hExceptionQuitFinishedEvent);
            return 0;
        }
        if (rc == WAIT_OBJECT_0 + 1 && g_fault_info) {
            if (!g_fault_printed) {
                crash_printf("\n\nUnhandled Exception Detected...\n\n");
                os_crash_exception_record(g_fault_info);
                crash_printf("Engaging %s...\n\n", CRASH_DEBUGGER_NAME);
            }
            crash_report_write(static_cast<int32_t>(g_fault_thread_id), g_fault_info);
            end_process(g_fault_info->ExceptionRecord->ExceptionCode);
        }
    }
}

// The C library's signal for an exception code, or 0.
int exception_to_signal(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
        case EXCEPTION_IN_PAGE_ERROR:
        case EXCEPTION_DATATYPE_MISALIGNMENT:
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        case EXCEPTION_STACK_OVERFLOW:
            return SIGSEGV;
        case EXCEPTION_ILLEGAL_INSTRUCTION:
        case EXCEPTION_PRIV_INSTRUCTION:
            return SIGILL;
        case EXCEPTION_FLT_DENORMAL_OPERAND:
        case EXCEPTION_FLT_DIVIDE_BY_ZERO:
        case EXCEPTION_FLT_INEXACT_RESULT:
        case EXCEPTION_FLT_INVALID_OPERATION:
        case EXCEPTION_FLT_OVERFLOW:
        case EXCEPTION_FLT_UNDERFLOW:
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
        case EXCEPTION_INT_OVERFLOW:
            return SIGFPE;
        case 0xC000013A:  // STATUS_CONTROL_C_EXIT
            return SIGINT;
        default:
            return 0;
    }
}

// Offers the exception to the program's own handler of its signal. True when execution goes on.
bool offered_to_signal_handler(DWORD code) {
    int sig = exception_to_signal(code);
    if (!sig)
        return false;
    using HANDLER = void (*)(int);
    HANDLER handler = std::signal(sig, SIG_DFL);
    if (handler == SIG_ERR || handler == SIG_DFL) {
        if (handler == SIG_DFL)
            std::signal(sig, SIG_DFL);
        return false;
    }
    if (handler == SIG_IGN) {
        std::signal(sig, SIG_IGN);
        // Going on past an ignored access violation would meet it again for ever; only the
        // signals whose cause passes may be ignored.
        return sig == SIGFPE || sig == SIGINT;
    }
    std::signal(sig, handler);
    if (sig == SIGFPE)
        _fpreset();
    handler(sig);
    return true;
}

// Takes the fault as the one the report is about; false when another thread's came first.
bool take_fault(EXCEPTION_POINTERS* info) {
    if (InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&g_fault_info), info,
                                          nullptr) != nullptr)
        return false;
    g_fault_thread_id = GetCurrentThreadId();
    return true;
}

void record_later_fault(EXCEPTION_POINTERS* info) {
    LONG slot = InterlockedIncrement(&g_later_count) - 1;
    if (slot < LATER_FAULTS) {
        g_later_faults[slot] = info;
        InterlockedExchange(&g_later_tids[slot], static_cast<LONG>(GetCurrentThreadId()));
    }
}

// A fault of a writer of the report: the report ends here with a line that says where and why,
// and the process with the first fault's code.
[[noreturn]] void fault_in_report(const EXCEPTION_POINTERS* info, DWORD code) {
    const EXCEPTION_RECORD* r = info ? info->ExceptionRecord : nullptr;
    char why[160];
    std::snprintf(why, sizeof why, "a fault while it was written, %s (0x%lx) at address 0x%p",
                  crash_exception_name(code), code, r ? r->ExceptionAddress : nullptr);
    crash_report_cut_line(why);
    end_process(g_fault_info ? g_fault_info->ExceptionRecord->ExceptionCode : code);
}

// A stack overflow is dispatched with a page or two of stack left, too little for the search of
// the frames' handlers that leads to the filter: this first handler hands it to the monitor at
// once, with the least stack it can. The report writes the filter's lines for it.
LONG WINAPI stack_overflow_handler(EXCEPTION_POINTERS* info) {
    if (!info || !info->ExceptionRecord ||
        info->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW ||
        !hExceptionMonitorThread)
        return EXCEPTION_CONTINUE_SEARCH;
    if (is_report_writer(GetCurrentThreadId()))
        fault_in_report(info, EXCEPTION_STACK_OVERFLOW);
    if (take_fault(info)) {
        g_fault_printed = false;
        SetEvent(hExceptionDetectedEvent);
    } else {
        record_later_fault(info);
    }
    wait_for_monitor(EXCEPTION_STACK_OVERFLOW);
}

// The TLS callback of the program: the system calls it on every new thread, before the
// thread's own function, so that a stack overflow on any thread leaves room for the handlers.
void NTAPI reserve_stack_on_new_thread(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_THREAD_ATTACH) {
        ULONG size = STACK_GUARANTEE;
        SetThreadStackGuarantee(&size);
    }
}

}  // namespace

// In the section of the program's TLS callbacks (the C runtime's list runs from .CRT$XLA to
// .CRT$XLZ); kept although nothing refers to it by name.
extern "C" __attribute__((section(".CRT$XLF"), used))
const PIMAGE_TLS_CALLBACK zentu_reserve_stack_callback = reserve_stack_on_new_thread;

namespace {

void abort_to_exception(int) {
    RaiseException(ABORT_EXCEPTION_CODE, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

}  // namespace

LONG WINAPI unhandled_exception_filter(EXCEPTION_POINTERS* info) {
    DWORD code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0;
    if (is_report_writer(GetCurrentThreadId()))
        fault_in_report(info, code);
    if (offered_to_signal_handler(code))
        return EXCEPTION_CONTINUE_EXECUTION;
    // After a stack overflow only a few pages of stack are left: the monitor writes these
    // lines for the faulting thread, and attaches the exception to its entry.
    const bool overflow = code == EXCEPTION_STACK_OVERFLOW;
    if (hExceptionMonitorThread) {
        if (!take_fault(info)) {
            // Another thread's fault is being reported: this one goes into its own section.
            record_later_fault(info);
            wait_for_monitor(code);
        }
        if (!overflow) {
            crash_printf("\n\nUnhandled Exception Detected...\n\n");
            os_crash_exception_record(info);
            crash_printf("Engaging %s...\n\n", CRASH_DEBUGGER_NAME);
        }
        g_fault_printed = !overflow;
        SetEvent(hExceptionDetectedEvent);
        wait_for_monitor(code);
    }
    if (!overflow) {
        crash_printf("\n\nUnhandled Exception Detected...\n\n");
        os_crash_exception_record(info);
    }
    crash_printf("%s not configured, terminating application...\n", CRASH_DEBUGGER_NAME);
    if (g_filter_section_made)
        EnterCriticalSection(&g_filter_section);
    end_process(code);
}

namespace {

// The C runtime's startup wraps main in a frame filter that continues these codes as if they had
// passed: a fault of the processor then meets its instruction again for ever, and a raised one
// ends as a noncontinuable exception. On the main thread they would never reach the unhandled-
// exception filter; they are handed to it here, before any frame is searched, on every thread.
LONG WINAPI continued_code_handler(EXCEPTION_POINTERS* info) {
    if (!info || !info->ExceptionRecord)
        return EXCEPTION_CONTINUE_SEARCH;
    switch (info->ExceptionRecord->ExceptionCode) {
        case EXCEPTION_DATATYPE_MISALIGNMENT:
        case EXCEPTION_INVALID_HANDLE:
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        case EXCEPTION_FLT_STACK_CHECK:
        case EXCEPTION_INT_OVERFLOW:
            return unhandled_exception_filter(info);
        default:
            return EXCEPTION_CONTINUE_SEARCH;
    }
}

}  // namespace

int diagnostics_init_unhandled_exception_monitor() {
    if (!g_filter_section_made) {
        InitializeCriticalSection(&g_filter_section);
        g_filter_section_made = true;
    }
    hExceptionMonitorHalt =
        make_object(CreateMutexA(nullptr, FALSE, nullptr), "hExceptionMonitorHalt");
    hExceptionMonitorStartedEvent =
        make_object(CreateEventA(nullptr, FALSE, FALSE, nullptr), "hExceptionMonitorStartedEvent");
    hExceptionDetectedEvent =
        make_object(CreateEventA(nullptr, FALSE, FALSE, nullptr), "hExceptionDetectedEvent");
    hExceptionQuitEvent =
        make_object(CreateEventA(nullptr, FALSE, FALSE, nullptr), "hExceptionQuitEvent");
    hExceptionQuitFinishedEvent =
        make_object(CreateEventA(nullptr, FALSE, FALSE, nullptr), "hExceptionQuitFinishedEvent");
    if (hExceptionMonitorHalt && hExceptionDetectedEvent && hExceptionQuitEvent &&
        hExceptionQuitFinishedEvent) {
        unsigned id = 0;
        uintptr_t t = _beginthreadex(nullptr, 0, crash_monitor_thread, nullptr, 0, &id);
        if (t) {
            hExceptionMonitorThread = reinterpret_cast<HANDLE>(t);
            g_monitor_thread_id = id;
        } else {
            std::fprintf(stderr,
                         "diagnostics_init_unhandled_exception_monitor(): Creating "
                         "hExceptionMonitorThread failed, errno %d\n",
                         errno);
        }
    }
    if (hExceptionMonitorThread) {
        WaitForSingleObject(hExceptionMonitorStartedEvent, INFINITE);
        make_writers();
        return 0;
    }
    std::fprintf(stderr, "WARNING: %s has been disabled.\n", CRASH_DEBUGGER_NAME);
    return -124;
}

int diagnostics_finish_unhandled_exception_monitor() {
    if (hExceptionMonitorThread) {
        SetEvent(hExceptionQuitEvent);
        WaitForSingleObject(hExceptionQuitFinishedEvent, INFINITE);
        WaitForSingleObject(hExceptionMonitorThread, INFINITE);
        end_writers();
    }
    close_handle(hExceptionMonitorStartedEvent);
    close_handle(hExceptionDetectedEvent);
    close_handle(hExceptionQuitEvent);
    close_handle(hExceptionQuitFinishedEvent);
    close_handle(hExceptionMonitorHalt);
    close_handle(hExceptionMonitorThread);
    g_monitor_thread_id = 0;
    return 0;
}

bool diagnostics_crash_monitor_running() {
    return hExceptionMonitorThread != nullptr;
}

void install_unhandled_exception_filter() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(unhandled_exception_filter);
    AddVectoredExceptionHandler(1, stack_overflow_handler);
    AddVectoredExceptionHandler(0, continued_code_handler);
    // abort() of the C library raises no exception: while the program has no handler of its own
    // for the abort signal, it becomes one, so that an abort leaves a report as well.
    using HANDLER = void (*)(int);
    HANDLER previous = std::signal(SIGABRT, abort_to_exception);
    if (previous != SIG_DFL && previous != SIG_ERR)
        std::signal(SIGABRT, previous);
}

int diagnostics_setup_thread() {
    ULONG size = STACK_GUARANTEE;
    return SetThreadStackGuarantee(&size) ? 0 : -124;
}

void os_crash_write(const char* text, size_t length) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    // stderr.txt is the C library's stream on descriptor 2; write through its handle.
    intptr_t h = _get_osfhandle(2);
    if (h != -1 && h != -2)
        err = reinterpret_cast<HANDLE>(h);
    while (length > 0 && WriteFile(err, text, static_cast<DWORD>(length), &written, nullptr) &&
           written > 0) {
        text += written;
        length -= written;
    }
}

void os_crash_exception_record(const void* fault) {
    const auto* info = static_cast<const EXCEPTION_POINTERS*>(fault);
    if (!info || !info->ExceptionRecord)
        return;
    crash_printf("- Unhandled Exception Record -\n");
    os_crash_fault_reason(fault);
}

void os_crash_fault_reason(const void* fault) {
    const auto* info = static_cast<const EXCEPTION_POINTERS*>(fault);
    const EXCEPTION_RECORD* r = info ? info->ExceptionRecord : nullptr;
    if (!r)
        return;
    DWORD code = r->ExceptionCode;
    if (code == EXCEPTION_ACCESS_VIOLATION) {
        char detail[80] = "";
        if (r->NumberParameters >= 2)
            std::snprintf(detail, sizeof detail, "%s attempt to address 0x%8.8llX",
                          r->ExceptionInformation[0] ? "write" : "read",
                          static_cast<unsigned long long>(r->ExceptionInformation[1]));
        crash_printf("Reason: %s (0x%lx) at address 0x%p %s\n\n", "Access Violation", code,
                     r->ExceptionAddress, detail);
    } else if (code == 0xC0000135 || code == 0xC0000139 || code == 0xC0000142 ||
               code == 0xC0000143) {
        char text[512];
        crash_printf("%s\n\n", system_error_text(static_cast<int>(code), text, sizeof text));
    } else if ((code == 0xC06D007E || code == 0xC06D007F) && r->NumberParameters >= 1) {
        const auto* d = reinterpret_cast<const DelayLoadInfo*>(r->ExceptionInformation[0]);
        if (code == 0xC06D007E)
            crash_printf("Delay Load Failure: Attempting to load '%s' failed.\n\n",
                         d && d->szDll ? d->szDll : "");
        else
            crash_printf("Delay Load Failure: Attempting to find '%s' in '%s' failed.\n\n",
                         d && d->dlp.fImportByName && d->dlp.szProcName ? d->dlp.szProcName : "",
                         d && d->szDll ? d->szDll : "");
    } else {
        crash_printf("Reason: %s (0x%lx) at address 0x%p\n\n", crash_exception_name(code), code,
                     r->ExceptionAddress);
    }
}

void capture_foreground_window(WINDOW_DATA& w) {
    std::memset(&w, 0, sizeof w);
    unsigned long wanted = 0;
    machine_setting_number(DIAGNOSTICS_KEY, "CaptureForegroundWindow",
                           "ZENTU_DIAGNOSTICS_CAPTUREFOREGROUNDWINDOW", wanted);
    if (!wanted)
        return;
    HWND window = GetForegroundWindow();
    if (!window)
        return;
    w.thread_id = GetWindowThreadProcessId(window, &w.process_id);
    if (w.process_id != GetCurrentProcessId()) {
        GetWindowTextA(window, w.text, sizeof w.text);
        GetClassNameA(window, w.class_name, sizeof w.class_name);
    }
}

void os_crash_capture_window() {
    capture_foreground_window(g_window);
}

void os_crash_window_section() {
    unsigned long wanted = 0;
    machine_setting_number(DIAGNOSTICS_KEY, "CaptureForegroundWindow",
                           "ZENTU_DIAGNOSTICS_CAPTUREFOREGROUNDWINDOW", wanted);
    if (!wanted)
        return;
    crash_printf(
        "*** Foreground Window Data ***\n    Window Name      : %s\n    Window Class     : %s\n"
        "    Window Process ID: %lx\n    Window Thread ID : %lx\n\n",
        g_window.text, g_window.class_name, g_window.process_id, g_window.thread_id);
}

const void* os_crash_later_fault(int32_t thread_id) {
    for (int i = 0; i < LATER_FAULTS; i++) {
        if (thread_id && g_later_tids[i] == thread_id)
            return g_later_faults[i];
    }
    return nullptr;
}

uintptr_t os_crash_thread_handle(int32_t thread_id) {
    return reinterpret_cast<uintptr_t>(
        OpenThread(THREAD_ALL_ACCESS, FALSE, static_cast<DWORD>(thread_id)));
}

double os_crash_clock() {
    return double(GetTickCount64()) / 1000;
}

bool os_crash_local_time(std::time_t t, struct tm& out) {
    return localtime_s(&out, &t) == 0;
}

void os_crash_run_steps() {
    for (WRITER& w : g_writers) {
        if (!w.thread)
            continue;
        SetEvent(w.go);
        if (watch_writer(w))
            return;
    }
    // No writer left: the monitor writes the rest itself, and the faulting thread's deadline
    // stands for the give-way.
    while (crash_report_step()) {
    }
}
