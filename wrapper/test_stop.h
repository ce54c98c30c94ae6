// Test-only: the wrapper ends itself hard at a named point of its work, so that the kill
// campaign of tests/stress/ can aim its kills (inside the checkpoint write, at task boundaries,
// at start-up) instead of waiting for chance to land on them. The environment variable
// ZENTU_TEST_STOP_AT holds "POINT" or "POINT:N": at the Nth time (default the first) this
// process reaches POINT it ends as a SIGKILL (Windows: TerminateProcess) would end it, without
// any clean-up. ZENTU_TEST_FAULT_AT, of the same form, makes the wrapper fault there instead
// (an access violation in a function of its own), which the crash monitor reports, and
// ZENTU_TEST_PAUSE_AT makes it sleep there for a second, as a busy machine may hold it up,
// while its children run on, and ZENTU_TEST_BLOCK_AT makes the thread that reaches the point
// stay there for good, as a call that never returns would hold it, while the runtime's threads
// and the children run on. Nothing but the tests sets the variables.
//
// Points: "start" (before anything is read), "unzipped" (an input archive extracted, not yet
// deleted), "listed" (the first start's initial_file_list written, the zero checkpoint not
// yet), "daemons" (the daemons started), "created" (a task's or daemon's process created, not
// yet known to the wrapper: on Windows suspended in its job object), "launched" (a task
// started), "ended" (a task ended, its end not yet recorded), "recorded" (a finished task
// recorded), "checkpoint-open" (the new checkpoint created empty), "checkpoint-write" (the new
// checkpoint written and synced, not yet in place), "packed" (temp.zip built, not yet renamed).
//
// ZENTU_TEST_LAUNCH_SHORTAGE, "N", makes the Nth creation of a task's or daemon's
// process fail as one short of resources fails (POSIX: fork with EAGAIN; Windows:
// ERROR_NOT_ENOUGH_MEMORY), before anything is created, where Wine cannot be made short.
#pragma once

// Pauses, blocks, faults or ends the process when ZENTU_TEST_PAUSE_AT, ZENTU_TEST_BLOCK_AT,
// ZENTU_TEST_FAULT_AT or ZENTU_TEST_STOP_AT names this point and this is its Nth time here.
void test_stop_point(const char* point);

// Ends the calling process at once, as a hard kill from outside would (per target).
[[noreturn]] void end_own_process_hard();

// True when this creation of a task's process is the one ZENTU_TEST_LAUNCH_SHORTAGE names.
bool test_launch_shortage();
