// Local calendar time on Windows: the C runtime's _localtime64_s, which writes into the
// caller's record instead of the runtime's shared one. It refuses moments before 1970 and
// after the year 3000.
#include "support/local_time.h"

#include <time.h>
#include <cstring>

bool local_calendar_time(std::int64_t seconds, std::tm* out) {
    std::memset(out, 0, sizeof *out);
    __time64_t t = seconds;
    if (_localtime64_s(out, &t) != 0) {
        std::memset(out, 0, sizeof *out);
        return false;
    }
    return true;
}
