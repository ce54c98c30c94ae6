// Task processes on Windows: CreateProcessA at idle priority class without a window, with the
// three standard stream handles as the only handles the child inherits, "cmd.exe /c" for batch
// files, the exit code from GetExitCodeProcess and the CPU time from GetProcessTimes.
//
// Quirks: with handle inheritance on, CreateProcess would hand the child every inheritable
// handle of the wrapper; PROC_THREAD_ATTRIBUTE_HANDLE_LIST limits it to the stream handles.
// "cmd.exe" is taken from the system directory, never from the working directory, where a file
// of the job could stand. Exit code 259 (STILL_ACTIVE) is also a real exit code: the process
// handle being signalled tells the two apart. A stream opened with mode "a" gets append-only
// access, so that every write lands at the end even while the wrapper writes to the same file
// (the default "stderr.txt"). Windows keeps no link from an orphan to the process that started
// its parent, so a walk over parent ids cannot find it: every task joins a job object of its own
// and every daemon the daemons' one (created suspended, so that it starts nothing before it
// belongs to its job). The wrapper alone holds the job objects' handles, which are never
// inherited: they end their processes when their last handle closes, so also when the wrapper
// dies in any way. They allow breakaway: a child that a task starts with
// CREATE_BREAKAWAY_FROM_JOB is the task's own business, not a process of the job. A task's CPU
// time is its job object's account, which counts every process that ever ran in it, ended ones
// included. Under Wine that account and GetProcessTimes on another process stay at 0: the
// snapshot samples stand in, and their running maximum keeps what they saw.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "processes/process_table.h"
#include "support/error_codes.h"
#include "wrapper/task_launch.h"
#include "wrapper/task_os.h"
#include "wrapper/task_process.h"
#include "wrapper/task_wait.h"
#include "wrapper/test_stop.h"

// Windows 10's attribute that creates a process inside job objects; the headers declare it
// only for builds aimed at Windows 10, and older systems refuse it (the launch then goes on
// without).
#ifndef PROC_THREAD_ATTRIBUTE_JOB_LIST
#define PROC_THREAD_ATTRIBUTE_JOB_LIST 0x0002000D
#endif

namespace {

// A task process that has ended: its handles are closed, its answer kept.
struct ENDED_TASK {
    int status = 0;  // exit code
    double cpu = 0;  // user plus kernel seconds from GetProcessTimes
};

std::map<uint32_t, ENDED_TASK>& ended_tasks() {
    static std::map<uint32_t, ENDED_TASK> ended;
    return ended;
}

HANDLE as_handle(OS_HANDLE h) {
    return reinterpret_cast<HANDLE>(h);
}

double filetime_seconds(const FILETIME& t) {
    ULARGE_INTEGER v;
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    return double(v.QuadPart) / 1e7;
}

// User plus kernel seconds that the task's job object counted for every process that ever ran
// in it; 0 without a job object.
double job_cpu_seconds(const TASK& task) {
    if (task.job_handle == NO_OS_HANDLE)
        return 0;
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info = {};
    if (!QueryInformationJobObject(as_handle(task.job_handle), JobObjectBasicAccountingInformation,
                                   &info, sizeof info, nullptr))
        return 0;
    return (double(info.TotalUserTime.QuadPart) + double(info.TotalKernelTime.QuadPart)) * 1e-7;
}

constexpr double JOB_END_SECONDS = 5;  // bound of the wait for the job objects to empty

// Set once a task or daemon runs outside a job object.
bool g_launched_outside_job = false;

// The processes in a job object now.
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

// The processes in the task's job object now; false without a job object.
bool job_process_ids(const TASK& task, PROCESS_ID_LIST& out) {
    out.clear();
    return task.job_handle != NO_OS_HANDLE &&
           job_object_process_ids(as_handle(task.job_handle), out);
}

double process_cpu_at_end(HANDLE process) {
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(process, &created, &ended, &kernel, &user))
        return 0;
    return filetime_seconds(kernel) + filetime_seconds(user);
}

// Closes the task's handles and keeps its answer for later questions.
void record_end(TASK& task, int status, double cpu) {
    ended_tasks()[task.process_id] = ENDED_TASK{status, cpu};
    if (task.process_handle != NO_OS_HANDLE)
        CloseHandle(as_handle(task.process_handle));
    if (task.thread_handle != NO_OS_HANDLE)
        CloseHandle(as_handle(task.thread_handle));
    task.process_handle = NO_OS_HANDLE;
    task.thread_handle = NO_OS_HANDLE;
}

bool ends_with(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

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

// The daemons' job object, made at the first daemon's launch.
HANDLE daemon_job() {
    static HANDLE job = make_custody_job();
    return job;
}

// Every task's job object so far: held until the wrapper ends, so that what a finished task
// left running lives on until the end of the job, as below the wrapper on POSIX.
std::vector<HANDLE>& task_jobs() {
    static std::vector<HANDLE> jobs;
    return jobs;
}

// The job object for a new process of task; null when none could be made.
HANDLE job_for(const TASK& task) {
    if (task.spec.daemon)
        return daemon_job();
    HANDLE job = make_custody_job();
    if (job)
        task_jobs().push_back(job);
    return job;
}

std::string system_cmd_exe() {
    char dir[MAX_PATH];
    UINT n = GetSystemDirectoryA(dir, sizeof dir);
    if (n == 0 || n >= sizeof dir)
        return "cmd.exe";
    return std::string(dir) + "\\cmd.exe";
}

}  // namespace

// Asked before the first launch: a wrapper inside a job object that allows none inside it is
// rare (every Windows since 8 nests them), and its exit path then leaves the tasks that run
// outside one; its other ways out end them (os_end_task_processes).
bool job_processes_end_with_wrapper() {
    return true;
}

void os_native_app_path(std::string& app_path) {
    to_backslashes(app_path);
}

int os_create_task_process(const TASK_START& start, TASK& task, int& os_error) {
    STARTUPINFOEXA info = {};
    info.StartupInfo.cb = sizeof info.StartupInfo;
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = start.std_in == NO_OS_HANDLE ? nullptr : as_handle(start.std_in);
    info.StartupInfo.hStdOutput =
        start.std_out == NO_OS_HANDLE ? nullptr : as_handle(start.std_out);
    info.StartupInfo.hStdError = start.std_err == NO_OS_HANDLE ? nullptr : as_handle(start.std_err);

    HANDLE inherit[3];
    DWORD inherit_count = 0;
    for (HANDLE h :
         {info.StartupInfo.hStdInput, info.StartupInfo.hStdOutput, info.StartupInfo.hStdError}) {
        bool listed = false;
        for (DWORD i = 0; i < inherit_count; i++)
            listed = listed || inherit[i] == h;
        if (h && !listed)
            inherit[inherit_count++] = h;
    }
    DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED |
                  (start.idle_priority ? IDLE_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS);
    std::string application = start.app_path;
    std::string command = start.command;
    if (ends_with(start.app_path, ".bat") || ends_with(start.app_path, ".cmd")) {
        application = system_cmd_exe();
        command = "/c \"" + start.command + "\"";
    }
    std::vector<char> command_buffer(command.begin(), command.end());
    command_buffer.push_back(0);
    std::vector<char> environment = start.environment;

    // The process is created inside its job object: created first and placed after, it would
    // outlive a wrapper ended in between, suspended for ever and holding the streams it
    // inherited. Where the system refuses that (a wrapper inside a job that allows no nested
    // job), it is created without and placed after.
    HANDLE job = job_for(task);
    PROCESS_INFORMATION pi = {};
    BOOL ok = FALSE;
    bool in_job = false;
    for (int with_job = job ? 1 : 0; with_job >= 0 && !ok; with_job--) {
        const DWORD count = (inherit_count > 0 ? 1 : 0) + DWORD(with_job);
        std::vector<char> attributes;
        STARTUPINFOEXA try_info = info;
        DWORD try_flags = flags;
        if (count > 0) {
            SIZE_T size = 0;
            InitializeProcThreadAttributeList(nullptr, count, 0, &size);
            attributes.resize(size);
            auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
            if (!InitializeProcThreadAttributeList(list, count, 0, &size) ||
                (inherit_count > 0 &&
                 !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                            inherit_count * sizeof(HANDLE), nullptr, nullptr)) ||
                (with_job && !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST,
                                                        &job, sizeof job, nullptr, nullptr))) {
                os_error = int(GetLastError());
                continue;
            }
            try_info.lpAttributeList = list;
            try_info.StartupInfo.cb = sizeof try_info;
            try_flags |= EXTENDED_STARTUPINFO_PRESENT;
        }
        ok = CreateProcessA(
            application.c_str(), command_buffer.data(), nullptr, nullptr, inherit_count > 0,
            try_flags, environment.empty() ? nullptr : environment.data(),
            start.exec_dir.empty() ? nullptr : start.exec_dir.c_str(), &try_info.StartupInfo, &pi);
        if (!ok)
            os_error = int(GetLastError());
        in_job = ok && with_job;
        if (try_info.lpAttributeList)
            DeleteProcThreadAttributeList(try_info.lpAttributeList);
    }
    if (!ok) {
        if (job && !task.spec.daemon) {
            task_jobs().pop_back();
            CloseHandle(job);
        }
        return ERR_EXEC;
    }
    test_stop_point("created");
    task.job_handle = job && (in_job || AssignProcessToJobObject(job, pi.hProcess))
                          ? reinterpret_cast<OS_HANDLE>(job)
                          : NO_OS_HANDLE;
    if (task.job_handle == NO_OS_HANDLE)
        g_launched_outside_job = true;
    // Wine ignores the class given to CreateProcess; it takes one set on the suspended process.
    SetPriorityClass(pi.hProcess,
                     start.idle_priority ? IDLE_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS);
    if (start.idle_priority)
        SetThreadPriority(pi.hThread, THREAD_PRIORITY_IDLE);
    ResumeThread(pi.hThread);
    ended_tasks().erase(pi.dwProcessId);
    task.process_id = pi.dwProcessId;
    task.process_handle = reinterpret_cast<OS_HANDLE>(pi.hProcess);
    task.thread_handle = reinterpret_cast<OS_HANDLE>(pi.hThread);
    return 0;
}

int os_end_task_processes() {
    std::vector<HANDLE> jobs = task_jobs();
    if (daemon_job())
        jobs.push_back(daemon_job());
    for (HANDLE job : jobs)
        TerminateJobObject(job, 0);
    // A process started outside a job object (the wrapper runs in one that allows none inside
    // it) is reached only by the creator ids of a snapshot.
    if (g_launched_outside_job)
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

// A process without a console gets no console control event (nor does one under Wine); a
// window message reaches only a program with a window. The task is ended at once.
bool os_ask_task_to_end(TASK&) {
    return false;
}

void os_close_redirect_handle(OS_HANDLE handle) {
    if (handle != NO_OS_HANDLE)
        CloseHandle(as_handle(handle));
}

bool os_task_exit_status(TASK& task, int& status, double& exit_cpu) {
    if (task.process_handle == NO_OS_HANDLE) {
        auto it = ended_tasks().find(task.process_id);
        if (task.process_id == 0 || it == ended_tasks().end())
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

OS_HANDLE open_redirect_handle(const char* path, const char* mode) {
    DWORD access, share, disposition;
    if (std::strcmp(mode, "r") == 0) {
        access = GENERIC_READ;
        share = FILE_SHARE_READ;
        disposition = OPEN_EXISTING;
    } else if (std::strcmp(mode, "w") == 0) {
        access = GENERIC_WRITE;
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        disposition = OPEN_ALWAYS;
    } else if (std::strcmp(mode, "a") == 0) {
        access = FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        disposition = OPEN_ALWAYS;
    } else {
        return NO_OS_HANDLE;
    }
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE h =
        CreateFileA(path, access, share, &inheritable, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return NO_OS_HANDLE;
    if (std::strcmp(mode, "a") == 0)
        SetFilePointer(h, 0, nullptr, FILE_END);
    return reinterpret_cast<OS_HANDLE>(h);
}

bool wait_task_exit(const TASK& task, double timeout_seconds, intptr_t wake_event, bool* woken) {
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
