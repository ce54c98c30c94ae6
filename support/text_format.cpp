// Durations, byte counts and moments as text.
#include "support/text_format.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "support/bounded_string.h"
#include "support/error_codes.h"
#include "support/local_time.h"

namespace {

// Stores what snprintf wrote as a count of the characters kept, for the "characters written"
// results.
int stored_length(int formatted, std::size_t size) {
    // A negative result is a formatting error, and with size 0 nothing was stored, not even a
    // terminator; both count as 0 characters.
    if (formatted < 0 || size == 0)
        return 0;
    // snprintf returns the length of the full text even when it cut it: with size 10 and a result
    // of 14, 9 characters were kept.
    return static_cast<std::size_t>(formatted) < size ? formatted : static_cast<int>(size - 1);
}

// Whole seconds of a non-negative duration, clamped so that the integer forms never overflow.
std::int64_t whole_seconds(double seconds) {
    // The negated comparison also catches a NaN, for which every ordering comparison is false.
    if (!(seconds > 0))
        return 0;
    // The limit lies just below 2^63; converting a larger double to int64_t would be undefined.
    if (seconds > 9.0e18)
        return static_cast<std::int64_t>(9.0e18);
    return static_cast<std::int64_t>(seconds);
}

// Splits t into the local calendar time of its whole seconds and, when wanted, the
// ten-thousandths of its fraction. False when the moment cannot be represented.
bool split_moment(double t, std::tm* tm, int* ten_thousandths) {
    // A NaN fails both comparisons, so it is refused here together with moments too large for the
    // integer conversion below.
    if (!(t > -9.0e18 && t < 9.0e18))
        return false;
    // Rounding down rather than toward zero keeps the fraction non-negative before 1970: -0.25
    // becomes second -1 and fraction 7500.
    double whole = std::floor(t);
    int fraction = static_cast<int>((t - whole) * 10000);
    if (fraction >= 10000) {  // the product rounded up to a whole second
        whole += 1;
        fraction = 0;
    }
    if (ten_thousandths)
        *ten_thousandths = fraction;
    return local_calendar_time(static_cast<std::int64_t>(whole), tm);
}

}  // namespace

int duration_text(double days, int smallest_unit, char* out, std::size_t size) {
    // Infinity passes the >= 0 test, so it needs its own check; a NaN does not.
    if (!out || !(days >= 0) || std::isinf(days))
        return ERR_NULL;
    // Emptied before the unit is checked, so a bad unit leaves an empty text behind.
    if (size > 0)
        out[0] = 0;
    if (smallest_unit < DURATION_SECONDS || smallest_unit > DURATION_YEARS)
        return ERR_INVALID_PARAM;

    // The factor is 1 / 365.25, matching the year length used for the remaining days.
    double years = days * 0.0027378507871321013;
    double day_part = std::fmod(days, 365.25);
    // Each finer unit is taken from the whole duration, not from the remainder of the unit before:
    // 2.5 days give 60 hours, and 60 mod 24 leaves 12.
    double hours = std::fmod(days * 24, 24);
    double minutes = std::fmod(days * 1440, 60);
    double seconds = std::fmod(days * 86400, 60);

    // A coarser unit shows its whole part from 1 on, so that exactly one day above the hours
    // reads "1 days 0.00 hr " rather than losing the day.
    char y[400] = "", d[64] = "", h[64] = "", m[64] = "", s[64] = "";
    // The whole part is truncated first because %.0f rounds: 1.7 years would otherwise read as 2.
    // It stays a double since a huge duration may not fit an integer, and y is sized for its
    // hundreds of digits.
    if (smallest_unit == DURATION_YEARS)
        std::snprintf(y, sizeof y, "%.3f yr ", years);
    else if (years >= 1)
        std::snprintf(y, sizeof y, "%.0f yr ", std::trunc(years));
    if (smallest_unit == DURATION_DAYS)
        std::snprintf(d, sizeof d, "%.2f day%s ", day_part, day_part > 1 ? "s" : "");
    else if (day_part >= 1 && smallest_unit < DURATION_DAYS)
        std::snprintf(d, sizeof d, "%d day%s ", static_cast<int>(day_part), "s");
    if (smallest_unit == DURATION_HOURS)
        std::snprintf(h, sizeof h, "%.2f hr ", hours);
    else if (hours >= 1 && smallest_unit < DURATION_HOURS)
        std::snprintf(h, sizeof h, "%d hr ", static_cast<int>(hours));
    if (smallest_unit == DURATION_MINUTES)
        std::snprintf(m, sizeof m, "%.2f min ", minutes);
    else if (minutes >= 1 && smallest_unit == DURATION_SECONDS)
        std::snprintf(m, sizeof m, "%d min ", static_cast<int>(minutes));
    if (smallest_unit == DURATION_SECONDS)
        std::snprintf(s, sizeof s, "%.2f sec ", seconds);

    // Parts that were not chosen are empty strings and vanish here. "2 days 12.00 hr " has 16
    // characters, so it needs a size of at least 17.
    int n = std::snprintf(out, size, "%s%s%s%s%s", y, d, h, m, s);
    return n >= 0 && static_cast<std::size_t>(n) < size ? 0 : ERR_BUFFER_OVERFLOW;
}

int duration_hms_text(double seconds, char* out, std::size_t size) {
    std::int64_t n = whole_seconds(seconds);
    unsigned hundredths = seconds > 0 ? static_cast<unsigned>((seconds - n) * 100) : 0;
    // For a fraction just under 1 the product can round up to 100; the cap keeps the field at two
    // digits without carrying into the seconds.
    if (hundredths > 99)
        hundredths = 99;
    // Hours are not split into days and may grow past two digits. 3661.5 seconds give 1 hour, 61 /
    // 60 = 1 minute, 1 second and 50 hundredths.
    int written = std::snprintf(
        out, size, "%lluh%02um%02us%02u", static_cast<unsigned long long>(n / 3600),
        static_cast<unsigned>(n % 3600 / 60), static_cast<unsigned>(n % 60), hundredths);
    return stored_length(written, size);
}

std::string duration_clock_text(double seconds) {
    std::int64_t n = whole_seconds(seconds);
    int sec = static_cast<int>(n % 60);
    int min = static_cast<int>(n / 60 % 60);
    int hr = static_cast<int>(n / 3600 % 24);
    long long days = n / 86400;
    char buf[64];
    // The largest unit needed picks the form. 90061 seconds are 1 day, and 25 hours mod 24 leave
    // 1, giving "1 days 01:01:01".
    if (n < 60)
        std::snprintf(buf, sizeof buf, "00:00:%02d", sec);
    else if (n < 3600)
        std::snprintf(buf, sizeof buf, "00:%02d:%02d", min, sec);
    else if (n < 86400)
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", hr, min, sec);
    else
        std::snprintf(buf, sizeof buf, "%lld days %02d:%02d:%02d", days, hr, min, sec);
    return buf;
}

void byte_count_text(double bytes, double total, char* out, std::size_t size) {
    constexpr double KB = 1024.0, MB = KB * 1024, GB = MB * 1024, TB = GB * 1024;
    char buf[256];
    // A total of 0 means no total. Otherwise the total alone picks the unit for both numbers, so
    // 1024 of 2097152 bytes reads "0.00/2.00 MB".
    double unit_of = total != 0 ? total : bytes;
    double unit = 1;
    const char* name = "bytes";
    if (unit_of >= TB) {
        unit = TB, name = "TB";
    } else if (unit_of >= GB) {
        unit = GB, name = "GB";
    } else if (unit_of >= MB) {
        unit = MB, name = "MB";
    } else if (unit_of >= KB) {
        unit = KB, name = "KB";
    }
    if (total != 0) {
        if (unit == 1)
            std::snprintf(buf, sizeof buf, "%0.0f/%0.0f bytes", bytes, total);
        else
            std::snprintf(buf, sizeof buf, "%0.2f/%0.2f %s", bytes / unit, total / unit, name);
    } else {
        if (unit == 1)
            std::snprintf(buf, sizeof buf, "%0.0f bytes", bytes);
        else
            std::snprintf(buf, sizeof buf, "%0.2f %s", bytes / unit, name);
    }
    bounded_copy(out, buf, size);
}

const char* local_time_text(double t) {
    // 99 characters of date and time, then the fraction.
    thread_local char text[100 + 8];
    std::tm tm;
    int fraction = 0;
    // Emptied first, so a failure returns an empty text and not the one left by this thread's
    // previous call.
    text[0] = 0;
    if (!split_moment(t, &tm, &fraction))
        return text;
    // The limit of 100 keeps the last 8 bytes free for the point, four digits and the terminator;
    // the fraction then overwrites strftime's terminator at n.
    std::size_t n = std::strftime(text, 100, "%Y-%m-%d %H:%M:%S", &tm);
    std::snprintf(text + n, sizeof text - n, ".%04d", fraction);
    return text;
}

int compact_time_text(double t, char* out, std::size_t size) {
    std::tm tm;
    if (size > 0)
        out[0] = 0;
    if (!split_moment(t, &tm, nullptr))
        return 0;
    // tm_year counts from 1900 and tm_mon from 0. A four-digit year gives 14 characters, so an
    // uncut text needs a size of 15.
    int written = std::snprintf(out, size, "%4d%02d%02d%02d%02d%02d", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return stored_length(written, size);
}

const char* log_time_text(double t) {
    thread_local char text[100];
    std::tm tm;
    text[0] = 0;
    // When strftime returns 0 the array's contents are unspecified, so the text is emptied again.
    // %b takes the month's name from the current C locale.
    if (split_moment(t, &tm, nullptr) &&
        std::strftime(text, sizeof text, "%d-%b-%Y %H:%M:%S", &tm) == 0)
        text[0] = 0;
    return text;
}
