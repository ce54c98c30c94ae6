// The test-only stop points of the wrapper (wrapper/test_stop.h): each variable is read once,
// and each point counts its own hits.
#include "wrapper/test_stop.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

struct STOP_AT {
    std::string point;  // the point named by the variable; empty: none
    long nth = 1;       // the hit of that point that ends the process
    long hits = 0;      // hits of that point so far
};

STOP_AT read_point(const char* variable) {
    STOP_AT r;
    const char* text = std::getenv(variable);
    if (text == nullptr)
        return r;
    r.point = text;
    const size_t colon = r.point.find(':');
    if (colon != std::string::npos) {
        r.nth = std::strtol(r.point.c_str() + colon + 1, nullptr, 10);
        r.point.resize(colon);
    }
    return r;
}

STOP_AT& stop_at() {
    static STOP_AT s = read_point("ZENTU_TEST_STOP_AT");
    return s;
}

STOP_AT& pause_at() {
    static STOP_AT s = read_point("ZENTU_TEST_PAUSE_AT");
    return s;
}

STOP_AT& block_at() {
    static STOP_AT s = read_point("ZENTU_TEST_BLOCK_AT");
    return s;
}

STOP_AT& fault_at() {
    static STOP_AT s = read_point("ZENTU_TEST_FAULT_AT");
    return s;
}

STOP_AT& launch_shortage() {
    static STOP_AT s = [] {
        STOP_AT r = read_point("ZENTU_TEST_LAUNCH_SHORTAGE");
        if (!r.point.empty()) {
            r.nth = std::strtol(r.point.c_str(), nullptr, 10);
            r.point = "launch";
        }
        return r;
    }();
    return s;
}

bool reached(STOP_AT& s, const char* point) {
    return !s.point.empty() && s.point == point && ++s.hits == s.nth;
}

// An access violation in a function of the wrapper's own, for the crash monitor to report; no
// sanitizer check stands in its way.
__attribute__((noinline, no_sanitize("address", "undefined"))) void wrapper_test_fault() {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

}  // namespace

void test_stop_point(const char* point) {
    if (reached(pause_at(), point))
        std::this_thread::sleep_for(std::chrono::seconds(1));
    if (reached(block_at(), point)) {
        std::fprintf(stderr, "test block point %s:%ld reached: blocking for good\n", point,
                     block_at().nth);
        std::fflush(stderr);
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    if (reached(fault_at(), point)) {
        std::fprintf(stderr, "test fault point %s:%ld reached: faulting\n", point, fault_at().nth);
        std::fflush(stderr);
        wrapper_test_fault();
    }
    STOP_AT& s = stop_at();
    if (!reached(s, point))
        return;
    std::fprintf(stderr, "test stop point %s:%ld reached: ending hard\n", point, s.nth);
    std::fflush(stderr);
    end_own_process_hard();
}

bool test_launch_shortage() {
    return reached(launch_shortage(), "launch");
}
