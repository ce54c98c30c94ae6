// End-to-end runs of the wrapper: a scratch slot directory with a job.xml, the real
// zentu_wrapper started there by zentu_mini_client, the client's log of status reports, the
// slot's files, and control messages that the test itself puts into the slot's segment when a
// condition it waits for holds (the client's own schedule runs by the clock only).
#pragma once

#include <string>
#include <vector>

#include "tests/common/scratch_dir.h"
#include "tests/common/spawn.h"

// Seconds a whole run may take; Wine starts every process slowly.
inline constexpr double JOB_RUN_DEADLINE = 150;

// One report of the wrapper as the client logged it.
struct STATUS_ROW {
    double elapsed = 0;         // seconds since the client started the wrapper
    double cpu = 0;             // current CPU time
    double checkpoint_cpu = 0;  // checkpoint CPU time
    double fraction = 0;        // fraction done
};

// A scratch directory with the slot below it; removed when the test ends.
struct JOB_SLOT {
    SCRATCH_DIR scratch;
    const std::string& dir;  // the test's scratch directory
    std::string slot;        // dir + "/slot"

    explicit JOB_SLOT(const std::string& tag);
    ~JOB_SLOT();
    JOB_SLOT(const JOB_SLOT&) = delete;
    JOB_SLOT& operator=(const JOB_SLOT&) = delete;

    std::string path(const std::string& name) const;  // a file of the slot
    bool write(const std::string& name, const std::string& text) const;
    std::string read(const std::string& name) const;
    std::vector<std::string> lines(const std::string& name) const;  // without line ends
    bool exists(const std::string& name) const;
};

// One run of the mini client with the wrapper in the slot.
struct JOB_CLIENT {
    SPAWNED_PROCESS proc;
    std::string log_path;  // the client's event log (tsv)
    std::string err_path;  // the client's (and the wrapper's own) standard error
    bool ended = false;
    int exit_code = -1;               // the client's exit code, which is the wrapper's
    std::vector<STATUS_ROW> status;   // the status events of the log, in order
    std::vector<std::string> events;  // "kind raw" of every event, in order
};

// Starts zentu_mini_client --slot SLOT --log ... --fraction-done-range 0:1 CLIENT_ARGS --
// zentu_wrapper WRAPPER_ARGS. run names the log and error files (several runs per slot).
bool start_job_client(const JOB_SLOT& slot, const std::string& run,
                      const std::vector<std::string>& client_args,
                      const std::vector<std::string>& wrapper_args, JOB_CLIENT& client);

// Waits for the client to end (killing it after the deadline) and reads its log.
void finish_job_client(JOB_CLIENT& client, double deadline = JOB_RUN_DEADLINE);

// start_job_client and finish_job_client.
JOB_CLIENT run_job_client(const JOB_SLOT& slot, const std::string& run,
                          const std::vector<std::string>& client_args = {},
                          const std::vector<std::string>& wrapper_args = {});

// The status reports of the client's log as it stands, also while the client runs.
std::vector<STATUS_ROW> status_rows_so_far(const JOB_CLIENT& client);

// Whether the log holds a status report with this fraction done (within 1e-6) yet.
bool fraction_reported(const JOB_CLIENT& client, double fraction);

// Puts message (e.g. "<suspend/>") into the control slot of the slot's segment, waiting while
// the slot is full. False when the segment cannot be reached within a few seconds.
bool send_control_message(const JOB_SLOT& slot, const char* message);

// The same for the slot directory of a client that a test started itself.
bool send_control_message_to(const std::string& slot_dir, const char* message);

// The lines of a file without their line ends (CR LF or LF), empty lines left out.
std::vector<std::string> file_lines(const std::string& path);

// Whether the journal of job_step tasks (journal.txt) holds a line beginning with prefix.
bool journal_has(const JOB_SLOT& slot, const std::string& prefix);

// Reads a process id that a task wrote into a file; 0 when there is none yet.
int read_pid_file(const std::string& path);

// The text of an XML element for job.xml: <tag>text</tag>.
std::string xml_element(const std::string& tag, const std::string& text);

// <task> holding application and command_line, then the further elements given.
std::string task_element(const std::string& application, const std::string& command_line,
                         const std::string& more = "");

// A job.xml of the given elements.
std::string job_xml(const std::vector<std::string>& elements);

// The last component of a path (the name a soft-link file of the client gets).
std::string base_name(const std::string& path);

// Sums user and kernel CPU seconds of each listed process from one process snapshot (-1 for a
// process that is not running).
std::vector<double> process_cpu_seconds(const std::vector<int>& pids);

// What the platform under the tests does with a job's processes and exit codes.
struct JOB_PLATFORM {
    int exit_code_bits;           // bits of an exit code that reach the parent
    bool exit_cpu_from_os;        // the CPU time of an ended task comes from the system
    bool orphans_end_with_job;    // a task's orphaned descendants stay below the wrapper
    const char* ended_cpu_lost;   // why the CPU of a task's ended descendants is not counted
                                  // while the task runs; null where it is counted
    bool cpu_sampled_every_pass;  // the task's tree is found from the task down, cheaply
    int killed_exit_code;         // a process ended hard by job_step --kill-parent-first
    bool (*loader_env_entry)(const std::string& entry);  // put into every environment
    bool orphans_adopted;  // the wrapper becomes its orphans' parent (subreaper) and collects them
};
const JOB_PLATFORM& job_platform();

// A program of the build as a job and the client name it: the path of built_program in the
// platform's own form (under Wine a path from the root gets the drive that maps the root).
std::string job_program(const std::string& name);

// An exit code as the parent sees it on this platform (an 8-bit status on POSIX).
int exit_code_seen(int code);
