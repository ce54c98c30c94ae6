// The POSIX launch layer's record of the job's processes, kept between its calls and shared by
// its files (spawning, the orphans' CPU account, the end of a task): the children that the
// wrapper launched, with what their collection gave, and the processes of the running task's
// lineage. Used on the driver's thread only.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "processes/process_table.h"
#include "wrapper/task.h"

// A child that TASK::launch started.
struct LAUNCHED_CHILD {
    bool ended = false;  // collected by wait4
    int status = 0;      // exit code, or 128 + signal
    double cpu = 0;      // user plus system seconds from wait4
    int pidfd = -1;      // its process descriptor while it runs, kept for every pass's wait
};

// The processes that the walks have seen in the running task's tree, its orphans that left it
// since included (an orphan comes to the wrapper, the subreaper, and may have left the task's
// process group too): what the task's end takes besides its tree and group. An orphan that
// leaves its group and its parent between two passes is not seen and stays for the job's end.
struct TASK_LINEAGE {
    int32_t task = 0;              // the task's process id; 0: no task runs
    PROCESS_IDENTITIES processes;  // sorted
};

// Invariant: an entry of launched with ended false is a process (or zombie) that only this
// layer collects; a child's id leaves launched only once it has been collected and let go of.
struct CHILD_RECORD {
    std::map<int32_t, LAUNCHED_CHILD> launched;  // every launched child not let go of, by id
    TASK_LINEAGE lineage;                        // of the task launched last; none after the
                                                 // job's processes were ended
};

// The one record of the wrapper.
CHILD_RECORD& child_record();

// Enters a child that has just been created (and whose exec succeeded) into the record, and
// into the slot's record of the job's processes; a task (not a daemon) starts a new lineage.
void note_launched_child(int32_t pid, bool is_task);

// Whether pid is a launched child that has not been collected yet.
bool child_is_held(int32_t pid);

// The launched children that the wrapper still has to collect itself.
PROCESS_ID_LIST held_children();

// Collects every launched child that has ended by itself (a daemon: nobody waits for it).
void collect_ended_children();

// After a walk of the task's tree (task_tree, the identities of its live processes) and of the
// adopted orphans' trees (orphan_trees, in the walks' order): the lineage becomes the tree with
// the orphan trees whose root it held. Nothing for a process that is not the lineage's task.
void note_task_lineage(int32_t task_pid, const PROCESS_IDENTITIES& task_tree,
                       const std::vector<PROCESS_IDENTITIES>& orphan_trees);
