// Local calendar time on POSIX systems: localtime_r, which keeps no shared state.
#include "support/local_time.h"

#include <cstring>
#include <limits>

bool local_calendar_time(std::int64_t seconds, std::tm* out) {
    std::memset(out, 0, sizeof *out);
    if (seconds < std::numeric_limits<time_t>::min() ||
        seconds > std::numeric_limits<time_t>::max())
        return false;
    time_t t = static_cast<time_t>(seconds);
    if (!localtime_r(&t, out)) {
        std::memset(out, 0, sizeof *out);
        return false;
    }
    return true;
}
