// The number of open handles of another process: descriptors on POSIX, kernel handles on
// Windows. The stress tests watch it across many tasks of one wrapper.
#pragma once

// -1 when the process cannot be looked at.
int process_handle_count(int pid);
