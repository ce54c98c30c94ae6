// What the driver needs around a running task besides the TASK methods: waiting for the task's
// process to end with a timeout, the application path and command text of a launch, the
// adoption of orphaned descendants, and the exit-status line of a failed task.
#pragma once

#include <string>

#include "wrapper/task.h"

// Waits until the task's process has ended or timeout_seconds have passed, whichever comes
// first, without collecting its exit status (TASK::check_exit does that). True when the
// process has ended or there is none to wait for; false on timeout.
bool wait_task_exit(const TASK& task, double timeout_seconds);

// Makes the wrapper adopt the orphaned descendants of its tasks, so that they stay below it and
// end with the job (POSIX child subreaper; nothing on Windows). TASK::launch calls it before
// the first launch; calling it again does nothing more. True when orphans re-parent to the
// wrapper.
bool wrapper_become_subreaper();

// The executable of a task: project_dir of the init data followed by what comes after the
// first "$PROJECT_DIR" when application holds it, else application resolved as a logical name.
std::string task_app_path(const std::string& application);

// The command text of a launch: app_path in double quotes, one blank, the command line.
std::string task_command_text(const std::string& app_path, const std::string& command_line);

// Every "/" of path becomes a backslash (the Windows form of an application path).
void to_backslashes(std::string& path);

// "<prefix> app exit status: 0x<status in hex>\n" on the standard error stream.
void report_task_exit_status(int status);
