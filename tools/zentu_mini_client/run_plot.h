// A picture of a run (zentu_mini_client --plot FILE): one self-contained SVG file of the
// fraction done and the CPU time over the elapsed time, with the spans the client had the job
// suspended shaded and the restarts and the checkpoints marked. It is drawn from the run's
// events, as they happen or as a tsv log (--log) holds them.
#pragma once

#include <string>
#include <vector>

struct LOG_EVENT;

// One event as the picture needs it. Values a report does not carry are negative.
struct PLOT_EVENT {
    double elapsed = 0;      // seconds since the first start
    std::string kind;        // start, status, control-sent, exit, ...
    double cpu = -1;         // current CPU time of a status report
    double checkpoint = -1;  // checkpoint CPU time of a status report
    double fraction = -1;    // fraction done of a status report
    bool suspended = false;  // the client had the job suspended
};

PLOT_EVENT plot_event(const LOG_EVENT& event);

// Reads the rows of a tsv log. 0, or 2 with error set (the file cannot be read, or it is not a
// tsv log of the client).
int read_plot_events(const std::string& path, std::vector<PLOT_EVENT>& events, std::string& error);

// The SVG text of the run; title goes above the plot.
std::string run_svg(const std::vector<PLOT_EVENT>& events, const std::string& title);

// Writes run_svg into path. 0, or 3 with error set.
int write_run_svg(const std::string& path, const std::vector<PLOT_EVENT>& events,
                  const std::string& title, std::string& error);
