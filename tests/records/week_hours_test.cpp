// Allowed hours: range kinds, ranges that wrap midnight, weekday entries over the default.
#include <gtest/gtest.h>

#include <ctime>

#include "records/week_hours.h"

TEST(WeekHours, RangeKindsAndHoursOutsideThem) {
    struct CASE {
        double start, end, hour;
        int kind;
        bool outside;
    };
    const CASE cases[] = {
        {22, 6, 23, RANGE_BETWEEN, false},  // across midnight
        {22, 6, 5, RANGE_BETWEEN, false},    {22, 6, 12, RANGE_BETWEEN, true},
        {22, 6, 6, RANGE_BETWEEN, true},  // the end hour itself is outside when wrapping
        {22, 6, 22, RANGE_BETWEEN, false},   {8, 17, 8, RANGE_BETWEEN, false},  // both ends inside
        {8, 17, 17, RANGE_BETWEEN, false},   {8, 17, 7.99, RANGE_BETWEEN, true},
        {8, 17, 17.01, RANGE_BETWEEN, true}, {8, 8, 3, RANGE_ALWAYS, false},
        {0, 24, 23.9, RANGE_ALWAYS, false},  {24, 0, 12, RANGE_NEVER, true},
        {0, 0, 12, RANGE_ALWAYS, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << "-" << c.end << " at " << c.hour);
        HOUR_RANGE r{true, c.start, c.end};
        EXPECT_EQ(range_kind(r), c.kind);
        EXPECT_EQ(outside_range(r, c.hour), c.outside);
    }
}

TEST(WeekHours, SettersKeepToTheSevenDays) {
    WEEK_HOURS w;
    w.set_day(2, 9, 17);
    EXPECT_TRUE(w.days[2].present);
    EXPECT_EQ(w.days[2].start_hour, 9);
    w.set_day(6, HOUR_RANGE{false, 1, 2});
    EXPECT_TRUE(w.days[6].present);  // copying marks the day present
    EXPECT_EQ(w.days[6].end_hour, 2);
    w.clear_day(2);
    EXPECT_FALSE(w.days[2].present);

    WEEK_HOURS before = w;
    w.set_day(7, 1, 2);
    w.set_day(-1, HOUR_RANGE{true, 3, 4});
    w.clear_day(7);
    for (int d = 0; d < WEEK_DAYS; d++) {
        EXPECT_EQ(w.days[d].present, before.days[d].present) << d;
        EXPECT_EQ(w.days[d].start_hour, before.days[d].start_hour) << d;
    }
    EXPECT_FALSE(w.default_range.present);
}

TEST(WeekHours, TheDaysOwnEntryOverridesTheDefault) {
    // Noon, local time, on a day in the middle of a month.
    std::tm noon{};
    noon.tm_year = 2024 - 1900;
    noon.tm_mon = 4;
    noon.tm_mday = 15;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    std::time_t t = std::mktime(&noon);
    ASSERT_NE(t, static_cast<std::time_t>(-1));
    int weekday = noon.tm_wday;
    int other_day = (weekday + 1) % WEEK_DAYS;

    WEEK_HOURS w;
    w.default_range = {false, 8, 17};
    EXPECT_FALSE(outside_week_hours(w, static_cast<double>(t)));
    EXPECT_TRUE(outside_week_hours(w, static_cast<double>(t) + 7 * 3600));  // 19:00

    w.set_day(weekday, 22, 6);
    EXPECT_TRUE(outside_week_hours(w, static_cast<double>(t)));
    EXPECT_FALSE(outside_week_hours(w, static_cast<double>(t) + 11 * 3600));  // 23:00

    // Another day's entry leaves this day to the default.
    w.clear_day(weekday);
    w.set_day(other_day, 24, 0);
    EXPECT_FALSE(outside_week_hours(w, static_cast<double>(t)));
}
