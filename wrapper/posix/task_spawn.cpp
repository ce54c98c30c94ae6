// Spawning a task's process on POSIX: fork and exec with a close-on-exec error pipe, the
// standard streams as descriptors, a process group of its own and the lowest CPU priority.
//
// Quirks: a failed exec (or chdir) is only known in the child; it sends errno through the pipe,
// whose write end the exec closes, so an empty read means the program runs. Between fork and
// exec only async-signal-safe calls are made: everything is prepared before the fork. An
// application path is taken against the wrapper's working directory, as on Windows, not against
// exec_dir. The child gets no descriptor of the wrapper but its three standard streams (a stream
// without a file is /dev/null). The child asks for SIGKILL at its parent's death, so that it
// does not run on when the wrapper and its guard are killed together. The kernel sends it when
// the parent's forking thread ends, so only a child of the main thread asks, which lives as
// long as the wrapper (the driver launches every task and daemon there); a child whose parent
// died before the request was in place exits at once. An exec of a set-user-ID program drops
// the request; such a task is ended with the rest of the job as before.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "files/posix/no_wait_open.h"
#include "support/command_line.h"
#include "support/error_codes.h"
#include "wrapper/posix/orphan_cpu.h"
#include "wrapper/posix/task_children.h"
#include "wrapper/task_os.h"
#include "wrapper/test_stop.h"

extern char** environ;

namespace {

// What the child's exec takes, made before the fork. argv and envp point into the strings and
// blocks beside them, so the record is filled in place and never copied.
struct EXEC_ARGS {
    std::string exe;              // the executable, made absolute against the wrapper's directory
    std::vector<char> line;       // the command line, split in place by the argv it fills
    std::vector<char*> argv;      // app_path, then the command line's words; null-terminated
    std::vector<char> env_block;  // a copy of the launch's environment block
    std::vector<char*> envp;      // its entries, null-terminated; empty: the wrapper's environ
};

// The descriptors that the child puts onto 0, 1 and 2.
struct CHILD_STREAMS {
    int given[3] = {-1, -1, -1};  // the launch's descriptors (its caller closes them); -1: none
    int fds[3] = {-1, -1, -1};    // the ones the child takes: each at 3 or above
    int null_fd = -1;             // /dev/null for the streams without a file; -1: not opened
};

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

// The wrapper's signal mask and ignored signals would otherwise carry into the task. In the
// child between fork and exec.
void reset_signals() {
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
}

// What the child asks of its parent's death: parent is the wrapper's id taken before the fork,
// 0 for no request (a child of another thread).
struct PARENT_DEATH {
    pid_t parent = 0;
};

// The parent's forking thread is the process's main thread when their ids are the same.
PARENT_DEATH parent_death_request() {
    const pid_t self = getpid();
    return PARENT_DEATH{syscall(SYS_gettid) == self ? self : 0};
}

// In the child between fork and exec. Never returns.
[[noreturn]] void run_child(const char* exe, char** argv, char** envp, const char* dir,
                            const int streams[3], int error_pipe, bool idle_priority,
                            PARENT_DEATH death) {
    if (death.parent != 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        if (getppid() != death.parent)
            _exit(127);  // the wrapper died before the request was in place
    }
    reset_signals();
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

// The executable against the wrapper's working directory, argv as app_path followed by the
// command line split by the system's own rules, and the environment's entries.
void prepare_exec_args(const TASK_START& start, EXEC_ARGS& args) {
    args.exe = start.app_path;
    if (!args.exe.empty() && args.exe[0] != '/') {
        char cwd[ZENTU_PATH_MAX];
        if (current_dir(cwd))
            args.exe = std::string(cwd) + "/" + args.exe;
    }
    args.line.assign(start.command_line.begin(), start.command_line.end());
    args.line.push_back(0);
    args.argv.assign(args.line.size() / 2 + 3, nullptr);
    args.argv[0] = const_cast<char*>(start.app_path.c_str());
    split_command_line(args.line.data(), args.argv.data() + 1, args.argv.size() - 1);
    args.env_block = start.environment;
    if (!args.env_block.empty()) {
        std::vector<char>& block = args.env_block;
        for (size_t i = 0; i + 1 < block.size(); i += std::strlen(&block[i]) + 1)
            args.envp.push_back(&block[i]);
        args.envp.push_back(nullptr);
    }
}

// Each stream the launch gave, moved to 3 or above where it is one of 0..2 (a wrapper started
// with a standard stream closed can get one of them back), and /dev/null for each it did not.
void prepare_streams(const TASK_START& start, CHILD_STREAMS& streams) {
    const int given[3] = {int(start.std_in), int(start.std_out), int(start.std_err)};
    for (int i = 0; i < 3; i++) {
        streams.given[i] = given[i];
        int& fd = streams.fds[i];
        fd = given[i];
        if (fd < 0) {
            if (streams.null_fd < 0)
                streams.null_fd = above_standard(open("/dev/null", O_RDWR | O_CLOEXEC));
            fd = streams.null_fd;
        } else if (fd < 3) {
            fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        }
    }
}

// Closes the descriptors that prepare_streams made; the caller closes the ones it gave.
void close_prepared(const CHILD_STREAMS& streams) {
    for (int i = 0; i < 3; i++) {
        const int fd = streams.fds[i];
        if (fd >= 0 && fd != streams.given[i] && fd != streams.null_fd)
            close(fd);
    }
    if (streams.null_fd >= 0)
        close(streams.null_fd);
}

// The pipe through which the child reports a failed exec, both ends at 3 or above. False with
// errno when it cannot be made.
bool open_error_pipe(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    fds[0] = above_standard(fds[0]);
    fds[1] = above_standard(fds[1]);
    return true;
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

// After the fork: the exec's outcome from the error pipe (read end; closed here). A child whose
// exec failed is collected at once and never enters the record. 0, or the child's errno.
int await_exec(pid_t pid, int error_pipe) {
    const int exec_error = read_child_error(error_pipe);
    close(error_pipe);
    if (exec_error != 0) {
        int ignored;
        while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
    }
    return exec_error;
}

}  // namespace

void os_native_app_path(std::string&) {}

OS_HANDLE os_open_redirect_handle(const char* path, const char* mode) {
    int flags;
    if (std::strcmp(mode, "r") == 0)
        flags = O_RDONLY;
    else if (std::strcmp(mode, "a") == 0)
        flags = O_WRONLY | O_CREAT | O_APPEND;
    else
        return NO_OS_HANDLE;
    // Close-on-exec: the descriptor reaches only the task it is meant for, through dup2. A FIFO
    // is refused: its open would wait for the other end.
    int fd = open_no_wait(path, flags | O_CLOEXEC, 0666);
    return fd < 0 ? NO_OS_HANDLE : OS_HANDLE(fd);
}

void os_close_redirect_handle(OS_HANDLE handle) {
    if (handle >= 0)
        close(int(handle));
}

bool os_launch_error_is_shortage(int os_error) {
    switch (os_error) {
        case EAGAIN:  // fork: the user's or the system's process limit (RLIMIT_NPROC)
        case ENOMEM:  // fork or exec: no memory for the new process
        case EMFILE:  // the error pipe or /dev/null: the wrapper's descriptors are used up
        case ENFILE:  // the same, the system's
            return true;
        default:
            return false;
    }
}

int os_create_task_process(const TASK_START& start, TASK& task, int& os_error) {
    EXEC_ARGS args;
    prepare_exec_args(start, args);
    CHILD_STREAMS streams;
    prepare_streams(start, streams);
    int pipe_fds[2];
    if (!open_error_pipe(pipe_fds)) {
        os_error = errno;
        close_prepared(streams);
        return ERR_EXEC;
    }
    if (!task.spec.daemon)
        start_orphan_baselines();
    const PARENT_DEATH death = parent_death_request();
    pid_t pid = test_launch_shortage() ? (errno = EAGAIN, -1) : fork();
    if (pid == 0)
        run_child(args.exe.c_str(), args.argv.data(),
                  args.envp.empty() ? environ : args.envp.data(),
                  start.exec_dir.empty() ? nullptr : start.exec_dir.c_str(), streams.fds,
                  pipe_fds[1], start.idle_priority, death);
    const int fork_error = errno;
    if (pid > 0) {
        setpgid(pid, pid);
        test_stop_point("created");
    }
    close(pipe_fds[1]);
    close_prepared(streams);
    if (pid < 0) {
        close(pipe_fds[0]);
        os_error = fork_error;
        return ERR_EXEC;
    }
    if (const int exec_error = await_exec(pid, pipe_fds[0])) {
        os_error = exec_error;
        return ERR_EXEC;
    }
    note_launched_child(int32_t(pid), !task.spec.daemon);
    task.process_id = uint32_t(pid);
    task.process_handle = OS_HANDLE(pid);
    task.thread_handle = NO_OS_HANDLE;
    return 0;
}
