// Counted suspension of the process's own threads by a real-time signal (Linux).
//
// Each suspended thread has a slot {tid, count, parked}. Suspenders and resumers serialise on
// one mutex; the signal handler touches only its slot's atomics and futex calls, which are
// async-signal-safe. The handler parks while count > 0, so a resumption that comes before the
// signal is delivered simply lets the handler return at once. A slot is reused only when its
// count is 0, nobody is parked in it and its thread no longer exists, so a handler can never
// find its slot handed to another thread.
//
// Quirk: a thread that has blocked the signal stops only when it unblocks it; the suspender
// waits for it at most a second.
#include "processes/posix/thread_suspend.h"

#include <errno.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <mutex>

namespace {

struct SUSPEND_SLOT {
    std::atomic<int32_t> tid{0};     // thread id, 0: never used
    std::atomic<int32_t> count{0};   // suspensions not yet resumed
    std::atomic<int32_t> parked{0};  // 1 while the thread waits in the handler
};

constexpr int SLOT_COUNT = 1024;
SUSPEND_SLOT g_slots[SLOT_COUNT];
std::mutex g_suspender_mutex;
std::once_flag g_handler_once;

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t));
static_assert(std::atomic<int32_t>::is_always_lock_free);

// The first real-time signals belong to the C library; this one is the system's own.
int suspend_signal() {
    return SIGRTMIN + 3;
}

int32_t own_tid() {
    return static_cast<int32_t>(syscall(SYS_gettid));
}

long futex(std::atomic<int32_t>* word, int op, int32_t value, const struct timespec* timeout) {
    return syscall(SYS_futex, reinterpret_cast<int32_t*>(word), op, value, timeout, nullptr, 0);
}

SUSPEND_SLOT* find_slot(int32_t tid) {
    for (auto& slot : g_slots) {
        if (slot.tid.load(std::memory_order_acquire) == tid)
            return &slot;
    }
    return nullptr;
}

bool thread_exists(int32_t tid) {
    return syscall(SYS_tgkill, getpid(), tid, 0) == 0 || errno != ESRCH;
}

// Under g_suspender_mutex.
SUSPEND_SLOT* claim_slot(int32_t tid) {
    if (SUSPEND_SLOT* slot = find_slot(tid))
        return slot;
    if (SUSPEND_SLOT* slot = find_slot(0)) {
        slot->tid.store(tid, std::memory_order_release);
        return slot;
    }
    for (auto& slot : g_slots) {
        if (slot.count.load() == 0 && slot.parked.load() == 0 && !thread_exists(slot.tid.load())) {
            slot.tid.store(tid, std::memory_order_release);
            return &slot;
        }
    }
    return nullptr;
}

void suspend_handler(int) {
    int saved_errno = errno;
    if (SUSPEND_SLOT* slot = find_slot(own_tid())) {
        slot->parked.store(1);
        futex(&slot->parked, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
        for (int32_t c = slot->count.load(); c > 0; c = slot->count.load())
            futex(&slot->count, FUTEX_WAIT_PRIVATE, c, nullptr);
        slot->parked.store(0);
    }
    errno = saved_errno;
}

void install_handler() {
    struct sigaction sa = {};
    sa.sa_handler = suspend_handler;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(suspend_signal(), &sa, nullptr);
}

// Waits until the thread is parked, at most a second.
void wait_parked(SUSPEND_SLOT& slot) {
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (slot.parked.load() == 0) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        double waited =
            double(now.tv_sec - start.tv_sec) + 1e-9 * double(now.tv_nsec - start.tv_nsec);
        if (waited >= 1.0)
            return;
        struct timespec step = {0, 10 * 1000 * 1000};
        futex(&slot.parked, FUTEX_WAIT_PRIVATE, 0, &step);
    }
}

}  // namespace

bool own_thread_suspend(int32_t tid) {
    std::call_once(g_handler_once, install_handler);
    std::unique_lock<std::mutex> lock(g_suspender_mutex);
    SUSPEND_SLOT* slot = claim_slot(tid);
    if (!slot)
        return false;
    if (slot->count.fetch_add(1) != 0)
        return true;
    bool self = tid == own_tid();
    // A thread that suspends itself stops inside the signal call; it must not hold the
    // mutex that its resumer needs.
    if (self)
        lock.unlock();
    if (syscall(SYS_tgkill, getpid(), tid, suspend_signal()) != 0) {
        slot->count.fetch_sub(1);
        return false;
    }
    if (!self)
        wait_parked(*slot);
    return true;
}

void own_thread_resume(int32_t tid) {
    std::lock_guard<std::mutex> lock(g_suspender_mutex);
    SUSPEND_SLOT* slot = find_slot(tid);
    if (!slot)
        return;
    int32_t c = slot->count.load();
    while (c > 0 && !slot->count.compare_exchange_weak(c, c - 1)) {
    }
    if (c == 1)
        futex(&slot->count, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}
