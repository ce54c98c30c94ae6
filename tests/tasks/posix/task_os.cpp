// POSIX: the system calls of the task programs (tests/tasks/task_os.h). The program starts
// itself again through /proc/self/exe, and a termination request is SIGTERM.
#include "tests/tasks/task_os.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

// Wraps Linux process, signal, lock and thread calls for test programs, including ways to die or
// stall on demand. Most functions stand alone, but two pairs share static state.
// task_on_term_write fills the buffers that on_term reads later, and task_call_under_heap_lock
// stores the callback that write_under_heap_lock runs. In both pairs the data must be in place
// before the signal or the write can arrive.
extern char** environ;

namespace {

// The file, text and wait of task_on_term_write, kept where the signal handler can reach them
// without allocating.
char term_marker[512];
char term_message[256];
struct timespec term_wait;

void on_term(int) {
    // nanosleep is safe in a handler; a signal that cuts the wait short leaves the rest.
    struct timespec left = term_wait;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    int fd = open(term_marker, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        ssize_t ignored = write(fd, term_message, std::strlen(term_message));
        (void)ignored;
        close(fd);
    }
    // _exit skips atexit handlers and static destructors, which are not safe to run from a signal
    // handler.
    _exit(0);
}

}  // namespace

// Sums the CPU time of all threads in the process; 2 s and 500000000 ns give 2.5.
double task_own_cpu_seconds() {
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

int task_own_pid() {
    return int(getpid());
}

void task_sleep_ms(int ms) {
    usleep(useconds_t(ms) * 1000);
}

std::string task_working_dir() {
    char cwd[4096] = {};
    if (!getcwd(cwd, sizeof cwd))
        cwd[0] = 0;
    return cwd;
}

std::vector<std::string> task_environment() {
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; e++)
        entries.emplace_back(*e);
    return entries;
}

std::vector<int> task_open_descriptors() {
    std::vector<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return fds;
    const int own = dirfd(dir);
    while (dirent* e = readdir(dir)) {
        const int fd = std::atoi(e->d_name);
        // Skips "." and "..", the three standard streams and the descriptor that this listing
        // itself opened.
        if (e->d_name[0] != '.' && fd > 2 && fd != own)
            fds.push_back(fd);
    }
    closedir(dir);
    return fds;
}

void task_lock_stream(FILE* f) {
    flockfile(f);
}

void task_unlock_stream(FILE* f) {
    funlockfile(f);
}

bool task_file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool task_move_over(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

// Returns false at once if another open of the file holds the lock. On success the descriptor
// stays open, since closing it would release the lock.
bool task_lock_alone(const char* path) {
    const int fd = open(path, O_RDWR | O_CREAT, 0644);
    return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
}

int task_spawn_self(const std::vector<std::string>& args, bool wait, int* exit_code, bool,
                    int* error) {
    std::vector<std::string> all = {"/proc/self/exe"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer into the strings of all, so all must not change until the spawn is
    // done.
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns its error number directly; the caller gets pid 0 and that number.
    if (int rc = posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ)) {
        if (error)
            *error = rc;
        return 0;
    }
    if (wait) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
        }
        // A death by signal is reported as in a shell: signal 11 gives 139.
        if (exit_code)
            *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return int(pid);
}

// A child that has ended but has not been waited for still has its /proc entry, so it does not
// count as gone.
bool task_process_gone(int pid) {
    return !task_file_exists("/proc/" + std::to_string(pid));
}

void task_kill_parent() {
    const pid_t parent = getppid();
    kill(parent, SIGKILL);
    // The parent's id changes only once the kernel has given this process a new parent, which
    // shows that the old one has ended.
    while (getppid() == parent)
        task_sleep_ms(10);
}

void task_leave_session() {
    setsid();
}

void task_on_term_write(const char* path, const std::string& text, int wait_ms) {
    std::snprintf(term_marker, sizeof term_marker, "%s", path);
    std::snprintf(term_message, sizeof term_message, "%s", text.c_str());
    // Splits the wait because tv_nsec must stay below one second: 1500 ms becomes 1 s and
    // 500000000 ns.
    term_wait = {wait_ms / 1000, (wait_ms % 1000) * 1000000L};
    signal(SIGTERM, on_term);
}

void task_ignore_term() {
    signal(SIGTERM, SIG_IGN);
}

void task_start_signal_blocker() {
    // Static, because the detached thread may outlive this call. The caller waits on it, so the
    // signals are already blocked in that thread on return.
    static std::atomic<bool> blocking{false};
    std::thread blocker([] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        blocking = true;
        task_sleep_ms(120 * 1000);
    });
    blocker.detach();
    while (!blocking)
        task_sleep_ms(10);
}

void task_start_system_thread(void (*fn)()) {
    pthread_t thread;
    auto start = [](void* arg) -> void* {
        reinterpret_cast<void (*)()>(arg)();
        return nullptr;
    };
    if (pthread_create(&thread, nullptr, start, reinterpret_cast<void*>(fn)) == 0)
        pthread_detach(thread);
}

// The alternate signal stack belongs to the calling thread; 0 means that this thread has none.
long task_fault_stack_bytes() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE))
        return 0;
    return long(current.ss_size);
}

bool task_load_library(const std::string& path, std::string& error) {
    // The handle is not kept, so the library stays loaded. Its constructors run inside dlopen,
    // before it returns.
    if (dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
        return true;
    const char* text = dlerror();
    error = text ? text : "dlopen failed";
    return false;
}

namespace {

void (*under_heap_lock)() = nullptr;

ssize_t write_under_heap_lock(void*, const char*, size_t size) {
    under_heap_lock();
    return ssize_t(size);
}

}  // namespace

// glibc's malloc_stats prints to stderr while it holds an arena's lock, so a stream whose write
// function calls fault runs it under that lock. Returning at all yields false, and stderr stays
// replaced.
bool task_call_under_heap_lock(void (*fault)()) {
    under_heap_lock = fault;
    cookie_io_functions_t io{};
    io.write = write_under_heap_lock;
    FILE* stream = fopencookie(nullptr, "w", io);
    if (!stream)
        return false;
    // Unbuffered, so that the first line malloc_stats prints reaches the write at once.
    setvbuf(stream, nullptr, _IONBF, 0);
    stderr = stream;
    malloc_stats();
    return false;
}

void task_die_of_access_violation() {
    // The default action first, so that no handler of a sanitizer turns the signal into an exit
    // code.
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
}

// Ends only the calling thread when called from main; the process lives on while other threads
// run.
void task_end_main_thread() {
    pthread_exit(nullptr);
}
