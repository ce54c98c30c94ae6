// Win32 layer of the file helpers. Streams are opened with the C runtime's "N" flag and files
// with default security, so no task inherits them; the tasks' redirected streams are opened
// elsewhere, inheritable on purpose. Error codes are GetLastError values.
#include "files/file_system.h"

#include <direct.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cmath>
#include <cstring>

#include "files/os_files.h"
#include "support/error_codes.h"

// Modes are a few characters; a longer one is refused.
static bool no_inherit_mode(const char* mode, char (&out)[16]) {
    // The 2 covers the added N and the terminator: a mode of 14 characters just fills the 16
    // bytes, and one of 15 is refused before anything is written to out.
    if (std::strlen(mode) + 2 > sizeof out)
        return false;
    std::snprintf(out, sizeof out, "%sN", mode);
    return true;
}

FILE* open_once(const char* path, const char* mode) {
    char m[16];
    return no_inherit_mode(mode, m) ? std::fopen(path, m) : nullptr;
}

// With _SH_DENYNO other opens may read and write the file while this stream is open.
FILE* os_open_shared(const char* path, const char* mode) {
    char m[16];
    return no_inherit_mode(mode, m) ? _fsopen(path, m, _SH_DENYNO) : nullptr;
}

// One attempt, with the cause left in GetLastError; FILE_LOCKER::release repeats it within a retry
// window when the first one fails.
int delete_once(const char* path) {
    return DeleteFileA(path) ? 0 : ERR_UNLINK;
}

int rename_once(const char* old_path, const char* new_path) {
    // An existing new_path is replaced, and the call returns after the move has reached the disk.
    // Copying is not allowed by these flags, so a move to another volume fails.
    if (MoveFileExA(old_path, new_path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    return int(GetLastError());
}

int copy_file_over(const char* source, const char* destination) {
    // FALSE lets the copy overwrite an existing destination.
    return CopyFileA(source, destination, FALSE) ? 0 : int(GetLastError());
}

int sync_file(FILE* f) {
    // The order matters: fflush hands the stream's buffer to the system, and _commit then forces
    // the system's data to disk. Committing first would leave the buffered bytes out.
    if (std::fflush(f) != 0)
        return ERR_FFLUSH;
    return _commit(_fileno(f)) == 0 ? 0 : ERR_FSYNC;
}

static bool stat_path(const char* path, struct _stat64& st) {
    return _stat64(path, &st) == 0;
}

// The type is not looked at, so a directory counts as existing too.
int file_exists(const char* path) {
    struct _stat64 st;
    return stat_path(path, st) ? 1 : 0;
}

int path_status_error(const char* path) {
    // Asked through the Win32 call, not stat_path, because the result must be a GetLastError value
    // and _stat64 reports through errno.
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES ? 0 : int(GetLastError());
}

int is_regular_file(const char* path) {
    struct _stat64 st;
    return stat_path(path, st) && (st.st_mode & _S_IFMT) == _S_IFREG ? 1 : 0;
}

int is_directory(const char* path) {
    struct _stat64 st;
    return stat_path(path, st) && (st.st_mode & _S_IFMT) == _S_IFDIR ? 1 : 0;
}

int file_size_of(const char* path, double& size) {
    struct _stat64 st;
    // Any failure of _stat64 is reported as ERR_NOT_FOUND, and size then keeps the caller's value.
    if (!stat_path(path, st))
        return ERR_NOT_FOUND;
    size = double(st.st_size);
    return 0;
}

int file_mtime(const char* path, int64_t& mtime) {
    struct _stat64 st;
    if (!stat_path(path, st))
        return ERR_NOT_FOUND;
    mtime = static_cast<int64_t>(st.st_mtime);
    return 0;
}

int make_dir(const char* path) {
    // An existing directory is a success. A regular file of that name goes on to CreateDirectoryA,
    // which fails, as it does when the parent is missing.
    if (is_directory(path))
        return 0;
    return CreateDirectoryA(path, nullptr) ? 0 : int(GetLastError());
}

int remove_empty_dir(const char* path) {
    return RemoveDirectoryA(path) ? 0 : ERR_RMDIR;
}

char* current_dir(char* buf) {
    // buf must hold ZENTU_PATH_MAX bytes, as that size is passed on. On failure it becomes an
    // empty string, so it is terminated either way.
    if (_getcwd(buf, ZENTU_PATH_MAX))
        return buf;
    buf[0] = '\0';
    return nullptr;
}

// GetDiskFreeSpaceExA is looked up at run time; systems without it have only the cluster-based
// GetDiskFreeSpaceA, whose figures are not rounded.
int disk_space(double& total, double& free) {
    // Cleared first, so that every error return leaves both figures at 0.
    total = free = 0;
    char dir[ZENTU_PATH_MAX];
    if (!current_dir(dir))
        return int(ERROR_PATH_NOT_FOUND);
    using DISK_FREE_EX = BOOL(WINAPI*)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto ex = kernel ? reinterpret_cast<DISK_FREE_EX>(
                           reinterpret_cast<void*>(GetProcAddress(kernel, "GetDiskFreeSpaceExA")))
                     : nullptr;
    if (ex) {
        ULARGE_INTEGER available, all, all_free;
        // A failure here is returned as it is; the cluster-based call below serves systems that
        // lack this function, not ones where it fails.
        if (!ex(dir, &available, &all, &all_free))
            return int(GetLastError());
        constexpr double MIB = 1048576;
        // Both figures are rounded down to whole MiB: 11219763 bytes (about 10.7 MiB) become
        // 10485760. The free figure is what the calling user may use, which a quota can make
        // smaller than all_free.
        total = std::floor(double(all.QuadPart) / MIB) * MIB;
        free = std::floor(double(available.QuadPart) / MIB) * MIB;
        return 0;
    }
    DWORD sectors_per_cluster, bytes_per_sector, free_clusters, all_clusters;
    if (!GetDiskFreeSpaceA(dir, &sectors_per_cluster, &bytes_per_sector, &free_clusters,
                           &all_clusters))
        return int(GetLastError());
    // Multiplied as doubles because 32-bit products would wrap: 8 sectors of 512 bytes make a
    // 4096-byte cluster, and 1048576 of those are already 2^32 bytes.
    const double cluster = double(sectors_per_cluster) * double(bytes_per_sector);
    total = double(all_clusters) * cluster;
    free = double(free_clusters) * cluster;
    return 0;
}

static bool set_end_of_file(HANDLE file, LARGE_INTEGER length) {
    // SetEndOfFile cuts or extends the file at the current file pointer, so the pointer has to be
    // moved there first.
    return SetFilePointerEx(file, length, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

int truncate_file(const char* path, double size) {
    LARGE_INTEGER length;
    if (!file_offset_of(size, length.QuadPart))
        return ERR_TRUNCATE;
    HANDLE file =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return ERR_TRUNCATE;
    const bool ok = set_end_of_file(file, length);
    // CloseHandle stands first so that it runs even when ok is false; the other way round, &&
    // would skip it and leak the handle.
    return CloseHandle(file) && ok ? 0 : ERR_TRUNCATE;
}

int preallocate_file(const char* path, double size) {
    LARGE_INTEGER length;
    if (!file_offset_of(size, length.QuadPart))
        return ERR_FOPEN;
    // Creates the file if it is missing, and share mode 0 makes the open fail while another handle
    // to the file is open. An existing file longer than size is cut to it.
    HANDLE file =
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return ERR_FOPEN;
    const bool ok = set_end_of_file(file, length);
    return CloseHandle(file) && ok ? 0 : ERR_FOPEN;
}
