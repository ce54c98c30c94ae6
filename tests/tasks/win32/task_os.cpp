// Windows: the system calls of the task programs (tests/tasks/task_os.h). Windows has no
// termination request for a process without a console and no session to leave; those calls do
// nothing here.
#include "tests/tasks/task_os.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <direct.h>
#include <tlhelp32.h>

double task_own_cpu_seconds() {
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    auto secs = [](const FILETIME& t) {
        return (double(t.dwHighDateTime) * 4294967296.0 + double(t.dwLowDateTime)) / 1e7;
    };
    return secs(kernel) + secs(user);
}

int task_own_pid() {
    return int(GetCurrentProcessId());
}

void task_sleep_ms(int ms) {
    Sleep(DWORD(ms));
}

std::string task_working_dir() {
    char cwd[4096] = {};
    if (!_getcwd(cwd, sizeof cwd))
        cwd[0] = 0;
    return cwd;
}

std::vector<std::string> task_environment() {
    std::vector<std::string> entries;
    for (char** e = _environ; e && *e; e++)
        entries.emplace_back(*e);
    return entries;
}

std::vector<int> task_open_descriptors() {
    return {};
}

void task_lock_stream(FILE* f) {
    _lock_file(f);
}

void task_unlock_stream(FILE* f) {
    _unlock_file(f);
}

bool task_file_exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool task_move_over(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool task_lock_alone(const char* path) {
    // The handle stays open, and the lock held, until the process ends.
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    OVERLAPPED o = {};
    return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &o);
}

int task_spawn_self(const std::vector<std::string>& args, bool wait, int* exit_code, bool breakaway,
                    int* error) {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string line = std::string("\"") + self + "\"";
    for (const auto& a : args)
        line += " \"" + a + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    const DWORD flags = breakaway ? CREATE_BREAKAWAY_FROM_JOB : 0;
    if (!CreateProcessA(self, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si,
                        &pi)) {
        if (error)
            *error = int(GetLastError());
        return 0;
    }
    CloseHandle(pi.hThread);
    if (wait) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        if (exit_code)
            *exit_code = int(code);
    }
    CloseHandle(pi.hProcess);
    return int(pi.dwProcessId);
}

bool task_process_gone(int pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!h)
        return true;
    const bool gone = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    CloseHandle(h);
    return gone;
}

void task_kill_parent() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    DWORD parent = 0;
    for (BOOL ok = Process32First(snap, &entry); ok; ok = Process32Next(snap, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId())
            parent = entry.th32ParentProcessID;
    }
    CloseHandle(snap);
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, parent)) {
        TerminateProcess(h, 9);
        WaitForSingleObject(h, 10000);
        CloseHandle(h);
    }
}

void task_leave_session() {}

void task_on_term_write(const char*, const std::string&, int) {}

void task_ignore_term() {}

void task_start_signal_blocker() {}

void task_start_system_thread(void (*fn)()) {
    auto start = [](void* arg) -> DWORD {
        reinterpret_cast<void (*)()>(arg)();
        return 0;
    };
    HANDLE thread = CreateThread(nullptr, 0, start, reinterpret_cast<void*>(fn), 0, nullptr);
    if (thread)
        CloseHandle(thread);
}

long task_fault_stack_bytes() {
    ULONG size = 0;  // 0 asks for the guarantee without changing it
    return SetThreadStackGuarantee(&size) ? long(size) : 0;
}

bool task_load_library(const std::string& path, std::string& error) {
    if (LoadLibraryA(path.c_str()))
        return true;
    error = "LoadLibraryA failed, GetLastError = " + std::to_string(GetLastError());
    return false;
}

bool task_call_under_heap_lock(void (*)()) {
    return false;
}

void task_die_of_access_violation() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(
        [](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; });
    RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

void task_end_main_thread() {
    ExitThread(0);
}
