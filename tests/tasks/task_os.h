// The few system calls of the task programs, for both targets: the process's own CPU time, id and
// surroundings, starting this program again with other arguments (and waiting for it), pausing,
// a file's existence, a process's end, and the ways a task program ends or is asked to end. One
// implementation per target (tests/tasks/posix, tests/tasks/win32), linked into every task
// program; the portable helpers built on them are the inline functions at the end.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "files/file_system.h"

// ---- The process itself ----

// User and system CPU seconds of this process.
double task_own_cpu_seconds();

int task_own_pid();

void task_sleep_ms(int ms);

// The working directory; empty when it cannot be read.
std::string task_working_dir();

// This process's environment as NAME=VALUE entries, in the system's order.
std::vector<std::string> task_environment();

// The open descriptors above 2 (POSIX); none on Windows, which has no such numbers.
std::vector<int> task_open_descriptors();

// Holds and releases the lock of a C library stream, as the library does inside every call on
// it.
void task_lock_stream(FILE* f);
void task_unlock_stream(FILE* f);

// ---- Files ----

bool task_file_exists(const std::string& path);

// Moves from over to, replacing a file that is there; false on failure.
bool task_move_over(const std::string& from, const std::string& to);

// Takes an exclusive lock on path (made when missing) that is held until the process ends; false
// when another process holds it.
bool task_lock_alone(const char* path);

// ---- Other processes ----

// Starts this program again with args; with wait, waits for it to end. The child's id (0 when
// it could not be started, with the system's error code in error when given); with wait,
// exit_code gets its exit code. With breakaway, on Windows the child is started outside the job
// object of this process (CREATE_BREAKAWAY_FROM_JOB).
int task_spawn_self(const std::vector<std::string>& args, bool wait, int* exit_code,
                    bool breakaway = false, int* error = nullptr);

// Whether no process with this id exists any more (on POSIX: also no zombie of it).
bool task_process_gone(int pid);

// Ends the parent process (the wrapper) hard and returns once it has gone (POSIX: once this
// process has a new parent; Windows: within 10 s).
void task_kill_parent();

// Leaves the process group and session (POSIX setsid); nothing on Windows.
void task_leave_session();

// ---- Ending ----

// POSIX: a termination request (SIGTERM) makes the process wait wait_ms (as a task that saves
// its work takes a while), then write text into path and end with code 0. Nothing on Windows,
// which has no such request for a process without a console.
void task_on_term_write(const char* path, const std::string& text, int wait_ms);

// POSIX: the process ignores termination requests. Nothing on Windows.
void task_ignore_term();

// POSIX: starts a thread that blocks every signal and then sleeps for two minutes, and returns
// once it blocks them. Nothing on Windows.
void task_start_signal_blocker();

// Starts fn on a detached thread made by the system's own call (POSIX pthread_create, Windows
// CreateThread) and returns; nothing of the runtime is set up on that thread.
void task_start_system_thread(void (*fn)());

// The stack the calling thread keeps for the handling of a fault: POSIX, the size of its
// alternate signal stack (0 when it has none); Windows, its stack guarantee
// (SetThreadStackGuarantee).
long task_fault_stack_bytes();

// Loads a shared library (POSIX dlopen, Windows LoadLibrary), running its constructors; false
// with the system's text in error when it cannot be loaded.
bool task_load_library(const std::string& path, std::string& error);

// POSIX (the GNU C library): calls fault while the heap's lock is held, from inside the
// library's own statistics call (malloc_stats, which prints through stderr under the lock;
// stderr is switched for a stream whose write calls fault). False where there is no such call
// (Windows).
bool task_call_under_heap_lock(void (*fault)());

// Dies of an access violation, without a handler, debugger or dialog in the way (POSIX: signal
// SIGSEGV with its default action; Windows: exception code 0xc0000005, unhandled).
void task_die_of_access_violation();

// Ends the main thread alone; the process goes on while other threads run.
[[noreturn]] void task_end_main_thread();

// ---- Portable helpers ----

// Starts this program again with args (not waited for). The child's id, or 0.
inline int task_start_self(const std::vector<std::string>& args) {
    return task_spawn_self(args, false, nullptr);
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
    return task_move_over(temp, path);
}

// Burns CPU until the process has used seconds of it (forever for a negative value).
inline void task_burn_cpu(double seconds) {
    volatile unsigned long sink = 0;
    while (seconds < 0 || task_own_cpu_seconds() < seconds) {
        for (int i = 0; i < 200000; i++)
            sink = sink + unsigned(i);
    }
}
