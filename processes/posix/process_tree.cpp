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
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "files/file_system.h"
#include "processes/posix/proc_stat.h"
#include "processes/posix/process_tree.h"

namespace {

constexpr size_t PROC_READ_SIZE = 4096;
// procfs makes a file's text a page at a time and fills a read up to its end, stopping short
// of the buffer only there or before a record that would not fit into its page: one line of a
// children list (an id and a blank) or the one line of a stat. A read that leaves more room
// than this has reached the end, which spares the read that would return 0.
constexpr size_t PROC_RECORD_MAX = 32;

bool reached_end(ssize_t n) {
    return size_t(n) + PROC_RECORD_MAX < PROC_READ_SIZE;
}

// The whole of an open file from its start; false on a read error (a /proc file of a process
// that has gone).
bool read_from_start(int fd, std::string& text) {
    text.clear();
    char buf[PROC_READ_SIZE];
    for (off_t at = 0;;) {
        ssize_t n = pread(fd, buf, sizeof buf, at);
        if (n < 0)
            return false;
        text.append(buf, size_t(n));
        if (n == 0 || reached_end(n))
            return true;
        at += n;
    }
}

// The stat and children files of the processes that every pass reads stay open: a read from
// the start of an open /proc file makes its text anew, which spares the path lookup and the
// file's set-up each time. A descriptor stays bound to the process it was opened for: once that
// one has gone its stat read fails, and both files are opened again by path, since a newer
// process may have the id by now (its stat is always read before its children). Bounded: the
// least recently used entry makes room. Walks on another thread at the same time read by path.
struct KEPT_PROCESS {
    int32_t pid = 0;
    int stat_fd = -1;
    int children_fd = -1;  // its main thread's list; -1 until read
    unsigned long long used = 0;
};
constexpr size_t KEPT_PROCESS_COUNT = 8;
KEPT_PROCESS kept[KEPT_PROCESS_COUNT];
unsigned long long kept_clock = 0;
std::mutex kept_mutex;

void forget(KEPT_PROCESS& k) {
    if (k.stat_fd >= 0)
        close(k.stat_fd);
    if (k.children_fd >= 0)
        close(k.children_fd);
    k = KEPT_PROCESS{};
}

KEPT_PROCESS* kept_entry(int32_t pid) {
    for (KEPT_PROCESS& k : kept) {
        if (k.pid == pid && k.stat_fd >= 0)
            return &k;
    }
    return nullptr;
}

// Reads path into text through the descriptor in fd, opening it first when there is none.
bool read_kept_file(int& fd, const char* path, std::string& text) {
    if (fd < 0)
        fd = open(path, O_RDONLY | O_CLOEXEC);
    return fd >= 0 && read_from_start(fd, text);
}

// pid's stat through its kept descriptor, kept from now on where it was not.
bool read_stat_kept(int32_t pid, const char* path, PROC_STAT& st) {
    KEPT_PROCESS* k = kept_entry(pid);
    std::string text;
    if (k && read_from_start(k->stat_fd, text)) {
        k->used = ++kept_clock;
        return parse_proc_stat(text.data(), st);
    }
    if (k)
        forget(*k);
    KEPT_PROCESS fresh;
    fresh.pid = pid;
    if (!read_kept_file(fresh.stat_fd, path, text)) {
        if (fresh.stat_fd >= 0)
            close(fresh.stat_fd);
        return false;
    }
    KEPT_PROCESS* room = &kept[0];
    for (KEPT_PROCESS& e : kept) {
        if (e.stat_fd < 0) {
            room = &e;
            break;
        }
        if (e.used < room->used)
            room = &e;
    }
    forget(*room);
    *room = fresh;
    room->used = ++kept_clock;
    return parse_proc_stat(text.data(), st);
}

// Adds the ids of a children file's text to ids.
void add_ids(const std::string& text, PROCESS_ID_LIST& ids) {
    const char* p = text.c_str();
    char* end = nullptr;
    for (long v = std::strtol(p, &end, 10); end != p; v = std::strtol(p, &end, 10)) {
        if (v > 0)
            ids.push_back(int32_t(v));
        p = end;
    }
}

// Adds the ids of one thread's children file to ids.
void add_thread_children(int32_t pid, const char* tid, std::string& text, PROCESS_ID_LIST& ids) {
    char file[320];
    std::snprintf(file, sizeof file, "/proc/%d/task/%s/children", pid, tid);
    bool read = false;
    std::unique_lock<std::mutex> lock(kept_mutex, std::try_to_lock);
    KEPT_PROCESS* k = lock.owns_lock() && std::to_string(pid) == tid ? kept_entry(pid) : nullptr;
    if (k)
        read = read_kept_file(k->children_fd, file, text);
    else
        read = read_whole_file(file, text);
    if (read)
        add_ids(text, ids);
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

// Whether no thread of pid lives (pid's stat shows Z or X).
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

bool read_stat_of(int32_t pid, PROC_STAT& st) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    std::unique_lock<std::mutex> lock(kept_mutex, std::try_to_lock);
    return lock.owns_lock() ? read_stat_kept(pid, path, st) : read_proc_stat(path, st);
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

bool process_has_ended(int32_t pid, const PROC_STAT* st) {
    PROC_STAT read;
    if (!st) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
        if (!read_proc_stat(path, read))
            return true;
        st = &read;
    }
    return (st->state == 'Z' || st->state == 'X') && no_thread_lives(pid);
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
    // Kept open as the tasks' files are. A forked copy must open its own: the child's side of
    // fork marks the descriptor as its parent's, which spares a getpid on every call.
    static int fd = -1;
    static bool inherited = false;
    static const bool fork_watched =
        pthread_atfork(nullptr, nullptr, [] { inherited = true; }) == 0;
    std::unique_lock<std::mutex> lock(kept_mutex, std::try_to_lock);
    std::string text;
    if (!lock.owns_lock()) {
        const int32_t self = current_process_id();
        add_thread_children(self, std::to_string(self).c_str(), text, out);
    } else {
        if ((inherited || !fork_watched) && fd >= 0) {
            close(fd);
            fd = -1;
        }
        inherited = false;
        char file[96] = "";
        if (fd < 0) {
            const int32_t self = current_process_id();
            std::snprintf(file, sizeof file, "/proc/%d/task/%d/children", self, self);
        }
        if (read_kept_file(fd, file, text))
            add_ids(text, out);
    }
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
    if (members && !process_has_ended(pid, &st))
        members->push_back(PROCESS_IDENTITY{pid, static_cast<int64_t>(st.start_ticks)});
    std::set<int32_t> seen = {pid};
    auto add = [&](int32_t child, PROC_STAT& cs) {
        if (!read_stat_of(child, cs))
            return false;
        seconds += cpu_of(cs);
        if (members && !process_has_ended(child, &cs))
            members->push_back(PROCESS_IDENTITY{child, static_cast<int64_t>(cs.start_ticks)});
        return true;
    };
    walk_below(pid, &st, seen, add);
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
    auto list = [&](int32_t child, PROC_STAT& cs) {
        if (!read_stat_of(child, cs) || process_has_ended(child, &cs))
            return false;
        out.push_back(child);
        return true;
    };
    walk_below(pid, nullptr, seen, list);
    return true;
}
