// The few system calls of the task programs, for both targets: the process's own CPU time and
// id, starting this program again with other arguments (and waiting for it), pausing, a file's
// existence and a process's end.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "files/file_system.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
extern char** environ;
#endif

inline double task_own_cpu_seconds() {
#ifdef _WIN32
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    auto secs = [](const FILETIME& t) {
        return (double(t.dwHighDateTime) * 4294967296.0 + double(t.dwLowDateTime)) / 1e7;
    };
    return secs(kernel) + secs(user);
#else
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
#endif
}

inline int task_own_pid() {
#ifdef _WIN32
    return int(GetCurrentProcessId());
#else
    return int(getpid());
#endif
}

inline void task_sleep_ms(int ms) {
#ifdef _WIN32
    Sleep(DWORD(ms));
#else
    usleep(useconds_t(ms) * 1000);
#endif
}

inline bool task_file_exists(const std::string& path) {
#ifdef _WIN32
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0;
#endif
}

// Starts this program again with args; with wait, waits for it to end. The child's id (0 when
// it could not be started, with the system's error code in error when given); with wait,
// exit_code gets its exit code. With breakaway, on Windows the child is started outside the job
// object of this process (CREATE_BREAKAWAY_FROM_JOB).
inline int task_spawn_self(const std::vector<std::string>& args, bool wait, int* exit_code,
                           bool breakaway = false, int* error = nullptr) {
#ifdef _WIN32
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
#else
    std::vector<std::string> all = {"/proc/self/exe"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    (void)breakaway;
    if (int rc = posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ)) {
        if (error)
            *error = rc;
        return 0;
    }
    if (wait) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
        }
        if (exit_code)
            *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return int(pid);
#endif
}

// Starts this program again with args (not waited for). The child's id, or 0.
inline int task_start_self(const std::vector<std::string>& args) {
    return task_spawn_self(args, false, nullptr);
}

// Whether no process with this id exists any more (on POSIX: also no zombie of it).
inline bool task_process_gone(int pid) {
#ifdef _WIN32
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!h)
        return true;
    const bool gone = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    CloseHandle(h);
    return gone;
#else
    return !task_file_exists("/proc/" + std::to_string(pid));
#endif
}

// The whole content of a file; empty when it cannot be read.
inline std::string task_read_file(const char* path) {
    std::string text;
    read_whole_file(path, text);
    return text;
}

// Writes text to path through a temporary name and a rename, so a reader sees all or nothing.
inline bool task_write_file(const std::string& path, const std::string& text) {
    const std::string temp = path + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f)
        return false;
    std::fputs(text.c_str(), f);
    std::fclose(f);
#ifdef _WIN32
    return MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(temp.c_str(), path.c_str()) == 0;
#endif
}

// Burns CPU until the process has used seconds of it (forever for a negative value).
inline void task_burn_cpu(double seconds) {
    volatile unsigned long sink = 0;
    while (seconds < 0 || task_own_cpu_seconds() < seconds) {
        for (int i = 0; i < 200000; i++)
            sink = sink + unsigned(i);
    }
}

// Holds the lock of a C library stream, as the library does inside every call on it.
inline void task_lock_stream(FILE* f) {
#ifdef _WIN32
    _lock_file(f);
#else
    flockfile(f);
#endif
}

inline void task_unlock_stream(FILE* f) {
#ifdef _WIN32
    _unlock_file(f);
#else
    funlockfile(f);
#endif
}
