// POSIX: the faults of the crash report's test program that need the system
// (tests/tasks/crash_os.h).
#include "tests/tasks/crash_os.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

__attribute__((noinline, no_sanitize("address", "undefined"))) void crash_read_past_mapped_file(
    const char* path) {
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, "x", 1) != 1)
        return;
    const long page = sysconf(_SC_PAGESIZE);
    void* view = mmap(nullptr, size_t(2 * page), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (view == MAP_FAILED)
        return;
    // The rest of the first page reads as zeros; the second has no file behind it.
    volatile const char* second = static_cast<const char*>(view) + page;
    (void)*second;
    munmap(view, size_t(2 * page));
}

void crash_touch_guard_page() {}

void crash_raise_exception(unsigned, const char*, const char*) {}
