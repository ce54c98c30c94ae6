// The children files of /proc on Linux, shared by the tree walks and the orphan reaper, and the
// one test of whether a process has ended.
#pragma once

#include "processes/process_table.h"

// The direct children of pid over all its threads, ascending, those that have ended but are not
// collected yet included. False when the kernel has no children files (out is then empty).
bool list_children(int32_t pid, PROCESS_ID_LIST& out);

// The direct children of the calling process from its main thread's list alone: the process
// starts its children on its main thread, and the kernel hands orphans to a subreaper's first
// live thread, which is the main thread while it runs. Ascending; false as list_children.
bool list_own_children(PROCESS_ID_LIST& out);

struct PROC_STAT;

// Whether pid has ended: its stat shows Z or X and no thread of it lives. A main thread that has
// ended shows Z while the process's other threads run on; the process has ended only when none
// of them lives. st: pid's stat when it has just been read; null: read now, and a pid without a
// stat has ended (it has gone).
bool process_has_ended(int32_t pid, const PROC_STAT* st = nullptr);
