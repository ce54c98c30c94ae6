// The few system helpers on which the retry rule and the runtime rest: wall-clock time,
// sleeping, the CPU time of a process, the text of a system error code and a write to the
// standard error stream that takes no lock.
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

// Appends the bytes to the file of the standard error stream with one system call, past the C
// library's stream lock: a thread that may have stopped the thread holding that lock must never
// wait for it. The diagnostics leave the stream unbuffered, so lines keep their order with the
// stream's own. Line ends follow the stream's text mode (CR LF on Windows). Nothing is reported.
// On POSIX it makes only async-signal-safe calls (write, retried after EINTR): the fault handler
// writes through it.
void write_standard_error(const char* text, size_t length);
