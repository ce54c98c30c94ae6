// The driver's link to the client, through the runtime: the runtime options of the wrapper
// (the runtime records the client's requests and the driver acts on them), and the driver's
// reaction to them for the running task once per poll pass.
#pragma once

#include <vector>

#include "wrapper/task.h"

// Initialises the runtime with the wrapper's options: the slot is owned, the client watched and
// control messages read; the runtime itself acts on none of them, except that a lost client
// which the driver has not acted on ZENTU_LOST_CLIENT_GRACE_SECONDS after the runtime's message
// ends the job's processes and the wrapper (exit code 0) from the runtime's timer thread. Returns
// only once the runtime has started whole: a start that fails ends the wrapper (the runtime's
// temporary exit, or exit code 1 for a slot that cannot hold stderr.txt).
void init_client_link();

// Acts on the client's requests for the running task: a quit, an abort or a lost client ends
// every process below the wrapper and the wrapper itself (end_job_for_client); a suspension or a
// resumption is carried out once per change of the request. A quit for a task with a grace
// period asks the task to end instead and returns true: the driver goes on reporting until the
// task has ended or its grace_deadline has passed, then calls end_job_for_quit. An abort or a
// lost client ends the job at once also during the grace period; suspension waits.
bool check_client_requests(TASK& task, std::vector<TASK>& daemons);

// The end of a job on a quit, an abort or a lost client: the task's processes, the daemons and
// everything left below the wrapper end, and the wrapper exits with 0, or with
// ZENTU_EXIT_TEMPFAIL without a client. No checkpoint is written.
[[noreturn]] void end_job_for_client(TASK& task, std::vector<TASK>& daemons);
