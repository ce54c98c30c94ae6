// The CPU account of a task's tree on POSIX: its live processes walked from the task down, with
// what their collected children used, and the orphans that the wrapper adopts as a child
// subreaper, which count for the running task from their share beyond what they had used when
// it started until the wrapper collects them, and then through task.reaped_cpu_seconds
// (wrapper/posix/orphan_cpu.h).
//
// Quirks: an orphan that the wrapper collects lands its usage in the wrapper's own account, not
// in any parent's that the task's walk reads; so the wrapper collects orphans itself (wait4) and
// hands what they used to the task. The wrapper cannot tell a task's orphans from a daemon's.
#include "wrapper/posix/orphan_cpu.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <vector>

#include "processes/posix/process_tree.h"
#include "processes/process_table.h"
#include "wrapper/posix/task_children.h"
#include "wrapper/process_record.h"
#include "wrapper/task_os.h"

namespace {

// What the orphans that the wrapper adopted had used when the running task's process was
// created: that much counted for the tasks before it. Taken before the fork: a wrapper held up
// after it, by a busy machine, would otherwise find the new task's own orphan already burning
// and take what it had used so far away from the task.
struct ORPHAN_ACCOUNT {
    std::map<int32_t, double> baselines;  // CPU seconds of each adopted orphan's tree, by id;
                                          // an entry goes when the orphan is collected
};

ORPHAN_ACCOUNT& orphan_account() {
    static ORPHAN_ACCOUNT account;
    return account;
}

// The wrapper's children that it adopted (not launched itself), found from the wrapper down.
// Every pass asks, so only the driver's own thread's list is read: it launches every child, and
// orphans come to it as the wrapper's main thread.
PROCESS_ID_LIST adopted_orphans() {
    PROCESS_ID_LIST children, orphans;
    list_own_children(children);
    for (int32_t pid : children) {
        // An id of a launched child that was collected may name an orphan by now.
        if (!child_is_held(pid))
            orphans.push_back(pid);
    }
    return orphans;
}

// What orphan pid used beyond its baseline, once it has used cpu seconds in all.
double orphan_share(int32_t pid, double cpu) {
    const std::map<int32_t, double>& baselines = orphan_account().baselines;
    auto it = baselines.find(pid);
    return it == baselines.end() ? cpu : std::max(0.0, cpu - it->second);
}

// Whether any child of the wrapper has ended and waits to be collected; none is collected.
bool a_child_has_ended() {
    siginfo_t info = {};
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// Adds to cpu each adopted orphan's share, with the identities of each orphan's live tree in
// orphan_trees (one entry for each orphan whose walk succeeded, in the walks' order).
void add_orphans_cpu(double& cpu, std::vector<PROCESS_IDENTITIES>& orphan_trees) {
    for (int32_t pid : adopted_orphans()) {
        double orphan = 0;
        PROCESS_IDENTITIES orphan_tree;
        if (!walk_tree_cpu_members(pid, orphan, orphan_tree))
            continue;
        cpu += orphan_share(pid, orphan);
        orphan_trees.push_back(std::move(orphan_tree));
    }
}

// Appends the identities of the daemons' live trees (every launched child still held but the
// task): a daemon's first process dies with the wrapper, and what it started is then found by
// the slot's record alone.
void add_daemon_trees(int32_t task_pid, PROCESS_IDENTITIES& seen) {
    for (int32_t pid : held_children()) {
        double cpu = 0;
        if (pid != task_pid)
            walk_tree_cpu_members(pid, cpu, seen);
    }
}

}  // namespace

void start_orphan_baselines() {
    std::map<int32_t, double>& baselines = orphan_account().baselines;
    baselines.clear();
    for (int32_t pid : adopted_orphans()) {
        double cpu = 0;
        if (walk_tree_cpu_seconds(pid, cpu))
            baselines[pid] = cpu;
    }
}

void reap_orphans(TASK& task) {
    // Nearly always no child has ended: one peek, which leaves every child waitable, answers
    // that for the launched children and the orphans together.
    if (!a_child_has_ended())
        return;
    // A launched child that has ended by itself is collected first: left waitable, it would be
    // the first ended child on every pass and send the reaper past its quick peek each time.
    collect_ended_children();
    std::vector<REAPED_CHILD> reaped;
    reap_adopted_children(held_children(), reaped);
    for (const REAPED_CHILD& child : reaped) {
        task.reaped_cpu_seconds += orphan_share(child.pid, child.cpu_seconds);
        orphan_account().baselines.erase(child.pid);
    }
}

bool os_task_tree_cpu(const TASK& task, double& cpu) {
    cpu = 0;
    if (!tree_walk_available())
        return false;
    if (!os_task_process_held(task))
        return true;  // collected: its id may name another process by now
    const int32_t pid = int32_t(task.process_id);
    PROCESS_IDENTITIES seen;
    if (!walk_tree_cpu_members(pid, cpu, seen))
        return false;
    // The orphans that the wrapper adopted count for the task (or a daemon: the CPU figure does
    // not tell) until it collects them; then their usage moves to reaped_cpu_seconds.
    std::vector<PROCESS_IDENTITIES> orphan_trees;
    add_orphans_cpu(cpu, orphan_trees);
    note_task_lineage(pid, seen, orphan_trees);
    for (const PROCESS_IDENTITIES& orphan_tree : orphan_trees)
        seen.insert(seen.end(), orphan_tree.begin(), orphan_tree.end());
    add_daemon_trees(pid, seen);
    record_job_processes(seen);
    return true;
}

bool os_task_tree_walk_available(const TASK&) {
    return tree_walk_available();
}
