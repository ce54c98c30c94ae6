// The debug-output channel on POSIX: the system's protocol over a shared-memory buffer of 4096
// bytes and two named semaphores, all of the user ("/zentu_dbwin_buffer.<uid>" and the
// "_ready" names beside it, mode 0600). Semaphores stand in for the auto-reset events: a
// signal posts only while the count is 0, so a signal set twice is set once.
//
// Quirk: named objects outlive their processes here, so whether a listener runs is told by a
// shared lock that each listener holds on the buffer and the system drops when it ends; a writer
// that finds no listener returns at once, as the system's writer does without a debugger.
#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "diagnostics/message_channel_os.h"
#include "diagnostics/message_monitor.h"

namespace {

constexpr size_t MESSAGE_BUFFER_SIZE = 4096;
constexpr int WRITER_WAIT_SECONDS = 10;

struct CHANNEL {
    int fd = -1;
    char* view = nullptr;
    sem_t* buffer_ready = SEM_FAILED;
    sem_t* data_ready = SEM_FAILED;
};

CHANNEL g_listener;

void name_of(char* out, size_t size, const char* what) {
    std::snprintf(out, size, "/zentu_dbwin_%s.%u", what, static_cast<unsigned>(getuid()));
}

sem_t* open_semaphore(const char* what, bool create) {
    char name[64];
    name_of(name, sizeof name, what);
    return create ? sem_open(name, O_CREAT, 0600, 0) : sem_open(name, 0);
}

void set_event(sem_t* s) {
    int value = 0;
    if (s != SEM_FAILED && sem_getvalue(s, &value) == 0 && value < 1)
        sem_post(s);
}

bool timed_wait(sem_t* s, long nanoseconds) {
    struct timespec deadline {};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_nsec += nanoseconds % 1000000000L;
    deadline.tv_sec += nanoseconds / 1000000000L + deadline.tv_nsec / 1000000000L;
    deadline.tv_nsec %= 1000000000L;
    while (sem_timedwait(s, &deadline) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

void close_channel(CHANNEL& c) {
    if (c.view)
        munmap(c.view, MESSAGE_BUFFER_SIZE);
    if (c.fd >= 0)
        close(c.fd);
    if (c.buffer_ready != SEM_FAILED)
        sem_close(c.buffer_ready);
    if (c.data_ready != SEM_FAILED)
        sem_close(c.data_ready);
    c = CHANNEL{};
}

}  // namespace

int os_message_channel_open() {
    CHANNEL& c = g_listener;
    char name[64];
    name_of(name, sizeof name, "buffer");
    c.fd = shm_open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (c.fd < 0 || ftruncate(c.fd, MESSAGE_BUFFER_SIZE) != 0) {
        int err = errno;
        std::fprintf(stderr,
                     "diagnostics_init_message_monitor(): CreateFileMapping hMessageSharedMap "
                     "failed, GLE %d\n",
                     err);
        close_channel(c);
        return err;
    }
    flock(c.fd, LOCK_SH);
    void* view = mmap(nullptr, MESSAGE_BUFFER_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, c.fd, 0);
    c.view = view == MAP_FAILED ? nullptr : static_cast<char*>(view);
    c.buffer_ready = open_semaphore("buffer_ready", true);
    c.data_ready = open_semaphore("data_ready", true);
    if (!c.view || c.buffer_ready == SEM_FAILED || c.data_ready == SEM_FAILED) {
        int err = errno;
        std::fprintf(stderr,
                     "diagnostics_init_message_monitor(): Creating hMessageReadyEvent failed, "
                     "GLE %d\n",
                     err);
        close_channel(c);
        return err;
    }
    return 0;
}

void os_message_channel_close() {
    close_channel(g_listener);
}

bool os_message_channel_wait(int32_t& pid, std::string& text) {
    CHANNEL& c = g_listener;
    // The monitor's quit is seen within this pause.
    if (!timed_wait(c.data_ready, 100000000L))
        return false;
    std::memcpy(&pid, c.view, sizeof pid);
    text.assign(c.view + sizeof pid,
                strnlen(c.view + sizeof pid, MESSAGE_BUFFER_SIZE - sizeof pid));
    return true;
}

void os_message_channel_buffer_ready() {
    set_event(g_listener.buffer_ready);
}

void os_message_channel_data_ready_again() {
    set_event(g_listener.data_ready);
}

void os_message_channel_clear() {
    std::memset(g_listener.view, 0, MESSAGE_BUFFER_SIZE);
}

void os_message_channel_wake() {}

int32_t os_message_channel_own_pid() {
    return static_cast<int32_t>(getpid());
}

bool os_debugger_attached() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return false;
    char line[256];
    int tracer = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "TracerPid: %d", &tracer) == 1)
            break;
    }
    std::fclose(f);
    return tracer != 0;
}

void diagnostics_output_debug_string(const char* text) {
    if (!text)
        return;
    CHANNEL c;
    char name[64];
    name_of(name, sizeof name, "buffer");
    c.fd = shm_open(name, O_RDWR | O_CLOEXEC, 0);
    if (c.fd < 0)
        return;
    if (flock(c.fd, LOCK_EX | LOCK_NB) == 0) {
        close_channel(c);  // no listener
        return;
    }
    c.buffer_ready = open_semaphore("buffer_ready", false);
    c.data_ready = open_semaphore("data_ready", false);
    void* view = mmap(nullptr, MESSAGE_BUFFER_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, c.fd, 0);
    c.view = view == MAP_FAILED ? nullptr : static_cast<char*>(view);
    if (c.view && c.buffer_ready != SEM_FAILED && c.data_ready != SEM_FAILED &&
        timed_wait(c.buffer_ready, WRITER_WAIT_SECONDS * 1000000000L)) {
        int32_t pid = static_cast<int32_t>(getpid());
        std::memcpy(c.view, &pid, sizeof pid);
        size_t n = strnlen(text, MESSAGE_BUFFER_SIZE - sizeof pid - 1);
        std::memcpy(c.view + sizeof pid, text, n);
        c.view[sizeof pid + n] = 0;
        set_event(c.data_ready);
    }
    close_channel(c);
}
