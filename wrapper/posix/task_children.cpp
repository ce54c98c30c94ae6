// The record of the job's processes on POSIX (wrapper/posix/task_children.h): the children that
// the wrapper launched, their exit status and CPU time from wait4, the wait for a child's end
// through a process descriptor, and letting go of a child.
//
// Quirks: a child stays a zombie until the wrapper collects it, which keeps its id from being
// given to another process; so only a child that is held (launched and not collected) may be
// named by its id. Kernels without process descriptors (before Linux 5.3) are watched by
// looking at the child every 10 ms.
#include "wrapper/posix/task_children.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "processes/posix/process_tree.h"
#include "support/system_helpers.h"
#include "wrapper/posix/orphan_cpu.h"
#include "wrapper/process_record.h"
#include "wrapper/task_os.h"

namespace {

// The child's end is known: its process descriptor goes.
void mark_ended(LAUNCHED_CHILD& child) {
    child.ended = true;
    if (child.pidfd >= 0)
        close(child.pidfd);
    child.pidfd = -1;
}

int exit_status_of(int wait_status) {
    if (WIFSIGNALED(wait_status))
        return 128 + WTERMSIG(wait_status);
    return WEXITSTATUS(wait_status);
}

// Collects pid when it has ended. True once collected.
bool collect_child(int32_t pid, LAUNCHED_CHILD& child) {
    int wait_status = 0;
    struct rusage usage = {};
    pid_t r;
    do {
        r = wait4(pid, &wait_status, WNOHANG, &usage);
    } while (r < 0 && errno == EINTR);
    if (r != pid)
        return false;
    mark_ended(child);
    child.status = exit_status_of(wait_status);
    child.cpu = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 +
                double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
    return true;
}

// The task's entry in the record; null when it was not launched or has been let go of.
LAUNCHED_CHILD* launched_child(const TASK& task) {
    auto it = child_record().launched.find(int32_t(task.process_id));
    if (task.process_id == 0 || it == child_record().launched.end())
        return nullptr;
    return &it->second;
}

// Waits for the child's end on its process descriptor (opened once for the child's life,
// close-on-exec as every process descriptor is) and on wake_event. -1 when the kernel gives no
// process descriptor.
int poll_child_end(int32_t pid, LAUNCHED_CHILD& child, int timeout_ms, intptr_t wake_event,
                   bool* woken) {
    if (child.pidfd < 0)
        child.pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    if (child.pidfd < 0)
        return -1;
    struct pollfd fds[2] = {{child.pidfd, POLLIN, 0}, {int(wake_event), POLLIN, 0}};
    const nfds_t count = wake_event >= 0 ? 2 : 1;
    int r;
    do {
        r = poll(fds, count, timeout_ms);
    } while (r < 0 && errno == EINTR);
    if (woken && count == 2)
        *woken = r != 0;
    return r > 0 && (fds[0].revents & POLLIN) ? 1 : 0;
}

}  // namespace

CHILD_RECORD& child_record() {
    static CHILD_RECORD record;
    return record;
}

void note_launched_child(int32_t pid, bool is_task) {
    CHILD_RECORD& record = child_record();
    record.launched[pid] = LAUNCHED_CHILD{};
    PROCESS_IDENTITY identity;
    if (process_identity(pid, identity))
        record_job_processes({identity});
    if (is_task) {
        record.lineage.task = pid;
        record.lineage.processes.assign(1, identity);
    }
}

bool child_is_held(int32_t pid) {
    auto it = child_record().launched.find(pid);
    return it != child_record().launched.end() && !it->second.ended;
}

PROCESS_ID_LIST held_children() {
    PROCESS_ID_LIST keep;
    for (const auto& [pid, child] : child_record().launched) {
        if (!child.ended)
            keep.push_back(pid);
    }
    return keep;
}

void collect_ended_children() {
    for (auto& [pid, child] : child_record().launched) {
        if (!child.ended)
            collect_child(pid, child);
    }
}

void note_task_lineage(int32_t task_pid, const PROCESS_IDENTITIES& task_tree,
                       const std::vector<PROCESS_IDENTITIES>& orphan_trees) {
    TASK_LINEAGE& lineage = child_record().lineage;
    if (lineage.task != task_pid)
        return;
    // An orphan that the walks saw in the task's tree stays the task's, with its tree.
    PROCESS_IDENTITIES now = task_tree;
    for (const PROCESS_IDENTITIES& orphan_tree : orphan_trees) {
        if (!orphan_tree.empty() &&
            std::binary_search(lineage.processes.begin(), lineage.processes.end(),
                               orphan_tree.front()))
            now.insert(now.end(), orphan_tree.begin(), orphan_tree.end());
    }
    std::sort(now.begin(), now.end());
    lineage.processes = std::move(now);
}

bool os_task_exit_status(TASK& task, int& status, double& exit_cpu) {
    reap_orphans(task);
    const LAUNCHED_CHILD* child = launched_child(task);
    // reap_orphans has collected the task if it had ended: one that ends just after the peek
    // is collected on the next pass, whose wait ends at once.
    if (!child || !child->ended)
        return false;
    status = child->status;
    exit_cpu = child->cpu;
    return true;
}

bool os_wait_task_exit(const TASK& task, double timeout_seconds, intptr_t wake_event, bool* woken) {
    if (woken)
        *woken = true;
    const int32_t pid = int32_t(task.process_id);
    LAUNCHED_CHILD* child = launched_child(task);
    if (!child || child->ended)
        return true;
    const int timeout_ms = timeout_seconds > 0 ? int(timeout_seconds * 1000) : 0;
    const int polled = poll_child_end(pid, *child, timeout_ms, wake_event, woken);
    if (polled >= 0)
        return polled == 1;
    const double deadline = wall_clock_seconds() + timeout_ms / 1000.0;
    struct pollfd wake = {int(wake_event), POLLIN, 0};
    while (!process_has_ended(pid)) {
        if (wall_clock_seconds() >= deadline || (wake_event >= 0 && poll(&wake, 1, 0) > 0))
            return false;
        sleep_seconds(0.01);
    }
    return true;
}

void os_collect_terminated_task(TASK& task, double& exit_cpu) {
    exit_cpu = 0;
    LAUNCHED_CHILD* child = launched_child(task);
    if (!child)
        return;
    if (!child->ended && os_wait_task_exit(task, 10))
        collect_child(int32_t(task.process_id), *child);
    mark_ended(*child);
    child->status = 0;
    exit_cpu = child->cpu;
    reap_orphans(task);
}

bool os_task_process_held(const TASK& task) {
    return child_is_held(int32_t(task.process_id));
}

void os_release_task_process(TASK& task) {
    auto it = child_record().launched.find(int32_t(task.process_id));
    if (it == child_record().launched.end())
        return;
    if (!it->second.ended && os_wait_task_exit(task, 10))
        collect_child(it->first, it->second);
    // Once collected, nothing about the id is known any more.
    if (it->second.ended)
        child_record().launched.erase(it);
}
