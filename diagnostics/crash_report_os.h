// The operating-system half of the crash report, shared by diagnostics/crash_report.cpp and the
// posix/ and win32/ files; no other module includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "processes/thread_list.h"

// The debugger's name in the report's title and warnings.
extern const char* const CRASH_DEBUGGER_NAME;

// How a thread's stack is walked. A walk that gives way is done again in the next form, and
// later threads start from that form: the first may read the debug information's line tables
// (which the heap's lock may keep from being read), the second reads only the symbol tables
// prepared at set-up, the third nothing but the module list.
enum CRASH_WALK : int {
    CRASH_WALK_FULL = 0,     // function names and source lines
    CRASH_WALK_NAMES = 1,    // function names only
    CRASH_WALK_OFFSETS = 2,  // module and offset into it only
};

// ---- The portable half, for the operating-system half ----

// The position of the step that runs now (or next), as one word.
uint64_t crash_report_position();

// Writes the step at the position and moves on; false once the report has ended.
bool crash_report_step();

// The seconds left of the share of the step at the position; negative when it has no limit.
double crash_report_step_seconds();

// The step at `at` overran its share: writes a line that says so and moves past it. Nothing
// when the position is no longer `at` (the step ended meanwhile).
void crash_report_give_way(uint64_t at);

// The line that ends a report cut short: which section it was in, and why. Uses os_crash_write
// only (no buffer of the report's, no stream): safe on the faulting thread, in a signal handler
// and with a stack nearly used up.
void crash_report_cut_line(const char* why);

// The cut-short line of the report's deadline.
void crash_report_overdue_line();

// ---- The operating-system half ----

// At set-up: loads and prepares the stack walker and what the report reads after a fault.
void os_crash_prepare();

// Runs crash_report_step until the report ends; a step that overruns crash_report_step_seconds
// is given up with crash_report_give_way and the report goes on with the next.
void os_crash_run_steps();

// Writes text to standard error with no lock of the stream library.
void os_crash_write(const char* text, size_t length);

// Monotonic seconds, for the shares of the report's steps.
double os_crash_clock();

// The local time of t, with no allocation; false when it has none.
bool os_crash_local_time(std::time_t t, struct tm& out);

// Before the report: what the window section will show (nothing on POSIX).
void os_crash_capture_window();

// The libraries that set-up loaded for the walker, and the loaded modules (those the walker
// brought in marked as such).
void os_crash_modules();

// True when stacks can be walked.
bool os_crash_walker_ready();

// "- Unhandled Exception Record -" and the reason line of one fault.
void os_crash_exception_record(const void* fault);

// The reason line of one fault alone.
void os_crash_fault_reason(const void* fault);

// The fault a thread met after the first one (while the report was written), or null.
const void* os_crash_later_fault(int32_t thread_id);

// A handle of a thread that the thread list does not hold, for os_crash_thread_stack.
uintptr_t os_crash_thread_handle(int32_t thread_id);

// Registers and call stack of a thread in the given form: from its fault when it has one,
// otherwise the thread is stopped and its context taken (it stays stopped until the process
// ends). With again, only the call stack, once more, of the thread walked last. A thread that
// met a later fault shows the frames it stands in, the signal (exception) frame as such, and
// the code that faulted.
void os_crash_thread_stack(const DIAG_THREAD_ENTRY& entry, CRASH_WALK walk, bool again);

// The foreground window section (Windows); nothing on POSIX.
void os_crash_window_section();
