// Platform primitives under the file layer's portable code (not for other modules):
// the shared-mode open of the retry rule and a plain directory scan that both listers,
// empty_directory and dir_total_size walk.
#pragma once

#include <cstdio>

// A size in bytes as a file offset; false for NaN, negative sizes and 2^63 bytes or more.
inline bool file_offset_of(double size, long long& offset) {
    if (!(size >= 0) || size >= 9223372036854775808.0)
        return false;
    offset = (long long)size;
    return true;
}

// An open that lets other processes read and write the file meanwhile (Windows _SH_DENYNO);
// never inherited by child processes.
FILE* os_open_shared(const char* path, const char* mode);

struct DIR_SCAN_ENTRY {
    char name[1024];          // entry name, terminated
    bool is_directory;        // a directory, or a Windows directory link (removed as a directory)
    bool is_link;             // a symbolic link or junction, never followed
    unsigned long long size;  // bytes of a regular file; 0 for anything else
};

// Starts listing a directory: an opaque platform record, or null when the listing cannot start.
void* os_scan_open(const char* dir);
// True with the next entry ("." and ".." included, as the system gives them), false at the end.
bool os_scan_next(void* scan, DIR_SCAN_ENTRY& entry);
void os_scan_close(void* scan);
