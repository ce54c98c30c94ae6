// The message prefix that begins the lines of the runtime and the job driver: the local time
// and the process id, "HH:MM:SS (pid):". Each failing step leaves its own text instead.
#include <cstdio>
#include <ctime>

#include "processes/process_table.h"
#include "runtime/runtime.h"
#include "support/bounded_string.h"
#include "support/local_time.h"

char* zentu_time_prefix(char* buffer, int size) {
    if (!buffer || size <= 0)
        return buffer;
    const auto fail = [&](const char* text) {
        bounded_copy(buffer, text, static_cast<size_t>(size));
        return buffer;
    };
    std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1))
        return fail("time() failed");
    std::tm local;
    if (!local_calendar_time(static_cast<std::int64_t>(now), &local))
        return fail("localtime() failed");
    char clock[256];
    if (std::strftime(clock, sizeof clock, "%H:%M:%S", &local) == 0)
        return fail("strftime() failed");
    if (std::snprintf(buffer, static_cast<size_t>(size), "%s (%d):", clock,
                      static_cast<int>(current_process_id())) < 0)
        return fail("sprintf() failed");
    buffer[size - 1] = 0;
    return buffer;
}
