// The two directory listers and the directory walks built on the platform's directory scan:
// emptying a directory and summing the sizes of its files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/file_retry.h"
#include "files/file_system.h"
#include "files/os_files.h"
#include "support/error_codes.h"

// A listing's directory path leaves room for the two characters of the "\*" pattern suffix.
static constexpr size_t MAX_LISTED_DIR = ZENTU_PATH_MAX - 1 - 2;

// Allocated by dir_open, advanced by dir_next and freed by dir_release. first and scan together
// give the state: first true means not started, first false with a null scan means ended or failed
// to start.
struct DIR_HANDLE {
    char path[ZENTU_PATH_MAX];  // the directory, terminated
    bool first;                 // true until the first entry has been requested
    void* scan;                 // the open listing, null before it starts and after it ends
};

static bool is_dot_or_dot_dot(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

DIR_HANDLE* dir_open(const char* path) {
    if (!is_directory(path) || std::strlen(path) > MAX_LISTED_DIR)
        return nullptr;
    // Zeroed raw memory is enough because the record has only plain members; dir_release gives it
    // back with free.
    auto* dir = static_cast<DIR_HANDLE*>(std::calloc(1, sizeof(DIR_HANDLE)));
    if (!dir) {
        std::fprintf(stderr, "calloc() failed in dir_open()\n");
        return nullptr;
    }
    std::snprintf(dir->path, sizeof dir->path, "%s", path);
    dir->first = true;
    dir->scan = nullptr;
    return dir;
}

int dir_next(char* name, DIR_HANDLE* dir, int size) {
    DIR_SCAN_ENTRY entry;
    for (;;) {
        // The scan opens on the first request, not in dir_open. If that fails, this call gives
        // ERR_READDIR and later ones give 1, because first is already false.
        if (dir->first) {
            dir->first = false;
            dir->scan = os_scan_open(dir->path);
            if (!dir->scan)
                return ERR_READDIR;
        }
        if (!dir->scan)
            return 1;
        // Clearing scan after the close keeps later calls returning 1 and stops dir_release from
        // closing it twice.
        if (!os_scan_next(dir->scan, entry)) {
            os_scan_close(dir->scan);
            dir->scan = nullptr;
            return 1;
        }
        if (!is_dot_or_dot_dot(entry.name))
            break;
    }
    if (name && size > 0)
        std::snprintf(name, size_t(size), "%s", entry.name);
    return 0;
}

// Accepts null, and also a listing abandoned before its end, whose scan is still open.
void dir_release(DIR_HANDLE* dir) {
    if (!dir)
        return;
    if (dir->scan)
        os_scan_close(dir->scan);
    std::free(dir);
}

DIR_LISTER::DIR_LISTER(const char* path) {
    if (is_directory(path))
        dir_path = path;
}

DIR_LISTER::~DIR_LISTER() {
    if (scan)
        os_scan_close(scan);
}

bool DIR_LISTER::next_entry(std::string& name) {
    if (first) {
        first = false;
        if (dir_path.empty())
            return false;
        scan = os_scan_open(dir_path.c_str());
    }
    if (!scan)
        return false;
    DIR_SCAN_ENTRY entry;
    // The first-character test drops "." and ".." along with the other dot names, so they need no
    // test of their own.
    do {
        if (!os_scan_next(scan, entry)) {
            os_scan_close(scan);
            scan = nullptr;
            return false;
        }
    } while (entry.name[0] == '.');
    name = entry.name;
    return true;
}

int empty_directory(const char* path) {
    if (!is_directory(path))
        return 0;
    void* scan = os_scan_open(path);
    if (!scan)
        return 0;
    DIR_SCAN_ENTRY entry;
    int result = 0;
    while (result == 0 && os_scan_next(scan, entry)) {
        if (is_dot_or_dot_dot(entry.name))
            continue;
        const std::string full = std::string(path) + "/" + entry.name;
        if (entry.is_directory && !entry.is_link) {
            // The inner result is not read here. A file left below makes remove_empty_dir fail, so
            // the subdirectory still exists at the test further down, delete_once fails on it, and
            // this call gives ERR_UNLINK once the retry window has passed.
            empty_directory(full.c_str());
            remove_empty_dir(full.c_str());
        } else if (entry.is_link && entry.is_directory) {
            // A link to a directory (a junction on Windows) goes as a directory entry itself;
            // what it points to stays untouched.
            remove_empty_dir(full.c_str());
        }
        // On POSIX file_exists follows links and gives 0 for one whose target is gone; the is_link
        // test gets such a link deleted too.
        if (file_exists(full.c_str()) || entry.is_link) {
            if (delete_once(full.c_str()) != 0 &&
                !retry_within_window([&] { return delete_once(full.c_str()) == 0; }))
                result = ERR_UNLINK;
        }
    }
    os_scan_close(scan);
    return result;
}

int dir_total_size(const char* path, double& size, bool recurse) {
    void* scan = os_scan_open(path);
    if (!scan)
        return ERR_OPENDIR;
    // Set only once the scan is open, so on ERR_OPENDIR the caller's value stays as it was.
    size = 0;
    DIR_SCAN_ENTRY entry;
    while (os_scan_next(scan, entry)) {
        if (!entry.is_directory) {
            size += double(entry.size);
        } else if (recurse && !entry.is_link && !is_dot_or_dot_dot(entry.name)) {
            // Stays 0 when the subdirectory cannot be listed, which then adds nothing to the sum.
            double below = 0;
            const std::string full = std::string(path) + "/" + entry.name;
            dir_total_size(full.c_str(), below, true);
            size += below;
        }
    }
    os_scan_close(scan);
    return 0;
}

bool is_dir_empty(const char* path) {
    if (!is_directory(path))
        return true;
    void* scan = os_scan_open(path);
    if (!scan)
        return true;
    DIR_SCAN_ENTRY entry;
    bool empty = true;
    // Stops at the first name other than "." and "..", so a large directory is not read to its
    // end.
    while (empty && os_scan_next(scan, entry))
        empty = is_dot_or_dot_dot(entry.name);
    os_scan_close(scan);
    return empty;
}
