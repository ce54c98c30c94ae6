// Allowed hours of the day and of the week, as the host owner's preferences give them for
// computing and for network transfers: one default time-of-day range and an optional range per
// weekday that overrides it.
#pragma once

// One allowed time-of-day range. Hours run from 0 to 24; a range whose start lies after its
// end wraps midnight (22 to 6 allows the night).
struct HOUR_RANGE {
    bool present = false;   // given; for a weekday entry: it overrides the default range
    double start_hour = 0;  // hour of day, 0 to 24
    double end_hour = 0;    // hour of day, 0 to 24
};

// What a range allows, as range_kind() tells it.
enum : int {
    RANGE_ALWAYS = 7000,   // start equal to end, or 0 to 24
    RANGE_NEVER = 7001,    // 24 to 0
    RANGE_BETWEEN = 7002,  // allowed between start and end
};

// Days are numbered as the C library's local time numbers them: 0 = Sunday to 6 = Saturday.
constexpr int WEEK_DAYS = 7;

struct WEEK_HOURS {
    HOUR_RANGE default_range;    // used on a day whose own entry is not present
    HOUR_RANGE days[WEEK_DAYS];  // indexed by weekday

    // Each setter does nothing when day is outside 0 to 6.
    void set_day(int day, double start_hour, double end_hour);
    void set_day(int day, const HOUR_RANGE& range);
    void clear_day(int day);
};

int range_kind(const HOUR_RANGE& range);

// True when hour (hours since local midnight, fractions allowed) lies outside the range.
bool outside_range(const HOUR_RANGE& range, double hour);

// True when the moment t (seconds since 1970) lies outside the allowed hours of its local
// weekday.
bool outside_week_hours(const WEEK_HOURS& week, double t);
