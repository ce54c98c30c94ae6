// Allowed hours of the day and of the week: range kinds and the tests whether a moment lies
// outside them.
#include "records/week_hours.h"

#include <cstdint>
#include <ctime>

#include "support/local_time.h"

void WEEK_HOURS::set_day(int day, double start_hour, double end_hour) {
    if (day < 0 || day >= WEEK_DAYS)
        return;
    days[day].present = true;
    days[day].start_hour = start_hour;
    days[day].end_hour = end_hour;
}

void WEEK_HOURS::set_day(int day, const HOUR_RANGE& range) {
    if (day < 0 || day >= WEEK_DAYS)
        return;
    days[day] = range;
    days[day].present = true;
}

void WEEK_HOURS::clear_day(int day) {
    if (day < 0 || day >= WEEK_DAYS)
        return;
    days[day].present = false;
}

int range_kind(const HOUR_RANGE& range) {
    if (range.start_hour == range.end_hour)
        return RANGE_ALWAYS;
    if (range.start_hour == 0 && range.end_hour == 24)
        return RANGE_ALWAYS;
    if (range.start_hour == 24 && range.end_hour == 0)
        return RANGE_NEVER;
    return RANGE_BETWEEN;
}

bool outside_range(const HOUR_RANGE& range, double hour) {
    switch (range_kind(range)) {
        case RANGE_ALWAYS:
            return false;
        case RANGE_NEVER:
            return true;
        default:
            break;
    }
    if (range.start_hour < range.end_hour)
        return hour < range.start_hour || hour > range.end_hour;
    // Across midnight: the gap is the daytime part from end to start.
    return hour >= range.end_hour && hour < range.start_hour;
}

bool outside_week_hours(const WEEK_HOURS& week, double t) {
    std::tm local{};
    local_calendar_time(static_cast<std::int64_t>(t), &local);
    double hour = (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 3600.0;
    int weekday = local.tm_wday;
    if (weekday < 0 || weekday >= WEEK_DAYS)
        weekday = 0;
    const HOUR_RANGE& day = week.days[weekday];
    return outside_range(day.present ? day : week.default_range, hour);
}
