// Time-stamped messages of the job runner (wrapper/job_log.h).
#include "wrapper/job_log.h"

#include <cstdarg>
#include <cstdio>

#include "runtime/runtime.h"

void job_log(const char* format, ...) {
    char prefix[ZENTU_PREFIX_SIZE];
    zentu_time_prefix(prefix, sizeof prefix);
    // One formatted line, so that a message is never split by another thread's output.
    char line[8192 + 512];
    int n = std::snprintf(line, sizeof line, "%s ", prefix);
    va_list args;
    va_start(args, format);
    std::vsnprintf(line + n, sizeof line - n, format, args);
    va_end(args);
    std::fputs(line, stderr);
}
