// The system's process-and-thread snapshot (NtQuerySystemInformation, class 5) on 64-bit
// Windows, shared by the process table and the diagnostics thread list. The records follow
// the layout of NT 5.x and later on x64; NT 4.0 had no I/O counters and no private page count
// before its thread array.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

struct SYS_UNICODE_STRING {
    USHORT Length;  // bytes, without a terminator
    USHORT MaximumLength;
    PWSTR Buffer;
};

struct SYS_THREAD_RECORD {
    LARGE_INTEGER KernelTime;  // 100-ns ticks
    LARGE_INTEGER UserTime;    // 100-ns ticks
    LARGE_INTEGER CreateTime;
    ULONG WaitTime;
    PVOID StartAddress;
    HANDLE UniqueProcess;  // CLIENT_ID
    HANDLE UniqueThread;
    LONG Priority;
    LONG BasePriority;
    ULONG ContextSwitches;
    ULONG ThreadState;
    ULONG WaitReason;
};

struct SYS_PROCESS_RECORD {
    ULONG NextEntryOffset;  // bytes to the next record; 0 in the last one
    ULONG NumberOfThreads;
    LARGE_INTEGER WorkingSetPrivateSize;
    ULONG HardFaultCount;
    ULONG NumberOfThreadsHighWatermark;
    ULONGLONG CycleTime;
    LARGE_INTEGER CreateTime;
    LARGE_INTEGER UserTime;    // 100-ns ticks
    LARGE_INTEGER KernelTime;  // 100-ns ticks
    SYS_UNICODE_STRING ImageName;
    LONG BasePriority;
    HANDLE UniqueProcessId;
    HANDLE InheritedFromUniqueProcessId;
    ULONG HandleCount;
    ULONG SessionId;
    ULONG_PTR UniqueProcessKey;
    SIZE_T PeakVirtualSize;  // VM_COUNTERS from here
    SIZE_T VirtualSize;
    ULONG PageFaultCount;
    SIZE_T PeakWorkingSetSize;
    SIZE_T WorkingSetSize;
    SIZE_T QuotaPeakPagedPoolUsage;
    SIZE_T QuotaPagedPoolUsage;
    SIZE_T QuotaPeakNonPagedPoolUsage;
    SIZE_T QuotaNonPagedPoolUsage;
    SIZE_T PagefileUsage;
    SIZE_T PeakPagefileUsage;
    SIZE_T PrivatePageCount;       // NT 4.0's thread array starts here
    ULONGLONG ReadOperationCount;  // IO_COUNTERS, NT 5.x and later
    ULONGLONG WriteOperationCount;
    ULONGLONG OtherOperationCount;
    ULONGLONG ReadTransferCount;
    ULONGLONG WriteTransferCount;
    ULONGLONG OtherTransferCount;
    // SYS_THREAD_RECORD[NumberOfThreads] follows.
};

static_assert(sizeof(SYS_THREAD_RECORD) == 80);
static_assert(offsetof(SYS_THREAD_RECORD, UniqueThread) == 48);
static_assert(offsetof(SYS_THREAD_RECORD, ThreadState) == 68);
static_assert(offsetof(SYS_PROCESS_RECORD, ImageName) == 56);
static_assert(offsetof(SYS_PROCESS_RECORD, UniqueProcessId) == 80);
static_assert(offsetof(SYS_PROCESS_RECORD, PeakVirtualSize) == 112);
static_assert(offsetof(SYS_PROCESS_RECORD, PagefileUsage) == 184);
static_assert(offsetof(SYS_PROCESS_RECORD, PrivatePageCount) == 200);
static_assert(sizeof(SYS_PROCESS_RECORD) == 256);

// Offsets of the thread array in a process record.
constexpr size_t THREAD_ARRAY_OFFSET_NT4 = offsetof(SYS_PROCESS_RECORD, PrivatePageCount);
constexpr size_t THREAD_ARRAY_OFFSET_NT5 = sizeof(SYS_PROCESS_RECORD);

// The running system's version; false when it cannot be read.
bool query_windows_version(OSVERSIONINFOA& info);

// Takes a snapshot into a zero-filled buffer of the process heap, starting at 128 KiB and
// doubling while the system reports a length mismatch. Null when NtQuerySystemInformation is
// missing, an allocation fails or the query fails; otherwise free with HeapFree.
void* query_system_process_snapshot();
