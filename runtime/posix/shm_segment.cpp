// The named segment on POSIX: a shared-memory object "/" + segment name, mapped shared.
//
// Platform quirks:
// - Creating an object and giving it its size are two steps (shm_open, ftruncate), so an
//   attaching side can meet an object of size 0; attach refuses one smaller than a segment
//   rather than map it and fault on the first slot beyond its end.
// - The descriptor is not needed once the object is mapped and is closed at once, so it never
//   reaches a child process.
// - There is one namespace: the "Global\\" form of the Windows side has no counterpart.
// - An object's name outlives every mapping until it is unlinked; the creator unlinks it when
//   it detaches, which is when the Windows name goes away for the creator too.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "runtime/shm_segment.h"

struct SHM_MAPPING {
    size_t size;              // bytes mapped
    bool owner;               // made by shm_create: the name is unlinked at detach
    char name[SHM_NAME_MAX];  // "/" + segment name
};

namespace {

bool object_name(const char* name, char* out, size_t size) {
    if (!name)
        return false;
    int n = std::snprintf(out, size, "/%s", name);
    return n > 1 && static_cast<size_t>(n) < size;
}

SHM_MAPPING* new_mapping(const char* object, size_t size, bool owner) {
    SHM_MAPPING* m = new (std::nothrow) SHM_MAPPING{};
    if (!m)
        return nullptr;
    m->size = size;
    m->owner = owner;
    std::snprintf(m->name, sizeof m->name, "%s", object);
    return m;
}

// The error of this thread's last failed attach, for shm_attach_error.
thread_local int g_attach_error = 0;

// Records error, closes fd unless it is -1, and gives the failed attach's null.
SHM_MAPPING* attach_failed(int error, int fd) {
    g_attach_error = error;
    if (fd >= 0)
        close(fd);
    return nullptr;
}

}  // namespace

SHM_MAPPING* shm_attach(const char* name, void** address) {
    g_attach_error = 0;
    if (address)
        *address = nullptr;
    char object[SHM_NAME_MAX];
    if (!object_name(name, object, sizeof object))
        return nullptr;
    int fd = shm_open(object, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0)
        return attach_failed(errno, -1);
    struct stat st;
    if (fstat(fd, &st) != 0)
        return attach_failed(errno, fd);
    if (st.st_size < SHM_SEGMENT_SIZE)
        return attach_failed(0, fd);
    size_t size = static_cast<size_t>(st.st_size);
    void* view = nullptr;
    if (address) {
        view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (view == MAP_FAILED)
            return attach_failed(errno, fd);
    }
    close(fd);
    SHM_MAPPING* m = new_mapping(object, size, false);
    if (!m) {
        if (view)
            munmap(view, size);
        return attach_failed(ENOMEM, -1);
    }
    if (address)
        *address = view;
    return m;
}

int shm_attach_error() {
    return g_attach_error;
}

SHM_MAPPING* shm_create(const char* name, size_t size, void** address, bool try_global) {
    if (address)
        *address = nullptr;
    char object[SHM_NAME_MAX];
    if (!object_name(name, object, sizeof object) || size == 0)
        return nullptr;
    // O_EXCL: an existing object, whoever made it, is never joined.
    int fd = shm_open(object, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    // A fresh object reads as zeros, so every slot starts empty.
    bool sized = ftruncate(fd, static_cast<off_t>(size)) == 0;
    void* view = nullptr;
    if (sized && address) {
        view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (view == MAP_FAILED)
            view = nullptr;
    }
    close(fd);
    SHM_MAPPING* m = sized && (view || !address) ? new_mapping(object, size, true) : nullptr;
    if (!m) {
        if (view)
            munmap(view, size);
        shm_unlink(object);
        return nullptr;
    }
    if (address)
        *address = view;
    return m;
}

int shm_detach(SHM_MAPPING* mapping, void* address) {
    if (!mapping)
        return 0;
    if (address)
        munmap(address, mapping->size);
    if (mapping->owner)
        shm_unlink(mapping->name);
    delete mapping;
    return 0;
}
