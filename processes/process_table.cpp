// Process information and control, the portable half: linking a snapshot's records into a
// tree, walking it for descendants and CPU totals, and the operations built on one snapshot.
// The snapshot itself, thread suspension and termination live in posix/ and win32/.
#include "processes/process_table.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>

#include "processes/process_table_os.h"

namespace {

constexpr double OWN_DESCENDANTS_END_SECONDS = 5;  // bound of the repeated ending

// Read once in the life of the process; the snapshot marks this process as the client's.
int32_t cached_own_pid() {
    static const int32_t own = current_process_id();
    return own;
}

bool list_contains(const PROCESS_ID_LIST& list, int32_t pid) {
    return std::find(list.begin(), list.end(), pid) != list.end();
}

void get_own_descendants(PROCESS_ID_LIST& out) {
    const int32_t self = current_process_id();
    if (walk_descendants(self, out)) {
        out.erase(std::remove(out.begin(), out.end(), self), out.end());
        return;
    }
    // No walk from the caller down on this platform: only a snapshot of the whole machine
    // links the caller to its descendants.
    PROCESS_TABLE table;
    if (build_process_table(table) == 0)
        find_own_descendants(table, self, out);
}

void add_usage(PROCESS_RECORD& totals, const PROCESS_RECORD& p) {
    totals.user_time += p.user_time;
    totals.kernel_time += p.kernel_time;
    totals.reaped_children_time += p.reaped_children_time;
    totals.pagefile_bytes += p.pagefile_bytes;
    totals.working_set_bytes += p.working_set_bytes;
}

// Adds a group's main process and its tree, marking it counted.
void add_group_root(PROCESS_RECORD& totals, PROCESS_TABLE& table, PROCESS_RECORD& p) {
    add_usage(totals, p);
    p.belongs_to_client = true;
    p.visited = true;
    accumulate_child_usage(totals, table, p);
}

}  // namespace

bool record_belongs_to_client(const PROCESS_RECORD& record, int32_t own_pid) {
    if (record.pid == own_pid)
        return true;
    static const char word[] = "zentu";
    const size_t word_len = sizeof(word) - 1;
    size_t name_len = strnlen(record.image_name, sizeof(record.image_name));
    for (size_t i = 0; i + word_len <= name_len; i++) {
        size_t k = 0;
        while (k < word_len &&
               std::tolower(static_cast<unsigned char>(record.image_name[i + k])) == word[k])
            k++;
        if (k == word_len)
            return true;
    }
    return false;
}

int build_process_table(PROCESS_TABLE& table) {
    int32_t own = cached_own_pid();
    int rc = os_read_process_snapshot(table);
    for (auto& [pid, record] : table)
        record.belongs_to_client = record_belongs_to_client(record, own);
    link_process_children(table);
    return rc;
}

void link_process_children(PROCESS_TABLE& table) {
    for (auto& [pid, record] : table) {
        auto parent = table.find(record.parent_pid);
        if (parent == table.end())
            continue;
        // Windows never updates a creator id: an orphan's may name a process that came later
        // (under Wine soon, its ids are few), which must not find the orphan among its own.
        const int64_t parent_created = parent->second.created;
        if (parent_created != 0 && record.created != 0 && record.created < parent_created)
            continue;
        parent->second.children.push_back(pid);
    }
}

void find_descendants(PROCESS_TABLE& table, int32_t pid, PROCESS_ID_LIST& out) {
    auto it = table.find(pid);
    if (it == table.end() || it->second.visited)
        return;
    it->second.visited = true;
    // Copied: the recursion never changes a children list, but keep the walk independent of
    // the record it started from.
    PROCESS_ID_LIST children = it->second.children;
    for (int32_t child : children) {
        out.push_back(child);
        find_descendants(table, child, out);
    }
}

void add_process_tree(PROCESS_TABLE& table, int32_t pid, PROCESS_ID_LIST& out) {
    auto it = table.find(pid);
    if (it == table.end() || it->second.visited)
        return;
    out.push_back(pid);
    find_descendants(table, pid, out);
}

void find_own_descendants(PROCESS_TABLE& table, int32_t self, PROCESS_ID_LIST& out) {
    out.clear();
    find_descendants(table, self, out);
    out.erase(std::remove(out.begin(), out.end(), self), out.end());
}

void get_process_descendants(int32_t pid, PROCESS_ID_LIST& out) {
    if (walk_descendants(pid, out))
        return;
    // No walk from pid down on this platform: the whole machine's snapshot links the tree.
    PROCESS_TABLE table;
    if (build_process_table(table) == 0)
        find_descendants(table, pid, out);
}

void suspend_resume_single_process(int32_t pid, bool resume) {
    suspend_resume_process_threads(PROCESS_ID_LIST{pid}, 0, resume, false);
}

void suspend_resume_own_descendants(bool resume) {
    PROCESS_ID_LIST list;
    get_own_descendants(list);
    suspend_resume_process_threads(std::move(list), 0, resume, false);
}

void terminate_processes(const PROCESS_ID_LIST& pids) {
    for (int32_t pid : pids)
        os_terminate_process(pid);
}

void terminate_own_descendants() {
    end_process_set(PROCESS_SET{}, OWN_DESCENDANTS_END_SECONDS);
}

void select_process_set(PROCESS_TABLE& table, const PROCESS_SET& set, PROCESS_ID_LIST& out) {
    PROCESS_ID_LIST below;
    find_own_descendants(table, current_process_id(), below);
    if (set.root == 0) {
        out = std::move(below);
        return;
    }
    // Only processes below the caller: a group id or root id may by now name a foreign
    // process that reused it.
    for (auto& [pid, record] : table)
        record.visited = !list_contains(below, pid);
    out.clear();
    add_process_tree(table, set.root, out);
    for (int32_t pid : below) {
        const PROCESS_RECORD& record = table[pid];
        if ((set.group != 0 && record.group_id == set.group) ||
            (set.lineage && std::binary_search(set.lineage->begin(), set.lineage->end(),
                                               PROCESS_IDENTITY{pid, record.created})))
            add_process_tree(table, pid, out);
    }
}

double tree_cpu_seconds(int32_t pid) {
    // The snapshot is of the whole machine by definition: callers that can walk the tree from
    // pid down take walk_tree_cpu_seconds instead.
    PROCESS_TABLE table;
    if (build_process_table(table) != 0)
        return 0;
    PROCESS_RECORD totals;
    totals.pid = pid;
    auto it = table.find(pid);
    if (it != table.end())
        add_group_root(totals, table, it->second);
    return totals.kernel_time + totals.user_time + totals.reaped_children_time;
}

double listed_cpu_seconds(const PROCESS_ID_LIST& pids) {
    // The caller has the list from elsewhere (a job object) but no cheaper source of each
    // process's times: under Wine only the whole snapshot carries another process's CPU.
    PROCESS_TABLE table;
    build_process_table(table);
    double sum = 0;
    for (int32_t pid : pids) {
        auto it = table.find(pid);
        if (it != table.end())
            sum += it->second.user_time + it->second.kernel_time + it->second.reaped_children_time;
    }
    return sum;
}

void accumulate_child_usage(PROCESS_RECORD& totals, PROCESS_TABLE& table,
                            const PROCESS_RECORD& proc) {
    PROCESS_ID_LIST children = proc.children;
    for (int32_t child_pid : children) {
        auto it = table.find(child_pid);
        if (it == table.end())
            continue;
        PROCESS_RECORD& child = it->second;
        if (child.visited)
            break;
        totals.kernel_time += child.kernel_time;
        totals.user_time += child.user_time;
        totals.reaped_children_time += child.reaped_children_time;
        child.visited = true;
        // Memory of a tree is its largest single process, not a sum.
        totals.pagefile_bytes = std::max(totals.pagefile_bytes, child.pagefile_bytes);
        totals.working_set_bytes = std::max(totals.working_set_bytes, child.working_set_bytes);
        child.belongs_to_client = true;
        accumulate_child_usage(totals, table, child);
    }
}

void collect_application_usage(PROCESS_RECORD& totals, const PROCESS_ID_LIST* others,
                               PROCESS_TABLE& table, const char* graphics_image_name) {
    for (auto& [pid, record] : table) {
        if (pid == totals.pid || (others && list_contains(*others, pid)))
            add_group_root(totals, table, record);
        if (graphics_image_name && std::strcmp(graphics_image_name, record.image_name) == 0)
            record.belongs_to_client = true;
    }
}

void collect_foreign_usage(PROCESS_RECORD& totals, PROCESS_TABLE& table) {
    totals = PROCESS_RECORD{};
    for (const auto& [pid, record] : table) {
        if (pid == 0 || record.belongs_to_client || record.low_priority)
            continue;
        if (std::strstr(record.image_name, "VBoxSVC") ||
            std::strstr(record.image_name, "VBoxXPCOMIPCD"))
            continue;
        add_usage(totals, record);
    }
}
