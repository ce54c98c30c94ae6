// One step of a job (a task or a daemon): what job.xml says of it (TASK_SPEC, filled by the
// job-file reader and not changed afterwards) and its run-time state (TASK), and the job
// description that job.xml is read into. TASK records are copied by value into the lists of
// JOB_DESC. The operations on a running task (launch, exit test, CPU time, suspension,
// termination) belong to the launch layer, wrapper/task_process.h.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "regexp/regexp.h"

// A process or thread handle of the platform as the launch layer keeps it: a Win32 HANDLE on
// Windows; on POSIX the process id or unused. NO_OS_HANDLE when there is none.
using OS_HANDLE = long long;
inline constexpr OS_HANDLE NO_OS_HANDLE = -1;

// What a <task> element of job.xml says; the defaults are those of an element left out.
struct TASK_SPEC {
    std::string application;             // executable: logical name or "$PROJECT_DIR..." path
    std::string exec_dir;                // working directory of the child; empty: the driver's
    std::vector<std::string> setenv;     // NAME=value; when not empty, the child's whole env
    std::string stdin_filename;          // logical name of standard input; empty: none
    std::string stdout_filename;         // logical name of standard output; empty: none
    std::string stderr_filename;         // logical name of standard error; empty: stderr.txt
    std::string checkpoint_filename;     // modification marks a checkpoint; empty: not watched
    std::string fraction_done_filename;  // the task writes its fraction done here; empty: none
    std::string command_line;            // arguments of the executable
    double weight = 1.0;                 // share of the job's fraction done (a finite number >= 0)
    bool daemon = false;                 // started before the tasks, never waited for
    bool append_cmdline_args = false;    // wrapper's arguments appended to command_line
    bool multi_process = false;          // suspension reaches every descendant of the wrapper
    double time_limit = 0;               // run seconds until it is ended as finished; 0: none
    double end_grace_seconds = 0;        // seconds an asked task is given to end by itself on a
                                         // quit or the time limit; 0: ended at once
};

// What TASK::launch gives for a process that the system could not create for now, for want of
// memory, a process or a descriptor: a later start of the wrapper may succeed, so the job is not
// failed. Positive, so that it is never taken for an error code of the system's table.
inline constexpr int LAUNCH_SHORTAGE = 1;

// A task as the driver runs it. Invariants: process_id is 0 until the task is launched;
// is_suspended is true exactly while the driver holds one suspension of the task's threads
// (suspend and resume alternate); max_cpu_seconds never goes down.
struct TASK {
    TASK_SPEC spec;                           // from job.xml; never changed by the run
    std::string launched_command_line;        // arguments it was started with: command_line, then
                                              // the wrapper's own for append_cmdline_args
    double max_cpu_seconds = 0;               // CPU seconds: largest sample of the tree so far
    double exit_cpu_seconds = 0;              // CPU seconds of the task when it ended
    double base_cpu_seconds = 0;              // CPU seconds of the whole job when it was started
    double reaped_cpu_seconds = 0;            // CPU seconds of ended processes that the wrapper
                                              // collected itself (orphans) while the task ran
    bool is_suspended = false;                // the driver has suspended the task's threads
    double grace_deadline = 0;                // wall-clock seconds at which an asked task is
                                              // ended; 0: not asked
    double run_seconds = 0;                   // wall-clock seconds while not suspended
    OS_HANDLE process_handle = NO_OS_HANDLE;  // the child process
    uint32_t process_id = 0;                  // id of the child process; 0 until launched
    OS_HANDLE thread_handle = NO_OS_HANDLE;   // the child's main thread
    OS_HANDLE job_handle = NO_OS_HANDLE;      // Windows: job object holding the task's processes
                                              // (the daemons share one); POSIX: unused
    int64_t checkpoint_mtime = 0;             // seconds: modification time of checkpoint_filename
                                              // last seen, at the launch or on a pass since
    bool checkpoint_unseen = true;            // checkpoint_filename was absent at the launch and
                                              // has not been seen since

    // ---- The launch layer (wrapper/posix, wrapper/win32) ----

    // Starts the task as a child process; argc and argv are the wrapper's own arguments, the
    // program name first, and project_dir the init data's (wrapper/task_launch.h). 0; -148
    // (ERR_EXEC) when the process cannot be created; LAUNCH_SHORTAGE when it could not be
    // created for a shortage that may pass (memory, processes, descriptors); ends the wrapper
    // with exit code 1 when the executable is missing.
    int launch(int argc, char** argv, const char* project_dir);
    // True when the process has ended (exit status in status) or was ended by the time limit
    // (status 0); false while it runs.
    bool check_exit(int& status);
    // CPU seconds of the task's process tree with what its ended processes used, never smaller
    // than an earlier result.
    double cpu_seconds();
    // Ends the task's own processes: its tree and the orphans it left, never a daemon's.
    void terminate();
    // Asks the task's processes to end (resuming them first when they are stopped) and sets
    // grace_deadline, when end_grace_seconds asks for it and the platform has a request to
    // send. False when the task is to be ended at once.
    bool ask_to_end();
    // Suspends or resumes the task's threads (every descendant's for multi_process).
    void suspend();
    void resume();
};

// A compiled file-name pattern of zip_output, released with free() as re_comp_w requires.
struct REGEXP_FREE {
    void operator()(REGEXP* re) const { std::free(re); }
};
using REGEXP_PTR = std::unique_ptr<REGEXP, REGEXP_FREE>;

// The job description, one per process, filled once by read_job_description.
struct JOB_DESC {
    std::vector<TASK> tasks;                  // task elements whose daemon is false, file order
    std::vector<TASK> daemons;                // task elements whose daemon is true, file order
    std::vector<std::string> input_archives;  // logical names from unzip_input, file order
    std::string output_archive;               // from zip_output; empty: no output archive
    std::vector<REGEXP_PTR> output_patterns;  // file-name patterns from zip_output, file order
    std::vector<std::string> output_pattern_texts;  // the text of each of output_patterns
};
