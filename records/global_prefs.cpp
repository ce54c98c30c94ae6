// The host owner's computing preferences: defaults, the parser for the application and client
// forms (with venues and per-weekday hours) and the two writers.
#include "records/global_prefs.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "records/record_items.h"
#include "support/error_codes.h"
#include "xml/xml_reader.h"
#include "xml/xml_text.h"

namespace {

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Bools are written as 0 or 1.
int flag(bool b) {
    return b ? 1 : 0;
}

void write_double_line(TEXT_STREAM& out, const char* tag, double value) {
    out.print("   <%s>%f</%s>\n", tag, value, tag);
}

void write_int_line(TEXT_STREAM& out, const char* tag, int value) {
    out.print("   <%s>%d</%s>\n", tag, value, tag);
}

// The weekday entries, shared by both writers; weekday hours carry two decimals.
void write_day_prefs(TEXT_STREAM& out, const WEEK_HOURS& cpu, const WEEK_HOURS& net) {
    for (int d = 0; d < WEEK_DAYS; d++) {
        const HOUR_RANGE& c = cpu.days[d];
        const HOUR_RANGE& n = net.days[d];
        if (!c.present && !n.present)
            continue;
        out.print("   <day_prefs>\n");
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

}  // namespace

bool PREFS_SEEN::any() const {
    const bool* flags[] = {&battery_charge_min_pct,
                           &battery_max_temperature,
                           &confirm_before_connecting,
                           &cpu_scheduling_period_minutes,
                           &cpu_usage_limit,
                           &daily_xfer_limit_mb,
                           &daily_xfer_period_days,
                           &disk_interval,
                           &disk_max_used_gb,
                           &disk_max_used_pct,
                           &disk_min_free_gb,
                           &dont_verify_images,
                           &end_hour,
                           &hangup_if_dialed,
                           &idle_time_to_run,
                           &leave_apps_in_memory,
                           &max_bytes_sec_down,
                           &max_bytes_sec_up,
                           &max_cpus,
                           &max_ncpus_pct,
                           &net_end_hour,
                           &net_start_hour,
                           &network_wifi_only,
                           &ram_max_used_busy_pct,
                           &ram_max_used_idle_pct,
                           &run_if_user_active,
                           &run_gpu_if_user_active,
                           &run_on_batteries,
                           &start_hour,
                           &suspend_cpu_usage,
                           &suspend_if_no_recent_input,
                           &vm_max_used_pct,
                           &work_buf_additional_days,
                           &work_buf_min_days};
    for (const bool* f : flags) {
        if (*f)
            return true;
    }
    return false;
}

GLOBAL_PREFS::GLOBAL_PREFS() {
    source_project[0] = 0;
    source_scheduler[0] = 0;
    mod_time = 0;
    host_specific = false;
    set_defaults();
}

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

void GLOBAL_PREFS::prepare_for_parse() {
    run_on_batteries = false;
    run_if_user_active = false;
    leave_apps_in_memory = false;
    confirm_before_connecting = false;
    hangup_if_dialed = false;
    dont_verify_images = false;
    network_wifi_only = true;
}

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

int GLOBAL_PREFS::parse_override(XML_READER& xp, const char* host_venue, bool& found_venue,
                                 PREFS_SEEN& seen) {
    found_venue = false;
    seen = PREFS_SEEN{};
    bool in_venue = false;
    bool venue_match = false;
    char attrs[256];
    double d;
    int n;

    for (;;) {
        attrs[0] = 0;
        if (xp.read_tag(attrs, sizeof attrs))
            return ERR_XML_PARSE;
        if (!xp.got_tag)
            continue;
        const char* tag = xp.current_tag;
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
            if (!venue_match)
                continue;
        } else if (std::strstr(tag, "venue") != nullptr) {
            char venue_name[256];
            find_attribute(attrs, "name", venue_name, sizeof venue_name);
            if (std::strcmp(venue_name, host_venue) == 0) {
                // The matching venue replaces everything parsed before it.
                set_defaults();
                prepare_for_parse();
                seen = PREFS_SEEN{};
                found_venue = true;
                venue_match = true;
            } else {
                venue_match = false;
            }
            in_venue = true;
            continue;
        }

        if (xp.read_chars("source_project", source_project, sizeof source_project))
            continue;
        if (xp.read_chars("source_scheduler", source_scheduler, sizeof source_scheduler))
            continue;
        if (xp.read_double("mod_time", mod_time)) {
            double now = now_seconds();
            if (mod_time > now)
                mod_time = now;
            continue;
        }
        if (xp.read_double("battery_charge_min_pct", battery_charge_min_pct)) {
            seen.battery_charge_min_pct = true;
            continue;
        }
        if (xp.read_double("battery_max_temperature", battery_max_temperature)) {
            seen.battery_max_temperature = true;
            continue;
        }
        if (xp.read_bool("run_on_batteries", run_on_batteries)) {
            seen.run_on_batteries = true;
            continue;
        }
        if (xp.read_bool("run_if_user_active", run_if_user_active)) {
            seen.run_if_user_active = true;
            continue;
        }
        if (xp.read_bool("run_gpu_if_user_active", run_gpu_if_user_active)) {
            seen.run_gpu_if_user_active = true;
            continue;
        }
        if (xp.read_double("idle_time_to_run", idle_time_to_run)) {
            seen.idle_time_to_run = true;
            continue;
        }
        if (xp.read_double("suspend_if_no_recent_input", suspend_if_no_recent_input)) {
            seen.suspend_if_no_recent_input = true;
            continue;
        }
        if (xp.read_double("suspend_cpu_usage", suspend_cpu_usage)) {
            seen.suspend_cpu_usage = true;
            continue;
        }
        // The default ranges; their present flags are left alone.
        if (xp.read_double("start_hour", cpu_hours.default_range.start_hour)) {
            seen.start_hour = true;
            continue;
        }
        if (xp.read_double("end_hour", cpu_hours.default_range.end_hour)) {
            seen.end_hour = true;
            continue;
        }
        if (xp.read_double("net_start_hour", net_hours.default_range.start_hour)) {
            seen.net_start_hour = true;
            continue;
        }
        if (xp.read_double("net_end_hour", net_hours.default_range.end_hour)) {
            seen.net_end_hour = true;
            continue;
        }
        if (std::strcmp(tag, "day_prefs") == 0) {
            // A bad day entry stores nothing and is otherwise passed over.
            parse_day(xp);
            continue;
        }
        if (xp.read_bool("leave_apps_in_memory", leave_apps_in_memory)) {
            seen.leave_apps_in_memory = true;
            continue;
        }
        if (xp.read_bool("confirm_before_connecting", confirm_before_connecting)) {
            seen.confirm_before_connecting = true;
            continue;
        }
        if (xp.read_bool("hangup_if_dialed", hangup_if_dialed)) {
            seen.hangup_if_dialed = true;
            continue;
        }
        if (xp.read_bool("dont_verify_images", dont_verify_images)) {
            seen.dont_verify_images = true;
            continue;
        }
        if (xp.read_double("work_buf_min_days", work_buf_min_days)) {
            if (work_buf_min_days < 0)
                work_buf_min_days = 0;
            seen.work_buf_min_days = true;
            continue;
        }
        if (xp.read_double("work_buf_additional_days", work_buf_additional_days)) {
            if (work_buf_additional_days < 0)
                work_buf_additional_days = 0;
            seen.work_buf_additional_days = true;
            continue;
        }
        if (xp.read_double("max_ncpus_pct", max_ncpus_pct)) {
            if (max_ncpus_pct < 0)
                max_ncpus_pct = 0;
            if (!(max_ncpus_pct <= 100))  // also not a number
                max_ncpus_pct = 100;
            seen.max_ncpus_pct = true;
            continue;
        }
        if (xp.read_int("max_cpus", max_cpus)) {
            if (max_cpus < 0)
                max_cpus = 0;
            seen.max_cpus = true;
            continue;
        }
        if (xp.read_double("disk_interval", disk_interval)) {
            if (disk_interval < 0)
                disk_interval = 0;
            seen.disk_interval = true;
            continue;
        }
        if (xp.read_double("cpu_scheduling_period_minutes", cpu_scheduling_period_minutes)) {
            if (cpu_scheduling_period_minutes < 0.0001)
                cpu_scheduling_period_minutes = 60;
            seen.cpu_scheduling_period_minutes = true;
            continue;
        }
        if (xp.read_double("disk_max_used_gb", disk_max_used_gb)) {
            seen.disk_max_used_gb = true;
            continue;
        }
        if (xp.read_double("disk_max_used_pct", disk_max_used_pct)) {
            seen.disk_max_used_pct = true;
            continue;
        }
        if (xp.read_double("disk_min_free_gb", disk_min_free_gb)) {
            seen.disk_min_free_gb = true;
            continue;
        }
        if (xp.read_double("vm_max_used_pct", d)) {
            vm_max_used = d * 0.01;
            seen.vm_max_used_pct = true;
            continue;
        }
        if (xp.read_double("ram_max_used_busy_pct", d)) {
            if (d == 0)
                d = 100;
            ram_max_used_busy = d * 0.01;
            seen.ram_max_used_busy_pct = true;
            continue;
        }
        if (xp.read_double("ram_max_used_idle_pct", d)) {
            if (d == 0)
                d = 100;
            ram_max_used_idle = d * 0.01;
            seen.ram_max_used_idle_pct = true;
            continue;
        }
        if (xp.read_double("max_bytes_sec_up", max_bytes_sec_up)) {
            if (max_bytes_sec_up < 0)
                max_bytes_sec_up = 0;
            seen.max_bytes_sec_up = true;
            continue;
        }
        if (xp.read_double("max_bytes_sec_down", max_bytes_sec_down)) {
            if (max_bytes_sec_down < 0)
                max_bytes_sec_down = 0;
            seen.max_bytes_sec_down = true;
            continue;
        }
        if (xp.read_double("cpu_usage_limit", d)) {
            if (d > 0 && d <= 100) {
                cpu_usage_limit = d;
                seen.cpu_usage_limit = true;
            }
            continue;
        }
        if (xp.read_double("daily_xfer_limit_mb", d)) {
            if (d >= 0) {
                daily_xfer_limit_mb = d;
                seen.daily_xfer_limit_mb = true;
            }
            continue;
        }
        if (xp.read_int("daily_xfer_period_days", n)) {
            if (n >= 0) {
                daily_xfer_period_days = n;
                seen.daily_xfer_period_days = true;
            }
            continue;
        }
        if (xp.read_bool("network_wifi_only", network_wifi_only))
            continue;
        if (xp.read_bool("host_specific", host_specific))
            continue;
        xp.skip_element(tag, false, "GLOBAL_PREFS::parse_override");
    }
}

int GLOBAL_PREFS::parse_day(XML_READER& xp) {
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
    if (day < 0 || day >= WEEK_DAYS)
        return ERR_XML_PARSE;
    if (cpu_given)
        cpu_hours.set_day(day, start, end);
    if (net_given)
        net_hours.set_day(day, net_start, net_end);
    return 0;
}

int GLOBAL_PREFS::write_for_app(TEXT_STREAM& out) const {
    out.print(
        "<global_preferences>\n"
        "   <source_project>%s</source_project>\n"
        "   <mod_time>%f</mod_time>\n"
        "   <battery_charge_min_pct>%f</battery_charge_min_pct>\n"
        "   <battery_max_temperature>%f</battery_max_temperature>\n"
        "   <run_on_batteries>%d</run_on_batteries>\n"
        "   <run_if_user_active>%d</run_if_user_active>\n"
        "   <run_gpu_if_user_active>%d</run_gpu_if_user_active>\n"
        "   <suspend_if_no_recent_input>%f</suspend_if_no_recent_input>\n"
        "   <suspend_cpu_usage>%f</suspend_cpu_usage>\n"
        "   <start_hour>%f</start_hour>\n"
        "   <end_hour>%f</end_hour>\n"
        "   <net_start_hour>%f</net_start_hour>\n"
        "   <net_end_hour>%f</net_end_hour>\n"
        "   <leave_apps_in_memory>%d</leave_apps_in_memory>\n"
        "   <confirm_before_connecting>%d</confirm_before_connecting>\n"
        "   <hangup_if_dialed>%d</hangup_if_dialed>\n"
        "   <dont_verify_images>%d</dont_verify_images>\n"
        "   <work_buf_min_days>%f</work_buf_min_days>\n"
        "   <work_buf_additional_days>%f</work_buf_additional_days>\n"
        "   <max_ncpus_pct>%f</max_ncpus_pct>\n"
        "   <cpu_scheduling_period_minutes>%f</cpu_scheduling_period_minutes>\n"
        "   <disk_interval>%f</disk_interval>\n"
        "   <disk_max_used_gb>%f</disk_max_used_gb>\n"
        "   <disk_max_used_pct>%f</disk_max_used_pct>\n"
        "   <disk_min_free_gb>%f</disk_min_free_gb>\n"
        "   <vm_max_used_pct>%f</vm_max_used_pct>\n"
        "   <ram_max_used_busy_pct>%f</ram_max_used_busy_pct>\n"
        "   <ram_max_used_idle_pct>%f</ram_max_used_idle_pct>\n"
        "   <idle_time_to_run>%f</idle_time_to_run>\n"
        "   <max_bytes_sec_up>%f</max_bytes_sec_up>\n"
        "   <max_bytes_sec_down>%f</max_bytes_sec_down>\n"
        "   <cpu_usage_limit>%f</cpu_usage_limit>\n"
        "   <daily_xfer_limit_mb>%f</daily_xfer_limit_mb>\n"
        "   <daily_xfer_period_days>%d</daily_xfer_period_days>\n"
        "   <override_file_present>%d</override_file_present>\n"
        "   <network_wifi_only>%d</network_wifi_only>\n",
        xml_escaped(source_project).c_str(), mod_time, battery_charge_min_pct,
        battery_max_temperature, flag(run_on_batteries), flag(run_if_user_active),
        flag(run_gpu_if_user_active), suspend_if_no_recent_input, suspend_cpu_usage,
        cpu_hours.default_range.start_hour, cpu_hours.default_range.end_hour,
        net_hours.default_range.start_hour, net_hours.default_range.end_hour,
        flag(leave_apps_in_memory), flag(confirm_before_connecting), flag(hangup_if_dialed),
        flag(dont_verify_images), work_buf_min_days, work_buf_additional_days, max_ncpus_pct,
        cpu_scheduling_period_minutes, disk_interval, disk_max_used_gb, disk_max_used_pct,
        disk_min_free_gb, vm_max_used * 100, ram_max_used_busy * 100, ram_max_used_idle * 100,
        idle_time_to_run, max_bytes_sec_up, max_bytes_sec_down, cpu_usage_limit,
        daily_xfer_limit_mb, daily_xfer_period_days, flag(override_file_present),
        flag(network_wifi_only));
    if (max_cpus != 0)
        out.print("   <max_cpus>%d</max_cpus>\n", max_cpus);
    write_day_prefs(out, cpu_hours, net_hours);
    out.print("</global_preferences>\n");
    return 0;
}

int GLOBAL_PREFS::write_selected(TEXT_STREAM& out, const PREFS_SEEN& seen) const {
    if (!seen.any())
        return 0;
    out.print("<global_preferences>\n");
    if (seen.run_on_batteries)
        write_int_line(out, "run_on_batteries", flag(run_on_batteries));
    if (seen.run_if_user_active)
        write_int_line(out, "run_if_user_active", flag(run_if_user_active));
    if (seen.run_gpu_if_user_active)
        write_int_line(out, "run_gpu_if_user_active", flag(run_gpu_if_user_active));
    if (seen.idle_time_to_run)
        write_double_line(out, "idle_time_to_run", idle_time_to_run);
    if (seen.suspend_if_no_recent_input)
        write_double_line(out, "suspend_if_no_recent_input", suspend_if_no_recent_input);
    if (seen.suspend_cpu_usage)
        write_double_line(out, "suspend_cpu_usage", suspend_cpu_usage);
    if (seen.start_hour)
        write_double_line(out, "start_hour", cpu_hours.default_range.start_hour);
    if (seen.end_hour)
        write_double_line(out, "end_hour", cpu_hours.default_range.end_hour);
    if (seen.net_start_hour)
        write_double_line(out, "net_start_hour", net_hours.default_range.start_hour);
    if (seen.net_end_hour)
        write_double_line(out, "net_end_hour", net_hours.default_range.end_hour);
    if (seen.leave_apps_in_memory)
        write_int_line(out, "leave_apps_in_memory", flag(leave_apps_in_memory));
    if (seen.battery_charge_min_pct)
        write_double_line(out, "battery_charge_min_pct", battery_charge_min_pct);
    if (seen.battery_max_temperature)
        write_double_line(out, "battery_max_temperature", battery_max_temperature);
    if (seen.confirm_before_connecting)
        write_int_line(out, "confirm_before_connecting", flag(confirm_before_connecting));
    if (seen.hangup_if_dialed)
        write_int_line(out, "hangup_if_dialed", flag(hangup_if_dialed));
    if (seen.dont_verify_images)
        write_int_line(out, "dont_verify_images", flag(dont_verify_images));
    if (seen.work_buf_min_days)
        write_double_line(out, "work_buf_min_days", work_buf_min_days);
    if (seen.work_buf_additional_days)
        write_double_line(out, "work_buf_additional_days", work_buf_additional_days);
    if (seen.max_ncpus_pct)
        write_double_line(out, "max_ncpus_pct", max_ncpus_pct);
    if (seen.max_cpus)
        write_int_line(out, "max_cpus", max_cpus);
    if (seen.cpu_scheduling_period_minutes)
        write_double_line(out, "cpu_scheduling_period_minutes", cpu_scheduling_period_minutes);
    if (seen.disk_interval)
        write_double_line(out, "disk_interval", disk_interval);
    if (seen.disk_max_used_gb)
        write_double_line(out, "disk_max_used_gb", disk_max_used_gb);
    if (seen.disk_max_used_pct)
        write_double_line(out, "disk_max_used_pct", disk_max_used_pct);
    if (seen.disk_min_free_gb)
        write_double_line(out, "disk_min_free_gb", disk_min_free_gb);
    if (seen.vm_max_used_pct)
        write_double_line(out, "vm_max_used_pct", vm_max_used * 100);
    if (seen.ram_max_used_busy_pct)
        write_double_line(out, "ram_max_used_busy_pct", ram_max_used_busy * 100);
    if (seen.ram_max_used_idle_pct)
        write_double_line(out, "ram_max_used_idle_pct", ram_max_used_idle * 100);
    if (seen.max_bytes_sec_up)
        write_double_line(out, "max_bytes_sec_up", max_bytes_sec_up);
    if (seen.max_bytes_sec_down)
        write_double_line(out, "max_bytes_sec_down", max_bytes_sec_down);
    if (seen.cpu_usage_limit)
        write_double_line(out, "cpu_usage_limit", cpu_usage_limit);
    if (seen.daily_xfer_limit_mb)
        write_double_line(out, "daily_xfer_limit_mb", daily_xfer_limit_mb);
    if (seen.daily_xfer_period_days)
        write_int_line(out, "daily_xfer_period_days", daily_xfer_period_days);
    if (seen.network_wifi_only)
        write_int_line(out, "network_wifi_only", flag(network_wifi_only));
    write_day_prefs(out, cpu_hours, net_hours);
    out.print("</global_preferences>\n");
    return 0;
}
