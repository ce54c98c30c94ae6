// The job runner's process-wide state (wrapper/job_state.h).
#include "wrapper/job_state.h"

int thread_count = 1;
APP_INIT_DATA init_data;
