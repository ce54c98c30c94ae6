// Ending the job's processes on Windows: a task's own processes through its job object, and
// every process of the job through all of them at the end of the job. A task cannot be asked to
// end: it is ended at once.
#include <windows.h>

#include "processes/process_table.h"
#include "wrapper/task_os.h"
#include "wrapper/win32/job_objects.h"
#include "wrapper/win32/task_children.h"

namespace {

constexpr double JOB_END_SECONDS = 5;  // bound of the wait for the job objects to empty

}  // namespace

// Asked before the first launch: a wrapper inside a job object that allows none inside it is
// rare (every Windows since 8 nests them), and its exit path then leaves the tasks that run
// outside one; its other ways out end them (os_end_task_processes).
bool os_job_processes_end_with_wrapper() {
    return true;
}

// A process without a console gets no console control event (nor does one under Wine); a
// window message reaches only a program with a window. The task is ended at once.
bool os_ask_task_to_end(TASK&) {
    return false;
}

int os_end_task_tree(TASK& task) {
    if (task.job_handle != NO_OS_HANDLE) {
        TerminateJobObject(as_handle(task.job_handle), 0);
        return 0;
    }
    // Outside a job object only the walk from the task down reaches its processes.
    if (task.process_id != 0)
        return end_process_set(PROCESS_SET{int32_t(task.process_id), 0}, 5);
    return 0;
}

int os_end_task_processes() {
    std::vector<HANDLE> jobs = custody_jobs().tasks;
    if (daemon_job())
        jobs.push_back(daemon_job());
    for (HANDLE job : jobs)
        TerminateJobObject(job, 0);
    // A process started outside a job object (the wrapper runs in one that allows none inside
    // it) is reached only by the creator ids of a snapshot.
    if (custody_jobs().launched_outside_job)
        end_process_set(PROCESS_SET{}, JOB_END_SECONDS);
    // The termination takes a moment to empty the job objects.
    int left = 0;
    const ULONGLONG deadline = GetTickCount64() + ULONGLONG(JOB_END_SECONDS * 1000);
    for (;;) {
        left = 0;
        PROCESS_ID_LIST members;
        for (HANDLE job : jobs) {
            if (job_object_process_ids(job, members))
                left += int(members.size());
        }
        if (left == 0 || GetTickCount64() >= deadline)
            return left;
        Sleep(10);
    }
}

int os_end_job_processes_unattended() {
    return custody_jobs().launched_outside_job ? end_process_set(PROCESS_SET{}, JOB_END_SECONDS)
                                               : 0;
}
