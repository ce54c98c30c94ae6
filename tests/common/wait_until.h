// Waiting in tests for a condition that can be read, with a deadline instead of a fixed sleep.
#pragma once

#include <functional>

// Polls condition every 20 ms until it holds (true) or timeout_seconds, stretched by
// ZENTU_TEST_TIME_SCALE (tests/common/test_timing.h), have passed (false).
bool wait_until(const std::function<bool()>& condition, double timeout_seconds);
