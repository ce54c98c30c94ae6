// File access of the ZIP kit, the same on both targets: paths are UTF-8 texts, files are C
// streams with 64-bit positions, and the few calls that differ by system (file facts, links,
// directories, replacing renames, times and modes) live in archive/posix and archive/win32.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

struct ZF_INFO {
    bool exists = false;
    bool is_directory = false;
    bool is_link = false;     // a symbolic link or other reparse point (only when not followed)
    bool is_regular = false;  // a plain file
    uint64_t size = 0;        // bytes
    int64_t mtime = 0;        // seconds since 1970 UTC
    uint32_t unix_mode = 0;   // type and permission bits; synthesised on Windows
};

// Facts about a path. follow_links false describes a link itself. Returns 0, or -1 when the
// path does not exist or cannot be examined (info.exists false).
int zf_stat(const std::string& path, ZF_INFO& info, bool follow_links);

// Opens for reading ("rb") or read-write ("r+b"); nullptr on failure.
FILE* zf_open(const std::string& path, const char* mode);

// Creates a file that must not exist yet (never opens through a link); nullptr on failure.
FILE* zf_create_new(const std::string& path);

int zf_seek(FILE* file, uint64_t position);  // 0 or -1
int64_t zf_tell(FILE* file);                 // -1 on failure
int zf_truncate(FILE* file, uint64_t size);  // flushes first; 0 or -1

int zf_mkdir(const std::string& path);   // one level; 0 or -1
int zf_remove(const std::string& path);  // a file or a link (not what it points to); 0 or -1
int zf_rmdir(const std::string& path);   // an empty directory; 0 or -1
// Renames, replacing an existing file (or a link, never what it points to); 0 or -1.
int zf_rename_replace(const std::string& from, const std::string& to);

int zf_set_mtime(const std::string& path, int64_t mtime);
// Applies the permission bits of a Unix mode where the system has them.
int zf_set_mode(const std::string& path, uint32_t unix_mode);

// Local broken-down time of a Unix time; false when it cannot be converted.
bool zf_local_time(int64_t unix_time, std::tm& out);

// The characters that separate path components on this system ("/" or "/\\").
const char* zf_separators();

// A number that differs between processes (for names of temporary files).
unsigned long zf_process_id();

// The system's error code of the calling thread's last failed call: of this layer, or of the C
// library on a stream of it (errno on POSIX; on Windows the Win32 code, which the C library's
// file calls leave as well). Read it right after the failure: later calls may replace it.
int zf_last_error();

// The reason a kit message carries after its own text: ": " and the system's text of code
// (system_error_text), or nothing for 0.
std::string zf_reason(int code);

// Bytes free to an unprivileged writer on the file system that holds dir; 0 or -1.
int zf_free_space(const std::string& dir, uint64_t& bytes);

// The names of dir's entries but "." and "..", in the order the system gives them: the
// system's own bytes on POSIX, UTF-8 read through the wide-character calls on Windows (so that
// no name is lost to the ANSI code page). 0, or -1 when dir cannot be read.
int zf_list_dir(const std::string& dir, std::vector<std::string>& names);

// A file name as an archive stores it: unchanged on POSIX; on Windows UTF-8, a name that is not
// valid UTF-8 being taken in the ANSI code page, as the narrow calls give it.
std::string zf_name_for_archive(const std::string& name);

// Whether a path component named in an archive may be created as it is: the name ".." never,
// and on Windows no name of dots and blanks only, which the system would read as a parent.
bool zf_component_allowed(const std::string& component);
