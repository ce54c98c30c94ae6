// POSIX file access of the ZIP kit. Paths are byte strings as the file system stores them;
// exclusive creation uses O_EXCL|O_NOFOLLOW so that a planted link is never written through.
#include "archive/zip_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/posix/no_wait_open.h"

// Thin wrappers over POSIX calls, with no state kept between them. Calls that can fail report it
// as -1, nullptr or false, and none of them prints a message. A caller replacing a file chains
// several: zf_create_new makes a new file, zf_rename_replace moves it over the old one, then
// zf_set_mtime and zf_set_mode adjust it by path. With follow_links false, zf_stat describes a
// link itself, which is how callers detect one.
int zf_stat(const std::string& path, ZF_INFO& info, bool follow_links) {
    info = ZF_INFO{};
    struct stat st;
    int rc = follow_links ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
    if (rc != 0)
        return -1;
    info.exists = true;
    info.is_directory = S_ISDIR(st.st_mode);
    info.is_link = S_ISLNK(st.st_mode);
    info.is_regular = S_ISREG(st.st_mode);
    info.size = static_cast<uint64_t>(st.st_size);
    info.mtime = static_cast<int64_t>(st.st_mtime);
    info.unix_mode = static_cast<uint32_t>(st.st_mode);
    return 0;
}

// Never waits on a FIFO, which an archive name or a file to pack may name.
FILE* zf_open(const std::string& path, const char* mode) {
    return fopen_no_wait(path.c_str(), mode);
}

FILE* zf_create_new(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    FILE* file = fdopen(fd, "w+b");
    // Once fdopen succeeds the stream owns fd and fclose closes it; after a failure fd still
    // belongs to this function.
    if (!file)
        close(fd);
    return file;
}

int zf_seek(FILE* file, uint64_t position) {
    return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0 ? 0 : -1;
}

int64_t zf_tell(FILE* file) {
    return static_cast<int64_t>(ftello(file));
}

int zf_truncate(FILE* file, uint64_t size) {
    // Bytes still buffered in the stream would otherwise be written after the cut and could
    // lengthen the file again.
    if (fflush(file) != 0)
        return -1;
    return ftruncate(fileno(file), static_cast<off_t>(size)) == 0 ? 0 : -1;
}

int zf_mkdir(const std::string& path) {
    return mkdir(path.c_str(), 0777) == 0 ? 0 : -1;
}

int zf_remove(const std::string& path) {
    return unlink(path.c_str()) == 0 ? 0 : -1;
}

int zf_rmdir(const std::string& path) {
    return rmdir(path.c_str()) == 0 ? 0 : -1;
}

int zf_rename_replace(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : -1;
}

int zf_set_mtime(const std::string& path, int64_t mtime) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(mtime);
    times[0].tv_nsec = 0;
    // Entry 0 is the access time and entry 1 the modification time; both get the same whole
    // second.
    times[1] = times[0];
    return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -1;
}

int zf_set_mode(const std::string& path, uint32_t unix_mode) {
    // Set-id and sticky bits from an archive are not applied, as unzip does by default.
    return chmod(path.c_str(), static_cast<mode_t>(unix_mode & 0777)) == 0 ? 0 : -1;
}

bool zf_local_time(int64_t unix_time, std::tm& out) {
    time_t t = static_cast<time_t>(unix_time);
    return localtime_r(&t, &out) != nullptr;
}

const char* zf_separators() {
    return "/";
}

unsigned long zf_process_id() {
    return static_cast<unsigned long>(getpid());
}

int zf_last_error() {
    return errno;
}

// Only the exact name ".." climbs here; "..." is an ordinary file name on POSIX.
bool zf_component_allowed(const std::string& component) {
    return component != "..";
}

int zf_free_space(const std::string& dir, uint64_t& bytes) {
    struct statvfs st;
    if (statvfs(dir.empty() ? "." : dir.c_str(), &st) != 0)
        return -1;
    // f_bavail counts blocks open to unprivileged users, in units of f_frsize: 1000 blocks of 4096
    // give 4096000 bytes. The cast comes first so that the product is computed in 64 bits.
    bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    return 0;
}

int zf_list_dir(const std::string& dir, std::vector<std::string>& names) {
    names.clear();
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return -1;
    while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    closedir(d);
    return 0;
}

std::string zf_name_for_archive(const std::string& name) {
    return name;
}
