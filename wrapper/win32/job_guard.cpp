// The job's guard on Windows: the tasks' and daemons' job objects end their processes when the
// wrapper dies, so the wrapper runs alone.
#include "wrapper/job_guard.h"

void guard_job_processes() {}

void hold_if_guard_gone() {}
