// Win32 slot lock: the lock file opened for writing with share mode 0, so that no other open of
// it succeeds while it is held (a second holder gets ERROR_SHARING_VIOLATION). Nothing is
// written into the file.
#include <windows.h>

#include "files/file_retry.h"
#include "files/file_system.h"

const int FILE_LOCK_HELD_ERROR = ERROR_SHARING_VIOLATION;

static HANDLE to_handle(long long value) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(value));
}

int FILE_LOCKER::acquire(const char* name) {
    HANDLE file =
        CreateFileA(name, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return int(GetLastError());
    handle = static_cast<long long>(reinterpret_cast<intptr_t>(file));
    locked = true;
    return 0;
}

int FILE_LOCKER::release(const char* name) {
    if (!locked)
        return 0;
    CloseHandle(to_handle(handle));
    handle = -1;
    if (file_exists(name) && delete_once(name) != 0)
        retry_within_window([&] { return delete_once(name) == 0; });
    locked = false;
    return 0;
}

FILE_LOCKER::~FILE_LOCKER() {
    if (handle != -1)
        CloseHandle(to_handle(handle));
}
