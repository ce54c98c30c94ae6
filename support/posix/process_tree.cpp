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

// Adds the ids of one thread's children file to ids.
void add_thread_children(int32_t pid, const char* tid, std::string& text, PROCESS_ID_LIST& ids) {
    char file[320];
    std::snprintf(file, sizeof file, "/proc/%d/task/%s/children", pid, tid);
    if (!read_whole_file(file, text))
        return;
    const char* p = text.c_str();
    char* end = nullptr;
    for (long v = std::strtol(p, &end, 10); end != p; v = std::strtol(p, &end, 10)) {
        if (v > 0)
            ids.push_back(int32_t(v));
        p = end;
    }
}

// The children of pid over all its threads, ascending; empty when pid has gone. A stat just read
// that shows one thread and a live main thread spares the listing of the threads: that thread
// is the main one, whose id is pid (a thread started after the stat is missed for one walk, as
// is a child started after the listing).
PROCESS_ID_LIST children_of(int32_t pid, const PROC_STAT* st) {
    PROCESS_ID_LIST ids;
    std::string text;
    if (st && st->num_threads == 1 && st->state != 'Z' && st->state != 'X') {
        add_thread_children(pid, std::to_string(pid).c_str(), text, ids);
    } else {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/task", pid);
        DIR* dir = opendir(path);
        if (!dir)
            return ids;
        while (struct dirent* e = readdir(dir)) {
            if (e->d_name[0] >= '0' && e->d_name[0] <= '9')
                add_thread_children(pid, e->d_name, text, ids);
        }
        closedir(dir);
    }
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

// Visits pid's descendants depth first, each before its own, siblings ascending; visit reads
// the child's stat and says whether to go below it. st: pid's stat when it has just been read.
// seen guards against a cycle that recycled ids could close between two reads.
template <class VISIT>
void walk_below(int32_t pid, const PROC_STAT* st, std::set<int32_t>& seen, VISIT& visit) {
    for (int32_t child : children_of(pid, st)) {
        if (!seen.insert(child).second)
            continue;
        PROC_STAT cs;
        if (visit(child, cs))
            walk_below(child, &cs, seen, visit);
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
    out = children_of(pid, nullptr);
    return true;
}

bool list_own_children(PROCESS_ID_LIST& out) {
    out.clear();
    if (!tree_walk_available())
        return false;
    const int32_t self = current_process_id();
    std::string text;
    add_thread_children(self, std::to_string(self).c_str(), text, out);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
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

bool walk_tree_cpu_seconds(int32_t pid, double& seconds) {
    seconds = 0;
    if (!tree_walk_available())
        return false;
    PROC_STAT st;
    if (pid <= 0 || !read_stat_of(pid, st))
        return true;
    seconds = cpu_of(st);
    std::set<int32_t> seen = {pid};
    auto add = [&](int32_t child, PROC_STAT& cs) {
        if (!read_stat_of(child, cs))
            return false;
        seconds += cpu_of(cs);
        return true;
    };
    walk_below(pid, &st, seen, add);
    return true;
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
    auto list = [&](int32_t child, PROC_STAT& cs) {
        if (!read_stat_of(child, cs) || has_ended(child, cs))
            return false;
        out.push_back(child);
        return true;
    };
    walk_below(pid, nullptr, seen, list);
    return true;
}
