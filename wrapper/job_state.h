// The job runner's process-wide state besides JOB_DESC: the thread count that $NTHREADS
// expands to and the driver's copy of the init data, whose project_dir is what $PROJECT_DIR
// stands for. Written by the driver at start-up, read by the job-file reader and the launch.
#pragma once

#include "runtime/init_data.h"

extern int thread_count;         // --nthreads; 1 when not given
extern APP_INIT_DATA init_data;  // empty until the driver fetches it from the runtime
