// Waiting in tests for a readable condition with a deadline.
#include "tests/common/wait_until.h"

#include <chrono>

#include "tests/common/spawn.h"
#include "tests/common/test_timing.h"

bool wait_until(const std::function<bool()>& condition, double timeout_seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration<double>(scaled_seconds(timeout_seconds));
    // The condition is tested before the clock, so it is read at least once even with a timeout of
    // 0, and once more after the last pause.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        sleep_ms(20);
    }
    return true;
}
