// Reading the mini client's machine-readable log (--log FILE, tsv) in tests: one row per event
// with the columns elapsed, event, current_cpu_time, checkpoint_cpu_time, fraction_done,
// suspended and raw.
#pragma once

#include <string>
#include <vector>

struct CLIENT_LOG_ROW {
    double elapsed = 0;  // seconds since the client's first start
    std::string kind;    // the event: status, control-sent, exit, marker, ...
    bool has_cpu = false;
    double cpu = 0;  // current CPU time (status rows)
    double checkpoint_cpu = 0;
    bool has_fraction = false;
    double fraction = 0;     // fraction done (status rows)
    bool suspended = false;  // the client's view
    std::string raw;         // the message as it travelled, or the event's text
};

// The rows of the log file after its header line. Lines without their seven columns are left
// out and given in bad_lines when it is not null.
std::vector<CLIENT_LOG_ROW> read_client_log_rows(const std::string& path,
                                                 std::vector<std::string>* bad_lines = nullptr);

// The rows of one event kind, in order.
std::vector<CLIENT_LOG_ROW> client_log_rows_of(const std::vector<CLIENT_LOG_ROW>& log,
                                               const std::string& kind);
// The first row of the kind, or null.
const CLIENT_LOG_ROW* client_log_first(const std::vector<CLIENT_LOG_ROW>& log,
                                       const std::string& kind);
// The first control-sent row of the message as it travelled, or null.
const CLIENT_LOG_ROW* client_log_sent(const std::vector<CLIENT_LOG_ROW>& log,
                                      const std::string& message);
