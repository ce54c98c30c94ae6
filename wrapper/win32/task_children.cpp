// The record of the job's processes on Windows (wrapper/win32/task_children.h): the exit code
// from GetExitCodeProcess, the CPU time from GetProcessTimes and the job object's account, the
// wait for a process's end, and letting go of its handles.
//
// Quirks: exit code 259 (STILL_ACTIVE) is also a real exit code: the process handle being
// signalled tells the two apart. Once its handles are closed, a process id may be given to
// another process: the answer is kept by id until a process of that id is launched again.
#include "wrapper/win32/task_children.h"

#include <algorithm>
#include <map>

#include "wrapper/task_os.h"
#include "wrapper/win32/job_objects.h"

namespace {

// A task process that has ended: its handles are closed, its answer kept.
struct ENDED_TASK {
    int status = 0;  // exit code
    double cpu = 0;  // user plus kernel seconds, from GetProcessTimes or the job object
};

// Invariant: an id is here only while the task of that id has no handles, and no process
// launched since has it.
struct ENDED_TASKS {
    std::map<uint32_t, ENDED_TASK> by_id;  // the answers of the ended task processes, by id
};

ENDED_TASKS& ended_tasks() {
    static ENDED_TASKS ended;
    return ended;
}

double filetime_seconds(const FILETIME& t) {
    ULARGE_INTEGER v;
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    return double(v.QuadPart) / 1e7;
}

double process_cpu_at_end(HANDLE process) {
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(process, &created, &ended, &kernel, &user))
        return 0;
    return filetime_seconds(kernel) + filetime_seconds(user);
}

// Closes the task's handles and keeps its answer for later questions.
void record_end(TASK& task, int status, double cpu) {
    ended_tasks().by_id[task.process_id] = ENDED_TASK{status, cpu};
    if (task.process_handle != NO_OS_HANDLE)
        CloseHandle(as_handle(task.process_handle));
    if (task.thread_handle != NO_OS_HANDLE)
        CloseHandle(as_handle(task.thread_handle));
    task.process_handle = NO_OS_HANDLE;
    task.thread_handle = NO_OS_HANDLE;
}

}  // namespace

void forget_ended_task(uint32_t pid) {
    ended_tasks().by_id.erase(pid);
}

bool os_task_exit_status(TASK& task, int& status, double& exit_cpu) {
    if (task.process_handle == NO_OS_HANDLE) {
        const std::map<uint32_t, ENDED_TASK>& ended = ended_tasks().by_id;
        auto it = ended.find(task.process_id);
        if (task.process_id == 0 || it == ended.end())
            return false;
        status = it->second.status;
        exit_cpu = it->second.cpu;
        return true;
    }
    HANDLE process = as_handle(task.process_handle);
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code))
        return false;
    if (code == STILL_ACTIVE && WaitForSingleObject(process, 0) != WAIT_OBJECT_0)
        return false;
    status = int(code);
    exit_cpu = std::max(process_cpu_at_end(process), job_cpu_seconds(task));
    record_end(task, status, exit_cpu);
    return true;
}

bool os_wait_task_exit(const TASK& task, double timeout_seconds, intptr_t wake_event, bool* woken) {
    if (woken)
        *woken = true;
    if (task.process_handle == NO_OS_HANDLE)
        return true;
    const DWORD ms = timeout_seconds > 0 ? DWORD(timeout_seconds * 1000) : 0;
    const HANDLE handles[2] = {as_handle(task.process_handle),
                               reinterpret_cast<HANDLE>(wake_event)};
    const DWORD count = wake_event != -1 ? 2 : 1;
    const DWORD r = WaitForMultipleObjects(count, handles, FALSE, ms);
    if (woken && count == 2)
        *woken = r != WAIT_TIMEOUT;
    return r == WAIT_OBJECT_0;
}

void os_collect_terminated_task(TASK& task, double& exit_cpu) {
    exit_cpu = 0;
    if (task.process_handle == NO_OS_HANDLE)
        return;
    HANDLE process = as_handle(task.process_handle);
    if (WaitForSingleObject(process, 10000) == WAIT_OBJECT_0)
        exit_cpu = std::max(process_cpu_at_end(process), job_cpu_seconds(task));
    record_end(task, 0, exit_cpu);
}

bool os_task_process_held(const TASK& task) {
    return task.process_handle != NO_OS_HANDLE;
}

void os_release_task_process(TASK& task) {
    if (task.process_handle == NO_OS_HANDLE)
        return;
    HANDLE process = as_handle(task.process_handle);
    WaitForSingleObject(process, 10000);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    record_end(task, int(code), process_cpu_at_end(process));
}
