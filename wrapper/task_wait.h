// The driver's side of a task's end: waiting for the task's process with a timeout, so that a
// poll pass ends early when the task exits, and the line that reports a failed task's status.
#pragma once

#include <cstdint>

#include "wrapper/task.h"

// Waits until the task's process has ended or timeout_seconds have passed, whichever comes
// first, without collecting its exit status (TASK::check_exit does that). A wake_event (as
// zentu_request_event gives it; -1: none) that is or becomes set ends the wait early too. True
// when the process has ended or there is none to wait for; false on timeout or wake-up. With
// woken, *woken tells whether wake_event may be set now: false only when the wait watched it
// and ran out its time, so that the caller clears the event only when there is something to
// clear.
bool wait_task_exit(const TASK& task, double timeout_seconds, intptr_t wake_event = -1,
                    bool* woken = nullptr);

// "<prefix> app exit status: 0x<status in hex>\n" on the standard error stream.
void report_task_exit_status(int status);
