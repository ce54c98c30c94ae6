// The test-only stop points of the wrapper (wrapper/test_stop.h): the variable is read once,
// and each point counts its own hits.
#include "wrapper/test_stop.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct STOP_AT {
    std::string point;  // the point named by the variable; empty: none
    long nth = 1;       // the hit of that point that ends the process
    long hits = 0;      // hits of that point so far
};

STOP_AT& stop_at() {
    static STOP_AT s = [] {
        STOP_AT r;
        const char* text = std::getenv("ZENTU_TEST_STOP_AT");
        if (text == nullptr)
            return r;
        r.point = text;
        const size_t colon = r.point.find(':');
        if (colon != std::string::npos) {
            r.nth = std::strtol(r.point.c_str() + colon + 1, nullptr, 10);
            r.point.resize(colon);
        }
        return r;
    }();
    return s;
}

}  // namespace

void test_stop_point(const char* point) {
    STOP_AT& s = stop_at();
    if (s.point.empty() || s.point != point || ++s.hits != s.nth)
        return;
    std::fprintf(stderr, "test stop point %s:%ld reached: ending hard\n", point, s.nth);
    std::fflush(stderr);
    end_own_process_hard();
}
