// POSIX system helpers: CLOCK_REALTIME for the wall clock, nanosleep resumed after signals,
// the own CPU time from the process clock and another process's from /proc, strerror texts
// formatted as the Windows layer formats the system's message texts, write(2) on the standard
// error descriptor (stderr.txt is opened for appending, so each write lands at its end), and a
// close-on-exec copy of descriptor 2 for the standard error that the process was started with.
#include "support/system_helpers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

PROCESS_HANDLE current_process_handle() {
    return reinterpret_cast<PROCESS_HANDLE>(intptr_t(getpid()));
}

double wall_clock_seconds() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

void sleep_seconds(double seconds) {
    const double whole_ms = seconds > 0 ? seconds * 1000 : 0;
    const long long ms = whole_ms < 1e15 ? (long long)whole_ms : (long long)1e15;
    timespec left{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Fields 14 and 15 of /proc/<pid>/stat, user and system time in clock ticks; the fields are
// counted from the closing parenthesis of the command name, which may itself hold blanks.
static int proc_cpu_time(int pid, double& seconds) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* f = std::fopen(path, "re");
    if (!f)
        return -1;
    char line[2048];
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    const char* after_name = got ? std::strrchr(line, ')') : nullptr;
    unsigned long long user = 0, system = 0;
    if (!after_name ||
        std::sscanf(after_name + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user,
                    &system) != 2)
        return -1;
    const long ticks = sysconf(_SC_CLK_TCK);
    if (ticks <= 0)
        return -1;
    seconds = double(user + system) / double(ticks);
    return 0;
}

int process_cpu_time(PROCESS_HANDLE process, double& seconds) {
    const int pid = int(reinterpret_cast<intptr_t>(process));
    if (pid != getpid())
        return proc_cpu_time(pid, seconds);
    timespec cpu;
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu) != 0)
        return -1;
    seconds = double(cpu.tv_sec) + double(cpu.tv_nsec) * 1e-9;
    return 0;
}

char* system_error_text(int code, char* buffer, int size) {
    if (size <= 0)
        return buffer;
    // strerrordesc_np gives null for a code without text, where strerror would make one up.
    const char* text = strerrordesc_np(code);
    if (!text)
        std::snprintf(buffer, size_t(size), "(unknown error)");
    else
        std::snprintf(buffer, size_t(size), "%s (0x%x)", text, unsigned(code));
    return buffer;
}

int last_system_error() {
    return errno;
}

bool system_error_is_shortage(int code) {
    return code == ENOMEM || code == EMFILE || code == ENFILE || code == EAGAIN;
}

int system_shortage_error() {
    return ENOMEM;
}

static void write_all(int fd, const char* text, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        length -= size_t(n);
    }
}

void write_standard_error(const char* text, size_t length) {
    write_all(STDERR_FILENO, text, length);
}

// The copy of descriptor 2 as the process was started; -1 while none is kept.
static int original_stderr = -1;

void keep_original_standard_error() {
    if (original_stderr < 0)
        original_stderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
}

void write_original_standard_error(const char* text, size_t length) {
    if (original_stderr >= 0)
        write_all(original_stderr, text, length);
}

void restore_original_standard_error() {
    if (original_stderr < 0)
        return;
    // dup2 leaves descriptor 2 without close-on-exec, as it was at the start.
    dup2(original_stderr, STDERR_FILENO);
    close(original_stderr);
    original_stderr = -1;
}

void drop_original_standard_error() {
    if (original_stderr >= 0)
        close(original_stderr);
    original_stderr = -1;
}
