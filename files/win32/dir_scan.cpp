// Win32 directory scan under the listers: FindFirstFileA on the directory followed by "\*",
// then FindNextFileA. FindFirstFileA already yields the first entry, which the record keeps
// until the first os_scan_next asks for it.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "files/file_system.h"
#include "files/os_files.h"

struct WIN32_SCAN {
    HANDLE find;            // the find handle, valid while the record exists
    WIN32_FIND_DATAA data;  // the entry that FindFirstFileA or FindNextFileA gave last
    bool pending;           // data holds an entry not yet handed out
};

void* os_scan_open(const char* dir) {
    char pattern[ZENTU_PATH_MAX];
    const int n = std::snprintf(pattern, sizeof pattern, "%s\\*", dir);
    if (n < 0 || n >= int(sizeof pattern))
        return nullptr;
    auto* scan = new (std::nothrow) WIN32_SCAN{};
    if (!scan)
        return nullptr;
    scan->find = FindFirstFileA(pattern, &scan->data);
    if (scan->find == INVALID_HANDLE_VALUE) {
        delete scan;
        return nullptr;
    }
    scan->pending = true;
    return scan;
}

bool os_scan_next(void* opaque, DIR_SCAN_ENTRY& entry) {
    auto* scan = static_cast<WIN32_SCAN*>(opaque);
    if (!scan->pending && !FindNextFileA(scan->find, &scan->data))
        return false;
    scan->pending = false;
    const WIN32_FIND_DATAA& d = scan->data;
    std::snprintf(entry.name, sizeof entry.name, "%s", d.cFileName);
    entry.is_directory = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Only symbolic links and junctions lead elsewhere; other reparse points (deduplicated or
    // cloud files) are ordinary entries.
    entry.is_link =
        (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (d.dwReserved0 == IO_REPARSE_TAG_SYMLINK || d.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
    entry.size = entry.is_directory || entry.is_link
                     ? 0
                     : (unsigned long long)d.nFileSizeHigh << 32 | d.nFileSizeLow;
    return true;
}

void os_scan_close(void* opaque) {
    auto* scan = static_cast<WIN32_SCAN*>(opaque);
    FindClose(scan->find);
    delete scan;
}
