// The launch layer's portable operations besides the TASK methods of wrapper/task.h: the
// environment block of a task, the daemons, the end of the job's leftover processes and the
// line that reports a task's exit status. The platform's calls beneath them are
// wrapper/task_os.h.
#pragma once

#include <string>
#include <vector>

#include "wrapper/task.h"

// Every entry of the setenv list in order, each followed by one zero byte, then one more zero
// byte: the size is the entries' lengths plus one per entry plus one.
std::vector<char> build_environment_block(const std::vector<std::string>& entries);

// Launches the daemons in list order with the wrapper's arguments and the init data's project
// directory: 0, or the first non-zero result of TASK::launch (the daemons after it are not
// started).
int start_daemons(std::vector<TASK>& daemons, int argc, char** argv, const char* project_dir);

// Terminates every daemon that was launched (process_id not 0), not the processes they started.
void stop_daemons(std::vector<TASK>& daemons);

// Ends every process still below the wrapper: what daemons and tasks started and left behind
// (orphans adopted by the wrapper on POSIX, the job's processes on Windows). The end of a job
// calls it after stop_daemons, so that no process of the job outlives it; a line on the
// standard error stream names what could not be ended.
void end_leftover_processes();

// Whether TASK::cpu_seconds finds the task's tree from the task down, cheap enough for every
// poll pass, rather than in a snapshot of the whole machine.
bool task_cpu_is_cheap(const TASK& task);

// "<prefix> app exit status: 0x<status in hex>\n" on the standard error stream.
void report_task_exit_status(int status);
