// The operating-system half of the crash report, shared by diagnostics/crash_report.cpp and the
// posix/ and win32/ files; no other module includes it.
#pragma once

#include <cstddef>

#include "processes/thread_list.h"

// The debugger's name in the report's title and warnings.
extern const char* const CRASH_DEBUGGER_NAME;

// Writes text to standard error with no lock of the stream library.
void os_crash_write(const char* text, size_t length);

// The line the faulting thread writes when the report has not ended by the deadline. Uses
// os_crash_write only (no buffer of the report's, no stream): safe on the faulting thread, in a
// signal handler and with a stack nearly used up.
void crash_report_overdue_line();

// Before the lock is taken: what the window section will show (nothing on POSIX).
void os_crash_capture_window();

// Starts the stack walker and lists the loaded modules. True when stacks can be walked.
bool os_crash_modules();

// "- Unhandled Exception Record -" and the reason line of one fault.
void os_crash_exception_record(const void* fault);

// Registers and call stack of a thread: from its fault when it has one, otherwise the thread is
// stopped and its context taken (it stays stopped until the process ends).
void os_crash_thread_stack(const DIAG_THREAD_ENTRY& entry);

// The foreground window section (Windows); nothing on POSIX.
void os_crash_window_section();
