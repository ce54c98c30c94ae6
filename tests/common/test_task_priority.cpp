// The tests' side of the wrapper's task priority switch (tests/common/test_task_priority.h).
#include "tests/common/test_task_priority.h"

#include <cstdio>
#include <cstdlib>

#include "tests/common/test_environment.h"

namespace {
constexpr char SWITCH[] = "ZENTU_TEST_TASK_PRIORITY";
}

void use_normal_task_priority_in_tests() {
    // A value already set is left alone, including one inherited from a parent test program.
    if (!std::getenv(SWITCH))
        set_test_environment(SWITCH, "normal");
}

REAL_TASK_PRIORITY::REAL_TASK_PRIORITY() : had_value_(false), value_{} {
    if (const char* v = std::getenv(SWITCH)) {
        had_value_ = true;
        // Copied because the pointer from getenv may not survive the change of the variable below;
        // 31 characters and the terminator fit.
        std::snprintf(value_, sizeof value_, "%s", v);
    }
    set_test_environment(SWITCH, nullptr);
}

REAL_TASK_PRIORITY::~REAL_TASK_PRIORITY() {
    // Null removes the variable again when there was none at construction.
    set_test_environment(SWITCH, had_value_ ? value_ : nullptr);
}

const char* priority_seen_text(PRIORITY_SEEN p) {
    switch (p) {
        case PRIORITY_SEEN::idle:
            return "idle";
        case PRIORITY_SEEN::normal:
            return "normal";
        case PRIORITY_SEEN::other:
            return "other";
        default:
            return "unknown";
    }
}
