// Task processes on POSIX: fork and exec with a close-on-exec error pipe, the standard streams
// as descriptors, the exit status and CPU time from wait4, and waiting through a process
// descriptor.
//
// Quirks: a failed exec (or chdir) is only known in the child; it sends errno through the pipe,
// whose write end the exec closes, so an empty read means the program runs. Between fork and
// exec only async-signal-safe calls are made: everything is prepared before the fork. An
// application path is taken against the wrapper's working directory, as on Windows, not against
// exec_dir. The child gets no descriptor of the wrapper but its three standard streams (a stream
// without a file is /dev/null). A child stays a zombie until the wrapper collects it, which keeps
// its id from being given to another process; adopted orphans are collected as they end.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "files/file_system.h"
#include "processes/posix/process_tree.h"
#include "processes/process_table.h"
#include "support/command_line.h"
#include "support/error_codes.h"
#include "support/system_helpers.h"
#include "wrapper/process_record.h"
#include "wrapper/task_os.h"
#include "wrapper/task_process.h"
#include "wrapper/task_wait.h"
#include "wrapper/test_stop.h"

extern char** environ;

namespace {

constexpr double TASK_END_SECONDS = 5;  // bound of the repeated ending of a task's processes

// A child that TASK::launch started. Invariant: an entry with ended false is a process (or
// zombie) that only this module collects.
struct CHILD_STATE {
    bool ended = false;  // collected by wait4
    int status = 0;      // exit code, or 128 + signal
    double cpu = 0;      // user plus system seconds from wait4
    int pidfd = -1;      // its process descriptor while it runs, kept for every pass's wait
};

// The child's end is known: its process descriptor goes.
void mark_ended(CHILD_STATE& state) {
    state.ended = true;
    if (state.pidfd >= 0)
        close(state.pidfd);
    state.pidfd = -1;
}

std::map<int32_t, CHILD_STATE>& launched_children() {
    static std::map<int32_t, CHILD_STATE> children;
    return children;
}

// A descriptor at 3 or above, so that the child's dup2 onto 0, 1 and 2 never overwrites a source.
int above_standard(int fd) {
    if (fd < 0 || fd > 2)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

void close_from(int first, int except) {
    if (except >= first) {
        if (except > first && syscall(SYS_close_range, first, except - 1, 0) != 0) {
            for (int fd = first; fd < except; fd++)
                close(fd);
        }
        first = except + 1;
    }
    if (syscall(SYS_close_range, first, ~0U, 0) == 0)
        return;
    struct rlimit limit;
    int top = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                  ? int(limit.rlim_cur)
                  : 65536;
    for (int fd = first; fd < top; fd++) {
        if (fd != except)
            close(fd);
    }
}

// In the child between fork and exec. Never returns.
[[noreturn]] void run_child(const char* exe, char** argv, char** envp, const char* dir,
                            const int streams[3], int error_pipe, bool idle_priority) {
    // The wrapper's signal mask and ignored signals would otherwise carry into the task.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; sig++) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            struct sigaction dfl = {};
            dfl.sa_handler = SIG_DFL;
            sigaction(sig, &dfl, nullptr);
        }
    }
    setpgid(0, 0);
    for (int i = 0; i < 3; i++) {
        if (dup2(streams[i], i) < 0)
            goto failed;
    }
    close_from(3, error_pipe);
    if (dir && chdir(dir) != 0)
        goto failed;
    if (idle_priority) {
        struct sched_param param = {};
        if (sched_setscheduler(0, SCHED_IDLE, &param) != 0)
            setpriority(PRIO_PROCESS, 0, 19);
    }
    execve(exe, argv, envp);
failed:
    int err = errno;
    ssize_t ignored = write(error_pipe, &err, sizeof err);
    (void)ignored;
    _exit(127);
}

// The errno that the child sent, or 0 when the exec succeeded.
int read_child_error(int fd) {
    int err = 0;
    ssize_t n;
    do {
        n = read(fd, &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    return n == ssize_t(sizeof err) ? err : 0;
}

int exit_status_of(int wait_status) {
    if (WIFSIGNALED(wait_status))
        return 128 + WTERMSIG(wait_status);
    return WEXITSTATUS(wait_status);
}

// Collects pid when it has ended (or, with block, waits until it has). True once collected.
bool collect_child(int32_t pid, bool block, CHILD_STATE& state) {
    int wait_status = 0;
    struct rusage usage = {};
    pid_t r;
    do {
        r = wait4(pid, &wait_status, block ? 0 : WNOHANG, &usage);
    } while (r < 0 && errno == EINTR);
    if (r != pid)
        return false;
    mark_ended(state);
    state.status = exit_status_of(wait_status);
    state.cpu = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 +
                double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
    return true;
}

// The wrapper's own children that it still has to collect itself.
PROCESS_ID_LIST held_children() {
    PROCESS_ID_LIST keep;
    for (const auto& [pid, state] : launched_children()) {
        if (!state.ended)
            keep.push_back(pid);
    }
    return keep;
}

// The processes that the walks have seen in the running task's tree, its orphans that left it
// since included (an orphan comes to the wrapper, the subreaper, and may have left the task's
// process group too): what the task's end takes besides its tree and group. An orphan that
// leaves its group and its parent between two passes is not seen and stays for the job's end.
struct TASK_LINEAGE {
    int32_t task = 0;              // the task's process id; 0: no task runs
    PROCESS_IDENTITIES processes;  // sorted
};

TASK_LINEAGE& task_lineage() {
    static TASK_LINEAGE lineage;
    return lineage;
}

// The set that ending or asking the task takes.
PROCESS_SET task_set(const TASK& task) {
    const int32_t pid = int32_t(task.process_id);
    const TASK_LINEAGE& lineage = task_lineage();
    return PROCESS_SET{pid, pid, lineage.task == pid ? &lineage.processes : nullptr};
}

// The CPU seconds that each orphan adopted by the wrapper had used just before the running
// task's process was created: that much counted for the tasks before it. Taken before the fork:
// a wrapper held up after it, by a busy machine, would otherwise find the new task's own orphan
// already burning and take what it had used so far away from the task.
std::map<int32_t, double>& orphan_baselines() {
    static std::map<int32_t, double> baselines;
    return baselines;
}

// The wrapper's children that it adopted (not launched itself), found from the wrapper down.
// Every pass asks, so only the driver's own thread's list is read: it launches every child, and
// orphans come to it as the wrapper's main thread.
PROCESS_ID_LIST adopted_orphans() {
    PROCESS_ID_LIST children, orphans;
    list_own_children(children);
    for (int32_t pid : children) {
        // An id of a launched child that was collected may name an orphan by now.
        auto it = launched_children().find(pid);
        if (it == launched_children().end() || it->second.ended)
            orphans.push_back(pid);
    }
    return orphans;
}

// A new task starts its account of the orphans from what they have used so far.
void start_orphan_baselines() {
    orphan_baselines().clear();
    for (int32_t pid : adopted_orphans()) {
        double cpu = 0;
        if (walk_tree_cpu_seconds(pid, cpu))
            orphan_baselines()[pid] = cpu;
    }
}

// What orphan pid used beyond its baseline, once it has used cpu seconds in all.
double orphan_share(int32_t pid, double cpu) {
    auto it = orphan_baselines().find(pid);
    return it == orphan_baselines().end() ? cpu : std::max(0.0, cpu - it->second);
}

bool has_ended(int32_t pid) {
    siginfo_t info = {};
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Whether any child of the wrapper has ended and waits to be collected; none is collected.
bool a_child_has_ended() {
    siginfo_t info = {};
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// Orphans adopted by the wrapper are collected, and what they used while the task ran counts
// for it (the wrapper cannot tell a task's orphans from a daemon's); its own children are left
// to this module.
void reap_orphans(TASK& task) {
    // Nearly always no child has ended: one peek, which leaves every child waitable, answers
    // that for the launched children and the orphans together.
    if (!a_child_has_ended())
        return;
    // A launched child that has ended by itself (a daemon: nobody waits for it) is collected
    // first: left waitable, it would be the first ended child on every pass and send the reaper
    // past its quick peek each time.
    for (auto& [pid, state] : launched_children()) {
        if (!state.ended)
            collect_child(pid, false, state);
    }
    std::vector<REAPED_CHILD> reaped;
    reap_adopted_children(held_children(), reaped);
    for (const REAPED_CHILD& child : reaped) {
        task.reaped_cpu_seconds += orphan_share(child.pid, child.cpu_seconds);
        orphan_baselines().erase(child.pid);
    }
}

}  // namespace

void os_native_app_path(std::string&) {}

bool job_processes_end_with_wrapper() {
    return false;
}

int os_create_task_process(const TASK_START& start, TASK& task, int& os_error) {
    std::string exe = start.app_path;
    if (!exe.empty() && exe[0] != '/') {
        char cwd[ZENTU_PATH_MAX];
        if (current_dir(cwd))
            exe = std::string(cwd) + "/" + exe;
    }
    // argv: app_path, then the command line split by the system's own rules.
    std::vector<char> line(start.command_line.begin(), start.command_line.end());
    line.push_back(0);
    std::vector<char*> argv(line.size() / 2 + 3, nullptr);
    argv[0] = const_cast<char*>(start.app_path.c_str());
    split_command_line(line.data(), argv.data() + 1, argv.size() - 1);
    std::vector<char> env_block = start.environment;
    std::vector<char*> envp;
    if (!env_block.empty()) {
        for (size_t i = 0; i + 1 < env_block.size(); i += std::strlen(&env_block[i]) + 1)
            envp.push_back(&env_block[i]);
        envp.push_back(nullptr);
    }

    int null_fd = -1;
    const int given[3] = {int(start.std_in), int(start.std_out), int(start.std_err)};
    int streams[3] = {given[0], given[1], given[2]};
    for (int& fd : streams) {
        if (fd < 0) {
            if (null_fd < 0)
                null_fd = above_standard(open("/dev/null", O_RDWR | O_CLOEXEC));
            fd = null_fd;
        } else if (fd < 3) {
            // A wrapper started with a standard stream closed can get one of 0..2 back.
            fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        }
    }
    // The descriptors made here for the child; the caller closes the ones it gave.
    auto close_prepared = [&] {
        for (int i = 0; i < 3; i++) {
            if (streams[i] >= 0 && streams[i] != given[i] && streams[i] != null_fd)
                close(streams[i]);
        }
        if (null_fd >= 0)
            close(null_fd);
    };
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        os_error = errno;
        close_prepared();
        return ERR_EXEC;
    }
    pipe_fds[0] = above_standard(pipe_fds[0]);
    pipe_fds[1] = above_standard(pipe_fds[1]);
    if (!task.spec.daemon)
        start_orphan_baselines();
    pid_t pid = fork();
    if (pid == 0)
        run_child(exe.c_str(), argv.data(), envp.empty() ? environ : envp.data(),
                  start.exec_dir.empty() ? nullptr : start.exec_dir.c_str(), streams, pipe_fds[1],
                  start.idle_priority);
    const int fork_error = errno;
    if (pid > 0) {
        setpgid(pid, pid);
        test_stop_point("created");
    }
    close(pipe_fds[1]);
    close_prepared();
    if (pid < 0) {
        close(pipe_fds[0]);
        os_error = fork_error;
        return ERR_EXEC;
    }
    const int exec_error = read_child_error(pipe_fds[0]);
    close(pipe_fds[0]);
    if (exec_error != 0) {
        int ignored;
        while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        os_error = exec_error;
        return ERR_EXEC;
    }
    launched_children()[int32_t(pid)] = CHILD_STATE{};
    PROCESS_IDENTITY identity;
    if (process_identity(int32_t(pid), identity))
        record_job_processes({identity});
    if (!task.spec.daemon) {
        task_lineage().task = int32_t(pid);
        task_lineage().processes.assign(1, identity);
    }
    task.process_id = uint32_t(pid);
    task.process_handle = OS_HANDLE(pid);
    task.thread_handle = NO_OS_HANDLE;
    return 0;
}

int os_end_task_processes() {
    const int left = end_process_set(PROCESS_SET{}, TASK_END_SECONDS);
    task_lineage() = TASK_LINEAGE{};
    return left;
}

int os_end_task_tree(TASK& task) {
    if (task.process_id == 0)
        return 0;
    const int left = end_process_set(task_set(task), TASK_END_SECONDS);
    reap_orphans(task);
    return left;
}

bool os_ask_task_to_end(TASK& task) {
    if (task.process_id == 0 || !os_task_process_held(task))
        return false;
    PROCESS_TABLE table;
    build_process_table(table);
    PROCESS_ID_LIST members;
    select_process_set(table, task_set(task), members);
    for (int32_t member : members) {
        if (task.is_suspended)
            kill(member, SIGCONT);
        kill(member, SIGTERM);
    }
    return true;
}

void os_close_redirect_handle(OS_HANDLE handle) {
    if (handle >= 0)
        close(int(handle));
}

bool os_task_tree_cpu(const TASK& task, double& cpu) {
    cpu = 0;
    if (!tree_walk_available())
        return false;
    if (!os_task_process_held(task))
        return true;  // collected: its id may name another process by now
    PROCESS_IDENTITIES seen;
    if (!walk_tree_cpu_members(int32_t(task.process_id), cpu, seen))
        return false;
    // The orphans that the wrapper adopted count for the task (or a daemon: the CPU figure does
    // not tell) until it collects them; then their usage moves to reaped_cpu_seconds. An orphan
    // that the walks saw in the task's tree stays the task's, with its tree.
    TASK_LINEAGE& lineage = task_lineage();
    const bool own = lineage.task == int32_t(task.process_id);
    PROCESS_IDENTITIES lineage_now = seen, orphan_tree;
    for (int32_t pid : adopted_orphans()) {
        double orphan = 0;
        orphan_tree.clear();
        if (!walk_tree_cpu_members(pid, orphan, orphan_tree))
            continue;
        cpu += orphan_share(pid, orphan);
        if (own && !orphan_tree.empty() &&
            std::binary_search(lineage.processes.begin(), lineage.processes.end(),
                               orphan_tree.front()))
            lineage_now.insert(lineage_now.end(), orphan_tree.begin(), orphan_tree.end());
        seen.insert(seen.end(), orphan_tree.begin(), orphan_tree.end());
    }
    if (own) {
        std::sort(lineage_now.begin(), lineage_now.end());
        lineage.processes = std::move(lineage_now);
    }
    record_job_processes(seen);
    return true;
}

bool os_task_tree_walk_available(const TASK&) {
    return tree_walk_available();
}

bool os_task_exit_status(TASK& task, int& status, double& exit_cpu) {
    reap_orphans(task);
    auto it = launched_children().find(int32_t(task.process_id));
    if (task.process_id == 0 || it == launched_children().end())
        return false;
    // reap_orphans has collected the task if it had ended: one that ends just after the peek
    // is collected on the next pass, whose wait ends at once.
    if (!it->second.ended)
        return false;
    status = it->second.status;
    exit_cpu = it->second.cpu;
    return true;
}

void os_collect_terminated_task(TASK& task, double& exit_cpu) {
    exit_cpu = 0;
    auto it = launched_children().find(int32_t(task.process_id));
    if (task.process_id == 0 || it == launched_children().end())
        return;
    CHILD_STATE& state = it->second;
    if (!state.ended && wait_task_exit(task, 10))
        collect_child(it->first, false, state);
    mark_ended(state);
    state.status = 0;
    exit_cpu = state.cpu;
    reap_orphans(task);
}

bool os_task_process_held(const TASK& task) {
    auto it = launched_children().find(int32_t(task.process_id));
    return it != launched_children().end() && !it->second.ended;
}

void os_release_task_process(TASK& task) {
    auto it = launched_children().find(int32_t(task.process_id));
    if (it == launched_children().end())
        return;
    if (!it->second.ended && wait_task_exit(task, 10))
        collect_child(it->first, false, it->second);
    // Once collected, nothing about the id is known any more.
    if (it->second.ended)
        launched_children().erase(it);
}

OS_HANDLE open_redirect_handle(const char* path, const char* mode) {
    int flags;
    if (std::strcmp(mode, "r") == 0)
        flags = O_RDONLY;
    else if (std::strcmp(mode, "w") == 0)
        flags = O_WRONLY | O_CREAT;
    else if (std::strcmp(mode, "a") == 0)
        flags = O_WRONLY | O_CREAT | O_APPEND;
    else
        return NO_OS_HANDLE;
    // Close-on-exec: the descriptor reaches only the task it is meant for, through dup2.
    int fd = open(path, flags | O_CLOEXEC, 0666);
    return fd < 0 ? NO_OS_HANDLE : OS_HANDLE(fd);
}

bool wait_task_exit(const TASK& task, double timeout_seconds, intptr_t wake_event, bool* woken) {
    if (woken)
        *woken = true;
    const int32_t pid = int32_t(task.process_id);
    auto it = launched_children().find(pid);
    if (pid == 0 || it == launched_children().end() || it->second.ended)
        return true;
    const int timeout_ms = timeout_seconds > 0 ? int(timeout_seconds * 1000) : 0;
    struct pollfd fds[2] = {{-1, POLLIN, 0}, {int(wake_event), POLLIN, 0}};
    const nfds_t count = wake_event >= 0 ? 2 : 1;
    // Opened once for the child's life (close-on-exec, as every process descriptor is).
    if (it->second.pidfd < 0)
        it->second.pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    if (it->second.pidfd >= 0) {
        fds[0].fd = it->second.pidfd;
        int r;
        do {
            r = poll(fds, count, timeout_ms);
        } while (r < 0 && errno == EINTR);
        if (woken && count == 2)
            *woken = r != 0;
        return r > 0 && (fds[0].revents & POLLIN);
    }
    // Kernels without process descriptors: look every 10 ms.
    const double deadline = wall_clock_seconds() + timeout_ms / 1000.0;
    while (!has_ended(pid)) {
        if (wall_clock_seconds() >= deadline || poll(fds + 1, count - 1, 0) > 0)
            return false;
        sleep_seconds(0.01);
    }
    return true;
}
