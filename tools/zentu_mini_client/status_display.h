// Showing what the program reports: the status report read from status_out, the one-line
// progress bar of a terminal, and the machine-readable event lines of the log (tsv or jsonl).
#pragma once

#include <string>

#include "tools/zentu_mini_client/client_options.h"

// The values of one status report. A value the report does not carry is negative.
struct STATUS_REPORT {
    double current_cpu_time = -1;     // seconds
    double checkpoint_cpu_time = -1;  // seconds
    double fraction_done = -1;        // 0 to 1
    bool want_network = false;
};

// Reads the tags of a status report; false when the text holds none of the three values.
bool parse_status_report(const char* text, STATUS_REPORT& report);

// What the progress line shows.
struct PROGRESS_VIEW {
    const STATUS_REPORT* last = nullptr;  // the last report, or null before the first
    double elapsed = 0;                   // seconds since the start
    double left = -1;                     // estimated seconds left; negative: no estimate
    bool suspended = false;               // the client has the program suspended
    bool heartbeat = true;                // heartbeats are being sent
    bool keys = false;                    // the keys work (shown as a reminder)
};

// One line of at most 79 characters, without line end: the bar and the fraction done, then
// labelled the elapsed time, the CPU time, the checkpoint CPU time and the estimate of the
// time left, the state; the key reminder when there is room.
std::string progress_line(const PROGRESS_VIEW& view);

// The time left from the progress since the first report: the fraction done has grown from
// first_fraction at first_at to fraction at now (seconds the program ran unsuspended), and goes
// on at that rate. Negative when there is nothing to go by yet.
double estimate_seconds_left(double fraction, double now, double first_fraction, double first_at);

// One event of the log.
struct LOG_EVENT {
    double elapsed = 0;                     // seconds since the start
    const char* kind = "";                  // status, control-sent, exit, ...
    const STATUS_REPORT* status = nullptr;  // the report's values; null for other events
    bool suspended = false;                 // the client's suspended flag at that moment
    std::string raw;                        // the message or the event's text
};

// The first line of a log: the column names for tsv, nothing for jsonl.
std::string log_header(LOG_FORMAT format);

// One line of the log with its line end. tsv escapes backslash, tab, line feed and carriage
// return in the raw text as \\, \t, \n, \r; jsonl writes a JSON object with null for values a
// report does not carry.
std::string log_line(LOG_FORMAT format, const LOG_EVENT& event);

// Seconds as h:mm:ss.
std::string clock_text(double seconds);
// Seconds as m:ss below an hour, h:mm:ss from one hour on.
std::string short_clock_text(double seconds);
