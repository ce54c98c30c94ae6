// The trace writer. It keeps one shared message buffer, as the lines need no lock of their own.
#include "diagnostics/trace_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "diagnostics/diagnostics.h"
#include "processes/process_table.h"

namespace {

// Holds one call's formatted text so that both streams print the same message; a longer one is cut
// to 4095 characters plus the terminating null.
char g_message[4096];

}  // namespace

int trace_line(const char* format, ...) {
    if (!diagnostics_flag_set(DIAG_TRACE_TO_STDERR | DIAG_TRACE_TO_STDOUT))
        return 0;
    std::memset(g_message, 0, sizeof g_message);
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_message, sizeof g_message, format, args);
    va_end(args);
    // Both stay empty when localtime returns null, so the line is still written, with a blank
    // stamp "[ ]".
    char date[16] = "", clock[16] = "";
    std::time_t now = std::time(nullptr);
    if (std::tm* local = std::localtime(&now)) {
        std::strftime(date, sizeof date, "%m/%d/%y", local);
        std::strftime(clock, sizeof clock, "%H:%M:%S", local);
    }
    const int thread = current_thread_id();
    int n = 0;
    if (diagnostics_flag_set(DIAG_TRACE_TO_STDERR)) {
        n = std::fprintf(stderr, "[%s %s] TRACE [%d]: %s\n", date, clock, thread, g_message);
        // A failed fprintf returns a negative number, which must not be taken off the stream's
        // size.
        if (n > 0)
            diagnostics_count_stderr_bytes(n);
    }
    if (diagnostics_flag_set(DIAG_TRACE_TO_STDOUT)) {
        n = std::fprintf(stdout, "[%s %s] TRACE [%d]: %s\n", date, clock, thread, g_message);
        if (n > 0)
            diagnostics_count_stdout_bytes(n);
    }
    // With both streams on, this is standard output's result alone, not the sum; a failed write
    // there returns its negative value.
    return n;
}
