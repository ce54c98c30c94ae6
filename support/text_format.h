// Durations, byte counts and moments as the system's messages and user-facing lines show them.
// Each function writes into the caller's buffer and never past its size, except the two time
// texts that return a buffer of their own (one per thread, overwritten by the thread's next
// call of the same function).
#pragma once

#include <cstddef>
#include <string>

// The smallest unit that duration_text shows.
enum : int {
    DURATION_SECONDS = 0,
    DURATION_MINUTES = 1,
    DURATION_HOURS = 2,
    DURATION_DAYS = 3,
    DURATION_YEARS = 4,
};

// A duration given in days as years, days, hours, minutes and seconds down to smallest_unit,
// e.g. "2 days 12.00 hr " (every part ends in a blank). The smallest unit is shown with its
// fraction, coarser ones with their whole part when it is at least 1, finer ones never.
// Returns 0; -116 when days is negative, not a number or infinite, or out is null (out is then
// untouched); -178 for a unit outside 0 to 4 and -118 when the text was cut to size - 1
// characters (out holds an empty or cut text).
int duration_text(double days, int smallest_unit, char* out, std::size_t size);

// Seconds as "<h>h<mm>m<ss>s<hh>" with the hundredths last, e.g. "1h01m01s50". Negative or
// not-a-number seconds count as 0. Returns the characters stored (the text is cut to
// size - 1; size 0 stores nothing).
int duration_hms_text(double seconds, char* out, std::size_t size);

// Seconds as a clock: "00:00:59", "00:59:59", "23:59:59", then "1 days 01:01:01". Negative or
// not-a-number seconds count as 0.
std::string duration_clock_text(double seconds);

// A byte count in binary units, e.g. "1.50 KB", or with a total "0.00/2.00 MB" (the unit is
// then the total's). The text is cut to size - 1 characters; size 0 leaves out untouched.
void byte_count_text(double bytes, double total, char* out, std::size_t size);

// The local time of t (seconds since the epoch) as "2026-12-22 02:39:36.2500", with the
// fraction in ten-thousandths. Empty when the system cannot represent the moment.
const char* local_time_text(double t);

// The local time of t as "YYYYMMDDhhmmss". Returns the characters stored (cut to size - 1;
// none for a moment the system cannot represent).
int compact_time_text(double t, char* out, std::size_t size);

// The local time of t as "22-Dec-2026 02:39:36", for time stamps of captured debug output.
// Empty when the system cannot represent the moment.
const char* log_time_text(double t);
