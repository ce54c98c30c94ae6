// The client runtime's system calls on POSIX (Linux).
//
// Quirks: Linux keeps a nice value per thread (setpriority on the thread id), so lowering the
// main thread leaves the timer thread at normal priority. A single thread cannot be stopped by
// the system; the process layer's counted own-thread suspension (a real-time signal whose
// handler waits) stands in for SuspendThread. The new thread's system id is known only inside
// it, so the starter waits until the thread has published it. A read of a periodic timerfd
// returns the marks passed since the last read in one count, which is how missed marks drop.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>

#include "processes/posix/thread_suspend.h"
#include "runtime/runtime_os.h"
#include "support/system_helpers.h"

namespace {

struct THREAD_START {
    void (*body)();
    std::atomic<int32_t> tid;  // published by the new thread, 0 until then
};

int32_t own_tid() {
    return static_cast<int32_t>(syscall(SYS_gettid));
}

void* thread_entry(void* arg) {
    auto* start = static_cast<THREAD_START*>(arg);
    void (*body)() = start->body;
    // After this store the starter may release *start.
    start->tid.store(own_tid(), std::memory_order_release);
    body();
    return nullptr;
}

}  // namespace

RUNTIME_THREAD os_current_thread() {
    return static_cast<RUNTIME_THREAD>(own_tid());
}

int os_start_thread(void (*body)(), int32_t* thread_id) {
    THREAD_START start{body, {0}};
    pthread_t thread;
    int rc = pthread_create(&thread, nullptr, thread_entry, &start);
    if (rc != 0) {
        errno = rc;
        return rc;
    }
    pthread_detach(thread);
    while (start.tid.load(std::memory_order_acquire) == 0)
        sched_yield();
    if (thread_id)
        *thread_id = start.tid.load(std::memory_order_acquire);
    return 0;
}

intptr_t os_create_tick_timer(double period_seconds) {
    const long long ns = static_cast<long long>(period_seconds * 1e9);
    if (ns <= 0)
        return -1;
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (fd < 0)
        return -1;
    itimerspec spec = {};
    spec.it_interval.tv_sec = time_t(ns / 1000000000);
    spec.it_interval.tv_nsec = long(ns % 1000000000);
    spec.it_value = spec.it_interval;
    if (timerfd_settime(fd, 0, &spec, nullptr) != 0) {
        close(fd);
        return -1;
    }
    return intptr_t(fd);
}

void os_wait_tick(intptr_t timer, double period_seconds) {
    if (timer >= 0) {
        uint64_t marks = 0;
        ssize_t n;
        do {
            n = read(int(timer), &marks, sizeof marks);
        } while (n < 0 && errno == EINTR);
        if (n == ssize_t(sizeof marks))
            return;
    }
    // No timer, or one that fails: a plain pause rather than a spin.
    sleep_seconds(period_seconds);
}

void os_set_thread_idle_priority(RUNTIME_THREAD thread) {
    setpriority(PRIO_PROCESS, static_cast<id_t>(thread), 19);
}

void os_suspend_thread(RUNTIME_THREAD thread) {
    own_thread_suspend(static_cast<int32_t>(thread));
}

void os_resume_thread(RUNTIME_THREAD thread) {
    own_thread_resume(static_cast<int32_t>(thread));
}

bool os_process_alive(int32_t pid) {
    return kill(pid, 0) == 0 || errno != ESRCH;
}

void os_terminate_self(int code) {
    _exit(code);
}

intptr_t os_create_event() {
    return intptr_t(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

void os_set_event(intptr_t event) {
    if (event < 0)
        return;
    const uint64_t one = 1;
    ssize_t ignored = write(int(event), &one, sizeof one);
    (void)ignored;
}

void os_reset_event(intptr_t event) {
    if (event < 0)
        return;
    uint64_t count = 0;
    ssize_t ignored = read(int(event), &count, sizeof count);
    (void)ignored;
}
