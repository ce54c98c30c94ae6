// The mini client's system services on POSIX.
//
// Platform quirks:
// - posix_spawn passes every descriptor that lacks close-on-exec to the program; the client
//   opens its own files with close-on-exec, so only the standard streams reach it.
// - The program gets a process group of its own: the terminal's SIGINT goes to the foreground
//   group only, so the client can forward it as a quit instead of the wrapper dying of it.
// - A failed exec inside posix_spawn shows as exit status 127 with glibc; the client checks
//   that the program file is executable first, so that case gets its message.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/zentu_mini_client/client_os.h"

extern char** environ;

namespace {

volatile sig_atomic_t interrupt_count = 0;
volatile sig_atomic_t last_signal = 0;

termios saved_terminal;
bool terminal_is_raw = false;

void on_interrupt(int signal_number) {
    interrupt_count = interrupt_count + 1;
    last_signal = signal_number;
}

void collect(int status, CHILD_EXIT& exit) {
    if (WIFSIGNALED(status)) {
        exit.signal = WTERMSIG(status);
        exit.exit_code = 128 + exit.signal;
    } else {
        exit.signal = 0;
        exit.exit_code = WEXITSTATUS(status);
    }
}

// A program name without a directory part is searched on PATH, as a shell does.
bool program_found(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

}  // namespace

int os_start_program(const std::vector<std::string>& argv, const std::string& working_dir,
                     CHILD_PROCESS& child, std::string& error) {
    child = CHILD_PROCESS{};
    if (argv.empty()) {
        error = "no program given";
        return EINVAL;
    }
    if (!program_found(argv[0])) {
        error = argv[0] + ": no such executable program";
        return ENOENT;
    }
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    // The client's own signal handlers and blocked signals are not the program's business.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        error = argv[0] + ": " + std::strerror(rc);
        return rc;
    }
    child.pid = pid;
    return 0;
}

bool os_start_failure_may_pass(int) {
    return false;
}

std::string os_path_from_environment(const std::string& path) {
    return path;
}

int os_poll_exit(CHILD_PROCESS& child, CHILD_EXIT& exit) {
    if (child.ended)
        return 1;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(child.pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return 0;
    if (r < 0)
        return -1;
    collect(status, exit);
    child.ended = true;
    return 1;
}

void os_kill_program(CHILD_PROCESS& child, CHILD_EXIT& exit) {
    if (child.pid <= 0 || child.ended)
        return;
    kill(child.pid, SIGKILL);
    int status = 0;
    pid_t r;
    do {
        r = waitpid(child.pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r == child.pid)
        collect(status, exit);
    child.ended = true;
}

PROCESS_STATE os_process_state(int pid) {
    if (pid <= 0)
        return PROCESS_STATE::GONE;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* f = std::fopen(path, "re");
    if (!f)
        return PROCESS_STATE::GONE;
    char text[512];
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    // The state follows the command name, which may itself hold ") ".
    const char* close = std::strrchr(text, ')');
    if (!close || close[1] != ' ')
        return PROCESS_STATE::GONE;
    switch (close[2]) {
        case 'T':
        case 't':
            return PROCESS_STATE::STOPPED;
        case 'Z':
        case 'X':
            return PROCESS_STATE::GONE;
        default:
            return PROCESS_STATE::RUNNING;
    }
}

int os_exit_code_bits() {
    return 8;
}

bool os_stdout_is_terminal() {
    return isatty(1) == 1;
}

bool os_stdin_is_terminal() {
    return isatty(0) == 1;
}

void os_terminal_raw() {
    if (terminal_is_raw || tcgetattr(0, &saved_terminal) != 0)
        return;
    termios raw = saved_terminal;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // ISIG stays: Ctrl-C interrupts
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(0, TCSANOW, &raw) == 0)
        terminal_is_raw = true;
}

void os_terminal_restore() {
    if (!terminal_is_raw)
        return;
    tcsetattr(0, TCSANOW, &saved_terminal);
    terminal_is_raw = false;
}

int os_read_key() {
    if (!terminal_is_raw)
        return -1;
    unsigned char c = 0;
    ssize_t n = read(0, &c, 1);
    return n == 1 ? c : -1;
}

void os_catch_interrupts() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // A closed output pipe must not end the client before it has cleaned up.
    signal(SIGPIPE, SIG_IGN);
}

int os_interrupt_count() {
    return interrupt_count;
}

int os_interrupted_exit_code() {
    return 128 + (last_signal ? last_signal : SIGINT);
}

int os_make_temp_dir(const char* prefix, std::string& path) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        return errno;
    path = buf.data();
    return 0;
}

int os_own_pid() {
    return static_cast<int>(getpid());
}

std::string os_absolute_path(const std::string& path) {
    if (path.empty() || path[0] == '/')
        return path;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return path;
    std::string relative = path;
    while (relative.rfind("./", 0) == 0)
        relative.erase(0, 2);
    if (relative == ".")
        return cwd;
    return std::string(cwd) + "/" + relative;
}

bool os_same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool os_is_absolute_path(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

const char* os_path_separators() {
    return "/";
}

const char* os_executable_suffix() {
    return "";
}

bool os_launch_fits(const std::vector<std::string>& args, const std::string&,
                    const std::vector<std::string>* environment, std::string& why) {
    // As the kernel counts at exec: each string with its 0 byte and a pointer to it, and the
    // null pointer that ends each list.
    long long used = 0;
    long long pointers = 2;
    for (const std::string& arg : args)
        used += static_cast<long long>(arg.size()) + 1;
    pointers += static_cast<long long>(args.size());
    if (environment) {
        for (const std::string& entry : *environment)
            used += static_cast<long long>(entry.size()) + 1;
        pointers += static_cast<long long>(environment->size());
    } else {
        for (char** entry = environ; *entry; ++entry, ++pointers)
            used += static_cast<long long>(std::strlen(*entry)) + 1;
    }
    used += pointers * static_cast<long long>(sizeof(char*));
    const long limit = sysconf(_SC_ARG_MAX);
    if (limit <= 0 || used <= limit)
        return true;
    why = "its arguments and environment take " + std::to_string(used) +
          " bytes with a pointer each, more than this machine's launch limit of " +
          std::to_string(limit) + " bytes (sysconf(_SC_ARG_MAX))";
    return false;
}
