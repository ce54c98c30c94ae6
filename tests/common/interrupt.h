// Asking a process started by a test to end, as a user's Ctrl-C or the system's termination
// request does: SIGTERM on POSIX. The Windows form needs a console that the test runner does
// not have, so there it is not available.
#pragma once

#include "tests/common/spawn.h"

// Whether this platform's test runner can send the request at all.
bool can_request_termination();

// The ways a system asks a process to end: a termination request (a shutdown, a batch
// system's preemption), an interrupt (Ctrl-C) and a hang-up (the terminal went away).
enum class END_REQUEST { terminate, interrupt, hang_up };

// 0 when the request was sent; -1 when it could not be.
int request_termination(const SPAWNED_PROCESS& proc, END_REQUEST request = END_REQUEST::terminate);
