// The job driver: the wrapper's start-up, one step after another, and its task loop. A job is
// read from job.xml, its progress restored from wrapper_checkpoint.txt, and every task that the
// checkpoint does not count as finished is run in turn while the driver reports to the client
// once a second. Each step either returns or ends the process the way its failure asks for.
#pragma once

#include "runtime/init_data.h"
#include "wrapper/macros.h"
#include "wrapper/task.h"
#include "wrapper/task_progress.h"

// Everything the driver carries from one step to the next.
struct JOB_RUN {
    JOB_DESC job;                       // from job.xml; only run-time fields change later
    int argc = 0;                       // the wrapper's arguments, the program name first
    char** argv = nullptr;              //   (passed on to tasks and daemons)
    int ntasks_completed = 0;           // from wrapper_checkpoint.txt
    double checkpoint_cpu_seconds = 0;  // the job's CPU seconds at its last checkpoint
    double reported_cpu_seconds = 0;    // the job's CPU seconds in the last report
    JOB_PROGRESS progress;              // weights of finished and of all tasks
    int thread_count = 1;               // --nthreads; 1 when not given ($NTHREADS)
    APP_INIT_DATA init_data;            // the driver's copy, empty until it is fetched; its
                                        // project_dir is what $PROJECT_DIR stands for
};

// What the macros of job.xml's values stand for in this run.
JOB_MACROS job_macros(const JOB_RUN& run);

// Reads job.xml into run.job, with the project directory of run.init_data for $PROJECT_DIR; a
// file that cannot be read ends the job with its error code. Called with the slot held.
void read_job_or_finish(JOB_RUN& run);

// Loads wrapper_checkpoint.txt; at the first start of a job with an output archive it records
// the files present and then writes a zero checkpoint.
void restore_progress(JOB_RUN& run);

// Ends the job (status 1) when the checkpoint counts more tasks than the job has; equal is
// allowed (then no task runs).
void check_checkpoint_count(const JOB_RUN& run);

// Starts the daemons; a failed launch stops those started and ends the job with its code, or
// ends the wrapper with the temporary exit when the launch was short of resources.
void start_job_daemons(JOB_RUN& run);

// Runs every unfinished task in order; a failed task or launch ends the job, and a launch
// short of resources the wrapper, with the temporary exit.
void run_tasks(JOB_RUN& run);

// Stops the daemons, packs the output archive and finishes with status 0.
[[noreturn]] void finish_job(JOB_RUN& run);

// Records the job's progress in wrapper_checkpoint.txt inside the runtime's critical section.
// A file that cannot be written is passed over: the job goes on. A file that cannot be replaced
// (held open by another process) stays as it was, and the new line waits for
// retry_waiting_checkpoint.
void save_checkpoint(int ntasks_completed, double cpu_seconds);
// Tries once more to put a waiting checkpoint line into place; nothing when none waits.
void retry_waiting_checkpoint();
