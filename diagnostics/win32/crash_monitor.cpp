// The crash monitor on Windows: the monitor objects, crash_monitor_thread, the process-wide
// unhandled_exception_filter, and the exception record and window section of the report.
//
// The filter runs on the faulting thread, whose stack may be nearly used up (a stack overflow):
// it records the fault, wakes the monitor and blocks on hExceptionMonitorHalt, which the monitor
// holds for its whole life. diagnostics_setup_thread reserves stack for it on each thread.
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

// The last listed exception's code, or 0.
DWORD listed_exception_code() {
    DWORD code = 0;
    thread_list_lock();
    for (size_t i = 0; i < thread_list_size(); i++) {
        const auto* ep =
            static_cast<const EXCEPTION_POINTERS*>(thread_list_at(i)->exception_pointers);
        if (ep && ep->ExceptionRecord)
            code = ep->ExceptionRecord->ExceptionCode;
    }
    thread_list_unlock();
    return code;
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
            end_process(listed_exception_code());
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

// A stack overflow is dispatched with a page or two of stack left, too little for the search of
// the frames' handlers that leads to the filter: this first handler hands it to the monitor at
// once, with the least stack it can. The report writes the filter's lines for it.
LONG WINAPI stack_overflow_handler(EXCEPTION_POINTERS* info) {
    if (!info || !info->ExceptionRecord ||
        info->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW ||
        !hExceptionMonitorThread)
        return EXCEPTION_CONTINUE_SEARCH;
    if (InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&g_fault_info), info,
                                          nullptr) == nullptr) {
        g_fault_thread_id = GetCurrentThreadId();
        g_fault_printed = false;
        SetEvent(hExceptionDetectedEvent);
    }
    wait_for_monitor(EXCEPTION_STACK_OVERFLOW);
}

void abort_to_exception(int) {
    RaiseException(ABORT_EXCEPTION_CODE, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

}  // namespace

LONG WINAPI unhandled_exception_filter(EXCEPTION_POINTERS* info) {
    DWORD code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0;
    if (GetCurrentThreadId() == g_monitor_thread_id) {
        // A fault while the report is written: at once, with the first fault's code.
        end_process(g_fault_info ? g_fault_info->ExceptionRecord->ExceptionCode : code);
    }
    if (offered_to_signal_handler(code))
        return EXCEPTION_CONTINUE_EXECUTION;
    // After a stack overflow only a few pages of stack are left: the monitor writes these
    // lines for the faulting thread, and attaches the exception to its entry.
    const bool overflow = code == EXCEPTION_STACK_OVERFLOW;
    if (!overflow) {
        crash_printf("\n\nUnhandled Exception Detected...\n\n");
        os_crash_exception_record(info);
    }
    if (hExceptionMonitorThread) {
        if (InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&g_fault_info),
                                              info, nullptr) == nullptr) {
            g_fault_thread_id = GetCurrentThreadId();
            g_fault_printed = !overflow;
            if (!overflow)
                crash_printf("Engaging %s...\n\n", CRASH_DEBUGGER_NAME);
            SetEvent(hExceptionDetectedEvent);
        }
        wait_for_monitor(code);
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
    const EXCEPTION_RECORD* r = info ? info->ExceptionRecord : nullptr;
    if (!r)
        return;
    crash_printf("- Unhandled Exception Record -\n");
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
