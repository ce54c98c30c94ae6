// The portable pieces of a task's launch besides TASK::launch itself: the executable's path,
// the command text, the Windows form of a path, and the adoption of orphaned descendants that
// keeps a task's whole tree below the wrapper.
#pragma once

#include <string>

// The executable of a task: project_dir (the init data's) followed by what comes after the
// first "$PROJECT_DIR" when application holds it, else application resolved as a logical name.
std::string task_app_path(const std::string& application, const char* project_dir);

// The line that follows "application %s missing": the path the wrapper tried, made absolute
// against the slot, and that PATH is not searched.
std::string missing_application_hint(const std::string& application, const std::string& app_path);

// The command text of a launch: app_path in double quotes, one blank, the command line.
std::string task_command_text(const std::string& app_path, const std::string& command_line);

// Every "/" of path becomes a backslash (the Windows form of an application path).
void to_backslashes(std::string& path);

// Makes the wrapper adopt the orphaned descendants of its tasks, so that they stay below it and
// end with the job (POSIX child subreaper; nothing on Windows, where the tasks' job object
// holds them). TASK::launch calls it before the first launch; calling it again does nothing
// more. True when orphans re-parent to the wrapper.
bool wrapper_become_subreaper();
