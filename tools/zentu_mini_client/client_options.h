// The mini client's command line: the options record and its parser, and the help text.
#pragma once

#include <string>
#include <vector>

#include "tools/zentu_mini_client/schedule.h"

enum class LOG_FORMAT { TSV, JSONL };

// What init data's client_pid becomes.
enum class CLIENT_PID_MODE {
    KEEP,    // as the --init-data file gives it (0 without one)
    NONE,    // 0: the program watches the heartbeats
    SELF,    // the client's own process id: the program watches the process
    NUMBER,  // the given process id
};

// Numbers that are not given stay negative (or 0 for counts) and leave the init data alone.
struct CLIENT_OPTIONS {
    bool help = false;               // --help, -h: print the help text and exit with 0
    bool version = false;            // --version: print the version and exit with 0
    std::string check_file;          // --check: check this job file and exit; no program runs
    std::string plot_path;           // --plot: an SVG picture of the run (or of --log's run)
    bool fresh = false;              // --fresh: empty an earlier run's slot before this run
    std::string job_file;            // --job: installed as the slot's job.xml
    std::string slot_dir;            // --slot; empty: a fresh temporary directory
    bool keep_slot = false;          // --keep-slot: keep a temporary slot directory
    std::vector<std::string> files;  // --file: copied into the slot
    std::vector<std::string> links;  // --link: soft-link files in the slot
    std::string project_dir;         // --project-dir: init data's project_dir
    std::string init_data_file;      // --init-data: the init data to start from
    int nthreads = 0;                // --nthreads: init data's ncpus; 0 not given
    double checkpoint_period = -1;   // --checkpoint-period, seconds
    double wu_cpu_time = -1;         // --wu-cpu-time, CPU seconds of earlier runs
    bool fraction_range = false;     // --fraction-done-range given
    double fraction_done_start = 0;  //   its lower end
    double fraction_done_end = 1;    //   its upper end
    CLIENT_PID_MODE client_pid_mode = CLIENT_PID_MODE::KEEP;  // --client-pid
    int client_pid = 0;                       //   the number of CLIENT_PID_MODE::NUMBER
    double wss = -1;                          // --wss: bytes sent in every heartbeat
    double max_wss = -1;                      // --max-wss: bytes sent in every heartbeat
    std::vector<SCHEDULE_ENTRY> schedule;     // --at, ordered by time
    std::vector<TRIGGER_ENTRY> triggers;      // --on and --when-file, in command-line order
    std::string log_path;                     // --log; empty: standard output when not a terminal
    LOG_FORMAT log_format = LOG_FORMAT::TSV;  // --log-format
    int restarts = 0;                         // --restart: starts after a temporary exit or a quit
    double timeout = 0;                       // --timeout: seconds of the whole run; 0 none
    double grace = 10;                 // --grace: seconds between a forwarded quit and a kill
    double status_period = 0.1;        // --status-period: seconds between looks at status_out
    std::string watch_pid_file;        // --watch-pid-file: a process id file in the slot
    std::vector<std::string> program;  // after "--": the program and its arguments
};

// Parses argv[1..argc-1]. 0, or 2 with error holding a one-line message.
int parse_client_options(int argc, const char* const* argv, CLIENT_OPTIONS& options,
                         std::string& error);

// The text of --help.
std::string client_usage_text();
