// Durations, byte counts and moments as the system's messages show them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "support/error_codes.h"
#include "support/text_format.h"

namespace {

// duration_text takes days, so this turns seconds into days: 90 * SECOND is a minute and a half.
constexpr double SECOND = 1.0 / 86400;

// The expected local time text, made with the C library's own shared-state conversion.
std::string c_library_time(std::time_t t, const char* format) {
    char buf[128];
    // localtime returns a pointer to shared storage that a later call may overwrite, so the text
    // is formatted at once and returned as an own string.
    std::strftime(buf, sizeof buf, format, std::localtime(&t));
    return buf;
}

}  // namespace

// The unit names the smallest part shown. That part carries the decimals, while coarser parts are
// whole numbers. A year counts as 365.25 days, so 800 days down to days is 2 yr (730.5 days) and
// 69.50 days, and in years alone 800 / 365.25 = 2.190.
TEST(DurationText, PartsDownToTheSmallestUnit) {
    struct CASE {
        double days;
        int unit;
        const char* text;
    } cases[] = {
        {2.5, DURATION_DAYS, "2.50 days "},
        {2.5, DURATION_HOURS, "2 days 12.00 hr "},
        {0.5, DURATION_DAYS, "0.50 day "},
        {0, DURATION_SECONDS, "0.00 sec "},
        {1 + (3600 + 60 + 1.5) * SECOND, DURATION_SECONDS, "1 days 1 hr 1 min 1.50 sec "},
        {0.25, DURATION_MINUTES, "6 hr 0.00 min "},
        {730.5, DURATION_YEARS, "2.000 yr "},
        {800, DURATION_DAYS, "2 yr 69.50 days "},
        {800, DURATION_YEARS, "2.190 yr "},
        // A coarser unit of exactly 1 is shown.
        {1, DURATION_HOURS, "1 days 0.00 hr "},
        // Coarser units below 1 are left out.
        {90 * SECOND, DURATION_SECONDS, "1 min 30.00 sec "},
        {30 * SECOND, DURATION_MINUTES, "0.50 min "},
    };
    for (const CASE& c : cases) {
        char out[128];
        EXPECT_EQ(duration_text(c.days, c.unit, out, sizeof out), 0) << c.text;
        EXPECT_STREQ(out, c.text);
    }
}

TEST(DurationText, RefusesBadInputAndNeverOverrunsTheBuffer) {
    char out[32] = "keep";
    EXPECT_EQ(duration_text(-1, DURATION_DAYS, out, sizeof out), ERR_NULL);
    EXPECT_EQ(duration_text(std::nan(""), DURATION_DAYS, out, sizeof out), ERR_NULL);
    EXPECT_EQ(duration_text(INFINITY, DURATION_DAYS, out, sizeof out), ERR_NULL);
    // The three refused durations above left the buffer as it was.
    EXPECT_STREQ(out, "keep");
    EXPECT_EQ(duration_text(1, DURATION_DAYS, nullptr, 10), ERR_NULL);
    EXPECT_EQ(duration_text(1, 5, out, sizeof out), ERR_INVALID_PARAM);
    EXPECT_EQ(duration_text(1, -1, out, sizeof out), ERR_INVALID_PARAM);

    char small[8];
    std::memset(small, '#', sizeof small);
    // The size passed is 6, less than the array, so five characters and the zero fit and small[6]
    // shows whether the limit was kept. Unlike refused input, a text that is too long leaves its
    // beginning in the buffer.
    EXPECT_EQ(duration_text(2.5, DURATION_HOURS, small, 6), ERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(small, "2 day");
    EXPECT_EQ(small[6], '#');

    // Years far beyond any integer type.
    char wide[512];
    // The year count has nearly 300 digits and is written out in full, without an exponent, hence
    // the large buffer.
    EXPECT_EQ(duration_text(1e300, DURATION_DAYS, wide, sizeof wide), 0);
    EXPECT_EQ(std::string(wide).find("e"), std::string::npos);
    EXPECT_EQ(std::string(wide).substr(std::strlen(wide) - 5), "days ");
}

// Hundredths are cut, not rounded: 59.999 gives 59s99 and does not carry into the next minute.
// Hours are never turned into days and may grow past two digits. Negative and NaN input counts as
// zero.
TEST(DurationHmsText, HoursMinutesSecondsHundredths) {
    struct CASE {
        double seconds;
        const char* text;
    } cases[] = {
        {3661.5, "1h01m01s50"},   {0, "0h00m00s00"},  {59.999, "0h00m59s99"},
        {360000, "100h00m00s00"}, {-5, "0h00m00s00"}, {std::nan(""), "0h00m00s00"},
    };
    for (const CASE& c : cases) {
        char out[64];
        EXPECT_EQ(duration_hms_text(c.seconds, out, sizeof out),
                  static_cast<int>(std::strlen(c.text)));
        EXPECT_STREQ(out, c.text);
    }
    char small[8];
    std::memset(small, '#', sizeof small);
    // When the text is cut, the result is the length actually stored, not the length of the whole
    // text.
    EXPECT_EQ(duration_hms_text(3661.5, small, 5), 4);
    EXPECT_STREQ(small, "1h01");
    EXPECT_EQ(small[5], '#');
}

// Fractions of a second are dropped, and the day part appears only from 86400 s on. For 86400 +
// 3600 + 61 the remainder after one day is 3661 s, which gives 01:01:01.
TEST(DurationClockText, ClockFormsByLength) {
    struct CASE {
        double seconds;
        const char* text;
    } cases[] = {
        {59, "00:00:59"},
        {59.9, "00:00:59"},
        {0, "00:00:00"},
        {60, "00:01:00"},
        {3599, "00:59:59"},
        {3600, "01:00:00"},
        {86399, "23:59:59"},
        {86400, "1 days 00:00:00"},
        {86400 + 3600 + 61, "1 days 01:01:01"},
        {400 * 86400.0 + 5, "400 days 00:00:05"},
        {-3, "00:00:00"},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(duration_clock_text(c.seconds), c.text) << c.seconds;
}

// A nonzero total picks the unit for both numbers; with a total of 0 the count picks it and stands
// alone. So 3 GB of 2 KB is shown in KB, as 3 * 1024 * 1024 = 3145728.00, and 512 bytes of 2 MB
// round to 0.00.
TEST(ByteCountText, BinaryUnitsChosenByTotalOrCount) {
    constexpr double KB = 1024, MB = KB * 1024, GB = MB * 1024, TB = GB * 1024;
    struct CASE {
        double bytes;
        double total;
        const char* text;
    } cases[] = {
        {1536, 0, "1.50 KB"},         {512, 2 * MB, "0.00/2.00 MB"},
        {100, 0, "100 bytes"},        {1023, 0, "1023 bytes"},
        {1024, 0, "1.00 KB"},         {100, 1000, "100/1000 bytes"},
        {GB, 0, "1.00 GB"},           {3 * TB, 0, "3.00 TB"},
        {GB, 4 * TB, "0.00/4.00 TB"}, {3 * GB, 2 * KB, "3145728.00/2.00 KB"},
    };
    for (const CASE& c : cases) {
        char out[64];
        byte_count_text(c.bytes, c.total, out, sizeof out);
        EXPECT_STREQ(out, c.text);
    }
    char out[8] = "keep";
    // With size 0 there is no room even for the terminating zero, so nothing may be written.
    byte_count_text(1536, 0, out, 0);
    EXPECT_STREQ(out, "keep");
    byte_count_text(1536, 0, out, 4);
    EXPECT_STREQ(out, "1.5");
    // Longer than the 256-byte working text: cut, never overrun.
    char wide[300];
    byte_count_text(1e300, 0, wide, sizeof wide);
    EXPECT_EQ(std::strlen(wide), 255u);
}

TEST(TimeTexts, LocalTimeForms) {
    const std::time_t whole = 1766371176;  // a moment in December 2025
    // The fraction has four digits and is cut, so .99999 becomes .9999 and the second stays the
    // same. Rounding would have to carry into the seconds and perhaps further, up to the date.
    EXPECT_EQ(std::string(local_time_text(whole + 0.25)),
              c_library_time(whole, "%Y-%m-%d %H:%M:%S") + ".2500");
    EXPECT_EQ(std::string(local_time_text(whole + 0.99999)),
              c_library_time(whole, "%Y-%m-%d %H:%M:%S") + ".9999");
    EXPECT_EQ(std::string(local_time_text(whole)),
              c_library_time(whole, "%Y-%m-%d %H:%M:%S") + ".0000");
    // The log form has no fraction, and .7 does not round the second up.
    EXPECT_EQ(std::string(log_time_text(whole + 0.7)), c_library_time(whole, "%d-%b-%Y %H:%M:%S"));

    char compact[32];
    // The result is the text length: four digits for the year and two for each of the five other
    // parts.
    EXPECT_EQ(compact_time_text(whole + 0.7, compact, sizeof compact), 14);
    EXPECT_EQ(std::string(compact), c_library_time(whole, "%Y%m%d%H%M%S"));

    // The same moment in all three forms: the compact digits are the local text's digits.
    std::string local = local_time_text(whole);
    std::string digits;
    // The first 19 characters are the date and time up to the seconds, which leaves the fraction's
    // digits out.
    for (char c : local.substr(0, 19))
        if (c >= '0' && c <= '9')
            digits += c;
    EXPECT_EQ(digits, compact);
}

TEST(TimeTexts, UnrepresentableMomentsGiveEmptyTexts) {
    // The values of 1e300 are finite but far outside what time_t can hold, so a check for NaN and
    // infinity alone would not catch them.
    const double bad[] = {std::nan(""), 1e300, -1e300, std::numeric_limits<double>::infinity()};
    for (double t : bad) {
        EXPECT_STREQ(local_time_text(t), "");
        EXPECT_STREQ(log_time_text(t), "");
        char out[32] = "keep";
        // Failure is told by length 0, and the old content is replaced by an empty text, whereas
        // duration_text leaves the buffer untouched on bad input.
        EXPECT_EQ(compact_time_text(t, out, sizeof out), 0);
        EXPECT_STREQ(out, "");
    }
}
