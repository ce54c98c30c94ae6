// The crash monitor: a process-wide catch of unhandled faults (Windows: the unhandled-exception
// filter; POSIX: handlers of SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP on an
// alternate stack) that hands the fault to a monitor thread, which writes the crash report to
// standard error and ends the process. Exit rule: -197 when the client asked for an abort
// (POSIX: exit status 59, -197 as 8 bits); otherwise Windows ends with the exception code and
// POSIX by the same signal with its default action restored, so the parent sees the death it
// would have seen without the monitor.
//
// The report names its debugger by platform: "ZENTU Windows Runtime Debugger" on Windows, whose
// stacks come from the debug-help library (dbghelp, loaded by name), and "ZENTU Linux Runtime
// Debugger" on POSIX, whose stacks come from libunwind and whose names and lines come from
// libdw (elfutils), both loaded by name too, at set-up (crash_report_prepare).
#pragma once

constexpr int CRASH_EXIT_ABORTED = -197;

// How long the faulting thread waits for the report before it ends the process itself with the
// same code: the report may need a lock that a stopped thread holds.
constexpr int CRASH_REPORT_DEADLINE_SECONDS = 60;

// Starts the monitor thread and waits until it runs. 0, or -124 (thread failure) after
// "WARNING: <the debugger's name> has been disabled.\n" when no monitor runs.
int diagnostics_init_unhandled_exception_monitor();

// Stops the monitor thread and frees its objects. Returns 0.
int diagnostics_finish_unhandled_exception_monitor();

// Whether a monitor thread runs and will handle a fault.
bool diagnostics_crash_monitor_running();

// Installs the process-wide catch. On POSIX a signal whose action the program has already set
// (a handler, or ignore) is left to the program; one it sets later replaces the monitor's.
void install_unhandled_exception_filter();

// Gives the calling thread what the catch needs to run on it (POSIX: an alternate signal stack
// of its own, so that a stack overflow is caught too; Windows: the stack guarantee). Every
// thread made by pthread_create or std::thread (POSIX, diagnostics/posix/thread_start.cpp) or
// by any call on Windows (the program's TLS callback) gets it before its own function runs; a
// thread made otherwise calls it through zentu_setup_thread. Nothing when the thread has it.
// Returns 0, or -124 when the stack cannot be had.
int diagnostics_setup_thread();
