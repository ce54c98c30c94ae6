// Process information and control: a fresh snapshot of the machine's processes with parent
// links, the descendants of a process, suspension and resumption of every thread of a set of
// processes, termination of process trees and the CPU time of a process tree. Every operation
// takes its own snapshot and keeps nothing but the caller's own process id.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <vector>

// Process ids in an order that the operation taking them states.
using PROCESS_ID_LIST = std::vector<int32_t>;

// One process as one snapshot saw it; the same record serves as an accumulator of totals.
// A cleared (value-initialised) record has all numbers 0, all flags false, an empty name and
// no children.
struct PROCESS_RECORD {
    int32_t pid = 0;               // process id
    int32_t parent_pid = 0;        // creator's id as recorded at creation; may name a newer process
    int64_t created = 0;           // creation time in the system's ticks (Windows: 100 ns since
                                   // 1601; Linux: clock ticks since boot); 0 where the snapshot
                                   // gives none
    double pagefile_bytes = 0;     // page-file (private) bytes
    double working_set_bytes = 0;  // working set (resident) bytes
    uint32_t page_fault_count = 0;    // page faults so far
    double user_time = 0;             // user-mode CPU seconds
    double kernel_time = 0;           // kernel-mode CPU seconds
    double reaped_children_time = 0;  // CPU seconds of ended children it collected (POSIX; 0 on
                                      // Windows, which keeps no such count)
    bool belongs_to_client = false;   // the caller, a product process, or counted in a group
    bool low_priority = false;        // base priority 4 or lower (idle class)
    char image_name[256] = {};        // executable name, system code page, NUL-terminated
    bool visited = false;             // reached during a tree walk
    int32_t group_id = 0;             // POSIX process group; 0 on Windows
    PROCESS_ID_LIST children;         // ids whose parent_pid is this pid, ascending
};

// Snapshot keyed by pid, iterated in ascending pid order; the first entry of an id stays.
using PROCESS_TABLE = std::map<int32_t, PROCESS_RECORD>;

// Fills an empty table from a system snapshot and links children. Returns 0, also when the
// snapshot cannot be taken (the table then stays empty).
int build_process_table(PROCESS_TABLE& table);

// Appends each record's pid to its parent's children, in ascending pid order. A process
// created before the one its parent id names is not linked to it: that id was reused by a
// newer process after the creator had ended.
void link_process_children(PROCESS_TABLE& table);

// Appends the descendants of pid in depth-first pre-order (each child before its own
// descendants, siblings ascending), marking records visited. pid itself is not appended.
void find_descendants(PROCESS_TABLE& table, int32_t pid, PROCESS_ID_LIST& out);

// Appends pid, when table holds it unvisited, and its descendants as find_descendants does.
void add_process_tree(PROCESS_TABLE& table, int32_t pid, PROCESS_ID_LIST& out);

// Empties out, then fills it with the descendants of self from table, leaving self out: a
// recycled parent id can close a cycle through self, and acting on such a list would stop or
// end the caller itself.
void find_own_descendants(PROCESS_TABLE& table, int32_t self, PROCESS_ID_LIST& out);

// Empties out, then fills it with the descendants of pid from a fresh table.
void get_process_descendants(int32_t pid, PROCESS_ID_LIST& out);

// Suspends (or resumes) every thread of the listed processes, except skip_thread_id (0: none)
// and, when honour_exemptions is set, threads the diagnostics thread list marks exempt.
// Returns 0, or -1 when no thread snapshot could be taken. Suspensions are counted per
// thread: callers pair their calls. On POSIX another process is stopped as a whole
// (SIGSTOP/SIGCONT, no count); the caller's own threads are stopped one by one, counted.
int suspend_resume_process_threads(PROCESS_ID_LIST pids, int32_t skip_thread_id, bool resume,
                                   bool honour_exemptions);

void suspend_resume_single_process(int32_t pid, bool resume);

// Acts on every descendant of the calling process; the caller itself is never in the list.
void suspend_resume_own_descendants(bool resume);

// Ends each listed process, in list order; processes that cannot be opened are passed over.
void terminate_processes(const PROCESS_ID_LIST& pids);

// Ends every descendant of the calling process, parents before children; never the caller.
// POSIX: the repeated ending of end_process_set, bounded to a few seconds.
void terminate_own_descendants();

// One process over its whole life: an id names another process once it is reused, the id with
// the creation time never does. Made on Linux only.
struct PROCESS_IDENTITY {
    int32_t pid = 0;
    int64_t created = 0;  // as PROCESS_RECORD::created
    auto operator<=>(const PROCESS_IDENTITY&) const = default;
};
using PROCESS_IDENTITIES = std::vector<PROCESS_IDENTITY>;

// The processes that a repeated ending takes from each fresh snapshot: with root 0, every
// descendant of the caller; otherwise root and its tree, every process of the POSIX process
// group (0: none) with its tree, and every process of lineage (when given) with its tree. The
// caller itself is never part of it.
struct PROCESS_SET {
    int32_t root = 0;   // process whose tree is ended; 0: the caller's descendants
    int32_t group = 0;  // process group whose members and their trees are ended too; 0: none
    const PROCESS_IDENTITIES* lineage = nullptr;  // Linux: processes seen in root's tree
                                                  // before, wherever they are now; sorted
};

// The members of set in table, parents before their children.
void select_process_set(PROCESS_TABLE& table, const PROCESS_SET& set, PROCESS_ID_LIST& out);

// Ends every process of set. POSIX: stops them, looks again for processes they started
// meanwhile and stops those, kills them all, and repeats on fresh snapshots until none is left
// or timeout_seconds have passed. Windows: one pass over one snapshot (the job objects hold
// the rest). The number of processes left (0: all ended).
int end_process_set(const PROCESS_SET& set, double timeout_seconds);

// User plus kernel CPU seconds of pid and all its descendants, with what the ended children
// they collected used; 0 when pid is not running. Takes a snapshot of the whole machine.
double tree_cpu_seconds(int32_t pid);

// The same figure with the tree found from pid down (Linux: the children files of /proc), at a
// cost that follows the tree, not the machine; processes that have ended but are not collected
// yet count too. False where the platform offers no such walk (Windows, Linux without the
// children files): the caller then takes tree_cpu_seconds.
bool walk_tree_cpu_seconds(int32_t pid, double& seconds);

// User plus kernel CPU seconds of the listed processes (with what their collected children used)
// from one snapshot of the whole machine; processes not running count 0.
double listed_cpu_seconds(const PROCESS_ID_LIST& pids);

// walk_tree_cpu_seconds that also appends the identity of every live process of the tree,
// pid's own first, to members.
bool walk_tree_cpu_members(int32_t pid, double& seconds, PROCESS_IDENTITIES& members);

// The identity of a live process; false when it has ended (or on Windows).
bool process_identity(int32_t pid, PROCESS_IDENTITY& out);

// Ends the processes of identities that still run (the same id with the same creation time),
// each with its tree and, where it leads a process group, that group's members with their
// trees, wherever they are in the machine's tree: stop, look again, kill, repeat, as
// end_process_set. The caller is never part of it. The number left; 0 on Windows, where the
// job objects end what a dead wrapper's processes leave.
int end_identified_processes(const PROCESS_IDENTITIES& identities, double timeout_seconds);

// Whether walk_tree_cpu_seconds and walk_descendants work on this machine.
bool tree_walk_available();

// The live descendants of pid found from pid down, in the order of find_descendants. False
// where the platform offers no such walk (out is then empty).
bool walk_descendants(int32_t pid, PROCESS_ID_LIST& out);

// Adds the CPU times of proc's unvisited descendants into totals and raises the memory
// figures to the largest single descendant's. Stops at the first already visited child.
void accumulate_child_usage(PROCESS_RECORD& totals, PROCESS_TABLE& table,
                            const PROCESS_RECORD& proc);

// Adds the application whose main process is totals.pid (and the processes in others, when
// given) with their trees into totals; marks a process whose image name equals
// graphics_image_name (when given) as the client's.
void collect_application_usage(PROCESS_RECORD& totals, const PROCESS_ID_LIST* others,
                               PROCESS_TABLE& table, const char* graphics_image_name);

// Clears totals, then sums every process that is neither the client's nor low priority.
void collect_foreign_usage(PROCESS_RECORD& totals, PROCESS_TABLE& table);

// Whether a snapshot record is the client's own: it is the caller (own_pid) or its image name
// holds the product word in any letter case.
bool record_belongs_to_client(const PROCESS_RECORD& record, int32_t own_pid);

// The calling process's id and the calling thread's system id.
int32_t current_process_id();
int32_t current_thread_id();

// Makes the calling process adopt its orphaned descendants (POSIX child subreaper), so that
// they stay among its descendants. Returns true when orphans re-parent to the caller; false
// where the platform keeps no such link (Windows: a no-op).
bool become_child_subreaper();

// One child collected by reap_adopted_children.
struct REAPED_CHILD {
    int32_t pid = 0;         // its id, free for reuse from now on
    double cpu_seconds = 0;  // what the system counted for it, with what it collected itself
};

// Collects the exit status of ended children of the caller that are not in keep (the
// children that the caller waits for itself), so that no adopted orphan stays a zombie, and
// appends each to reaped. Returns the number collected; 0 on Windows.
int reap_adopted_children(const PROCESS_ID_LIST& keep, std::vector<REAPED_CHILD>& reaped);
