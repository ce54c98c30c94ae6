// The retry rule for files in the slot directory: another process may hold a file for a short
// while, so an operation that fails is tried again after random pauses of up to two seconds
// until five seconds of wall-clock time have passed.
#pragma once

#include "support/system_helpers.h"

inline constexpr double FILE_RETRY_WINDOW_SECONDS = 5.0;  // from just before the first retry
inline constexpr double FILE_RETRY_MAX_PAUSE_SECONDS = 2.0;

// Sleeps a random time, uniform between 0 and 2 seconds, in whole milliseconds.
void file_retry_pause();

// Retries attempt() (which returns true when done) after a pause each time, until it is done or
// the window has passed; the attempt comes before the time test, so there is always at least one
// retry. The caller has already made the first attempt. Returns whether it was done.
template <class ATTEMPT>
bool retry_within_window(ATTEMPT&& attempt) {
    const double deadline = wall_clock_seconds() + FILE_RETRY_WINDOW_SECONDS;
    for (;;) {
        file_retry_pause();
        if (attempt())
            return true;
        if (wall_clock_seconds() >= deadline)
            return false;
    }
}
