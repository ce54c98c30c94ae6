// Global preferences: parsing the application and client forms, the clamps on read values,
// venues, weekday entries, and both writers read back by the parser.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "records/global_prefs.h"
#include "support/error_codes.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/test_support.h"
#include "tests/records/record_io.h"

namespace {

// Bundles what one parse reports besides the preferences themselves: its code, whether the
// requested venue was met, and which elements were read. The last two are filled by reference even
// when the code is an error.
struct PARSED {
    int retval;
    bool found_venue;
    PREFS_SEEN seen;
};

// Takes a whole document with its opening tag, unlike the coprocessor tests, whose helper starts
// inside the element. The preferences object belongs to the caller and is not reset here, so
// calling this twice on one object shows what parse_from resets by itself.
PARSED parse_prefs(GLOBAL_PREFS& prefs, const std::string& doc, const char* venue = "") {
    MEMORY_READER in(doc);
    PARSED p{};
    p.retval = prefs.parse_from(in.reader, venue, p.found_venue, p.seen);
    return p;
}

std::string wrap(const std::string& body) {
    return "<global_preferences>\n" + body + "</global_preferences>\n";
}

// Keeps the fraction of a second, because the test of future times compares against values taken
// only moments apart.
double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The preferences element of an init data file, as the client writes it.
const char* const CLIENT_PREFS = R"(<global_preferences>
   <source_project>http://zentu.example.org/astro/</source_project>
   <mod_time>1700000000.500000</mod_time>
   <battery_charge_min_pct>95.000000</battery_charge_min_pct>
   <battery_max_temperature>45.000000</battery_max_temperature>
   <run_on_batteries>0</run_on_batteries>
   <run_if_user_active>1</run_if_user_active>
   <run_gpu_if_user_active>0</run_gpu_if_user_active>
   <suspend_if_no_recent_input>30.000000</suspend_if_no_recent_input>
   <suspend_cpu_usage>50.000000</suspend_cpu_usage>
   <start_hour>8.000000</start_hour>
   <end_hour>23.500000</end_hour>
   <net_start_hour>22.000000</net_start_hour>
   <net_end_hour>6.000000</net_end_hour>
   <leave_apps_in_memory>1</leave_apps_in_memory>
   <confirm_before_connecting>0</confirm_before_connecting>
   <hangup_if_dialed>0</hangup_if_dialed>
   <dont_verify_images>0</dont_verify_images>
   <work_buf_min_days>0.200000</work_buf_min_days>
   <work_buf_additional_days>1.000000</work_buf_additional_days>
   <max_ncpus_pct>75.000000</max_ncpus_pct>
   <cpu_scheduling_period_minutes>120.000000</cpu_scheduling_period_minutes>
   <disk_interval>300.000000</disk_interval>
   <disk_max_used_gb>20.000000</disk_max_used_gb>
   <disk_max_used_pct>50.000000</disk_max_used_pct>
   <disk_min_free_gb>2.000000</disk_min_free_gb>
   <vm_max_used_pct>60.000000</vm_max_used_pct>
   <ram_max_used_busy_pct>40.000000</ram_max_used_busy_pct>
   <ram_max_used_idle_pct>85.000000</ram_max_used_idle_pct>
   <idle_time_to_run>5.000000</idle_time_to_run>
   <max_bytes_sec_up>100000.000000</max_bytes_sec_up>
   <max_bytes_sec_down>500000.000000</max_bytes_sec_down>
   <cpu_usage_limit>80.000000</cpu_usage_limit>
   <daily_xfer_limit_mb>1000.000000</daily_xfer_limit_mb>
   <daily_xfer_period_days>7</daily_xfer_period_days>
   <override_file_present>1</override_file_present>
   <network_wifi_only>0</network_wifi_only>
   <max_cpus>6</max_cpus>
   <day_prefs>
      <day_of_week>0</day_of_week>
      <start_hour>0.00</start_hour>
      <end_hour>24.00</end_hour>
   </day_prefs>
   <day_prefs>
      <day_of_week>3</day_of_week>
      <net_start_hour>1.50</net_start_hour>
      <net_end_hour>4.25</net_end_hour>
   </day_prefs>
</global_preferences>
)";

}  // namespace

// These are the values before any parse, and some differ from what a parse leaves when an element
// is absent: run_on_batteries is true here but false after reading a document that omits it. Note
// the units as well: fields ending in _pct hold percentages, such as 90, while the memory limits
// hold fractions, such as 0.5.
TEST(GlobalPrefs, ConstructionGivesTheDefaults) {
    GLOBAL_PREFS p;
    EXPECT_EQ(p.mod_time, 0);
    EXPECT_STREQ(p.source_project, "");
    EXPECT_STREQ(p.source_scheduler, "");
    EXPECT_FALSE(p.host_specific);
    EXPECT_EQ(p.battery_charge_min_pct, 90);
    EXPECT_TRUE(p.confirm_before_connecting);
    EXPECT_EQ(p.cpu_usage_limit, 100);
    EXPECT_EQ(p.disk_min_free_gb, 0.1);
    EXPECT_EQ(p.ram_max_used_busy, 0.5);
    EXPECT_EQ(p.ram_max_used_idle, 0.9);
    EXPECT_EQ(p.vm_max_used, 0.75);
    EXPECT_TRUE(p.run_if_user_active);
    EXPECT_TRUE(p.run_on_batteries);
    EXPECT_FALSE(p.network_wifi_only);
    // Neither the general hours nor a weekday is marked present at the start; the week runs from
    // index 0 to 6.
    EXPECT_FALSE(p.cpu_hours.default_range.present);
    EXPECT_FALSE(p.net_hours.days[6].present);
}

// Most values in the client text differ from the defaults, so a tag that was not matched shows up
// as a default. Percentages for memory are converted to fractions on reading, while those whose
// field keeps the _pct name are stored as they stand.
TEST(GlobalPrefs, ParsesTheClientsApplicationForm) {
    GLOBAL_PREFS p;
    PARSED r = parse_prefs(p, CLIENT_PREFS);
    ASSERT_EQ(r.retval, 0);
    EXPECT_FALSE(r.found_venue);
    EXPECT_STREQ(p.source_project, "http://zentu.example.org/astro/");
    EXPECT_DOUBLE_EQ(p.mod_time, 1700000000.5);
    EXPECT_EQ(p.battery_charge_min_pct, 95);
    EXPECT_EQ(p.battery_max_temperature, 45);
    EXPECT_FALSE(p.run_on_batteries);
    EXPECT_TRUE(p.run_if_user_active);
    EXPECT_EQ(p.suspend_if_no_recent_input, 30);
    EXPECT_EQ(p.cpu_hours.default_range.start_hour, 8);
    EXPECT_EQ(p.cpu_hours.default_range.end_hour, 23.5);
    // A start later than the end is kept as given: 22 to 6 is a range across midnight, and the
    // parser neither swaps nor rejects it.
    EXPECT_EQ(p.net_hours.default_range.start_hour, 22);
    EXPECT_EQ(p.net_hours.default_range.end_hour, 6);
    EXPECT_TRUE(p.leave_apps_in_memory);
    EXPECT_FALSE(p.confirm_before_connecting);
    EXPECT_EQ(p.work_buf_min_days, 0.2);
    EXPECT_EQ(p.max_ncpus_pct, 75);
    EXPECT_EQ(p.cpu_scheduling_period_minutes, 120);
    EXPECT_EQ(p.disk_interval, 300);
    EXPECT_EQ(p.disk_max_used_pct, 50);
    // 60 percent becomes 0.6 by a calculation that may round, so the comparison has a tolerance,
    // unlike that of values copied straight from the text.
    EXPECT_DOUBLE_EQ(p.vm_max_used, 0.6);
    EXPECT_DOUBLE_EQ(p.ram_max_used_busy, 0.4);
    EXPECT_DOUBLE_EQ(p.ram_max_used_idle, 0.85);
    EXPECT_EQ(p.max_bytes_sec_down, 500000);
    EXPECT_EQ(p.cpu_usage_limit, 80);
    EXPECT_EQ(p.daily_xfer_limit_mb, 1000);
    EXPECT_EQ(p.daily_xfer_period_days, 7);
    EXPECT_EQ(p.max_cpus, 6);
    EXPECT_FALSE(p.network_wifi_only);
    // override_file_present is only ever written; reading it changes nothing.
    EXPECT_FALSE(p.override_file_present);
    // A day entry marks only the kind of hours it names. Day 0 gives computing hours and leaves
    // the network side absent; day 3 does the reverse. An end of 24 is accepted for a whole day.
    EXPECT_TRUE(p.cpu_hours.days[0].present);
    EXPECT_EQ(p.cpu_hours.days[0].end_hour, 24);
    EXPECT_FALSE(p.net_hours.days[0].present);
    EXPECT_TRUE(p.net_hours.days[3].present);
    EXPECT_EQ(p.net_hours.days[3].start_hour, 1.5);
    EXPECT_EQ(p.net_hours.days[3].end_hour, 4.25);
    EXPECT_FALSE(p.cpu_hours.days[3].present);

    // The flags are named after the elements and not after the fields, so ram_max_used_idle_pct
    // reports on the field ram_max_used_idle.
    EXPECT_TRUE(r.seen.run_on_batteries);
    EXPECT_TRUE(r.seen.start_hour);
    EXPECT_TRUE(r.seen.net_end_hour);
    EXPECT_TRUE(r.seen.ram_max_used_idle_pct);
    EXPECT_TRUE(r.seen.cpu_usage_limit);
    EXPECT_TRUE(r.seen.max_cpus);
    // network_wifi_only is applied but never reported as seen.
    EXPECT_FALSE(r.seen.network_wifi_only);
}

// A parse first prepares certain flags and then lets the elements change them. In that step
// run_on_batteries, run_if_user_active and confirm_before_connecting turn from their default of
// true to false, and network_wifi_only turns to true. A writer that left one of these out would
// therefore change its meaning for the reader.
TEST(GlobalPrefs, AbsentFlagsReadAsNoAndWifiOnlyAsYes) {
    GLOBAL_PREFS p;
    ASSERT_EQ(parse_prefs(p, wrap("   <idle_time_to_run>4</idle_time_to_run>\n")).retval, 0);
    EXPECT_TRUE(p.network_wifi_only);
    EXPECT_FALSE(p.run_on_batteries);
    EXPECT_FALSE(p.run_if_user_active);
    EXPECT_FALSE(p.confirm_before_connecting);
    EXPECT_EQ(p.idle_time_to_run, 4);
    // Not touched by the preparation: keeps its default.
    EXPECT_FALSE(p.run_gpu_if_user_active);

    // An explicit 0 wins over the prepared true. The object is the one used before, so the
    // preparation has run twice on it by now.
    ASSERT_EQ(parse_prefs(p, wrap("<network_wifi_only>0</network_wifi_only>\n")).retval, 0);
    EXPECT_FALSE(p.network_wifi_only);
}

// Out-of-range values do not fail the parse; each is replaced, and the flag for the element is
// checked where it matters. For some elements a replaced value still counts as given, for others
// it is treated as if the element had been absent.
TEST(GlobalPrefs, ValuesAreClampedAsRead) {
    struct CASE {
        const char* element;
        // Receives the preferences and the flags after the parse of one element. The checks inside
        // are non-fatal, so one failed row does not keep the rest from running.
        std::function<void(const GLOBAL_PREFS&, const PREFS_SEEN&)> check;
    };
    // The replacement depends on the element. A negative processor percentage becomes 0, but 150
    // and nan become 100. A memory limit of 0 becomes 1.0, meaning no limit below the full amount,
    // and a scheduling period of 0 becomes 60. Negative buffer days, processor counts, intervals
    // and transfer limits become 0.
    const CASE cases[] = {
        {"<max_ncpus_pct>150</max_ncpus_pct>",
         [](auto& p, auto& s) {
             // Cut to the upper bound, yet still reported as read.
             EXPECT_EQ(p.max_ncpus_pct, 100);
             EXPECT_TRUE(s.max_ncpus_pct);
         }},
        {"<max_ncpus_pct>-5</max_ncpus_pct>",
         [](auto& p, auto&) { EXPECT_EQ(p.max_ncpus_pct, 0); }},
        {"<max_ncpus_pct>nan</max_ncpus_pct>",
         [](auto& p, auto&) { EXPECT_EQ(p.max_ncpus_pct, 100); }},
        {"<cpu_usage_limit>0</cpu_usage_limit>",
         [](auto& p, auto& s) {
             // For this element a value outside the range is dropped: 0 and 120 both leave 100 and
             // the flag unset, while 35 is stored and flagged. Code that merges preferences by
             // flag will then not take the replaced value for a chosen one.
             EXPECT_EQ(p.cpu_usage_limit, 100);
             EXPECT_FALSE(s.cpu_usage_limit);
         }},
        {"<cpu_usage_limit>120</cpu_usage_limit>",
         [](auto& p, auto& s) {
             EXPECT_EQ(p.cpu_usage_limit, 100);
             EXPECT_FALSE(s.cpu_usage_limit);
         }},
        {"<cpu_usage_limit>35</cpu_usage_limit>",
         [](auto& p, auto& s) {
             EXPECT_EQ(p.cpu_usage_limit, 35);
             EXPECT_TRUE(s.cpu_usage_limit);
         }},
        {"<ram_max_used_busy_pct>0</ram_max_used_busy_pct>",
         [](auto& p, auto&) { EXPECT_EQ(p.ram_max_used_busy, 1.0); }},
        {"<ram_max_used_idle_pct>0</ram_max_used_idle_pct>",
         [](auto& p, auto&) { EXPECT_EQ(p.ram_max_used_idle, 1.0); }},
        {"<cpu_scheduling_period_minutes>0</cpu_scheduling_period_minutes>",
         [](auto& p, auto&) { EXPECT_EQ(p.cpu_scheduling_period_minutes, 60); }},
        {"<work_buf_min_days>-1</work_buf_min_days>",
         [](auto& p, auto&) { EXPECT_EQ(p.work_buf_min_days, 0); }},
        {"<work_buf_additional_days>-2</work_buf_additional_days>",
         [](auto& p, auto&) { EXPECT_EQ(p.work_buf_additional_days, 0); }},
        {"<max_cpus>-3</max_cpus>", [](auto& p, auto&) { EXPECT_EQ(p.max_cpus, 0); }},
        {"<disk_interval>-10</disk_interval>",
         [](auto& p, auto&) { EXPECT_EQ(p.disk_interval, 0); }},
        {"<max_bytes_sec_up>-1</max_bytes_sec_up>",
         [](auto& p, auto&) { EXPECT_EQ(p.max_bytes_sec_up, 0); }},
        {"<daily_xfer_limit_mb>-1</daily_xfer_limit_mb>",
         [](auto& p, auto& s) {
             // The negative limit becomes 0 but is not flagged, and the period below behaves the
             // same way.
             EXPECT_EQ(p.daily_xfer_limit_mb, 0);
             EXPECT_FALSE(s.daily_xfer_limit_mb);
         }},
        {"<daily_xfer_period_days>-4</daily_xfer_period_days>",
         [](auto& p, auto& s) {
             EXPECT_EQ(p.daily_xfer_period_days, 0);
             EXPECT_FALSE(s.daily_xfer_period_days);
         }},
        {"<run_on_batteries/>",
         [](auto& p, auto& s) {
             // A lone tag without a value means yes, and counts as read.
             EXPECT_TRUE(p.run_on_batteries);
             EXPECT_TRUE(s.run_on_batteries);
         }},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.element);
        // Made anew for each row, so the row sees the defaults plus its single element and not the
        // effect of an earlier row.
        GLOBAL_PREFS p;
        PARSED r = parse_prefs(p, wrap(std::string("   ") + c.element + "\n"));
        ASSERT_EQ(r.retval, 0);
        c.check(p, r.seen);
    }
}

// A time in the future cannot be compared sensibly with other modification times, so it is read as
// the current time. The exact moment is not known to the test; it must lie between two clock
// readings taken around the call.
TEST(GlobalPrefs, FutureModificationTimeReadsAsNow) {
    GLOBAL_PREFS p;
    double before = now_seconds();
    char doc[128];
    // One hour ahead is far more than the parse can take, so the time is still in the future when
    // it is read.
    std::snprintf(doc, sizeof doc, "<mod_time>%f</mod_time>\n", before + 3600);
    ASSERT_EQ(parse_prefs(p, wrap(doc)).retval, 0);
    double after = now_seconds();
    EXPECT_GE(p.mod_time, before);
    EXPECT_LE(p.mod_time, after);

    // A time in the past is kept to the fraction, with the same object used again.
    ASSERT_EQ(parse_prefs(p, wrap("<mod_time>1000.5</mod_time>\n")).retval, 0);
    EXPECT_EQ(p.mod_time, 1000.5);
}

// The document has general values, two venues and one element after them. With a matching venue,
// numbers and flags go back to their starting values, the venue's elements are read and the parse
// stops at its end. Whatever should hold in a venue must therefore be repeated inside it: the
// general disk_interval of 100 is lost.
TEST(GlobalPrefs, MatchingVenueReplacesTheGeneralPartAndEndsTheParse) {
    const std::string doc = wrap(
        "   <source_project>http://a.example/</source_project>\n"
        "   <max_cpus>2</max_cpus>\n"
        "   <disk_interval>100</disk_interval>\n"
        "   <venue name=\"work\">\n"
        "      <max_cpus>9</max_cpus>\n"
        "      <idle_time_to_run>77</idle_time_to_run>\n"
        "   </venue>\n"
        "   <venue name=\"home\">\n"
        "      <max_cpus>4</max_cpus>\n"
        "      <run_on_batteries>1</run_on_batteries>\n"
        "   </venue>\n"
        "   <work_buf_min_days>3</work_buf_min_days>\n");

    GLOBAL_PREFS home;
    PARSED r = parse_prefs(home, doc, "home");
    ASSERT_EQ(r.retval, 0);
    EXPECT_TRUE(r.found_venue);
    EXPECT_EQ(home.max_cpus, 4);
    // Given explicitly in the venue, since a flag that is absent there would read as no.
    EXPECT_TRUE(home.run_on_batteries);
    EXPECT_EQ(home.disk_interval, 60);                       // back to its default
    EXPECT_EQ(home.idle_time_to_run, 3);                     // the work venue had no effect
    EXPECT_EQ(home.work_buf_min_days, 0.1);                  // after the venue: not read
    EXPECT_STREQ(home.source_project, "http://a.example/");  // texts survive the venue
    EXPECT_TRUE(r.seen.max_cpus);
    EXPECT_FALSE(r.seen.disk_interval);  // cleared with the values it flagged

    // No venue has this name, so both are skipped whole, the general values stay, and the parse
    // runs on to the end of the document. That is why work_buf_min_days is 3 here and 0.1 above.
    GLOBAL_PREFS elsewhere;
    r = parse_prefs(elsewhere, doc, "school");
    ASSERT_EQ(r.retval, 0);
    EXPECT_FALSE(r.found_venue);
    EXPECT_EQ(elsewhere.max_cpus, 2);
    EXPECT_EQ(elsewhere.disk_interval, 100);
    EXPECT_EQ(elsewhere.idle_time_to_run, 3);
    EXPECT_EQ(elsewhere.work_buf_min_days, 3);
}

// An entry is dropped when its day is out of range, as 7 is, or missing, as in the second one;
// neither makes the parse fail. The valid entry for day 2 has a start but no end.
TEST(GlobalPrefs, DayEntries) {
    GLOBAL_PREFS p;
    ASSERT_EQ(parse_prefs(p, wrap("<day_prefs>\n<day_of_week>7</day_of_week>\n"
                                  "<start_hour>8</start_hour>\n</day_prefs>\n"
                                  "<day_prefs>\n<start_hour>9</start_hour>\n</day_prefs>\n"
                                  "<day_prefs>\n<day_of_week>2</day_of_week>\n"
                                  "<start_hour>8</start_hour>\n</day_prefs>\n"
                                  "<idle_time_to_run>6</idle_time_to_run>\n"))
                  .retval,
              0);
    // Checks every day on both sides, so a dropped entry that landed on some other day, such as
    // day 0 for the one without a number, would be noticed.
    for (int d = 0; d < WEEK_DAYS; d++) {
        if (d != 2) {
            EXPECT_FALSE(p.cpu_hours.days[d].present) << d;
        }
        EXPECT_FALSE(p.net_hours.days[d].present) << d;
    }
    EXPECT_TRUE(p.cpu_hours.days[2].present);
    EXPECT_EQ(p.cpu_hours.days[2].start_hour, 8);
    // An hour that the entry leaves out reads as 0, and the day counts as present all the same.
    EXPECT_EQ(p.cpu_hours.days[2].end_hour, 0);
    // The parse goes on after the bad entries.
    EXPECT_EQ(p.idle_time_to_run, 6);
}

// Inside a day entry an unknown tag is reported on standard error and skipped together with its
// contents. The start hour of 3 sits inside the unknown tag and must not be taken for the day's
// own, which is why 0 is expected below.
TEST(GlobalPrefs, UnknownTagInDayEntryIsSkippedWithAMessage) {
    GLOBAL_PREFS p;
    testing::internal::CaptureStderr();
    PARSED r = parse_prefs(p, wrap("<day_prefs>\n<day_of_week>1</day_of_week>\n"
                                   "<colour><start_hour>3</start_hour></colour>\n"
                                   "<end_hour>17</end_hour>\n</day_prefs>\n"));
    // Fetching the text also ends the capture, so it comes before the fatal assertion: if that
    // returned early with the capture still running, later messages would be swallowed.
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(r.retval, 0);
    EXPECT_EQ(err, "Unrecognized XML tag '<colour>' in GLOBAL_PREFS::parse_day; skipping\n");
    EXPECT_TRUE(p.cpu_hours.days[1].present);
    EXPECT_EQ(p.cpu_hours.days[1].start_hour, 0);
    EXPECT_EQ(p.cpu_hours.days[1].end_hour, 17);
}

// At the top level unknown elements are skipped without a message, unlike those in a day entry.
// They may be plain text or hold further elements, and parsing goes on behind them with the direct
// max_cpus of 3.
TEST(GlobalPrefs, UnknownElementsAreSkippedSilentlyWithWhatTheyHold) {
    GLOBAL_PREFS p;
    testing::internal::CaptureStderr();
    PARSED r = parse_prefs(p, wrap("<gui_colour>blue</gui_colour>\n"
                                   "<gui_panel>\n   <max_cpus>9</max_cpus>\n</gui_panel>\n"
                                   "<max_cpus>3</max_cpus>\n"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(r.retval, 0);
    EXPECT_EQ(p.max_cpus, 3);
}

// A failed parse does not roll back. Elements completed before the cut are stored and flagged, so
// a caller that must keep its old preferences on failure has to parse into a separate object. The
// unfinished disk_interval is where the text ends.
TEST(GlobalPrefs, CutOffDocumentFailsAndKeepsWhatWasRead) {
    GLOBAL_PREFS p;
    PARSED r = parse_prefs(p, "<global_preferences>\n<max_cpus>5</max_cpus>\n<disk_interval>");
    EXPECT_EQ(r.retval, ERR_XML_PARSE);
    EXPECT_EQ(p.max_cpus, 5);
    EXPECT_TRUE(r.seen.max_cpus);
}

// Sets values away from the defaults, writes them and parses the text into a new object. Three
// fields are meant to differ afterwards: the scheduler and the host flag are not written, and
// override_file_present is written but ignored on reading.
TEST(GlobalPrefs, WriteForAppReadsBackTheSameValues) {
    GLOBAL_PREFS p;
    std::snprintf(p.source_project, sizeof p.source_project, "%s", "http://b.example/zentu/");
    std::snprintf(p.source_scheduler, sizeof p.source_scheduler, "%s", "http://b.example/cgi");
    p.host_specific = true;
    p.override_file_present = true;
    p.mod_time = 1650000000.25;
    p.run_on_batteries = false;
    p.run_gpu_if_user_active = true;
    p.suspend_cpu_usage = 12.5;
    // The first member is the present mark, followed by start and end. It is false here, and the
    // hours are still written and read back, so the mark does not govern the general range when
    // writing for an application.
    p.cpu_hours.default_range = {false, 22, 6};
    p.net_hours.default_range = {false, 1, 2.75};
    p.leave_apps_in_memory = true;
    p.dont_verify_images = true;
    // Has as many decimals as the writer prints, so little is lost on the way through the text.
    p.work_buf_min_days = 0.333333;
    p.max_ncpus_pct = 62.5;
    p.disk_max_used_gb = 12.125;
    p.vm_max_used = 0.66;
    p.ram_max_used_busy = 0.35;
    p.ram_max_used_idle = 0.95;
    p.max_bytes_sec_up = 2048;
    p.cpu_usage_limit = 70;
    p.daily_xfer_limit_mb = 250;
    p.daily_xfer_period_days = 3;
    p.network_wifi_only = true;
    p.max_cpus = 12;
    p.cpu_hours.set_day(1, 9.25, 17.5);
    p.net_hours.set_day(1, 0, 6);
    // Three decimals on purpose of the check below: hours of a day entry are printed with two, so
    // 23.123 becomes 23.12. The range also crosses midnight.
    p.net_hours.set_day(5, 23.123, 4);

    std::string text = written_text([&](TEXT_STREAM& out) { EXPECT_EQ(p.write_for_app(out), 0); });
    // Searching backwards from position 0 compares the start of the text only, which fixes the
    // order of the first elements and the six decimals of the time.
    EXPECT_EQ(text.rfind("<global_preferences>\n   <source_project>http://b.example/zentu/"
                         "</source_project>\n   <mod_time>1650000000.250000</mod_time>\n",
                         0),
              0u);
    // The day entries come right after max_cpus, with an hour printed as 9.25 and not with the six
    // decimals used for other numbers.
    EXPECT_NE(text.find("   <max_cpus>12</max_cpus>\n   <day_prefs>\n      <day_of_week>1"
                        "</day_of_week>\n      <start_hour>9.25</start_hour>\n"),
              std::string::npos);
    EXPECT_NE(text.find("<net_start_hour>23.12</net_start_hour>"), std::string::npos);
    EXPECT_EQ(text.find("source_scheduler"), std::string::npos);
    EXPECT_EQ(text.find("host_specific"), std::string::npos);

    GLOBAL_PREFS q;
    PARSED r = parse_prefs(q, text);
    ASSERT_EQ(r.retval, 0);
    EXPECT_STREQ(q.source_project, p.source_project);
    EXPECT_STREQ(q.source_scheduler, "");
    EXPECT_FALSE(q.host_specific);
    EXPECT_FALSE(q.override_file_present);
    EXPECT_EQ(q.mod_time, p.mod_time);
    EXPECT_EQ(q.run_on_batteries, p.run_on_batteries);
    // Left at its default of true. Since an absent flag reads as no, equality here shows that the
    // writer puts out flags even when they hold their defaults; the same goes for
    // confirm_before_connecting.
    EXPECT_EQ(q.run_if_user_active, p.run_if_user_active);
    EXPECT_EQ(q.run_gpu_if_user_active, p.run_gpu_if_user_active);
    EXPECT_EQ(q.suspend_cpu_usage, p.suspend_cpu_usage);
    EXPECT_EQ(q.cpu_hours.default_range.start_hour, 22);
    EXPECT_EQ(q.cpu_hours.default_range.end_hour, 6);
    EXPECT_EQ(q.net_hours.default_range.end_hour, 2.75);
    EXPECT_EQ(q.leave_apps_in_memory, p.leave_apps_in_memory);
    EXPECT_EQ(q.confirm_before_connecting, p.confirm_before_connecting);
    EXPECT_EQ(q.hangup_if_dialed, p.hangup_if_dialed);
    EXPECT_EQ(q.dont_verify_images, p.dont_verify_images);
    EXPECT_NEAR(q.work_buf_min_days, p.work_buf_min_days, 1e-6);
    EXPECT_EQ(q.work_buf_additional_days, p.work_buf_additional_days);
    EXPECT_EQ(q.max_ncpus_pct, p.max_ncpus_pct);
    EXPECT_EQ(q.cpu_scheduling_period_minutes, p.cpu_scheduling_period_minutes);
    EXPECT_EQ(q.disk_interval, p.disk_interval);
    EXPECT_EQ(q.disk_max_used_gb, p.disk_max_used_gb);
    EXPECT_EQ(q.disk_max_used_pct, p.disk_max_used_pct);
    EXPECT_EQ(q.disk_min_free_gb, p.disk_min_free_gb);
    // The fraction is written as a percentage with six decimals and divided again on reading. A
    // step of 1e-6 in the percentage is 1e-8 in the fraction, hence this tolerance.
    EXPECT_NEAR(q.vm_max_used, p.vm_max_used, 1e-8);
    EXPECT_NEAR(q.ram_max_used_busy, p.ram_max_used_busy, 1e-8);
    EXPECT_NEAR(q.ram_max_used_idle, p.ram_max_used_idle, 1e-8);
    EXPECT_EQ(q.idle_time_to_run, p.idle_time_to_run);
    EXPECT_EQ(q.max_bytes_sec_up, p.max_bytes_sec_up);
    EXPECT_EQ(q.max_bytes_sec_down, p.max_bytes_sec_down);
    EXPECT_EQ(q.cpu_usage_limit, p.cpu_usage_limit);
    EXPECT_EQ(q.daily_xfer_limit_mb, p.daily_xfer_limit_mb);
    EXPECT_EQ(q.daily_xfer_period_days, p.daily_xfer_period_days);
    EXPECT_EQ(q.network_wifi_only, p.network_wifi_only);
    EXPECT_EQ(q.max_cpus, p.max_cpus);
    // Compares the marks of the whole week, so an entry that moved to another day or to the other
    // kind of hours would fail even though its values were right.
    for (int d = 0; d < WEEK_DAYS; d++) {
        SCOPED_TRACE(d);
        EXPECT_EQ(q.cpu_hours.days[d].present, p.cpu_hours.days[d].present);
        EXPECT_EQ(q.net_hours.days[d].present, p.net_hours.days[d].present);
    }
    EXPECT_EQ(q.cpu_hours.days[1].start_hour, 9.25);
    EXPECT_EQ(q.cpu_hours.days[1].end_hour, 17.5);
    EXPECT_EQ(q.net_hours.days[1].end_hour, 6);
    EXPECT_NEAR(q.net_hours.days[5].start_hour, 23.12, 1e-9);  // two decimals written
}

// With no flag set nothing is written, not even the enclosing element. Otherwise only flagged
// preferences appear, plus the day entries, for which no flag is set here.
TEST(GlobalPrefs, WriteSelectedWritesOnlyTheFlaggedPreferences) {
    GLOBAL_PREFS p;
    PREFS_SEEN none;
    EXPECT_EQ(written_text([&](TEXT_STREAM& out) { EXPECT_EQ(p.write_selected(out, none), 0); }),
              "");

    PREFS_SEEN seen;
    seen.max_cpus = true;
    seen.run_on_batteries = true;
    seen.ram_max_used_busy_pct = true;
    p.max_cpus = 3;
    // Stored as a fraction and written as 25.000000 percent; dividing 25 by 100 gives back exactly
    // 0.25, so the comparison at the end needs no tolerance.
    p.ram_max_used_busy = 0.25;
    p.cpu_hours.set_day(4, 1, 2);
    std::string text = written_text([&](TEXT_STREAM& out) { p.write_selected(out, seen); });
    // Compares the full text, which also fixes the order of the elements. It is the writer's own
    // order and not the one in which the flags were set above.
    EXPECT_EQ(text,
              "<global_preferences>\n"
              "   <run_on_batteries>1</run_on_batteries>\n"
              "   <max_cpus>3</max_cpus>\n"
              "   <ram_max_used_busy_pct>25.000000</ram_max_used_busy_pct>\n"
              "   <day_prefs>\n"
              "      <day_of_week>4</day_of_week>\n"
              "      <start_hour>1.00</start_hour>\n"
              "      <end_hour>2.00</end_hour>\n"
              "   </day_prefs>\n"
              "</global_preferences>\n");

    // What was written reads back with the same flags.
    GLOBAL_PREFS q;
    PARSED r = parse_prefs(q, text);
    ASSERT_EQ(r.retval, 0);
    EXPECT_TRUE(r.seen.max_cpus);
    EXPECT_TRUE(r.seen.run_on_batteries);
    EXPECT_TRUE(r.seen.ram_max_used_busy_pct);
    EXPECT_FALSE(r.seen.disk_interval);
    EXPECT_EQ(q.max_cpus, 3);
    EXPECT_EQ(q.ram_max_used_busy, 0.25);
}

TEST(GlobalPrefs, ParseFromFile) {
    const SCRATCH_DIR scratch("prefs");
    const std::string& dir = scratch.dir;
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/global_prefs_override.xml";
    ASSERT_TRUE(write_file_text(path, CLIENT_PREFS));

    GLOBAL_PREFS p;
    bool found = true;
    EXPECT_EQ(p.parse_from_file(path.c_str(), "", found), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(p.max_cpus, 6);
    EXPECT_EQ(p.daily_xfer_period_days, 7);

    EXPECT_EQ(p.parse_from_file((dir + "/missing.xml").c_str(), "", found), ERR_FOPEN);
}
