// The host owner's computing preferences as the client hands them to an application inside the
// init data file: when and how much the host may compute and transfer. One reader serves both
// the application form and the client's fuller form with venues and per-weekday hours.
#pragma once

#include "records/week_hours.h"

struct XML_READER;
struct TEXT_STREAM;

// Which preferences a parse met, one flag per preference that can be reported as given.
struct PREFS_SEEN {
    bool battery_charge_min_pct = false;
    bool battery_max_temperature = false;
    bool confirm_before_connecting = false;
    bool cpu_scheduling_period_minutes = false;
    bool cpu_usage_limit = false;
    bool daily_xfer_limit_mb = false;
    bool daily_xfer_period_days = false;
    bool disk_interval = false;
    bool disk_max_used_gb = false;
    bool disk_max_used_pct = false;
    bool disk_min_free_gb = false;
    bool dont_verify_images = false;
    bool end_hour = false;
    bool hangup_if_dialed = false;
    bool idle_time_to_run = false;
    bool leave_apps_in_memory = false;
    bool max_bytes_sec_down = false;
    bool max_bytes_sec_up = false;
    bool max_cpus = false;
    bool max_ncpus_pct = false;
    bool net_end_hour = false;
    bool net_start_hour = false;
    bool network_wifi_only = false;
    bool ram_max_used_busy_pct = false;
    bool ram_max_used_idle_pct = false;
    bool run_if_user_active = false;
    bool run_gpu_if_user_active = false;
    bool run_on_batteries = false;
    bool start_hour = false;
    bool suspend_cpu_usage = false;
    bool suspend_if_no_recent_input = false;
    bool vm_max_used_pct = false;
    bool work_buf_additional_days = false;
    bool work_buf_min_days = false;

    bool any() const;
};

constexpr int PREFS_TEXT_LEN = 256;

// The three memory limits are kept as fractions; their XML forms (tags ending in _pct) carry
// percent.
struct GLOBAL_PREFS {
    double mod_time;  // seconds since 1970
    double battery_charge_min_pct;
    double battery_max_temperature;
    bool confirm_before_connecting;
    double cpu_scheduling_period_minutes;
    WEEK_HOURS cpu_hours;
    double cpu_usage_limit;  // percent
    double daily_xfer_limit_mb;
    int daily_xfer_period_days;
    double disk_interval;
    double disk_max_used_gb;
    double disk_max_used_pct;
    double disk_min_free_gb;
    bool dont_verify_images;
    bool hangup_if_dialed;
    double idle_time_to_run;
    bool leave_apps_in_memory;
    double max_bytes_sec_down;
    double max_bytes_sec_up;
    int max_cpus;
    double max_ncpus_pct;
    WEEK_HOURS net_hours;
    bool network_wifi_only;
    double ram_max_used_busy;  // fraction
    double ram_max_used_idle;  // fraction
    bool run_gpu_if_user_active;
    bool run_if_user_active;
    bool run_on_batteries;
    double suspend_cpu_usage;
    double suspend_if_no_recent_input;
    double vm_max_used;  // fraction
    double work_buf_additional_days;
    double work_buf_min_days;
    char source_project[PREFS_TEXT_LEN];    // always terminated
    char source_scheduler[PREFS_TEXT_LEN];  // always terminated
    bool host_specific;
    bool override_file_present;  // written, never parsed

    GLOBAL_PREFS();

    // The defaults; the two texts, mod_time and host_specific keep their values.
    void set_defaults();
    // Flags whose absence from a document means "no" (network_wifi_only: "yes").
    void prepare_for_parse();

    // Reads a global_preferences element; the reader may stand before or after its start tag.
    // host_venue selects the venue section that overrides the general part ("" for none).
    // 0, or ERR_XML_PARSE on an unexpected end; values read before it stay.
    int parse_from(XML_READER& reader, const char* host_venue, bool& found_venue, PREFS_SEEN& seen);
    // The same from a file: 0, ERR_FOPEN or ERR_XML_PARSE.
    int parse_from_file(const char* filename, const char* host_venue, bool& found_venue);
    // Applies the elements read over whatever the record holds.
    int parse_override(XML_READER& reader, const char* host_venue, bool& found_venue,
                       PREFS_SEEN& seen);
    // Reads one day_prefs element after its start tag: 0 or ERR_XML_PARSE.
    int parse_day(XML_READER& reader);

    // The form written into the init data file.
    int write_for_app(TEXT_STREAM& out) const;
    // Only the preferences whose flag is set; nothing at all when none is.
    int write_selected(TEXT_STREAM& out, const PREFS_SEEN& seen) const;
};
