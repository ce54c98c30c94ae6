// The launch layer's calls into the platform, every one of them here and each with the os_
// prefix: creating a task's process with its redirected streams, asking for its exit status and
// the CPU time at its end, waiting for it, letting go of it, and asking or making the job's
// processes end. One implementation per target in wrapper/posix and wrapper/win32; the portable
// launch code (TASK::launch, TASK::check_exit, the daemons) and the job driver call them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wrapper/task.h"

// Everything a process creation needs, prepared by the portable launch.
struct TASK_START {
    std::string app_path;              // executable, in the platform's form
    std::string command;               // "\"app_path\" command_line", for the platform and messages
    std::string command_line;          // arguments of the executable
    std::string exec_dir;              // working directory; empty: the wrapper's
    std::vector<char> environment;     // build_environment_block of setenv; empty: the wrapper's
    OS_HANDLE std_in = NO_OS_HANDLE;   // from os_open_redirect_handle; NO_OS_HANDLE: none
    OS_HANDLE std_out = NO_OS_HANDLE;  // as std_in
    OS_HANDLE std_err = NO_OS_HANDLE;  // as std_in
    bool idle_priority = true;         // the lowest CPU priority; else the normal one (tests)
};

// ---- Creating a task's process ----

// Puts an application path into the platform's form (Windows: backslashes; POSIX: unchanged).
void os_native_app_path(std::string& app_path);

// Opens path for a child's standard stream with mode "r" or "a" ("a": every write at the end),
// inheritable by the child. NO_OS_HANDLE for another mode or a file that cannot be opened.
OS_HANDLE os_open_redirect_handle(const char* path, const char* mode);

// Closes a handle that os_open_redirect_handle gave; NO_OS_HANDLE is passed over.
void os_close_redirect_handle(OS_HANDLE handle);

// Creates the process at the lowest CPU priority (or the normal one when start.idle_priority is
// false) and fills process_id, process_handle and thread_handle of task. 0; or ERR_EXEC (-148)
// with the system error code in os_error.
int os_create_task_process(const TASK_START& start, TASK& task, int& os_error);

// Whether a system error code of os_create_task_process tells of a shortage that may pass
// (memory, a process or thread slot, descriptors), rather than of a program that cannot run.
bool os_launch_error_is_shortage(int os_error);

// ---- A launched process: its end, the wait for it, letting go of it ----

// The platform's exit-code query. True when the process has ended, with its exit status and the
// CPU seconds that the system counted for it at its end; false while it runs or when the query
// fails. A process that has ended keeps answering the same until it is launched again.
bool os_task_exit_status(TASK& task, int& status, double& exit_cpu);

// Waits until the task's process has ended or timeout_seconds have passed, whichever comes
// first, without collecting its exit status (TASK::check_exit does that). A wake_event (as
// zentu_request_event gives it; -1: none) that is or becomes set ends the wait early too. True
// when the process has ended or there is none to wait for; false on timeout or wake-up. With
// woken, *woken tells whether wake_event may be set now: false only when the wait watched it
// and ran out its time, so that the caller clears the event only when there is something to
// clear.
bool os_wait_task_exit(const TASK& task, double timeout_seconds, intptr_t wake_event = -1,
                       bool* woken = nullptr);

// After the task's process was terminated: waits (a few seconds at most) for it to end and
// records it as ended with status 0. Gives the CPU seconds counted at its end, 0 when unknown.
void os_collect_terminated_task(TASK& task, double& exit_cpu);

// True while the wrapper still holds the task's process (launched and not yet let go of), so
// that its id cannot have been given to another process.
bool os_task_process_held(const TASK& task);

// After a daemon was terminated: lets go of its process (collects it, closes its handles).
void os_release_task_process(TASK& task);

// ---- Ending the job's processes ----

// Asks the task's own processes to end (POSIX: SIGCONT where the task is suspended, then
// SIGTERM to its process group and its tree). False where the platform has no request that a
// process without a console receives (Windows): the task is then ended at once.
bool os_ask_task_to_end(TASK& task);

// Ends the task's own processes and nothing else: its tree and the orphans it left (Windows:
// its job object; POSIX: its process group and its tree, below the wrapper), repeated until
// none is left or a few seconds have passed. The number left (0: all ended).
int os_end_task_tree(TASK& task);

// Ends every process of the job: POSIX: everything below the wrapper (orphans stay there as
// its adopted children), repeated until none is left or a few seconds have passed; Windows: the
// processes of every task's and the daemons' job objects, and nothing found by parent ids only
// (a child that a task started outside its job object is the task's own business). The number
// left (0: all ended).
int os_end_task_processes();

// Ends every process of the job from a thread other than the driver's, touching nothing that
// the driver's thread holds (the task's record, the lineage, the list of job objects): POSIX:
// everything below the wrapper, repeated as os_end_task_processes repeats it; Windows: what was
// started outside a job object, found in a snapshot (the job objects' processes end as the
// wrapper's process ends and their last handles close). The number left (0: all ended).
int os_end_job_processes_unattended();

// Whether the job's processes end with the wrapper's own process, however it ends, so that its
// exit path need not look for its descendants (Windows: the job objects, whose last handles
// close with the wrapper; a walk over creator ids would also reach a child that a task started
// outside its job object). POSIX: false; the exit path ends everything below the wrapper.
bool os_job_processes_end_with_wrapper();

// ---- The CPU time of a task's tree ----

// The CPU seconds of the task's tree as the platform finds it best: from the task down, at a
// cost that follows the tree, not the machine (POSIX: its live processes with what their ended
// children used, and the orphans that the wrapper adopted and has not collected yet), or the
// task's job object's account (Windows), or, where that account reads 0 (Wine), the job's
// processes in a snapshot of the whole machine. False where the platform has none of these: the
// caller then takes the snapshot's tree below the task's process.
bool os_task_tree_cpu(const TASK& task, double& cpu);

// Whether os_task_tree_cpu finds the figure without a snapshot of the whole machine, so that
// it may be taken on every poll pass.
bool os_task_tree_walk_available(const TASK& task);
