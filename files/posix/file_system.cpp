// POSIX layer of the file helpers: stdio opens and descriptors carry close-on-exec so that no
// task inherits them; error codes are errno values where the Windows layer gives Win32 codes.
#include "files/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "files/os_files.h"
#include "files/posix/no_wait_open.h"
#include "support/error_codes.h"

// Close-on-exec, and never waiting on a FIFO (files/no_wait_open.h).
FILE* open_once(const char* path, const char* mode) {
    return fopen_no_wait(path, mode);
}

// POSIX has no share modes: another process never keeps a file from being opened.
FILE* os_open_shared(const char* path, const char* mode) {
    return open_once(path, mode);
}

int delete_once(const char* path) {
    return unlink(path) == 0 ? 0 : ERR_UNLINK;
}

// Write-through: the rename is on disk once the directory that holds the new name is synced.
static void sync_parent_dir(const char* path) {
    std::string dir(path);
    const size_t slash = dir.find_last_of('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

int rename_once(const char* old_path, const char* new_path) {
    if (rename(old_path, new_path) != 0)
        return errno;
    sync_parent_dir(new_path);
    return 0;
}

static int write_all(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        data += n;
        length -= size_t(n);
    }
    return 0;
}

static int copy_contents(int in, int out) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        if (const int error = write_all(out, buffer, size_t(n)))
            return error;
    }
}

// The destination is truncated only after it is known not to be the source itself, which
// would otherwise be emptied (Windows refuses that copy with a sharing violation).
int copy_file_over(const char* source, const char* destination) {
    const int in = open_no_wait(source, O_RDONLY | O_CLOEXEC, 0);
    if (in < 0)
        return errno;
    struct stat in_stat;
    if (fstat(in, &in_stat) != 0) {
        const int error = errno;
        close(in);
        return error;
    }
    const int out =
        open_no_wait(destination, O_WRONLY | O_CREAT | O_CLOEXEC, in_stat.st_mode & 0777);
    if (out < 0) {
        const int error = errno;
        close(in);
        return error;
    }
    struct stat out_stat;
    int error = fstat(out, &out_stat) != 0 ? errno : 0;
    if (error == 0 && out_stat.st_dev == in_stat.st_dev && out_stat.st_ino == in_stat.st_ino)
        error = EINVAL;
    if (error == 0 && ftruncate(out, 0) != 0)
        error = errno;
    if (error == 0)
        error = copy_contents(in, out);
    if (close(out) != 0 && error == 0)
        error = errno;
    close(in);
    return error;
}

int sync_file(FILE* f) {
    if (std::fflush(f) != 0)
        return ERR_FFLUSH;
    return fsync(fileno(f)) == 0 ? 0 : ERR_FSYNC;
}

int file_exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? 1 : 0;
}

int path_status_error(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? 0 : errno;
}

int is_regular_file(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

int is_directory(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int file_size_of(const char* path, double& size) {
    struct stat st;
    if (stat(path, &st) != 0)
        return ERR_NOT_FOUND;
    size = double(st.st_size);
    return 0;
}

int file_mtime(const char* path, int64_t& mtime) {
    struct stat st;
    if (stat(path, &st) != 0)
        return ERR_NOT_FOUND;
    mtime = static_cast<int64_t>(st.st_mtime);
    return 0;
}

int make_dir(const char* path) {
    if (is_directory(path))
        return 0;
    return mkdir(path, 0777) == 0 ? 0 : errno;
}

int remove_empty_dir(const char* path) {
    return rmdir(path) == 0 ? 0 : ERR_RMDIR;
}

char* current_dir(char* buf) {
    if (getcwd(buf, ZENTU_PATH_MAX))
        return buf;
    buf[0] = '\0';
    return nullptr;
}

int disk_space(double& total, double& free) {
    total = free = 0;
    char dir[ZENTU_PATH_MAX];
    if (!current_dir(dir))
        return errno;
    struct statvfs fs;
    if (statvfs(dir, &fs) != 0)
        return errno;
    constexpr double MIB = 1048576;
    total = std::floor(double(fs.f_blocks) * double(fs.f_frsize) / MIB) * MIB;
    free = std::floor(double(fs.f_bavail) * double(fs.f_frsize) / MIB) * MIB;
    return 0;
}

int truncate_file(const char* path, double size) {
    long long length;
    if (!file_offset_of(size, length))
        return ERR_TRUNCATE;
    const int fd = open_no_wait(path, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0)
        return ERR_TRUNCATE;
    const bool ok = ftruncate(fd, off_t(length)) == 0;
    return close(fd) == 0 && ok ? 0 : ERR_TRUNCATE;
}

// posix_fallocate reserves the blocks (and may lengthen the file); ftruncate then sets the end
// exactly at the size, shortening a longer file as setting the end of file does on Windows.
int preallocate_file(const char* path, double size) {
    long long length;
    if (!file_offset_of(size, length))
        return ERR_FOPEN;
    const int fd = open_no_wait(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return ERR_FOPEN;
    bool ok = true;
    if (length > 0) {
        const int error = posix_fallocate(fd, 0, off_t(length));
        ok = error == 0 || error == EOPNOTSUPP || error == EINVAL;
    }
    ok = ok && ftruncate(fd, off_t(length)) == 0;
    return close(fd) == 0 && ok ? 0 : ERR_FOPEN;
}
