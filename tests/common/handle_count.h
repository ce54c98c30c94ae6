// The number of open handles of another process: descriptors on POSIX, kernel handles on
// Windows. The stress tests watch it across many tasks of one wrapper.
#pragma once

// -1 when the process cannot be looked at.
int process_handle_count(int pid);

// The process of a started wrapper that runs its job and holds its handles: on POSIX the one
// child of the guard that the started process stays as, on Windows the started process itself.
// -1 while there is no such process (before the fork, or with more than one child).
int wrapper_job_process(int wrapper_pid);
