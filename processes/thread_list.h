// The diagnostics thread list: one entry per known thread of this process, with its last
// scheduling figures and the exception it met. The crash report walks it, and process-wide
// thread suspension asks it which threads (the monitor threads) must keep running.
//
// Lock rule: the list and every entry are guarded by one recursive mutex (hThreadListSync),
// taken with thread_list_lock() and given back with thread_list_unlock(). Entries are added,
// never removed, until diagnostics_finish_thread_list(); thread ids in the list are unique.
// Before diagnostics_init_thread_list() (and after the finish) the list is empty and the lock
// pair does nothing.
#pragma once

#include <cstddef>
#include <cstdint>

struct DIAG_THREAD_ENTRY {
    int32_t thread_id = 0;               // system thread id
    uintptr_t thread_handle = 0;         // Windows: HANDLE with all access; POSIX: the thread id
    int suspend_exempt = 0;              // suspension and crash report leave the thread alone
    float kernel_time = 0;               // kernel time from the last refresh, 100-ns units
    float user_time = 0;                 // user time, same units
    float wait_time = 0;                 // wait time count from the last refresh
    int32_t priority = 0;                // current priority from the last refresh
    int32_t base_priority = 0;           // base priority from the last refresh
    int32_t state = 0;                   // scheduler state number (5: waiting)
    int32_t wait_reason = 0;             // wait reason number (5: suspended)
    void* exception_pointers = nullptr;  // exception information when this thread faulted
};

// The process's counters from the last system-information refresh; 0 until one fills them.
struct PROCESS_STATISTICS {
    uint64_t read_operation_count = 0;
    uint64_t write_operation_count = 0;
    uint64_t other_operation_count = 0;
    uint64_t read_transfer_count = 0;   // bytes
    uint64_t write_transfer_count = 0;  // bytes
    uint64_t other_transfer_count = 0;  // bytes
    uint64_t virtual_size = 0;
    uint64_t peak_virtual_size = 0;
    uint64_t page_fault_count = 0;
    uint64_t working_set_size = 0;
    uint64_t peak_working_set_size = 0;
    uint64_t quota_paged_pool_usage = 0;
    uint64_t quota_peak_paged_pool_usage = 0;
    uint64_t quota_non_paged_pool_usage = 0;
    uint64_t quota_peak_non_paged_pool_usage = 0;
    uint64_t pagefile_usage = 0;
    uint64_t peak_pagefile_usage = 0;
};

// Ways of refreshing the list. The thread snapshot adds threads only; the system-information
// forms also fill times, priorities, states and the process statistics (two record layouts of
// the system snapshot: NT 4.0, and NT 5.x/6.0). On POSIX every form reads /proc/self/task and
// fills the figures.
enum THREAD_LIST_REFRESH {
    THREAD_LIST_REFRESH_BY_VERSION = 0,  // the form the running system calls for
    THREAD_LIST_REFRESH_SNAPSHOT,
    THREAD_LIST_REFRESH_SYSINFO_NT4,
    THREAD_LIST_REFRESH_SYSINFO_NT5,
};

// The refresh form the crash report uses on a Windows version: the thread snapshot on the 9x
// family and on NT 6.1 and later, the NT 4.0 system-information form on NT 4.0, the NT 5.x form
// on NT 5.x and 6.0. nt: the NT family.
THREAD_LIST_REFRESH thread_list_refresh_for_version(bool nt, unsigned major, unsigned minor);

// Creates the mutex and empties the list; 0, or the system's error code after a message.
int diagnostics_init_thread_list();

// Frees every entry and the mutex. Returns 0.
int diagnostics_finish_thread_list();

void thread_list_lock();
void thread_list_unlock();

// The entry of a thread, or null. Callers hold the lock.
DIAG_THREAD_ENTRY* thread_list_find(int32_t thread_id);

// Entries in list order. Callers hold the lock; the pointers stay valid until the finish.
size_t thread_list_size();
DIAG_THREAD_ENTRY* thread_list_at(size_t index);

// False only for a listed thread marked exempt from suspension. Takes the lock.
bool thread_may_be_suspended(int32_t thread_id);

// Marks the calling thread exempt, adding its entry when missing. Returns 0.
int thread_mark_suspend_exempt();

// Attaches exception information to the calling thread's entry, adding it when missing.
int thread_record_exception(void* exception_pointers);

// Adds every thread of this process that is not listed yet (and, by the form, fills figures).
// Returns 0, or 50 (not supported) when the form's system functions are missing.
int diagnostics_refresh_thread_list(THREAD_LIST_REFRESH form = THREAD_LIST_REFRESH_BY_VERSION);

// A copy of the statistics of the last system-information refresh.
PROCESS_STATISTICS diagnostics_process_statistics();
