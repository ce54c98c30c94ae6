// Watching a launched task: the time limit and the exit test, the CPU time of its process tree
// as a running maximum that the system's count at the task's end can only raise, termination,
// and the reach of suspension for plain and multi_process tasks.
#include <algorithm>

#include "processes/process_table.h"
#include "support/system_helpers.h"
#include "wrapper/job_log.h"
#include "wrapper/task_os.h"
#include "wrapper/task_process.h"

namespace {

// The task has ended: its CPU seconds are the larger of the last sample and the system's count,
// with the orphans the wrapper collected.
void record_exit_cpu(TASK& task, double os_exit_cpu) {
    task.exit_cpu_seconds = std::max(task.max_cpu_seconds, os_exit_cpu + task.reaped_cpu_seconds);
    task.max_cpu_seconds = task.exit_cpu_seconds;
}

}  // namespace

bool TASK::check_exit(int& status) {
    if (spec.time_limit != 0 && run_seconds > spec.time_limit) {
        if (grace_deadline == 0) {
            job_log("task %s reached time limit %.0f\n", spec.application.c_str(), spec.time_limit);
            ask_to_end();
        }
        // Asked to end, the task may do so by itself within its grace period; either way it
        // counts as finished, and what it leaves is ended.
        int code = 0;
        double os_cpu = 0;
        const bool ended = grace_deadline != 0 && os_task_exit_status(*this, code, os_cpu);
        if (!ended && grace_deadline != 0 && wall_clock_seconds() < grace_deadline)
            return false;
        // The tree's CPU up to now, children included: ending it takes their share away.
        cpu_seconds();
        terminate();
        if (!ended)
            os_collect_terminated_task(*this, os_cpu);
        record_exit_cpu(*this, os_cpu);
        status = 0;
        return true;
    }
    int code = 0;
    double os_cpu = 0;
    if (!os_task_exit_status(*this, code, os_cpu))
        return false;
    record_exit_cpu(*this, os_cpu);
    status = code;
    return true;
}

double TASK::cpu_seconds() {
    if (process_id == 0)
        return max_cpu_seconds;
    double tree = 0;
    if (!os_task_tree_cpu(*this, tree)) {
        // Only the creator ids of a snapshot of the whole machine link the task to its
        // descendants; the driver takes it on fewer passes (task_cpu_is_cheap).
        tree = tree_cpu_seconds(int32_t(process_id));
    }
    max_cpu_seconds = std::max(max_cpu_seconds, tree + reaped_cpu_seconds);
    return max_cpu_seconds;
}

bool task_cpu_is_cheap(const TASK& task) {
    return os_task_tree_walk_available(task);
}

void TASK::terminate() {
    if (int left = os_end_task_tree(*this))
        job_log("%d processes of task %s could not be ended\n", left, spec.application.c_str());
}

bool TASK::ask_to_end() {
    if (spec.end_grace_seconds <= 0 || grace_deadline != 0 || !os_ask_task_to_end(*this))
        return false;
    is_suspended = false;
    grace_deadline = wall_clock_seconds() + spec.end_grace_seconds;
    return true;
}

void TASK::suspend() {
    if (spec.multi_process)
        suspend_resume_own_descendants(false);
    else
        suspend_resume_single_process(int32_t(process_id), false);
    is_suspended = true;
}

void TASK::resume() {
    if (spec.multi_process)
        suspend_resume_own_descendants(true);
    else
        suspend_resume_single_process(int32_t(process_id), true);
    is_suspended = false;
}

void report_task_exit_status(int status) {
    job_log("app exit status: 0x%x\n", unsigned(status));
}
