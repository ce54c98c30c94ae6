// The children files of /proc on Linux, shared by the tree walks and the orphan reaper.
#pragma once

#include "processes/process_table.h"

// The direct children of pid over all its threads, ascending, those that have ended but are not
// collected yet included. False when the kernel has no children files (out is then empty).
bool list_children(int32_t pid, PROCESS_ID_LIST& out);

// The direct children of the calling process from its main thread's list alone: the process
// starts its children on its main thread, and the kernel hands orphans to a subreaper's first
// live thread, which is the main thread while it runs. Ascending; false as list_children.
bool list_own_children(PROCESS_ID_LIST& out);

// Whether pid, whose stat shows Z or X, has no thread left that lives. A main thread that has
// ended shows Z while the process's other threads run on; the process has ended only when none
// of them lives.
bool no_thread_lives(int32_t pid);
