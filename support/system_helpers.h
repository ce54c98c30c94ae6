// The few system helpers on which the retry rule and the runtime rest: wall-clock time,
// sleeping, the CPU time of a process, the text of a system error code and which codes tell of
// a passing shortage, a write to the standard error stream that takes no lock, and the
// standard error that the process was started with, kept aside while the stream is redirected.
#pragma once

#include <cstddef>

// A process as the system names it: a Win32 process HANDLE on Windows, the process id on POSIX.
using PROCESS_HANDLE = void*;

// The calling process.
PROCESS_HANDLE current_process_handle();

// Seconds since 1970-01-01 00:00 UTC.
double wall_clock_seconds();

// Pauses the calling thread, truncated to whole milliseconds; nothing for 0 or less.
void sleep_seconds(double seconds);

// Kernel plus user CPU seconds of the process: 0, or -1 when the system query fails.
int process_cpu_time(PROCESS_HANDLE process, double& seconds);

// The system's text of an error code (Win32 error code on Windows, errno value on POSIX),
// formatted "%s (0x%x)", or "(unknown error)" when the system has none; cut to size - 1
// characters. Returns buffer.
char* system_error_text(int code, char* buffer, int size);

// The calling thread's last system error code (errno on POSIX, GetLastError on Windows).
int last_system_error();

// Whether a system error code tells of a shortage that may pass: no memory, no descriptor or
// handle left, no thread or process to be had (POSIX ENOMEM, EMFILE, ENFILE, EAGAIN; Windows
// out of memory, out of system resources, too many open files, the commitment limit). A later
// start may then succeed where this one failed.
bool system_error_is_shortage(int code);

// The code that the tests' stand-in for a shortage gives where the platform gives none on
// demand: ENOMEM on POSIX, ERROR_NOT_ENOUGH_MEMORY on Windows.
int system_shortage_error();

// Appends the bytes to the file of the standard error stream with one system call, past the C
// library's stream lock: a thread that may have stopped the thread holding that lock must never
// wait for it. The diagnostics leave the stream unbuffered, so lines keep their order with the
// stream's own. Line ends follow the stream's text mode (CR LF on Windows). Nothing is reported.
// On POSIX it makes only async-signal-safe calls (write, retried after EINTR): the fault handler
// writes through it.
void write_standard_error(const char* text, size_t length);

// The standard error that the process was started with, kept aside while the diagnostics
// redirect the stream into the slot, so that a failed redirection can be told where the one who
// started the process looks: a close-on-exec copy of descriptor 2 on POSIX, a duplicate of the
// standard error handle that no child inherits on Windows. keep takes the copy (a second call
// keeps the first); write appends to it with one system call (LF as CR LF on Windows) and does
// nothing without a copy; restore makes the copy the process's standard error again (POSIX:
// descriptor 2; Windows: the standard error handle) and gives it up, so that no later open can
// take the place of descriptor 2 that a failed reopen freed; drop closes it.
void keep_original_standard_error();
void write_original_standard_error(const char* text, size_t length);
void restore_original_standard_error();
void drop_original_standard_error();
