#include "tests/common/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/common/test_timing.h"

extern char** environ;

namespace {

void collect(SPAWNED_PROCESS& proc, int status) {
    proc.reaped = true;
    proc.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    proc.end_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

}  // namespace

int spawn_process(const std::vector<std::string>& argv, SPAWNED_PROCESS& proc,
                  const SPAWN_OPTIONS& options) {
    proc = SPAWNED_PROCESS{};
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which outlive the spawn call; posix_spawn takes
    // char* but does not change the text.
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.stdout_path.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, options.stdout_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (!options.stderr_path.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, options.stderr_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    // File actions run in the order they were added, so relative output paths are opened against
    // the test's directory, before the child changes to its own.
    if (!options.working_dir.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
    }
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv must not be empty and its first entry must be a
    // path to the program.
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    proc.pid = pid;
    return 0;
}

// False means a timeout or a failed waitpid; the child is not killed, so the caller may wait again
// or call kill_process.
bool wait_process(SPAWNED_PROCESS& proc, double timeout_seconds) {
    if (proc.reaped)
        return true;
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration<double>(scaled_seconds(timeout_seconds));
    for (;;) {
        int status = 0;
        pid_t r = waitpid(proc.pid, &status, WNOHANG);
        if (r == proc.pid) {
            collect(proc, status);
            return true;
        }
        if (r < 0)
            return false;
        // Checked after waitpid, so a timeout of 0 still polls once.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        sleep_ms(10);
    }
}

void kill_process(SPAWNED_PROCESS& proc) {
    if (proc.pid <= 0 || proc.reaped)
        return;
    kill(proc.pid, SIGKILL);
    int status = 0;
    // This wait blocks until the killed child is gone, which leaves no zombie and records its exit
    // code.
    if (waitpid(proc.pid, &status, 0) == proc.pid)
        collect(proc, status);
}

namespace {

// The state letter of a /proc stat file; 0 when it cannot be read.
char stat_state(const std::string& path) {
    std::ifstream stat(path);
    std::string text;
    std::getline(stat, text);
    // The program name stands in parentheses and may itself hold spaces or a ")", so the search
    // runs from the end: "12 (a) b) S 1" gives S.
    auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

}  // namespace

bool process_exists(int pid) {
    if (kill(pid, 0) != 0)
        return false;
    // A zombie still answers kill(0); its state letter in /proc tells. A main thread that has
    // ended shows Z while the process's other threads run on.
    const std::string dir = "/proc/" + std::to_string(pid);
    const char state = stat_state(dir + "/stat");
    if (state != 'Z' && state != 'X')
        return true;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir + "/task", ec)) {
        const char thread = stat_state(entry.path().string() + "/stat");
        if (thread != 0 && thread != 'Z' && thread != 'X')
            return true;
    }
    return false;
}

bool process_stopped(int pid) {
    const char state = stat_state("/proc/" + std::to_string(pid) + "/stat");
    return state == 'T' || state == 't';
}

void sleep_ms(int milliseconds) {
    // nanosleep wants less than a second in the nanosecond part: 1500 ms becomes 1 s and 500000000
    // ns.
    struct timespec ts = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}
