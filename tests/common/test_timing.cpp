// The scale factor of the tests' time bounds (tests/common/test_timing.h).
#include "tests/common/test_timing.h"

#include <cmath>
#include <cstdlib>

double test_time_scale() {
    // Read once, at the first call; later changes of the variable have no effect.
    static const double scale = [] {
        const char* text = std::getenv("ZENTU_TEST_TIME_SCALE");
        char* end = nullptr;
        const double v = text ? std::strtod(text, &end) : 0;
        // The whole text must be a number: 2.5 counts, while 2x, 0, -1, inf and an empty text give
        // 1.0.
        return text && end != text && *end == 0 && v > 0 && std::isfinite(v) ? v : 1.0;
    }();
    return scale;
}

double scaled_seconds(double seconds) {
    return seconds * test_time_scale();
}

std::string scaled_seconds_text(double seconds) {
    return std::to_string(static_cast<long long>(std::ceil(scaled_seconds(seconds))));
}
