// The one scale factor of every time bound in the tests: ZENTU_TEST_TIME_SCALE (default 1; a
// positive number) stretches the deadlines of wait_until, wait_process and the mini client's
// runs, and every other bound that a test sets on wall-clock time, so that a slow or busy machine
// can be given more room without touching a test. Bounds from below (a thing must not happen
// before N seconds) are not scaled: they hold by themselves on a slow machine.
#pragma once

#include <string>

// The factor; 1 when the variable is unset or not a positive number.
double test_time_scale();

// seconds × test_time_scale().
double scaled_seconds(double seconds);

// scaled_seconds as a whole number of seconds (rounded up), for a program's command line.
std::string scaled_seconds_text(double seconds);
