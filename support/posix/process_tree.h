// The children files of /proc on Linux, shared by the tree walks and the orphan reaper.
#pragma once

#include "support/process_table.h"

// The direct children of pid over all its threads, ascending, those that have ended but are not
// collected yet included. False when the kernel has no children files (out is then empty).
bool list_children(int32_t pid, PROCESS_ID_LIST& out);
