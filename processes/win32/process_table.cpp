// Process information and control on Windows: the process table from the system snapshot,
// thread suspension through a toolhelp thread snapshot, and termination.
//
// Quirks: the system records a process's creator id at creation and never updates it, so an
// orphan's parent id names no process or a newer one that reused the id (told apart by the
// creation times, which the records carry). SuspendThread counts:
// a thread suspended twice needs two resumptions. Under Wine GetProcessTimes on another process
// stays near 0; the system snapshot carries the real times.
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "processes/process_table_os.h"
#include "processes/thread_list.h"
#include "processes/win32/system_snapshot.h"

namespace {

constexpr DWORD THREAD_ENTRY_SIZE = 28;  // THREADENTRY32 as first published
static_assert(sizeof(THREADENTRY32) == THREAD_ENTRY_SIZE);
constexpr DWORD TERMINATE_ACCESS = PROCESS_TERMINATE | READ_CONTROL;  // 0x20001

bool is_nt_family() {
    OSVERSIONINFOA info;
    return query_windows_version(info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

// UTF-16 name (length in bytes) into the system code page, cut to fit with its terminator.
void convert_image_name(const SYS_UNICODE_STRING& name, char* out, size_t out_size) {
    out[0] = '\0';
    int chars = name.Length / 2;
    if (!name.Buffer || chars <= 0)
        return;
    int needed = WideCharToMultiByte(CP_ACP, 0, name.Buffer, chars, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return;
    std::vector<char> full(static_cast<size_t>(needed));
    int n =
        WideCharToMultiByte(CP_ACP, 0, name.Buffer, chars, full.data(), needed, nullptr, nullptr);
    if (n <= 0)
        return;
    size_t copy = std::min(static_cast<size_t>(n), out_size - 1);
    std::memcpy(out, full.data(), copy);
    out[copy] = '\0';
}

void fill_record(const SYS_PROCESS_RECORD& p, PROCESS_RECORD& r) {
    r.pid = static_cast<int32_t>(reinterpret_cast<uintptr_t>(p.UniqueProcessId));
    r.parent_pid =
        static_cast<int32_t>(reinterpret_cast<uintptr_t>(p.InheritedFromUniqueProcessId));
    r.created = p.CreateTime.QuadPart;
    r.pagefile_bytes = static_cast<double>(p.PagefileUsage);
    r.working_set_bytes = static_cast<double>(p.WorkingSetSize);
    r.page_fault_count = p.PageFaultCount;
    r.user_time = static_cast<double>(p.UserTime.QuadPart) * 1e-7;
    r.kernel_time = static_cast<double>(p.KernelTime.QuadPart) * 1e-7;
    r.low_priority = p.BasePriority <= 4;
    convert_image_name(p.ImageName, r.image_name, sizeof(r.image_name));
}

}  // namespace

int32_t current_process_id() {
    return static_cast<int32_t>(GetCurrentProcessId());
}

int32_t current_thread_id() {
    return static_cast<int32_t>(GetCurrentThreadId());
}

int os_read_process_snapshot(PROCESS_TABLE& table) {
    // Windows links a process to its children only through the creator ids of a snapshot of
    // every process, and under Wine only the snapshot carries another process's CPU times.
    if (!is_nt_family())
        return 0;
    auto* buffer = static_cast<unsigned char*>(query_system_process_snapshot());
    if (!buffer)
        return 0;
    for (size_t offset = 0;;) {
        SYS_PROCESS_RECORD p;
        std::memcpy(&p, buffer + offset, sizeof(p));
        PROCESS_RECORD r;
        fill_record(p, r);
        table.try_emplace(r.pid, std::move(r));
        if (p.NextEntryOffset == 0)
            break;
        offset += p.NextEntryOffset;
    }
    HeapFree(GetProcessHeap(), 0, buffer);
    return 0;
}

int suspend_resume_process_threads(PROCESS_ID_LIST pids, int32_t skip_thread_id, bool resume,
                                   bool honour_exemptions) {
    // A thread snapshot holds every thread of the system whatever process id it is given:
    // Windows lists the threads of one process in no other way.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        std::fputs("CreateToolhelp32Snapshot failed\n", stderr);
        return -1;
    }
    THREADENTRY32 entry = {};
    entry.dwSize = THREAD_ENTRY_SIZE;
    if (!Thread32First(snapshot, &entry)) {
        std::fputs("Thread32First failed\n", stderr);
        CloseHandle(snapshot);
        return -1;
    }
    // Every thread is chosen before any is touched: a suspended thread might hold the thread
    // list's mutex that the exemption test takes.
    std::vector<DWORD> chosen;
    do {
        auto tid = static_cast<int32_t>(entry.th32ThreadID);
        if (honour_exemptions && !thread_may_be_suspended(tid))
            continue;
        if (tid == skip_thread_id)
            continue;
        if (std::find(pids.begin(), pids.end(), static_cast<int32_t>(entry.th32OwnerProcessID)) !=
            pids.end())
            chosen.push_back(entry.th32ThreadID);
    } while (Thread32Next(snapshot, &entry));
    for (DWORD tid : chosen) {
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, tid);
        if (!thread)
            continue;
        if (resume)
            ResumeThread(thread);
        else
            SuspendThread(thread);
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return 0;
}

bool os_terminate_process(int32_t pid) {
    HANDLE process = OpenProcess(TERMINATE_ACCESS, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return false;
    BOOL ok = TerminateProcess(process, 0);
    CloseHandle(process);
    return ok != 0;
}

bool become_child_subreaper() {
    return false;
}

int reap_adopted_children(const PROCESS_ID_LIST&, std::vector<REAPED_CHILD>&) {
    return 0;
}

int end_process_set(const PROCESS_SET& set, double) {
    PROCESS_TABLE table;
    build_process_table(table);
    PROCESS_ID_LIST members;
    select_process_set(table, set, members);
    for (int32_t pid : members)
        os_terminate_process(pid);
    return 0;
}

// Windows keeps no link from a process to its children: a tree is found only in a snapshot of
// the whole machine (or, for a task, through its job object, which the launch layer holds).
bool tree_walk_available() {
    return false;
}

bool walk_tree_cpu_seconds(int32_t, double& seconds) {
    seconds = 0;
    return false;
}

bool walk_tree_cpu_members(int32_t, double& seconds, PROCESS_IDENTITIES&) {
    seconds = 0;
    return false;
}

// Windows names no process by a start time here: the job objects keep custody instead.
bool process_identity(int32_t, PROCESS_IDENTITY&) {
    return false;
}

int end_identified_processes(const PROCESS_IDENTITIES&, double) {
    return 0;
}

bool walk_descendants(int32_t, PROCESS_ID_LIST& out) {
    out.clear();
    return false;
}
