// Spawning a task's process on Windows: CreateProcessA at idle priority class without a window,
// suspended until it belongs to its job object, with the three standard stream handles as the
// only handles the child inherits, and "cmd.exe /c" for batch files.
//
// Quirks: with handle inheritance on, CreateProcess would hand the child every inheritable
// handle of the wrapper; PROC_THREAD_ATTRIBUTE_HANDLE_LIST limits it to the stream handles.
// "cmd.exe" is taken from the system directory, never from the working directory, where a file
// of the job could stand. A stream opened with mode "a" gets append-only access, so that every
// write lands at the end even while the wrapper writes to the same file (the default
// "stderr.txt"). The job object handles are never inherited (wrapper/win32/job_objects.h).
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/error_codes.h"
#include "wrapper/task_launch.h"
#include "wrapper/task_os.h"
#include "wrapper/test_stop.h"
#include "wrapper/win32/job_objects.h"
#include "wrapper/win32/task_children.h"

// Windows 10's attribute that creates a process inside job objects; the headers declare it
// only for builds aimed at Windows 10, and older systems refuse it (the launch then goes on
// without).
#ifndef PROC_THREAD_ATTRIBUTE_JOB_LIST
#define PROC_THREAD_ATTRIBUTE_JOB_LIST 0x0002000D
#endif

namespace {

// What CreateProcessA is given, prepared once and tried inside the job object and without.
struct CREATE_REQUEST {
    std::string application;         // the executable; the system's cmd.exe for a batch file
    std::vector<char> command;       // the command text, terminated (CreateProcessA may write it)
    std::vector<char> environment;   // the launch's environment block; empty: the wrapper's
    const char* exec_dir = nullptr;  // working directory; null: the wrapper's
    STARTUPINFOEXA info = {};        // the standard stream handles
    HANDLE inherit[3] = {};          // the distinct stream handles, the only ones inherited
    DWORD inherit_count = 0;         // entries of inherit in use
    DWORD flags = 0;                 // no window, suspended, the priority class
};

bool ends_with(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

std::string system_cmd_exe() {
    char dir[MAX_PATH];
    UINT n = GetSystemDirectoryA(dir, sizeof dir);
    if (n == 0 || n >= sizeof dir)
        return "cmd.exe";
    return std::string(dir) + "\\cmd.exe";
}

DWORD priority_class(bool idle_priority) {
    return idle_priority ? IDLE_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS;
}

// The standard stream handles, and each distinct one once in the list of inherited handles.
void prepare_streams(const TASK_START& start, CREATE_REQUEST& request) {
    STARTUPINFOA& startup = request.info.StartupInfo;
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = start.std_in == NO_OS_HANDLE ? nullptr : as_handle(start.std_in);
    startup.hStdOutput = start.std_out == NO_OS_HANDLE ? nullptr : as_handle(start.std_out);
    startup.hStdError = start.std_err == NO_OS_HANDLE ? nullptr : as_handle(start.std_err);
    for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        bool listed = false;
        for (DWORD i = 0; i < request.inherit_count; i++)
            listed = listed || request.inherit[i] == h;
        if (h && !listed)
            request.inherit[request.inherit_count++] = h;
    }
}

// The executable, the command text (a batch file runs under cmd.exe), the environment, the
// working directory and the creation flags.
void prepare_command(const TASK_START& start, CREATE_REQUEST& request) {
    request.application = start.app_path;
    std::string command = start.command;
    if (ends_with(start.app_path, ".bat") || ends_with(start.app_path, ".cmd")) {
        request.application = system_cmd_exe();
        command = "/c \"" + start.command + "\"";
    }
    request.command.assign(command.begin(), command.end());
    request.command.push_back(0);
    request.environment = start.environment;
    request.exec_dir = start.exec_dir.empty() ? nullptr : start.exec_dir.c_str();
    request.flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | priority_class(start.idle_priority);
}

// One CreateProcessA, inside job when it is not null: the attribute list carries the inherited
// handles and the job object. False with the system error code in os_error.
bool try_create(CREATE_REQUEST& request, HANDLE job, PROCESS_INFORMATION& pi, int& os_error) {
    const DWORD count = (request.inherit_count > 0 ? 1 : 0) + (job ? 1 : 0);
    std::vector<char> attributes;
    STARTUPINFOEXA info = request.info;
    DWORD flags = request.flags;
    if (count > 0) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        attributes.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
        if (!InitializeProcThreadAttributeList(list, count, 0, &size) ||
            (request.inherit_count > 0 &&
             !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, request.inherit,
                                        request.inherit_count * sizeof(HANDLE), nullptr,
                                        nullptr)) ||
            (job && !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job,
                                               sizeof job, nullptr, nullptr))) {
            os_error = int(GetLastError());
            return false;
        }
        info.lpAttributeList = list;
        info.StartupInfo.cb = sizeof info;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    const BOOL ok =
        CreateProcessA(request.application.c_str(), request.command.data(), nullptr, nullptr,
                       request.inherit_count > 0, flags,
                       request.environment.empty() ? nullptr : request.environment.data(),
                       request.exec_dir, &info.StartupInfo, &pi);
    if (!ok)
        os_error = int(GetLastError());
    if (info.lpAttributeList)
        DeleteProcThreadAttributeList(info.lpAttributeList);
    return ok;
}

// Lets the suspended process run, at its priority.
void start_created(const PROCESS_INFORMATION& pi, bool idle_priority) {
    // Wine ignores the class given to CreateProcess; it takes one set on the suspended process.
    SetPriorityClass(pi.hProcess, priority_class(idle_priority));
    if (idle_priority)
        SetThreadPriority(pi.hThread, THREAD_PRIORITY_IDLE);
    ResumeThread(pi.hThread);
}

}  // namespace

void os_native_app_path(std::string& app_path) {
    to_backslashes(app_path);
}

OS_HANDLE os_open_redirect_handle(const char* path, const char* mode) {
    DWORD access, share, disposition;
    if (std::strcmp(mode, "r") == 0) {
        access = GENERIC_READ;
        share = FILE_SHARE_READ;
        disposition = OPEN_EXISTING;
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

void os_close_redirect_handle(OS_HANDLE handle) {
    if (handle != NO_OS_HANDLE)
        CloseHandle(as_handle(handle));
}

bool os_launch_error_is_shortage(int os_error) {
    switch (DWORD(os_error)) {
        case ERROR_NOT_ENOUGH_MEMORY:          // no memory for the new process
        case ERROR_OUTOFMEMORY:                // the same, as some calls say it
        case ERROR_COMMITMENT_LIMIT:           // the page file is full
        case ERROR_NO_SYSTEM_RESOURCES:        // kernel pools or handles used up
        case ERROR_NONPAGED_SYSTEM_RESOURCES:  // the same, by pool
        case ERROR_PAGED_SYSTEM_RESOURCES:
        case ERROR_WORKING_SET_QUOTA:  // the process's quotas
        case ERROR_PAGEFILE_QUOTA:
        case ERROR_TOO_MANY_OPEN_FILES:  // no handle left
        case ERROR_MAX_THRDS_REACHED:    // no thread for the new process
            return true;
        default:
            return false;
    }
}

int os_create_task_process(const TASK_START& start, TASK& task, int& os_error) {
    if (test_launch_shortage()) {
        os_error = int(ERROR_NOT_ENOUGH_MEMORY);
        return ERR_EXEC;
    }
    CREATE_REQUEST request;
    prepare_streams(start, request);
    prepare_command(start, request);
    // The process is created inside its job object: created first and placed after, it would
    // outlive a wrapper ended in between, suspended for ever and holding the streams it
    // inherited. Where the system refuses that (a wrapper inside a job that allows no nested
    // job), it is created without and placed after.
    HANDLE job = job_for(task);
    PROCESS_INFORMATION pi = {};
    bool ok = false;
    bool in_job = false;
    for (int with_job = job ? 1 : 0; with_job >= 0 && !ok; with_job--) {
        ok = try_create(request, with_job ? job : nullptr, pi, os_error);
        in_job = ok && with_job;
    }
    if (!ok) {
        drop_job(task, job);
        return ERR_EXEC;
    }
    test_stop_point("created");
    task.job_handle = place_in_job(job, in_job, pi.hProcess);
    start_created(pi, start.idle_priority);
    forget_ended_task(pi.dwProcessId);
    task.process_id = pi.dwProcessId;
    task.process_handle = reinterpret_cast<OS_HANDLE>(pi.hProcess);
    task.thread_handle = reinterpret_cast<OS_HANDLE>(pi.hThread);
    return 0;
}
