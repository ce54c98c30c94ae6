// The job objects of the job's processes on Windows (wrapper/win32/job_objects.h), and the CPU
// account of a task's tree that its job object keeps.
//
// Quirks: Windows keeps no link from an orphan to the process that started its parent, so a
// walk over parent ids cannot find it: every task joins a job object of its own and every daemon
// the daemons' one. The job objects end their processes when their last handle closes, so also
// when the wrapper dies in any way. They allow breakaway: a child that a task starts with
// CREATE_BREAKAWAY_FROM_JOB is the task's own business, not a process of the job. A task's CPU
// time is its job object's account, which counts every process that ever ran in it, ended ones
// included. Under Wine that account stays at 0: the snapshot samples stand in, and their running
// maximum keeps what they saw.
#include "wrapper/win32/job_objects.h"

#include "wrapper/task_os.h"
#include "wrapper/win32/task_children.h"

namespace {

// A job object whose processes end when its last handle closes and that lets its processes
// start children outside it; null when none could be made.
HANDLE make_custody_job() {
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (!job)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return job;
}

// The processes in the task's job object now; false without a job object.
bool job_process_ids(const TASK& task, PROCESS_ID_LIST& out) {
    out.clear();
    return task.job_handle != NO_OS_HANDLE &&
           job_object_process_ids(as_handle(task.job_handle), out);
}

}  // namespace

CUSTODY_JOBS& custody_jobs() {
    static CUSTODY_JOBS jobs;
    return jobs;
}

HANDLE daemon_job() {
    CUSTODY_JOBS& jobs = custody_jobs();
    if (!jobs.daemons_made) {
        jobs.daemons = make_custody_job();
        jobs.daemons_made = true;
    }
    return jobs.daemons;
}

HANDLE job_for(const TASK& task) {
    if (task.spec.daemon)
        return daemon_job();
    HANDLE job = make_custody_job();
    if (job)
        custody_jobs().tasks.push_back(job);
    return job;
}

void drop_job(const TASK& task, HANDLE job) {
    if (job && !task.spec.daemon) {
        custody_jobs().tasks.pop_back();
        CloseHandle(job);
    }
}

OS_HANDLE place_in_job(HANDLE job, bool in_job, HANDLE process) {
    if (job && (in_job || AssignProcessToJobObject(job, process)))
        return reinterpret_cast<OS_HANDLE>(job);
    custody_jobs().launched_outside_job = true;
    return NO_OS_HANDLE;
}

bool job_object_process_ids(HANDLE job, PROCESS_ID_LIST& out) {
    out.clear();
    for (DWORD room = 64; room <= 65536; room *= 4) {
        std::vector<char> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) +
                                 room * sizeof(ULONG_PTR));
        auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
        list->NumberOfAssignedProcesses = room;
        if (QueryInformationJobObject(job, JobObjectBasicProcessIdList, list, DWORD(buffer.size()),
                                      nullptr)) {
            for (DWORD i = 0; i < list->NumberOfProcessIdsInList; i++)
                out.push_back(int32_t(list->ProcessIdList[i]));
            return true;
        }
        if (GetLastError() != ERROR_MORE_DATA)
            return false;
    }
    return false;
}

double job_cpu_seconds(const TASK& task) {
    if (task.job_handle == NO_OS_HANDLE)
        return 0;
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info = {};
    if (!QueryInformationJobObject(as_handle(task.job_handle), JobObjectBasicAccountingInformation,
                                   &info, sizeof info, nullptr))
        return 0;
    return (double(info.TotalUserTime.QuadPart) + double(info.TotalKernelTime.QuadPart)) * 1e-7;
}

bool os_task_tree_cpu(const TASK& task, double& cpu) {
    cpu = job_cpu_seconds(task);
    if (cpu > 0)
        return true;
    // The job object still names the task's processes, its orphans too, which the creator ids
    // of a snapshot no longer link to the task.
    PROCESS_ID_LIST members;
    if (!job_process_ids(task, members))
        return false;
    cpu = listed_cpu_seconds(members);
    return true;
}

// The job object's account is cheap to read, but a platform that keeps it at 0 (Wine) or a task
// that has not used a tick yet leaves the snapshot to find the figure.
bool os_task_tree_walk_available(const TASK& task) {
    return job_cpu_seconds(task) > 0;
}
