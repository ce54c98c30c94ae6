// POSIX directory scan under the listers: readdir over a close-on-exec descriptor, with the
// entry's type and size from fstatat that never follows a symbolic link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "files/os_files.h"

void* os_scan_open(const char* dir) {
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR* d = fdopendir(fd);
    if (!d)
        close(fd);
    return d;
}

bool os_scan_next(void* scan, DIR_SCAN_ENTRY& entry) {
    DIR* d = static_cast<DIR*>(scan);
    const dirent* e = readdir(d);
    if (!e)
        return false;
    std::snprintf(entry.name, sizeof entry.name, "%s", e->d_name);
    entry.is_directory = false;
    entry.is_link = false;
    entry.size = 0;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.is_directory = S_ISDIR(st.st_mode);
        entry.is_link = S_ISLNK(st.st_mode);
        if (S_ISREG(st.st_mode))
            entry.size = (unsigned long long)st.st_size;
    }
    return true;
}

void os_scan_close(void* scan) {
    closedir(static_cast<DIR*>(scan));
}
