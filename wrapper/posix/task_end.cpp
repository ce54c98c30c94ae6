// Ending the job's processes on POSIX: asking a task to end (SIGTERM), ending a task's own
// processes (its process group, its tree and its lineage's orphans), and ending everything below
// the wrapper at the end of the job.
//
// Quirks: each task leads a process group of its own, which its children stay in unless they
// leave it; an orphan re-parents to the wrapper, the subreaper, and is reached through the
// task's lineage (wrapper/posix/task_children.h). Nothing ends with the wrapper by itself: the
// exit path ends everything below it.
#include <signal.h>

#include "processes/process_table.h"
#include "wrapper/posix/orphan_cpu.h"
#include "wrapper/posix/task_children.h"
#include "wrapper/task_os.h"

namespace {

constexpr double TASK_END_SECONDS = 5;  // bound of the repeated ending of a task's processes

// The set that ending or asking the task takes.
PROCESS_SET task_set(const TASK& task) {
    const int32_t pid = int32_t(task.process_id);
    const TASK_LINEAGE& lineage = child_record().lineage;
    return PROCESS_SET{pid, pid, lineage.task == pid ? &lineage.processes : nullptr};
}

}  // namespace

bool os_job_processes_end_with_wrapper() {
    return false;
}

bool os_ask_task_to_end(TASK& task) {
    if (task.process_id == 0 || !os_task_process_held(task))
        return false;
    PROCESS_TABLE table;
    build_process_table(table);
    PROCESS_ID_LIST members;
    select_process_set(table, task_set(task), members);
    for (int32_t member : members) {
        if (task.is_suspended)
            kill(member, SIGCONT);
        kill(member, SIGTERM);
    }
    return true;
}

int os_end_task_tree(TASK& task) {
    if (task.process_id == 0)
        return 0;
    const int left = end_process_set(task_set(task), TASK_END_SECONDS);
    reap_orphans(task);
    return left;
}

int os_end_task_processes() {
    const int left = end_process_set(PROCESS_SET{}, TASK_END_SECONDS);
    child_record().lineage = TASK_LINEAGE{};
    return left;
}

int os_end_job_processes_unattended() {
    return end_process_set(PROCESS_SET{}, TASK_END_SECONDS);
}
