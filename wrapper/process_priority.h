// The wrapper's own scheduling class, and the priority its tasks start at. The client may start
// the wrapper at a low priority; the driver runs at the normal class, and its tasks and daemons
// at the lowest one (set when they are launched), so that a volunteer's own work comes first.
//
// Test-only: with ZENTU_TEST_TASK_PRIORITY=normal in the wrapper's environment the tasks and
// daemons start at the normal class and the driver's thread keeps it, because an idle-priority
// task gets next to no CPU beside normal-priority load and the test suite is such load itself.
// Nothing but the tests sets it.
#pragma once

// Puts the calling process into the normal priority class (POSIX: nice 0, where permitted).
void set_own_priority_normal();

// Whether tasks and daemons start at the lowest priority: true unless the test-only switch
// ZENTU_TEST_TASK_PRIORITY says "normal".
bool tasks_at_idle_priority();
