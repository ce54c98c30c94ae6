// The job objects that hold the job's processes on Windows, shared by the Windows launch
// layer's files: one for each task and one for all the daemons, made at their launch, held by
// the wrapper alone until it ends.
#pragma once

#include <windows.h>

#include <atomic>
#include <vector>

#include "processes/process_table.h"
#include "wrapper/task.h"

// Invariant: every handle here stays open until the wrapper ends, so that what a finished task
// left running lives on until the end of the job, as below the wrapper on POSIX; the handles are
// never inherited, so their processes end with the wrapper however it ends.
struct CUSTODY_JOBS {
    bool daemons_made = false;  // the daemons' job object has been asked for
    HANDLE daemons = nullptr;   // the daemons' job object; null: none could be made
    std::vector<HANDLE> tasks;  // every task's job object so far, launch order
    // A task or daemon runs outside a job object; read by the timer thread too.
    std::atomic<bool> launched_outside_job{false};
};

// The one record of the wrapper.
CUSTODY_JOBS& custody_jobs();

// The daemons' job object, made at the first call; null when none could be made.
HANDLE daemon_job();

// The job object for a new process of task (a task's own, or the daemons'); null when none
// could be made.
HANDLE job_for(const TASK& task);

// The process of task could not be created: the job object that job_for made for it goes.
void drop_job(const TASK& task, HANDLE job);

// The process was created (inside job when in_job): places it in job where it is not in it yet.
// The task's job handle: job, or NO_OS_HANDLE where the process runs outside a job object.
OS_HANDLE place_in_job(HANDLE job, bool in_job, HANDLE process);

// The processes in a job object now.
bool job_object_process_ids(HANDLE job, PROCESS_ID_LIST& out);

// User plus kernel seconds that the task's job object counted for every process that ever ran
// in it; 0 without a job object.
double job_cpu_seconds(const TASK& task);
