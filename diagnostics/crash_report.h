// The crash report, portable half: the report's sections in their order, written by the monitor
// thread once a fault has been handed over. The operating-system halves (diagnostics/posix/ and
// diagnostics/win32/) supply the exception record, the module list, registers and stacks.
#pragma once

#include <cstdint>

// Loads and prepares at set-up what the report needs (the stack walker's libraries, the symbol
// tables), so that nothing of it is loaded after a fault. Called once the monitor runs.
void crash_report_prepare();

// Writes the whole report to standard error: header, modules, process statistics, one section
// per listed thread (monitor threads left out) with state and times, the exception record of a
// thread that carries one, and the registers and stack when DIAG_DUMP_CALL_STACK is set, then
// the debug messages and the foreground window section where the platform has one. When
// faulting_tid is not 0, fault (the platform's record of the fault) is attached to that
// thread's entry. Holds the thread list's lock from the header to the end. A section that
// overruns its share of the deadline gives way to the next, with a line that says so.
void crash_report_write(int32_t faulting_tid, void* fault);

// Formats into a buffer of the report's own and writes it to standard error at once; safe to
// use while another thread holds the stream's lock. The report's writer alone calls it.
void crash_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The texts of the report's name tables; "Unknown" for a value that is not in a table.
const char* crash_thread_state_name(int32_t state);
const char* crash_wait_reason_name(int32_t reason);
const char* crash_priority_name(int32_t priority);
// "Unknown exception" for a code that is not in the table.
const char* crash_exception_name(uint32_t code);
