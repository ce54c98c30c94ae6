// The trace writer: time-stamped, thread-tagged lines "[MM/DD/YY HH:MM:SS] TRACE [thread]:
// message" on standard error (DIAG_TRACE_TO_STDERR) and/or standard output
// (DIAG_TRACE_TO_STDOUT), counted towards the redirected streams' sizes. Lines of several
// threads at once may mix: callers serialise when they need whole lines.
#pragma once

// Returns the byte count of the last line written, or 0 when tracing is off.
int trace_line(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
