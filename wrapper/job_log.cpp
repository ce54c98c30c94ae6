// Time-stamped messages of the job runner (wrapper/job_log.h).
#include "wrapper/job_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "support/bounded_string.h"
#include "support/local_time.h"
#include "support/process_table.h"
#include "support/system_helpers.h"

char* job_time_prefix(char* buffer, int size) {
    if (!buffer || size <= 0)
        return buffer;
    std::tm local{};
    if (!local_calendar_time(static_cast<std::int64_t>(wall_clock_seconds()), &local)) {
        bounded_copy(buffer, "localtime() failed", size);
        return buffer;
    }
    char clock[256];
    if (std::strftime(clock, sizeof clock, "%H:%M:%S", &local) == 0) {
        bounded_copy(buffer, "strftime() failed", size);
        return buffer;
    }
    if (std::snprintf(buffer, size, "%s (%d):", clock, static_cast<int>(current_process_id())) < 0)
        bounded_copy(buffer, "sprintf() failed", size);
    buffer[size - 1] = 0;
    return buffer;
}

void job_log(const char* format, ...) {
    char prefix[256];
    job_time_prefix(prefix, sizeof prefix);
    // One formatted line, so that a message is never split by another thread's output.
    char line[8192 + 512];
    int n = std::snprintf(line, sizeof line, "%s ", prefix);
    va_list args;
    va_start(args, format);
    std::vsnprintf(line + n, sizeof line - n, format, args);
    va_end(args);
    std::fputs(line, stderr);
}
