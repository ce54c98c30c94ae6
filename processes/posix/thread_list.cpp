// The diagnostics thread list on Linux: a recursive pthread mutex (Windows mutexes may be
// taken again by their owner), threads addressed by their ids, and the refresh from
// /proc/self/task, which fills the figures the way the system-information refresh does on
// Windows: times in 100-ns units, a state number of the Windows scheduler's table and the
// process counters of /proc/self/io and /proc/self/status.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "processes/posix/proc_stat.h"
#include "processes/thread_list_os.h"

namespace {

pthread_mutex_t g_mutex;
std::atomic<bool> g_mutex_exists{false};

// Windows scheduler state numbers: 2 running, 4 terminated, 5 waiting (reason 5: suspended).
void set_state(DIAG_THREAD_ENTRY& e, char state) {
    e.wait_reason = 0;
    switch (state) {
        case 'R':
            e.state = 2;
            break;
        case 'Z':
        case 'X':
            e.state = 4;
            break;
        case 'T':
        case 't':
            e.state = 5;
            e.wait_reason = 5;
            break;
        default:
            e.state = 5;
            e.wait_reason = 6;  // user request: sleeping or waiting for I/O
            break;
    }
}

// "Name: value" of a /proc/self/status line in kB, as bytes; 0 when absent.
uint64_t status_bytes(const char* text, const char* name) {
    const char* p = std::strstr(text, name);
    if (!p)
        return 0;
    return std::strtoull(p + std::strlen(name), nullptr, 10) * 1024;
}

uint64_t io_count(const char* text, const char* name) {
    const char* p = std::strstr(text, name);
    return p ? std::strtoull(p + std::strlen(name), nullptr, 10) : 0;
}

void read_statistics(PROCESS_STATISTICS& s) {
    char buf[4096];
    if (read_proc_file("/proc/self/io", buf, sizeof(buf)) > 0) {
        s.read_operation_count = io_count(buf, "syscr:");
        s.write_operation_count = io_count(buf, "syscw:");
        s.read_transfer_count = io_count(buf, "rchar:");
        s.write_transfer_count = io_count(buf, "wchar:");
    }
    if (read_proc_file("/proc/self/status", buf, sizeof(buf)) > 0) {
        s.virtual_size = status_bytes(buf, "VmSize:");
        s.peak_virtual_size = status_bytes(buf, "VmPeak:");
        s.working_set_size = status_bytes(buf, "VmRSS:");
        s.peak_working_set_size = status_bytes(buf, "VmHWM:");
        s.pagefile_usage = status_bytes(buf, "VmSwap:");
        s.peak_pagefile_usage = s.pagefile_usage;
    }
    PROC_STAT st;
    if (read_proc_stat("/proc/self/stat", st))
        s.page_fault_count = st.minflt + st.majflt;
}

void refresh_thread(int32_t tid, double to_100ns) {
    DIAG_THREAD_ENTRY* entry = thread_list_find(tid);
    if (!entry)
        entry = thread_list_add(tid, static_cast<uintptr_t>(tid));
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/task/%d/stat", tid);
    PROC_STAT st;
    if (!read_proc_stat(path, st))
        return;
    entry->kernel_time = float(double(st.stime_ticks) * to_100ns);
    entry->user_time = float(double(st.utime_ticks) * to_100ns);
    entry->priority = static_cast<int32_t>(st.priority);
    entry->base_priority = static_cast<int32_t>(-st.nice);
    set_state(*entry, st.state);
}

}  // namespace

int os_thread_list_mutex_create() {
    if (g_mutex_exists.load())
        return 0;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(&g_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0)
        return rc;
    pthread_mutex_lock(&g_mutex);
    g_mutex_exists.store(true);
    return 0;
}

void os_thread_list_mutex_destroy() {
    if (g_mutex_exists.exchange(false))
        pthread_mutex_destroy(&g_mutex);
}

void os_thread_list_mutex_lock() {
    if (g_mutex_exists.load())
        pthread_mutex_lock(&g_mutex);
}

void os_thread_list_mutex_unlock() {
    if (g_mutex_exists.load())
        pthread_mutex_unlock(&g_mutex);
}

uintptr_t os_own_thread_handle() {
    return static_cast<uintptr_t>(gettid());
}

void os_close_thread_handle(uintptr_t) {}

int os_refresh_thread_list(THREAD_LIST_REFRESH form, PROCESS_STATISTICS& stats) {
    // The directory is read with getdents64 into a buffer of its own: opendir takes the heap,
    // and the crash report refreshes the list after a fault.
    int dir = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return 50;
    const double to_100ns = 1e7 / proc_ticks_per_second();
    alignas(struct dirent64) char buffer[4096];
    for (;;) {
        ssize_t n = getdents64(dir, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += e->d_reclen;
            int32_t tid = static_cast<int32_t>(std::atoi(e->d_name));
            if (tid > 0)
                refresh_thread(tid, to_100ns);
        }
    }
    close(dir);
    read_statistics(stats);
    return 0;
}
