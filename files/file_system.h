// Files and directories of the slot directory: the retrying open, delete and rename that ride
// out another process (the client, a virus scanner, an indexer) holding a file for a while, the
// existence and type tests, two directory listers, the slot lock, and thin wrappers over the
// platform's file calls. Failures are results: null, negative catalogue codes, or positive system
// error codes (Win32 error codes on Windows, errno values on POSIX) where noted.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Paths are at most 4095 characters; buffers that hold one are this many bytes.
inline constexpr int ZENTU_PATH_MAX = 4096;

// ---- Files in the slot directory, with the retry rule (files/file_retry.h) ----

// Opens a file with a stdio mode. A mode with "r" on a missing path gives null at once, and so
// does a FIFO or a socket (files/no_wait_open.h); otherwise a failed open is retried for the
// retry window. The stream is never inherited by child processes.
FILE* open_with_retry(const char* path, const char* mode);

// 0 when the path is gone (also when it never existed); -110 (ERR_UNLINK) when it could not
// be deleted within the retry window.
int zentu_delete_file(const char* path);

// Moves old_path to new_path, replacing an existing file, and waits until the move is on disk.
// 0, or the last system error code (positive) when the retry window ran out.
int zentu_rename(const char* old_path, const char* new_path);

// ---- Single attempts ----

// One open without retry; the stream is never inherited by child processes, and the open never
// waits: a FIFO or a socket is refused (files/no_wait_open.h). Null on failure.
FILE* open_once(const char* path, const char* mode);

// One delete of a file (never a directory): 0, or -110 (ERR_UNLINK).
int delete_once(const char* path);

// One replacing, write-through move: 0, or the system error code.
int rename_once(const char* old_path, const char* new_path);

// Copies source over destination (replaced when it exists): 0, or the system error code.
int copy_file_over(const char* source, const char* destination);

// Flushes the stream and waits until its data is on the disk (fsync, _commit). 0, or -216
// (ERR_FFLUSH) / -217 (ERR_FSYNC).
int sync_file(FILE* f);

// Replaces text with the whole content of the file, opened once in binary mode (open_once). False
// when it cannot be opened, text then as it was; a read error ends the text where it happened.
bool read_whole_file(const char* path, std::string& text);

// ---- Tests ----

int file_exists(const char* path);  // 1 when the path exists (file or directory), else 0
// Why the path's status cannot be taken: 0 when it can, else the system error code (a missing
// file, a loop of soft links, a name too long, no permission to search a directory).
int path_status_error(const char* path);
int is_regular_file(const char* path);  // 1 when the path exists and is a regular file, else 0
int is_directory(const char* path);     // 1 when the path exists and is a directory, else 0
// True when the path is not a directory, or is one with no entry besides "." and "..".
bool is_dir_empty(const char* path);
// Size of the file in bytes: 0, or -161 (ERR_NOT_FOUND).
int file_size_of(const char* path, double& size);
// The modification time of path in whole seconds since 1970: 0, or -161 (ERR_NOT_FOUND) when
// the file's status cannot be taken.
int file_mtime(const char* path, int64_t& mtime);

// ---- Directories ----

// 0 when the path already is a directory; else creates it: 0, or the system error code.
int make_dir(const char* path);
// Removes an empty directory: 0, or -227 (ERR_RMDIR).
int remove_empty_dir(const char* path);
// Creates every directory of relative_file's components before its last "/" below base, one
// level after the other; existing ones stay. 0, -118 (ERR_BUFFER_OVERFLOW) when the two lengths
// add up to more than 4095, or the first system error code of a failed creation.
int make_dirs_for(const char* base, const char* relative_file);
// Removes everything inside the directory, depth first, and keeps the directory itself.
// Symbolic links (and junctions) are removed, never followed. 0, or -110 (ERR_UNLINK).
int empty_directory(const char* path);
// Sum of the sizes of the regular files in the directory; with recurse, of all directories
// below it too (links to directories are not followed). 0, or -111 (ERR_OPENDIR).
int dir_total_size(const char* path, double& size, bool recurse);

// ---- Paths and the disk ----

// The current working directory into buf (ZENTU_PATH_MAX bytes); buf, or null with buf empty.
char* current_dir(char* buf);
// The working directory, followed by "/" and relative when that is not empty, into out
// (ZENTU_PATH_MAX bytes). 0; or -118 (ERR_BUFFER_OVERFLOW) with out empty when it does not fit,
// or -1 with out empty when the working directory cannot be read.
int absolute_path(const char* relative, char* out);
// Total and free (available to the caller) bytes of the disk of the working directory, each
// rounded down to a whole MiB. 0; or the system error code with both 0 when the query fails.
int disk_space(double& total, double& free);

// ---- Sizes ----

// 0 when the path exists; else creates an empty file: 0, or -1.
int create_if_missing(const char* path);
// Sets the length of an existing file (64-bit): 0, or -218 (ERR_TRUNCATE).
int truncate_file(const char* path, double size);
// Opens or creates the file, reserves size bytes and sets its end there: 0, or -108 (ERR_FOPEN).
int preallocate_file(const char* path, double size);

// ---- Directory listers ----

// First lister: one heap record per open listing. Lists every name except "." and "..",
// directories and names beginning with a dot included.
struct DIR_HANDLE;
// Null when the path is not a directory (or is longer than 4093 characters).
DIR_HANDLE* dir_open(const char* path);
// 0 with the next name copied into name (when not null, cut to size - 1 characters), 1 at the
// end, -143 (ERR_READDIR) when the listing cannot start.
int dir_next(char* name, DIR_HANDLE* dir, int size);
void dir_release(DIR_HANDLE* dir);

// Second lister, for growable strings. Passes over every name beginning with a dot.
struct DIR_LISTER {
    explicit DIR_LISTER(const char* path);
    ~DIR_LISTER();
    DIR_LISTER(const DIR_LISTER&) = delete;
    DIR_LISTER& operator=(const DIR_LISTER&) = delete;
    // True with the next name, false at the end or when the listing cannot start.
    bool next_entry(std::string& name);

    std::string dir_path;  // the directory; empty when the path was not a directory
    bool first = true;     // true until the first entry has been requested
    void* scan = nullptr;  // the open listing (platform record), null before and after it
};

// ---- The slot lock ----

// Invariant: locked is true exactly while handle holds the open lock file. Acquired once and
// released once per process; no other process can hold the same file at the same time.
// Windows: the lock is the file opened without sharing; POSIX: an exclusive flock on it.
struct FILE_LOCKER {
    FILE_LOCKER() = default;
    ~FILE_LOCKER();  // closes a still open handle; the file stays
    FILE_LOCKER(const FILE_LOCKER&) = delete;
    FILE_LOCKER& operator=(const FILE_LOCKER&) = delete;
    // Creates the file when missing and takes the lock: 0, or the system error code
    // (FILE_LOCK_HELD_ERROR when another holder has it).
    int acquire(const char* name);
    // Drops the lock and deletes the file (retried for the window, given up silently). 0.
    int release(const char* name);

    long long handle = -1;  // Windows HANDLE or POSIX descriptor; -1 when not held
    bool locked = false;    // the lock is held
};

// The error code that acquire gives while another holder has the lock
// (ERROR_SHARING_VIOLATION on Windows, EWOULDBLOCK on POSIX).
extern const int FILE_LOCK_HELD_ERROR;
