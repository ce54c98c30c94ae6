// Process trees found from their root down on Linux, through /proc/<pid>/task/<tid>/children,
// instead of a snapshot of every process on the machine: the cost follows the size of the
// tree, not the machine's process count.
//
// Quirks: each thread lists the children it started itself (and the orphans handed to it as a
// subreaper), so a process's children are the union over its threads. A child stays listed
// until its parent has collected it, zombies included. Kernels built without the children files
// (CONFIG_PROC_CHILDREN) get false from every walk, and the callers fall back to a snapshot.
// A process's CPU counts its own user and system time and what its collected children used
// (stat fields 14 to 17); reading a parent before its children means that a child collected in
// between is missed once, never counted twice.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "support/posix/proc_stat.h"
#include "support/posix/process_tree.h"

namespace {

// The whole text of a /proc file (children lists have no bound); false when it cannot be read.
bool read_whole_file(const char* path, std::string& text) {
    text.clear();
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            close(fd);
            return n == 0;
        }
        text.append(buf, size_t(n));
    }
}

// The children of pid over all its threads, ascending; empty when pid has gone.
PROCESS_ID_LIST children_of(int32_t pid) {
    PROCESS_ID_LIST ids;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task", pid);
    DIR* dir = opendir(path);
    if (!dir)
        return ids;
    std::string text;
    while (struct dirent* e = readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        char file[320];
        std::snprintf(file, sizeof file, "/proc/%d/task/%s/children", pid, e->d_name);
        if (!read_whole_file(file, text))
            continue;
        const char* p = text.c_str();
        char* end = nullptr;
        for (long v = std::strtol(p, &end, 10); end != p; v = std::strtol(p, &end, 10)) {
            if (v > 0)
                ids.push_back(int32_t(v));
            p = end;
        }
    }
    closedir(dir);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

bool read_stat_of(int32_t pid, PROC_STAT& st) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    return read_proc_stat(path, st);
}

bool has_ended(int32_t pid, const PROC_STAT& st) {
    return (st.state == 'Z' || st.state == 'X') && no_thread_lives(pid);
}

double cpu_of(const PROC_STAT& st) {
    return double(st.utime_ticks + st.stime_ticks + st.cutime_ticks + st.cstime_ticks) /
           proc_ticks_per_second();
}

// Visits pid's descendants depth first, each before its own, siblings ascending. seen guards
// against a cycle that recycled ids could close between two reads.
template <class VISIT>
void walk_below(int32_t pid, std::set<int32_t>& seen, VISIT& visit) {
    for (int32_t child : children_of(pid)) {
        if (!seen.insert(child).second)
            continue;
        if (visit(child))
            walk_below(child, seen, visit);
    }
}

}  // namespace

bool no_thread_lives(int32_t pid) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/task", pid);
    DIR* dir = opendir(path);
    if (!dir)
        return true;
    bool lives = false;
    while (struct dirent* e = readdir(dir)) {
        if (lives || e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        char file[320];
        std::snprintf(file, sizeof file, "/proc/%d/task/%s/stat", pid, e->d_name);
        PROC_STAT st;
        lives = read_proc_stat(file, st) && st.state != 'Z' && st.state != 'X';
    }
    closedir(dir);
    return !lives;
}

bool list_children(int32_t pid, PROCESS_ID_LIST& out) {
    out.clear();
    if (!tree_walk_available())
        return false;
    out = children_of(pid);
    return true;
}

bool tree_walk_available() {
    static const bool available = [] {
        char path[96];
        std::snprintf(path, sizeof path, "/proc/%d/task/%d/children", current_process_id(),
                      current_thread_id());
        return access(path, R_OK) == 0;
    }();
    return available;
}

namespace {

// The tree's CPU seconds, with the identities of its live processes when members is given.
bool walk_tree(int32_t pid, double& seconds, PROCESS_IDENTITIES* members) {
    seconds = 0;
    if (!tree_walk_available())
        return false;
    PROC_STAT st;
    if (pid <= 0 || !read_stat_of(pid, st))
        return true;
    seconds = cpu_of(st);
    if (members && !has_ended(pid, st))
        members->push_back(PROCESS_IDENTITY{pid, static_cast<int64_t>(st.start_ticks)});
    std::set<int32_t> seen = {pid};
    auto add = [&](int32_t child) {
        PROC_STAT cs;
        if (!read_stat_of(child, cs))
            return false;
        seconds += cpu_of(cs);
        if (members && !has_ended(child, cs))
            members->push_back(PROCESS_IDENTITY{child, static_cast<int64_t>(cs.start_ticks)});
        return true;
    };
    walk_below(pid, seen, add);
    return true;
}

}  // namespace

bool walk_tree_cpu_seconds(int32_t pid, double& seconds) {
    return walk_tree(pid, seconds, nullptr);
}

bool walk_tree_cpu_members(int32_t pid, double& seconds, PROCESS_IDENTITIES& members) {
    return walk_tree(pid, seconds, &members);
}

bool walk_descendants(int32_t pid, PROCESS_ID_LIST& out) {
    out.clear();
    if (!tree_walk_available())
        return false;
    if (pid <= 0)
        return true;
    std::set<int32_t> seen = {pid};
    // Ended processes are left out, as the snapshot leaves them out: they have no children and
    // nothing to stop or end. A process whose main thread alone has ended lives on.
    auto list = [&](int32_t child) {
        PROC_STAT cs;
        if (!read_stat_of(child, cs) || has_ended(child, cs))
            return false;
        out.push_back(child);
        return true;
    };
    walk_below(pid, seen, list);
    return true;
}
