// The diagnostics thread list on Windows: the mutex hThreadListSync, thread handles, and the
// refresh by thread snapshot (toolhelp, looked up in kernel32.dll) or by the system snapshot,
// whose process record differs between NT 4.0 and NT 5.x/6.0.
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <cstring>

#include "processes/thread_list_os.h"
#include "processes/win32/system_snapshot.h"

namespace {

HANDLE hThreadListSync = nullptr;

using CREATE_SNAPSHOT = HANDLE(WINAPI*)(DWORD, DWORD);
using THREAD_WALK = BOOL(WINAPI*)(HANDLE, LPTHREADENTRY32);
using OPEN_THREAD = HANDLE(WINAPI*)(DWORD, BOOL, DWORD);

constexpr int NOT_SUPPORTED_CODE = 50;  // ERROR_NOT_SUPPORTED

template <typename FN>
FN kernel32_function(const char* name) {
    HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
    if (!kernel32)
        return nullptr;
    return reinterpret_cast<FN>(reinterpret_cast<void*>(GetProcAddress(kernel32, name)));
}

// The entry of a thread, added with a handle of all access rights when missing.
DIAG_THREAD_ENTRY* find_or_add(DWORD tid, OPEN_THREAD open_thread) {
    DIAG_THREAD_ENTRY* entry = thread_list_find(static_cast<int32_t>(tid));
    if (entry)
        return entry;
    HANDLE h = open_thread ? open_thread(THREAD_ALL_ACCESS, FALSE, tid) : nullptr;
    return thread_list_add(static_cast<int32_t>(tid), reinterpret_cast<uintptr_t>(h));
}

int refresh_by_thread_snapshot() {
    auto create = kernel32_function<CREATE_SNAPSHOT>("CreateToolhelp32Snapshot");
    auto first = kernel32_function<THREAD_WALK>("Thread32First");
    auto next = kernel32_function<THREAD_WALK>("Thread32Next");
    auto open_thread = kernel32_function<OPEN_THREAD>("OpenThread");
    if (!create || !first || !next)
        return NOT_SUPPORTED_CODE;
    // Every thread of the system: Windows lists the threads of one process in no other way.
    HANDLE snapshot = create(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    const DWORD self = GetCurrentProcessId();
    THREADENTRY32 te = {};
    te.dwSize = sizeof(te);
    for (BOOL ok = first(snapshot, &te); ok; ok = next(snapshot, &te)) {
        if (te.th32OwnerProcessID == self)
            find_or_add(te.th32ThreadID, open_thread);
    }
    CloseHandle(snapshot);
    return 0;
}

void copy_statistics(const SYS_PROCESS_RECORD& p, bool has_io_counters, PROCESS_STATISTICS& s) {
    s = PROCESS_STATISTICS{};
    if (has_io_counters) {
        s.read_operation_count = p.ReadOperationCount;
        s.write_operation_count = p.WriteOperationCount;
        s.other_operation_count = p.OtherOperationCount;
        s.read_transfer_count = p.ReadTransferCount;
        s.write_transfer_count = p.WriteTransferCount;
        s.other_transfer_count = p.OtherTransferCount;
    }
    s.virtual_size = p.VirtualSize;
    s.peak_virtual_size = p.PeakVirtualSize;
    s.page_fault_count = p.PageFaultCount;
    s.working_set_size = p.WorkingSetSize;
    s.peak_working_set_size = p.PeakWorkingSetSize;
    s.quota_paged_pool_usage = p.QuotaPagedPoolUsage;
    s.quota_peak_paged_pool_usage = p.QuotaPeakPagedPoolUsage;
    s.quota_non_paged_pool_usage = p.QuotaNonPagedPoolUsage;
    s.quota_peak_non_paged_pool_usage = p.QuotaPeakNonPagedPoolUsage;
    s.pagefile_usage = p.PagefileUsage;
    s.peak_pagefile_usage = p.PeakPagefileUsage;
}

int refresh_by_system_snapshot(size_t thread_array_offset, PROCESS_STATISTICS& stats) {
    auto open_thread = kernel32_function<OPEN_THREAD>("OpenThread");
    // The system's snapshot holds every process: it is the only source of the caller's own
    // thread records with their states.
    auto* buffer = static_cast<unsigned char*>(query_system_process_snapshot());
    if (!buffer)
        return 0;
    const auto self = static_cast<uintptr_t>(GetCurrentProcessId());
    for (size_t offset = 0;;) {
        SYS_PROCESS_RECORD p;
        std::memcpy(&p, buffer + offset, sizeof(p));
        if (reinterpret_cast<uintptr_t>(p.UniqueProcessId) == self) {
            copy_statistics(p, thread_array_offset == THREAD_ARRAY_OFFSET_NT5, stats);
            for (ULONG i = 0; i < p.NumberOfThreads; i++) {
                SYS_THREAD_RECORD t;
                std::memcpy(&t, buffer + offset + thread_array_offset + i * sizeof(t), sizeof(t));
                auto tid = static_cast<DWORD>(reinterpret_cast<uintptr_t>(t.UniqueThread));
                DIAG_THREAD_ENTRY* entry = find_or_add(tid, open_thread);
                entry->kernel_time = static_cast<float>(t.KernelTime.QuadPart);
                entry->user_time = static_cast<float>(t.UserTime.QuadPart);
                entry->wait_time = static_cast<float>(t.WaitTime);
                entry->priority = t.Priority;
                entry->base_priority = t.BasePriority;
                entry->state = static_cast<int32_t>(t.ThreadState);
                entry->wait_reason = static_cast<int32_t>(t.WaitReason);
            }
            break;
        }
        if (p.NextEntryOffset == 0)
            break;
        offset += p.NextEntryOffset;
    }
    HeapFree(GetProcessHeap(), 0, buffer);
    return 0;
}

THREAD_LIST_REFRESH form_by_version() {
    OSVERSIONINFOA info;
    if (!query_windows_version(info))
        return THREAD_LIST_REFRESH_SNAPSHOT;
    return thread_list_refresh_for_version(info.dwPlatformId == VER_PLATFORM_WIN32_NT,
                                           info.dwMajorVersion, info.dwMinorVersion);
}

}  // namespace

int os_thread_list_mutex_create() {
    if (hThreadListSync)
        return 0;
    hThreadListSync = CreateMutexA(nullptr, TRUE, nullptr);
    return hThreadListSync ? 0 : static_cast<int>(GetLastError());
}

void os_thread_list_mutex_destroy() {
    if (hThreadListSync) {
        CloseHandle(hThreadListSync);
        hThreadListSync = nullptr;
    }
}

void os_thread_list_mutex_lock() {
    if (hThreadListSync)
        WaitForSingleObject(hThreadListSync, INFINITE);
}

void os_thread_list_mutex_unlock() {
    if (hThreadListSync)
        ReleaseMutex(hThreadListSync);
}

uintptr_t os_own_thread_handle() {
    HANDLE h = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &h, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return 0;
    return reinterpret_cast<uintptr_t>(h);
}

void os_close_thread_handle(uintptr_t handle) {
    if (handle)
        CloseHandle(reinterpret_cast<HANDLE>(handle));
}

int os_refresh_thread_list(THREAD_LIST_REFRESH form, PROCESS_STATISTICS& stats) {
    if (form == THREAD_LIST_REFRESH_BY_VERSION)
        form = form_by_version();
    switch (form) {
        case THREAD_LIST_REFRESH_SYSINFO_NT4:
            return refresh_by_system_snapshot(THREAD_ARRAY_OFFSET_NT4, stats);
        case THREAD_LIST_REFRESH_SYSINFO_NT5:
            return refresh_by_system_snapshot(THREAD_ARRAY_OFFSET_NT5, stats);
        default:
            return refresh_by_thread_snapshot();
    }
}
