// The daemons of a job: launched like tasks before the first task, never waited for, and
// ended (the daemon processes themselves, not what they started) at the end of the job.
#include "processes/process_table.h"
#include "wrapper/job_log.h"
#include "wrapper/process_record.h"
#include "wrapper/task_os.h"
#include "wrapper/task_process.h"

int start_daemons(std::vector<TASK>& daemons, int argc, char** argv, const char* project_dir) {
    for (TASK& daemon : daemons) {
        if (int rc = daemon.launch(argc, argv, project_dir))
            return rc;
    }
    return 0;
}

void stop_daemons(std::vector<TASK>& daemons) {
    // Only processes the wrapper still holds: the id of one it has let go of may name another
    // process by now.
    PROCESS_ID_LIST pids;
    for (const TASK& daemon : daemons) {
        if (daemon.process_id != 0 && os_task_process_held(daemon))
            pids.push_back(int32_t(daemon.process_id));
    }
    terminate_processes(pids);
    for (TASK& daemon : daemons) {
        if (daemon.process_id != 0 && os_task_process_held(daemon))
            os_release_task_process(daemon);
    }
}

void end_leftover_processes() {
    if (int left = os_end_task_processes())
        job_log("%d processes of the job could not be ended\n", left);
    else
        clear_process_record();
}
