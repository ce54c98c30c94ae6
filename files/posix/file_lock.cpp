// POSIX slot lock: an exclusive, non-blocking flock on the lock file. A process may open the
// file just before its holder deletes it and then lock a file that no longer has the name;
// acquire therefore checks that the locked file still is the one the name leads to, and release
// deletes the name while the lock is still held, so that two holders never coexist.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/file_retry.h"
#include "files/file_system.h"
#include "files/posix/no_wait_open.h"

const int FILE_LOCK_HELD_ERROR = EWOULDBLOCK;

int FILE_LOCKER::acquire(const char* name) {
    for (;;) {
        const int fd = open_no_wait(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            return errno;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            close(fd);
            return error;
        }
        struct stat held, named;
        if (fstat(fd, &held) == 0 && stat(name, &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            handle = fd;
            locked = true;
            return 0;
        }
        close(fd);  // the previous holder deleted it meanwhile: lock the new file
    }
}

int FILE_LOCKER::release(const char* name) {
    if (!locked)
        return 0;
    if (file_exists(name) && delete_once(name) != 0)
        retry_within_window([&] { return delete_once(name) == 0; });
    close(int(handle));
    handle = -1;
    locked = false;
    return 0;
}

FILE_LOCKER::~FILE_LOCKER() {
    if (handle >= 0)
        close(int(handle));
}
