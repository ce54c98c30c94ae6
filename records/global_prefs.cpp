// The host owner's computing preferences: defaults, the parser for the application and client
// forms (with venues and per-weekday hours) and the two writers.
#include "records/global_prefs.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "records/field_table.h"
#include "records/record_items.h"
#include "support/error_codes.h"
#include "xml/xml_reader.h"
#include "xml/xml_text.h"

namespace {

// Wall-clock time with its fraction, in seconds since the clock's epoch. It can jump when the
// host's clock is set.
double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The weekday entries, shared by both writers; weekday hours carry two decimals.
void write_day_prefs(TEXT_STREAM& out, const WEEK_HOURS& cpu, const WEEK_HOURS& net) {
    for (int d = 0; d < WEEK_DAYS; d++) {
        const HOUR_RANGE& c = cpu.days[d];
        const HOUR_RANGE& n = net.days[d];
        // A day with neither range has no entry at all; a day with one of them gets only that pair
        // of hours, and parse_day then leaves the other schedule alone when it reads the entry
        // back.
        if (!c.present && !n.present)
            continue;
        out.print("   <day_prefs>\n");
        // The index into days is written as it is, and parse_day uses it as the index again.
        out.print("      <day_of_week>%d</day_of_week>\n", d);
        if (c.present)
            out.print("      <start_hour>%.02f</start_hour>\n      <end_hour>%.02f</end_hour>\n",
                      c.start_hour, c.end_hour);
        if (n.present)
            out.print(
                "      <net_start_hour>%.02f</net_start_hour>\n"
                "      <net_end_hour>%.02f</net_end_hour>\n",
                n.start_hour, n.end_hour);
        out.print("   </day_prefs>\n");
    }
}

// How a preference's element is read, beyond what the kind of its value does. A preference
// with a flag in PREFS_SEEN is reported as seen when its value is taken.
enum PREFS_READ : int {
    READ_AS_IS,                       // taken as read
    READ_UNREPORTED,                  // taken as read, never reported as seen
    READ_NEVER,                       // written only; the element is passed over
    READ_NOT_IN_FUTURE,               // a time after now reads as now
    READ_NOT_NEGATIVE,                // below 0 reads as 0
    READ_PERCENT_CAPPED,              // below 0 reads as 0; above 100, or not a number, as 100
    READ_PERIOD,                      // below 0.0001 (minutes) reads as 60
    READ_PERCENT_FRACTION,            // percent, kept as a fraction and written as percent again
    READ_PERCENT_FRACTION_ZERO_FULL,  // the same, with 0 read as 100 percent
    READ_ONLY_IN_RANGE,               // taken only above 0 and up to 100, else passed over
    READ_ONLY_NOT_NEGATIVE,           // taken only from 0 up, else passed over
};

// Whether the application's form (write_for_app) writes a preference.
enum PREFS_APP_WRITE : int {
    APP_ALWAYS,
    APP_WHEN_SET,  // only when not 0
    APP_NEVER,
};

// The place of a row in the table sets its order in the application's form, while selected sets
// its order in the other form. The member pointer names a flag without an object; it is applied to
// whichever PREFS_SEEN the caller hands in.
struct PREFS_ROW {
    FIELD field;
    PREFS_READ read;
    bool PREFS_SEEN::*seen;  // null: never reported
    PREFS_APP_WRITE app;
    int selected;  // place in write_selected, from 1, when its flag is set; 0: not written there
};

#define AT(member) FIELD_PLACE(GLOBAL_PREFS, member)

// In the order of the application's form. The day entries follow the rows in both forms.
// clang-format off
constexpr PREFS_ROW PREFS_ROWS[] = {
    {{"source_project", FIELD_TEXT, AT(source_project)}, READ_AS_IS, nullptr, APP_ALWAYS, 0},
    {{"mod_time", FIELD_DOUBLE, AT(mod_time)}, READ_NOT_IN_FUTURE, nullptr, APP_ALWAYS, 0},
    {{"battery_charge_min_pct", FIELD_DOUBLE, AT(battery_charge_min_pct)}, READ_AS_IS,
     &PREFS_SEEN::battery_charge_min_pct, APP_ALWAYS, 12},
    {{"battery_max_temperature", FIELD_DOUBLE, AT(battery_max_temperature)}, READ_AS_IS,
     &PREFS_SEEN::battery_max_temperature, APP_ALWAYS, 13},
    {{"run_on_batteries", FIELD_BOOL, AT(run_on_batteries)}, READ_AS_IS,
     &PREFS_SEEN::run_on_batteries, APP_ALWAYS, 1},
    {{"run_if_user_active", FIELD_BOOL, AT(run_if_user_active)}, READ_AS_IS,
     &PREFS_SEEN::run_if_user_active, APP_ALWAYS, 2},
    {{"run_gpu_if_user_active", FIELD_BOOL, AT(run_gpu_if_user_active)}, READ_AS_IS,
     &PREFS_SEEN::run_gpu_if_user_active, APP_ALWAYS, 3},
    {{"suspend_if_no_recent_input", FIELD_DOUBLE, AT(suspend_if_no_recent_input)}, READ_AS_IS,
     &PREFS_SEEN::suspend_if_no_recent_input, APP_ALWAYS, 5},
    {{"suspend_cpu_usage", FIELD_DOUBLE, AT(suspend_cpu_usage)}, READ_AS_IS,
     &PREFS_SEEN::suspend_cpu_usage, APP_ALWAYS, 6},
    // The default ranges; their present flags are left alone.
    {{"start_hour", FIELD_DOUBLE, AT(cpu_hours.default_range.start_hour)}, READ_AS_IS,
     &PREFS_SEEN::start_hour, APP_ALWAYS, 7},
    {{"end_hour", FIELD_DOUBLE, AT(cpu_hours.default_range.end_hour)}, READ_AS_IS,
     &PREFS_SEEN::end_hour, APP_ALWAYS, 8},
    {{"net_start_hour", FIELD_DOUBLE, AT(net_hours.default_range.start_hour)}, READ_AS_IS,
     &PREFS_SEEN::net_start_hour, APP_ALWAYS, 9},
    {{"net_end_hour", FIELD_DOUBLE, AT(net_hours.default_range.end_hour)}, READ_AS_IS,
     &PREFS_SEEN::net_end_hour, APP_ALWAYS, 10},
    {{"leave_apps_in_memory", FIELD_BOOL, AT(leave_apps_in_memory)}, READ_AS_IS,
     &PREFS_SEEN::leave_apps_in_memory, APP_ALWAYS, 11},
    {{"confirm_before_connecting", FIELD_BOOL, AT(confirm_before_connecting)}, READ_AS_IS,
     &PREFS_SEEN::confirm_before_connecting, APP_ALWAYS, 14},
    {{"hangup_if_dialed", FIELD_BOOL, AT(hangup_if_dialed)}, READ_AS_IS,
     &PREFS_SEEN::hangup_if_dialed, APP_ALWAYS, 15},
    {{"dont_verify_images", FIELD_BOOL, AT(dont_verify_images)}, READ_AS_IS,
     &PREFS_SEEN::dont_verify_images, APP_ALWAYS, 16},
    {{"work_buf_min_days", FIELD_DOUBLE, AT(work_buf_min_days)}, READ_NOT_NEGATIVE,
     &PREFS_SEEN::work_buf_min_days, APP_ALWAYS, 17},
    {{"work_buf_additional_days", FIELD_DOUBLE, AT(work_buf_additional_days)}, READ_NOT_NEGATIVE,
     &PREFS_SEEN::work_buf_additional_days, APP_ALWAYS, 18},
    {{"max_ncpus_pct", FIELD_DOUBLE, AT(max_ncpus_pct)}, READ_PERCENT_CAPPED,
     &PREFS_SEEN::max_ncpus_pct, APP_ALWAYS, 19},
    {{"cpu_scheduling_period_minutes", FIELD_DOUBLE, AT(cpu_scheduling_period_minutes)},
     READ_PERIOD, &PREFS_SEEN::cpu_scheduling_period_minutes, APP_ALWAYS, 21},
    {{"disk_interval", FIELD_DOUBLE, AT(disk_interval)}, READ_NOT_NEGATIVE,
     &PREFS_SEEN::disk_interval, APP_ALWAYS, 22},
    {{"disk_max_used_gb", FIELD_DOUBLE, AT(disk_max_used_gb)}, READ_AS_IS,
     &PREFS_SEEN::disk_max_used_gb, APP_ALWAYS, 23},
    {{"disk_max_used_pct", FIELD_DOUBLE, AT(disk_max_used_pct)}, READ_AS_IS,
     &PREFS_SEEN::disk_max_used_pct, APP_ALWAYS, 24},
    {{"disk_min_free_gb", FIELD_DOUBLE, AT(disk_min_free_gb)}, READ_AS_IS,
     &PREFS_SEEN::disk_min_free_gb, APP_ALWAYS, 25},
    {{"vm_max_used_pct", FIELD_DOUBLE, AT(vm_max_used)}, READ_PERCENT_FRACTION,
     &PREFS_SEEN::vm_max_used_pct, APP_ALWAYS, 26},
    {{"ram_max_used_busy_pct", FIELD_DOUBLE, AT(ram_max_used_busy)},
     READ_PERCENT_FRACTION_ZERO_FULL, &PREFS_SEEN::ram_max_used_busy_pct, APP_ALWAYS, 27},
    {{"ram_max_used_idle_pct", FIELD_DOUBLE, AT(ram_max_used_idle)},
     READ_PERCENT_FRACTION_ZERO_FULL, &PREFS_SEEN::ram_max_used_idle_pct, APP_ALWAYS, 28},
    {{"idle_time_to_run", FIELD_DOUBLE, AT(idle_time_to_run)}, READ_AS_IS,
     &PREFS_SEEN::idle_time_to_run, APP_ALWAYS, 4},
    {{"max_bytes_sec_up", FIELD_DOUBLE, AT(max_bytes_sec_up)}, READ_NOT_NEGATIVE,
     &PREFS_SEEN::max_bytes_sec_up, APP_ALWAYS, 29},
    {{"max_bytes_sec_down", FIELD_DOUBLE, AT(max_bytes_sec_down)}, READ_NOT_NEGATIVE,
     &PREFS_SEEN::max_bytes_sec_down, APP_ALWAYS, 30},
    {{"cpu_usage_limit", FIELD_DOUBLE, AT(cpu_usage_limit)}, READ_ONLY_IN_RANGE,
     &PREFS_SEEN::cpu_usage_limit, APP_ALWAYS, 31},
    {{"daily_xfer_limit_mb", FIELD_DOUBLE, AT(daily_xfer_limit_mb)}, READ_ONLY_NOT_NEGATIVE,
     &PREFS_SEEN::daily_xfer_limit_mb, APP_ALWAYS, 32},
    {{"daily_xfer_period_days", FIELD_INT, AT(daily_xfer_period_days)}, READ_ONLY_NOT_NEGATIVE,
     &PREFS_SEEN::daily_xfer_period_days, APP_ALWAYS, 33},
    {{"override_file_present", FIELD_BOOL, AT(override_file_present)}, READ_NEVER, nullptr,
     APP_ALWAYS, 0},
    {{"network_wifi_only", FIELD_BOOL, AT(network_wifi_only)}, READ_UNREPORTED,
     &PREFS_SEEN::network_wifi_only, APP_ALWAYS, 34},
    {{"max_cpus", FIELD_INT, AT(max_cpus)}, READ_NOT_NEGATIVE, &PREFS_SEEN::max_cpus,
     APP_WHEN_SET, 20},
    {{"source_scheduler", FIELD_TEXT, AT(source_scheduler)}, READ_AS_IS, nullptr, APP_NEVER, 0},
    {{"host_specific", FIELD_BOOL, AT(host_specific)}, READ_AS_IS, nullptr, APP_NEVER, 0},
};
// clang-format on

#undef AT

// offsetof, on which each row's place rests, is well defined only for standard-layout types. A
// virtual function or data members of mixed access in GLOBAL_PREFS would stop the build here.
static_assert(std::is_standard_layout_v<GLOBAL_PREFS>);
// Compares sizes only: a kind swapped for another of the same size, such as FIELD_BOOL for
// FIELD_SET_FLAG, still passes.
static_assert(rows_fit(PREFS_ROWS));

// Every flag of PREFS_SEEN belongs to one row, and the rows with a flag have the places 1 to
// their number in the selected form, each once.
// Places in the selected form: one for each flag.
constexpr int SELECTED_PLACES = sizeof(PREFS_SEEN) / sizeof(bool);

// Runs at compile time. The number of flags comes from the size of PREFS_SEEN, so that struct must
// hold nothing but bools.
constexpr bool flags_and_places_agree() {
    constexpr size_t FLAGS = SELECTED_PLACES;
    size_t flagged = 0;
    for (const PREFS_ROW& row : PREFS_ROWS) {
        // A row has both a flag and a place or neither. write_selected relies on this when it
        // follows the member pointer of a row after testing only its place.
        if ((row.seen != nullptr) != (row.selected != 0))
            return false;
        flagged += row.seen != nullptr ? 1 : 0;
    }
    // Stops the build when a flag is added to PREFS_SEEN without a row for it, or the reverse.
    if (flagged != FLAGS)
        return false;
    // As many flagged rows as places, with exactly one row at each place, leaves no room for a
    // gap, a repeated number or a number beyond the last.
    for (size_t place = 1; place <= FLAGS; place++) {
        int rows_there = 0;
        for (const PREFS_ROW& row : PREFS_ROWS)
            rows_there += row.selected == static_cast<int>(place) ? 1 : 0;
        if (rows_there != 1)
            return false;
    }
    return true;
}
static_assert(flags_and_places_agree());

// Rules listed here make write_row multiply by 100. A new rule that keeps a fraction has to be
// added, or the fraction itself would be written under a percent tag.
bool is_percent_fraction(PREFS_READ read) {
    return read == READ_PERCENT_FRACTION || read == READ_PERCENT_FRACTION_ZERO_FULL;
}

// Applies the row's rule to the value just stored over before. False when the rule refuses
// the value, which puts before back.
bool apply_read_rule(const PREFS_ROW& row, GLOBAL_PREFS& prefs, double before) {
    const FIELD& f = row.field;
    // Leaves before the value is fetched as a number: the bool and text rows that are read all
    // have one of these two rules, and field_number cannot handle their kinds.
    if (row.read == READ_AS_IS || row.read == READ_UNREPORTED)
        return true;
    double v = field_number(f, &prefs);
    bool taken = true;
    switch (row.read) {
        case READ_NOT_IN_FUTURE: {
            double now = now_seconds();
            if (v > now)
                v = now;
            break;
        }
        case READ_NOT_NEGATIVE:
            if (v < 0)
                v = 0;
            break;
        case READ_PERCENT_CAPPED:
            if (v < 0)
                v = 0;
            // Written as a negation because every comparison with a NaN is false: v > 100 would
            // let it through. So -5 becomes 0, 150 becomes 100 and a NaN becomes 100.
            if (!(v <= 100))  // also not a number
                v = 100;
            break;
        case READ_PERIOD:
            if (v < 0.0001)
                v = 60;
            break;
        case READ_PERCENT_FRACTION_ZERO_FULL:
            // The replacement comes before the scaling: 0 becomes 100 and is kept as 1.0, while 50
            // is kept as 0.5. Under READ_PERCENT_FRACTION a 0 stays 0.
            if (v == 0)
                v = 100;
            v = v * 0.01;
            break;
        case READ_PERCENT_FRACTION:
            v = v * 0.01;
            break;
        case READ_ONLY_IN_RANGE:
            // 0, 120 and a NaN all fail this test, so the earlier value stays instead of being
            // moved to the nearest bound.
            taken = v > 0 && v <= 100;
            break;
        case READ_ONLY_NOT_NEGATIVE:
            taken = v >= 0;
            break;
        default:
            break;
    }
    // The new value is already in the record at this point, so a refusal has to write the old one
    // back.
    set_field_number(f, &prefs, taken ? v : before);
    return taken;
}

// The element in the reader's current tag, when it is one of the rows': true when it was taken
// or refused by its rule, false when no row has the tag or its value is malformed.
bool read_row(XML_READER& xp, GLOBAL_PREFS& prefs, PREFS_SEEN& seen) {
    // Trying the rows one after another is harmless, because field_read consumes nothing when the
    // tag is another one. No two rows share a tag, so after a malformed value no later row matches
    // and the result is false.
    for (const PREFS_ROW& row : PREFS_ROWS) {
        if (row.read == READ_NEVER)
            continue;
        bool number = row.field.kind == FIELD_INT || row.field.kind == FIELD_DOUBLE;
        // Saved before field_read overwrites it. Bool and text rows get a 0 that is never used,
        // since their rules return before looking at it.
        double before = number ? field_number(row.field, &prefs) : 0;
        if (!field_read(xp, row.field, &prefs))
            continue;
        // The rule has to stand first in this condition: it changes the record, and it must also
        // run for rows without a flag, such as mod_time. A refused value is not reported as seen,
        // yet the element counts as handled.
        if (apply_read_rule(row, prefs, before) && row.seen != nullptr &&
            row.read != READ_UNREPORTED)
            seen.*row.seen = true;
        return true;
    }
    return false;
}

// Turns a kept fraction back into the percent its tag promises, so 0.75 is written as 75.000000.
// The record itself is not changed.
void write_row(TEXT_STREAM& out, const PREFS_ROW& row, const GLOBAL_PREFS& prefs) {
    if (is_percent_fraction(row.read))
        field_write_number(out, row.field, field_number(row.field, &prefs) * 100, "   ");
    else
        field_write(out, row.field, &prefs, "   ");
}

}  // namespace

// Goes through the rows instead of the flags; the compile-time check on their number keeps a newly
// added flag from being missed here.
bool PREFS_SEEN::any() const {
    for (const PREFS_ROW& row : PREFS_ROWS) {
        if (row.seen != nullptr && this->*row.seen)
            return true;
    }
    return false;
}

// Sets by hand the four members that set_defaults leaves alone, then lets it fill in the rest.
GLOBAL_PREFS::GLOBAL_PREFS() {
    source_project[0] = 0;
    source_scheduler[0] = 0;
    mod_time = 0;
    host_specific = false;
    set_defaults();
}

// Does not touch source_project, source_scheduler, mod_time and host_specific. parse_override
// depends on that: it calls this in the middle of a document when the matching venue begins, and
// those four must survive.
void GLOBAL_PREFS::set_defaults() {
    battery_charge_min_pct = 90;
    battery_max_temperature = 40;
    confirm_before_connecting = true;
    cpu_scheduling_period_minutes = 60;
    cpu_hours = WEEK_HOURS{};
    cpu_usage_limit = 100;
    daily_xfer_limit_mb = 0;
    daily_xfer_period_days = 0;
    disk_interval = 60;
    disk_max_used_gb = 0;
    disk_max_used_pct = 90;
    disk_min_free_gb = 0.1;
    dont_verify_images = false;
    hangup_if_dialed = false;
    idle_time_to_run = 3;
    leave_apps_in_memory = false;
    max_bytes_sec_down = 0;
    max_bytes_sec_up = 0;
    max_cpus = 0;
    max_ncpus_pct = 0;
    net_hours = WEEK_HOURS{};
    network_wifi_only = false;
    // The two RAM limits and vm_max_used are fractions, although their elements carry percents:
    // 0.5 is written as 50. The disk and battery percentages are kept as percents.
    ram_max_used_busy = 0.5;
    ram_max_used_idle = 0.9;
    run_gpu_if_user_active = false;
    run_if_user_active = true;
    run_on_batteries = true;
    suspend_cpu_usage = 25;
    suspend_if_no_recent_input = 0;
    vm_max_used = 0.75;
    work_buf_additional_days = 0.5;
    work_buf_min_days = 0.1;
    override_file_present = false;
}

// Gives these flags the value that a missing element stands for, which for some differs from the
// default: run_on_batteries is true in a new object but false after parsing a document that does
// not mention it. It must follow set_defaults, which would undo it.
void GLOBAL_PREFS::prepare_for_parse() {
    run_on_batteries = false;
    run_if_user_active = false;
    leave_apps_in_memory = false;
    confirm_before_connecting = false;
    hangup_if_dialed = false;
    dont_verify_images = false;
    network_wifi_only = true;
}

// Starts from a clean state, including the four members set_defaults leaves alone, and then reads
// as an override does. Nothing of the object's earlier content remains, whereas parse_override
// called directly keeps whatever the document does not name.
int GLOBAL_PREFS::parse_from(XML_READER& reader, const char* host_venue, bool& found_venue,
                             PREFS_SEEN& seen) {
    set_defaults();
    source_project[0] = 0;
    source_scheduler[0] = 0;
    mod_time = 0;
    host_specific = false;
    prepare_for_parse();
    return parse_override(reader, host_venue, found_venue, seen);
}

// The report of which preferences were seen is dropped here. When the file cannot be opened,
// neither the preferences nor found_venue are changed.
int GLOBAL_PREFS::parse_from_file(const char* filename, const char* host_venue, bool& found_venue) {
    FILE* f = std::fopen(filename, "r");
    if (f == nullptr)
        return ERR_FOPEN;
    TEXT_STREAM stream;
    stream.attach_file(f);
    XML_READER reader(&stream);
    PREFS_SEEN seen;
    int retval = parse_from(reader, host_venue, found_venue, seen);
    std::fclose(f);
    return retval;
}

// Lays the document over the present values. Preferences outside any venue are taken as they come,
// and a venue named host_venue then starts afresh. There is no rollback: on ERR_XML_PARSE the
// values taken so far stay in the object.
int GLOBAL_PREFS::parse_override(XML_READER& xp, const char* host_venue, bool& found_venue,
                                 PREFS_SEEN& seen) {
    found_venue = false;
    seen = PREFS_SEEN{};
    // Together these give three states: outside a venue, where elements are taken; inside another
    // host's venue, where they are passed over; and inside the matching one, where they are taken
    // until its end tag finishes the parse. venue_match means something only while in_venue is
    // true.
    bool in_venue = false;
    bool venue_match = false;
    char attrs[256];

    for (;;) {
        attrs[0] = 0;
        // Input that stops before the closing tag ends here as an error, even if every preference
        // was read.
        if (xp.read_tag(attrs, sizeof attrs))
            return ERR_XML_PARSE;
        if (!xp.got_tag)
            continue;
        const char* tag = xp.current_tag;
        // The opening tag is simply passed over, so the reader may stand before it or just after
        // it.
        if (std::strcmp(tag, "global_preferences") == 0)
            continue;
        if (std::strcmp(tag, "/global_preferences") == 0)
            return 0;
        if (in_venue) {
            if (std::strcmp(tag, "/venue") == 0) {
                // Nothing after the matching venue is read.
                if (venue_match)
                    return 0;
                in_venue = false;
                continue;
            }
            // In a venue that does not match, tags are dropped one by one until its end tag, which
            // is why the test for that end tag comes first.
            if (!venue_match)
                continue;
        } else if (std::strstr(tag, "venue") != nullptr) {
            char venue_name[256];
            find_attribute(attrs, "name", venue_name, sizeof venue_name);
            if (std::strcmp(venue_name, host_venue) == 0) {
                // The matching venue replaces everything parsed before it.
                set_defaults();
                prepare_for_parse();
                // The reports are cleared along with the values. If max_ncpus_pct was 50 before
                // the venue and the venue does not give it, it ends as 0 and unseen; a mod_time
                // read earlier is kept.
                seen = PREFS_SEEN{};
                found_venue = true;
                venue_match = true;
            } else {
                venue_match = false;
            }
            in_venue = true;
            continue;
        }

        // Tested before the rows because the entry's children reuse their tags: left to read_row,
        // the start_hour of a single day would overwrite the default range for all days.
        if (std::strcmp(tag, "day_prefs") == 0) {
            // A bad day entry stores nothing and is otherwise passed over.
            parse_day(xp);
            continue;
        }
        if (read_row(xp, *this, seen))
            continue;
        // Reached by a tag no row knows, by a value that did not convert, and by a READ_NEVER row
        // such as override_file_present, which input can therefore never set.
        xp.skip_element(tag, false, "GLOBAL_PREFS::parse_override");
    }
}

// Collects the entry in locals and stores it only after the end tag and the check of the day, so
// an entry that is cut short or lacks a usable day changes nothing. The children may come in any
// order.
int GLOBAL_PREFS::parse_day(XML_READER& xp) {
    // Outside the valid range on purpose: an entry without day_of_week fails the check below.
    int day = -1;
    bool cpu_given = false;
    bool net_given = false;
    double start = 0, end = 0, net_start = 0, net_end = 0;

    for (;;) {
        int item = next_record_tag(xp, "/day_prefs");
        if (item < 0)
            return item;
        if (item == RECORD_END)
            break;
        const char* tag = xp.current_tag;
        if (xp.read_int("day_of_week", day))
            continue;
        // One of the two hours is enough to count as given, and the other then stays 0: a
        // start_hour of 8 alone is stored as the range 8 to 0.
        if (xp.read_double("start_hour", start) || xp.read_double("end_hour", end)) {
            cpu_given = true;
            continue;
        }
        if (xp.read_double("net_start_hour", net_start) ||
            xp.read_double("net_end_hour", net_end)) {
            net_given = true;
            continue;
        }
        xp.skip_element(tag, true, "GLOBAL_PREFS::parse_day");
    }
    // Guards the array index, as set_day is called with this number; valid days run from 0 to
    // WEEK_DAYS - 1.
    if (day < 0 || day >= WEEK_DAYS)
        return ERR_XML_PARSE;
    // The two schedules are set independently, so an entry with network hours only leaves that
    // day's computing hours as they were.
    if (cpu_given)
        cpu_hours.set_day(day, start, end);
    if (net_given)
        net_hours.set_day(day, net_start, net_end);
    return 0;
}

// Writes the whole set whatever was seen, in table order. Results of the stream are not passed on;
// the return value is 0 in every case.
int GLOBAL_PREFS::write_for_app(TEXT_STREAM& out) const {
    out.print("<global_preferences>\n");
    for (const PREFS_ROW& row : PREFS_ROWS) {
        // max_cpus is the row that depends on its value and is left out at 0; the APP_NEVER rows,
        // source_scheduler and host_specific, do not appear in this form.
        if (row.app == APP_ALWAYS || (row.app == APP_WHEN_SET && field_is_set(row.field, this)))
            write_row(out, row, *this);
    }
    write_day_prefs(out, cpu_hours, net_hours);
    out.print("</global_preferences>\n");
    return 0;
}

int GLOBAL_PREFS::write_selected(TEXT_STREAM& out, const PREFS_SEEN& seen) const {
    // With no flag set there is no output at all, not even the enclosing element or the day
    // entries.
    if (!seen.any())
        return 0;
    out.print("<global_preferences>\n");
    // The table is in the other form's order, so it is searched once for each place:
    // idle_time_to_run stands far down the table but comes out fourth here.
    for (int place = 1; place <= SELECTED_PLACES; place++) {
        for (const PREFS_ROW& row : PREFS_ROWS) {
            // The place must be compared first. Rows without a flag have selected 0, which no
            // place equals, so their null member pointer is never followed.
            if (row.selected == place && seen.*row.seen)
                write_row(out, row, *this);
        }
    }
    // The day entries have no flags of their own: once a single preference was seen, all days
    // present are written, whether or not this parse supplied them.
    write_day_prefs(out, cpu_hours, net_hours);
    out.print("</global_preferences>\n");
    return 0;
}
