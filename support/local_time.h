// The calendar fields of a moment in the machine's local time zone: the one operating-system
// call that the time texts of text_format.h need, behind one portable declaration.
#pragma once

#include <cstdint>
#include <ctime>

// Fills out with the local time of seconds since the epoch. False, with out zeroed, when the
// system cannot represent the moment (out of its range, or before 1970 on Windows).
bool local_calendar_time(std::int64_t seconds, std::tm* out);
