// Process information and control on Linux: the snapshot from /proc, SIGSTOP/SIGCONT for
// other processes, counted per-thread suspension for the caller's own threads, SIGKILL, and
// the child-subreaper role that keeps orphaned descendants below the caller.
//
// Quirks: Linux re-parents an orphan at once (to init or the nearest subreaper), so parent_pid
// is the current parent, not the creator. A process is stopped as a whole and keeps no count
// of stops. Zombies have ended and are left out of the snapshot, except a process whose main
// thread has ended while other threads run: it shows Z but lives until its last thread ends.
// A pid of 0 or below would address a process group or every process and is never signalled.
// Ending a set stops it before it kills it: a process that keeps moving to a new pid (fork,
// then the parent exits) or a tree that keeps growing cannot outrun a stopped parent.
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "processes/posix/proc_stat.h"
#include "processes/posix/process_tree.h"
#include "processes/posix/thread_suspend.h"
#include "processes/process_table_os.h"
#include "processes/thread_list.h"
#include "support/system_helpers.h"

namespace {

// A directory entry name that is a positive decimal id, or 0.
int32_t numeric_name(const char* name) {
    if (!*name)
        return 0;
    long v = 0;
    for (const char* p = name; *p; p++) {
        if (*p < '0' || *p > '9' || v > 0x7fffffffL / 10)
            return 0;
        v = v * 10 + (*p - '0');
    }
    return static_cast<int32_t>(v);
}

// Private resident bytes from statm (resident minus shared pages); 0 when unreadable.
double private_bytes(int32_t pid, long page_size) {
    char path[64], buf[256];
    std::snprintf(path, sizeof(path), "/proc/%d/statm", pid);
    if (read_proc_file(path, buf, sizeof(buf)) <= 0)
        return 0;
    long long size = 0, resident = 0, shared = 0;
    if (std::sscanf(buf, "%lld %lld %lld", &size, &resident, &shared) != 3 || resident < shared)
        return 0;
    return double(resident - shared) * double(page_size);
}

void fill_record(const PROC_STAT& st, PROCESS_RECORD& r, long page_size) {
    const double ticks = proc_ticks_per_second();
    r.pid = st.pid;
    r.parent_pid = st.ppid;
    r.pagefile_bytes = private_bytes(st.pid, page_size);
    r.working_set_bytes = double(st.rss_pages) * double(page_size);
    r.page_fault_count = static_cast<uint32_t>(st.minflt + st.majflt);
    r.user_time = double(st.utime_ticks) / ticks;
    r.kernel_time = double(st.stime_ticks) / ticks;
    r.reaped_children_time = double(st.cutime_ticks + st.cstime_ticks) / ticks;
    // The idle class of Windows (base priority 4) is SCHED_IDLE or a nice value near 19.
    r.low_priority = st.policy == SCHED_IDLE || st.nice >= 15;
    std::snprintf(r.image_name, sizeof(r.image_name), "%s", st.comm);
    r.group_id = st.pgrp;
    r.created = static_cast<int64_t>(st.start_ticks);
}

// Ids of the entries of a /proc directory, ascending; false when it cannot be opened.
bool list_ids(const char* dir_path, PROCESS_ID_LIST& ids) {
    DIR* dir = opendir(dir_path);
    if (!dir)
        return false;
    while (struct dirent* e = readdir(dir)) {
        if (int32_t id = numeric_name(e->d_name))
            ids.push_back(id);
    }
    closedir(dir);
    std::sort(ids.begin(), ids.end());
    return true;
}

// A record for each listed process that still lives (an id already in table stays as it is).
void add_records(PROCESS_TABLE& table, const PROCESS_ID_LIST& pids) {
    const long page_size = sysconf(_SC_PAGESIZE);
    char path[64];
    for (int32_t pid : pids) {
        std::snprintf(path, sizeof(path), "/proc/%d/stat", pid);
        PROC_STAT st;
        if (!read_proc_stat(path, st))
            continue;
        if (process_has_ended(pid, &st))
            continue;
        auto [it, inserted] = table.try_emplace(pid);
        if (inserted)
            fill_record(st, it->second, page_size);
    }
}

bool listed(const PROCESS_ID_LIST& list, int32_t pid) {
    return std::find(list.begin(), list.end(), pid) != list.end();
}

// The caller's own threads, one by one, leaving out the exempt ones and skip_tid.
int act_on_own_threads(int32_t skip_tid, bool resume, bool honour_exemptions) {
    PROCESS_ID_LIST tids;
    if (!list_ids("/proc/self/task", tids)) {
        std::fputs("opendir(/proc/self/task) failed\n", stderr);
        return -1;
    }
    // Decide for every thread before stopping any: a stopped thread might hold the thread
    // list's mutex.
    PROCESS_ID_LIST chosen;
    for (int32_t tid : tids) {
        if (honour_exemptions && !thread_may_be_suspended(tid))
            continue;
        if (tid != skip_tid)
            chosen.push_back(tid);
    }
    for (int32_t tid : chosen) {
        if (resume)
            own_thread_resume(tid);
        else
            own_thread_suspend(tid);
    }
    return 0;
}

// Collects an ended child without waiting and appends it with the CPU seconds counted for it
// (with what it collected itself). False when it has not ended.
bool collect_child_usage(int32_t pid, std::vector<REAPED_CHILD>& reaped) {
    int status = 0;
    struct rusage usage = {};
    if (wait4(pid, &status, WNOHANG, &usage) != pid)
        return false;
    reaped.push_back(REAPED_CHILD{
        pid, double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 +
                 double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6});
    return true;
}

}  // namespace

int32_t current_process_id() {
    return static_cast<int32_t>(getpid());
}

int32_t current_thread_id() {
    return static_cast<int32_t>(syscall(SYS_gettid));
}

int os_read_process_snapshot(PROCESS_TABLE& table) {
    // Every process of the machine, as a snapshot is by definition: the walks that need one
    // tree take it from its root down (process_tree.cpp); this serves kernels without the
    // children files, and the totals that look at every process.
    PROCESS_ID_LIST pids;
    if (list_ids("/proc", pids))
        add_records(table, pids);
    return 0;
}

int suspend_resume_process_threads(PROCESS_ID_LIST pids, int32_t skip_thread_id, bool resume,
                                   bool honour_exemptions) {
    const int32_t self = current_process_id();
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    bool own_listed = false;
    for (int32_t pid : pids) {
        if (pid == self)
            own_listed = true;
        else if (pid > 0)
            kill(pid, resume ? SIGCONT : SIGSTOP);
    }
    return own_listed ? act_on_own_threads(skip_thread_id, resume, honour_exemptions) : 0;
}

bool os_terminate_process(int32_t pid) {
    return pid > 0 && kill(pid, SIGKILL) == 0;
}

// The caller and every process below it, recorded as build_process_table records them but found
// from the caller down: the ending looks at nothing else, so its cost follows the job's tree.
// Where the kernel lacks the children files, a snapshot of the whole machine.
void build_own_tree_table(PROCESS_TABLE& table) {
    const int32_t self = current_process_id();
    PROCESS_ID_LIST members;
    if (!walk_descendants(self, members)) {
        build_process_table(table);
        return;
    }
    members.push_back(self);
    add_records(table, members);
    for (auto& [pid, record] : table)
        record.belongs_to_client = record_belongs_to_client(record, self);
    link_process_children(table);
}

namespace {

// Stops what select finds in a fresh table until a fresh look finds nothing new (a stopped
// process starts nothing more, so the set stands still), then kills it whole, and repeats until
// nothing is found or the time is up. The number found by a last look.
template <class BUILD, class SELECT>
int end_repeatedly(BUILD build, SELECT select, double timeout_seconds) {
    const double deadline = wall_clock_seconds() + timeout_seconds;
    PROCESS_ID_LIST members;
    for (;;) {
        PROCESS_ID_LIST stopped;
        for (;;) {
            PROCESS_TABLE table;
            build(table);
            select(table, members);
            bool grew = false;
            for (int32_t pid : members) {
                if (pid > 0 && !listed(stopped, pid)) {
                    kill(pid, SIGSTOP);
                    stopped.push_back(pid);
                    grew = true;
                }
            }
            if (!grew || wall_clock_seconds() >= deadline)
                break;
        }
        if (stopped.empty())
            return 0;
        for (int32_t pid : stopped)
            kill(pid, SIGKILL);
        if (wall_clock_seconds() >= deadline)
            break;
        // The killed need a moment to become zombies (or to be collected).
        sleep_seconds(0.002);
    }
    PROCESS_TABLE table;
    build(table);
    select(table, members);
    return static_cast<int>(members.size());
}

// The processes of identities that still run, with their trees and the groups they lead, from
// a snapshot of the whole machine: what a dead wrapper left has other parents by now. Never
// the caller or its parent.
void select_identified(PROCESS_TABLE& table, const PROCESS_IDENTITIES& identities,
                       PROCESS_ID_LIST& out) {
    const int32_t self = current_process_id();
    const int32_t parent = static_cast<int32_t>(getppid());
    out.clear();
    for (auto& [pid, record] : table)
        record.visited = pid == self || pid == parent;
    for (const PROCESS_IDENTITY& id : identities) {
        auto it = table.find(id.pid);
        if (it == table.end() || it->second.created != id.created || id.created == 0)
            continue;
        add_process_tree(table, id.pid, out);
        // A group keeps its id while its leader lives: its members are the leader's.
        if (it->second.group_id == id.pid) {
            for (const auto& [pid, record] : table) {
                if (record.group_id == id.pid)
                    add_process_tree(table, pid, out);
            }
        }
    }
}

}  // namespace

int end_process_set(const PROCESS_SET& set, double timeout_seconds) {
    return end_repeatedly(
        build_own_tree_table,
        [&](PROCESS_TABLE& table, PROCESS_ID_LIST& members) {
            select_process_set(table, set, members);
        },
        timeout_seconds);
}

int end_identified_processes(const PROCESS_IDENTITIES& identities, double timeout_seconds) {
    if (identities.empty())
        return 0;
    return end_repeatedly([](PROCESS_TABLE& table) { build_process_table(table); },
                          [&](PROCESS_TABLE& table, PROCESS_ID_LIST& members) {
                              select_identified(table, identities, members);
                          },
                          timeout_seconds);
}

bool process_identity(int32_t pid, PROCESS_IDENTITY& out) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/stat", pid);
    PROC_STAT st;
    if (pid <= 0 || !read_proc_stat(path, st) || process_has_ended(pid, &st))
        return false;
    out = PROCESS_IDENTITY{pid, static_cast<int64_t>(st.start_ticks)};
    return true;
}

bool become_child_subreaper() {
    return prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
}

int reap_adopted_children(const PROCESS_ID_LIST& keep, std::vector<REAPED_CHILD>& reaped) {
    // The job driver calls this on every poll pass, and nearly always no child has ended: a
    // peek at the ended children (which leaves them waitable) answers that without reading
    // /proc. Ended children that are not kept are collected one by one; only when a kept one
    // is the first ended child are the others picked from the caller's own children.
    int collected = 0;
    for (;;) {
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
            return collected;
        if (listed(keep, info.si_pid))
            break;
        if (!collect_child_usage(info.si_pid, reaped))
            return collected;
        collected++;
    }
    const int32_t self = current_process_id();
    PROCESS_ID_LIST children;
    if (!list_children(self, children)) {
        // Without the children files only a scan of every process finds the caller's ended
        // children.
        PROCESS_ID_LIST pids;
        if (!list_ids("/proc", pids))
            return collected;
        char path[64];
        for (int32_t pid : pids) {
            std::snprintf(path, sizeof(path), "/proc/%d/stat", pid);
            PROC_STAT st;
            if (read_proc_stat(path, st) && st.ppid == self && st.state == 'Z')
                children.push_back(pid);
        }
    }
    // A child still running answers the non-blocking wait with nothing.
    for (int32_t pid : children) {
        if (!listed(keep, pid) && collect_child_usage(pid, reaped))
            collected++;
    }
    return collected;
}
