// The launch layer's operations besides the TASK methods of wrapper/task.h: the redirected
// standard streams, the environment block of a task and the daemons. Defined per platform in
// wrapper/posix and wrapper/win32.
#pragma once

#include <string>
#include <vector>

#include "wrapper/task.h"

// Opens path for a child's standard stream with mode "r", "w" or "a" ("a": positioned at the
// end), inheritable by the child. NO_OS_HANDLE for another mode or a file that cannot be opened.
OS_HANDLE open_redirect_handle(const char* path, const char* mode);

// Every entry of the setenv list in order, each followed by one zero byte, then one more zero
// byte: the size is the entries' lengths plus one per entry plus one.
std::vector<char> build_environment_block(const std::vector<std::string>& entries);

// Launches the daemons in list order with the wrapper's arguments and the init data's project
// directory: 0, or the first non-zero
// result of TASK::launch (the daemons after it are not started).
int start_daemons(std::vector<TASK>& daemons, int argc, char** argv, const char* project_dir);

// Terminates every daemon that was launched (process_id not 0), not the processes they started.
void stop_daemons(std::vector<TASK>& daemons);
// Ends every process still below the wrapper: what daemons and tasks started and left behind
// (orphans adopted by the wrapper on POSIX, the job's processes on Windows). The end of a job
// calls it after stop_daemons, so that no process of the job outlives it; a line on the
// standard error stream names what could not be ended.
void end_leftover_processes();

// Whether the job's processes end with the wrapper's own process, however it ends, so that its
// exit path need not look for its descendants (Windows: the job objects, whose last handles
// close with the wrapper; a walk over creator ids would also reach a child that a task started
// outside its job object). POSIX: false; the exit path ends everything below the wrapper.
bool job_processes_end_with_wrapper();

// Whether TASK::cpu_seconds finds the task's tree from the task down, cheap enough for every
// poll pass, rather than in a snapshot of the whole machine.
bool task_cpu_is_cheap(const TASK& task);
