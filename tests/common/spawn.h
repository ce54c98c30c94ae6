// Starting, waiting for and ending processes from tests, the same on both targets. Tests use it
// to run helper processes (the test program itself with --zentu-helper) and built programs.
#pragma once

#include <string>
#include <vector>

struct SPAWNED_PROCESS {
    int pid = 0;           // process id, 0 when not started
    long long handle = 0;  // Windows: the process HANDLE; POSIX: unused
    bool reaped = false;   // its exit status has been collected
    int exit_code = -1;    // valid once reaped: exit code, or 128 + signal on POSIX
    int end_signal = 0;    // valid once reaped: POSIX, the signal that ended it; 0 when it exited
};

struct SPAWN_OPTIONS {
    std::string working_dir;  // empty: the caller's
    std::string stdout_path;  // empty: inherit
    std::string stderr_path;  // empty: inherit
};

// Starts argv[0] with the arguments argv[1..]. Returns 0 or -1.
int spawn_process(const std::vector<std::string>& argv, SPAWNED_PROCESS& proc,
                  const SPAWN_OPTIONS& options = {});

// Starts this test program again as helper NAME with ARGS.
int spawn_helper(const std::string& name, const std::vector<std::string>& args,
                 SPAWNED_PROCESS& proc, const SPAWN_OPTIONS& options = {});

// Waits up to timeout_seconds, stretched by ZENTU_TEST_TIME_SCALE (tests/common/test_timing.h),
// for the process to end; true once it has (exit_code set).
bool wait_process(SPAWNED_PROCESS& proc, double timeout_seconds);

// Ends the process at once and collects it.
void kill_process(SPAWNED_PROCESS& proc);

// Whether a process with this id exists (and is not a zombie on POSIX).
bool process_exists(int pid);

// Whether the process is held as a whole (POSIX: its state is T, stopped by a signal; Windows:
// every thread of it is suspended). False for a process that runs or has gone.
bool process_stopped(int pid);

// Pauses the calling thread.
void sleep_ms(int milliseconds);
