// The diagnostics thread list, portable half: the list of entries and the queries and marks
// on it. The mutex, thread handles and the refresh from a system snapshot live in posix/ and
// win32/.
#include "processes/thread_list.h"

#include <cstdio>
#include <vector>

#include "processes/process_table.h"
#include "processes/thread_list_os.h"

namespace {

// The first entries come from a fixed pool, and the list has room for them, so that the crash
// report's refresh after a fault adds threads without the heap, whose lock the faulting thread
// may hold.
constexpr size_t POOLED_ENTRIES = 256;
DIAG_THREAD_ENTRY g_pool[POOLED_ENTRIES];
size_t g_pool_used = 0;

// Never destroyed: the monitor threads may still read the list while the process exits.
std::vector<DIAG_THREAD_ENTRY*>& entries() {
    static auto* list = new std::vector<DIAG_THREAD_ENTRY*>;
    return *list;
}

void free_entries() {
    for (DIAG_THREAD_ENTRY* entry : entries()) {
        os_close_thread_handle(entry->thread_handle);
        if (entry < g_pool || entry >= g_pool + POOLED_ENTRIES)
            delete entry;
    }
    entries().clear();
    g_pool_used = 0;
}

PROCESS_STATISTICS& statistics() {
    static PROCESS_STATISTICS stats;
    return stats;
}

// The calling thread's entry, added with a handle of its own when missing; under the lock.
DIAG_THREAD_ENTRY* own_entry() {
    int32_t tid = current_thread_id();
    DIAG_THREAD_ENTRY* entry = thread_list_find(tid);
    if (!entry)
        entry = thread_list_add(tid, os_own_thread_handle());
    return entry;
}

}  // namespace

DIAG_THREAD_ENTRY* thread_list_add(int32_t thread_id, uintptr_t handle) {
    DIAG_THREAD_ENTRY* entry = nullptr;
    if (g_pool_used < POOLED_ENTRIES) {
        entry = &g_pool[g_pool_used++];
        *entry = DIAG_THREAD_ENTRY{};
    } else {
        entry = new DIAG_THREAD_ENTRY;
    }
    entry->thread_id = thread_id;
    entry->thread_handle = handle;
    entries().push_back(entry);
    return entry;
}

THREAD_LIST_REFRESH thread_list_refresh_for_version(bool nt, unsigned major, unsigned minor) {
    if (!nt)
        return THREAD_LIST_REFRESH_SNAPSHOT;
    if (major == 4 && minor == 0)
        return THREAD_LIST_REFRESH_SYSINFO_NT4;
    if (major == 5 || (major == 6 && minor == 0))
        return THREAD_LIST_REFRESH_SYSINFO_NT5;
    return THREAD_LIST_REFRESH_SNAPSHOT;
}

int diagnostics_init_thread_list() {
    int rc = os_thread_list_mutex_create();
    if (rc != 0) {
        std::fprintf(stderr,
                     "diagnostics_init_thread_list(): Creating hThreadListSync failed, GLE %d\n",
                     rc);
        return rc;
    }
    // The mutex is created owned by this thread.
    free_entries();
    entries().reserve(POOLED_ENTRIES);
    statistics() = PROCESS_STATISTICS{};
    os_thread_list_mutex_unlock();
    return 0;
}

int diagnostics_finish_thread_list() {
    os_thread_list_mutex_lock();
    free_entries();
    entries().shrink_to_fit();
    os_thread_list_mutex_unlock();
    os_thread_list_mutex_destroy();
    return 0;
}

void thread_list_lock() {
    os_thread_list_mutex_lock();
}

void thread_list_unlock() {
    os_thread_list_mutex_unlock();
}

DIAG_THREAD_ENTRY* thread_list_find(int32_t thread_id) {
    for (DIAG_THREAD_ENTRY* entry : entries()) {
        if (entry->thread_id == thread_id)
            return entry;
    }
    return nullptr;
}

size_t thread_list_size() {
    return entries().size();
}

DIAG_THREAD_ENTRY* thread_list_at(size_t index) {
    return index < entries().size() ? entries()[index] : nullptr;
}

bool thread_may_be_suspended(int32_t thread_id) {
    thread_list_lock();
    const DIAG_THREAD_ENTRY* entry = thread_list_find(thread_id);
    bool may = !(entry && entry->suspend_exempt);
    thread_list_unlock();
    return may;
}

int thread_mark_suspend_exempt() {
    thread_list_lock();
    own_entry()->suspend_exempt = 1;
    thread_list_unlock();
    return 0;
}

int thread_record_exception(void* exception_pointers) {
    thread_list_lock();
    own_entry()->exception_pointers = exception_pointers;
    thread_list_unlock();
    return 0;
}

int diagnostics_refresh_thread_list(THREAD_LIST_REFRESH form) {
    thread_list_lock();
    int rc = os_refresh_thread_list(form, statistics());
    thread_list_unlock();
    return rc;
}

PROCESS_STATISTICS diagnostics_process_statistics() {
    thread_list_lock();
    PROCESS_STATISTICS copy = statistics();
    thread_list_unlock();
    return copy;
}
