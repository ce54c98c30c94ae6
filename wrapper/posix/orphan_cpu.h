// The POSIX launch layer's account of the orphans that the wrapper adopts as a child subreaper,
// shared by its files: the CPU that each used before the running task started, and their
// collection, whose usage counts for the task.
#pragma once

#include "wrapper/task.h"

// A new task starts its account of the orphans from what they have used so far. Called before
// the task's process is created.
void start_orphan_baselines();

// Collects the launched children and the adopted orphans that have ended; what the orphans used
// while the task ran goes to task.reaped_cpu_seconds (the wrapper cannot tell a task's orphans
// from a daemon's). Nearly always nothing has ended, which one peek answers.
void reap_orphans(TASK& task);
