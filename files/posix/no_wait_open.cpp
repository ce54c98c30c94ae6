// POSIX: opening without waiting on a FIFO (files/no_wait_open.h, files/posix/no_wait_open.h).
//
// Quirks: with O_NONBLOCK, an open of a FIFO for reading returns at once and one for writing
// fails with ENXIO while no reader has it open; an open of a socket fails with ENXIO whatever
// the flags. O_NONBLOCK means nothing to a regular file or a directory, but a device may read it
// as a mode of its own, so it is cleared again once the type is known.
#include "files/posix/no_wait_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/no_wait_open.h"

namespace {

bool waits(mode_t mode) {
    return S_ISFIFO(mode) || S_ISSOCK(mode);
}

// The open flags of a stdio mode; false for a mode that is not one.
bool stdio_flags(const char* mode, int& flags) {
    const bool update = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'r':
            flags = update ? O_RDWR : O_RDONLY;
            break;
        case 'w':
            flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
            break;
        case 'a':
            flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
            break;
        default:
            return false;
    }
    for (const char* c = mode + 1; *c; c++) {
        if (*c == 'x')
            flags |= O_EXCL;
        else if (*c != '+' && *c != 'b' && *c != 'e')
            return false;
    }
    flags |= O_CLOEXEC;
    return true;
}

}  // namespace

const char* waiting_file_kind(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0)
        return nullptr;
    if (S_ISFIFO(st.st_mode))
        return "a FIFO";
    if (S_ISSOCK(st.st_mode))
        return "a socket";
    return nullptr;
}

int open_no_wait(const char* path, int flags, int mode) {
    const int fd = open(path, flags | O_NONBLOCK, mode);
    if (fd < 0)
        return -1;
    struct stat st;
    int error = 0;
    if (fstat(fd, &st) != 0)
        error = errno;
    else if (waits(st.st_mode))
        error = ENXIO;
    else if (!(flags & O_NONBLOCK) && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    if (error != 0) {
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

FILE* fopen_no_wait(const char* path, const char* mode) {
    int flags = 0;
    if (!stdio_flags(mode, flags)) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = open_no_wait(path, flags, 0666);
    if (fd < 0)
        return nullptr;
    // The stream's own mode: its access and append position; the rest is the descriptor's.
    const char stream_mode[3] = {mode[0], (flags & O_RDWR) ? '+' : '\0', '\0'};
    FILE* f = fdopen(fd, stream_mode);
    if (!f) {
        const int saved = errno;
        close(fd);
        errno = saved;
    }
    return f;
}
