// The slot's record of the job's processes on Windows (wrapper/process_record.h): none is
// kept, since every task's and the daemons' job objects end their processes when the wrapper
// dies, however it dies.
#include "wrapper/process_record.h"

void record_job_processes(const PROCESS_IDENTITIES&) {}

void end_predecessor_processes() {}

void clear_process_record() {}
