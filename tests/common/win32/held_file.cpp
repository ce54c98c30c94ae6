// Windows: a handle without FILE_SHARE_DELETE keeps MoveFileEx from replacing the file
// (tests/common/held_file.h).
#include <windows.h>

#include "tests/common/held_file.h"

bool hold_file_open(const std::string& path, HELD_FILE& held) {
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    // The handle stays open and belongs to held from here until release_held_file closes it.
    held.handle = reinterpret_cast<long long>(h);
    return true;
}

void release_held_file(HELD_FILE& held) {
    if (held.handle)
        CloseHandle(reinterpret_cast<HANDLE>(held.handle));
    // Zero stands for no file held, so a second release closes nothing.
    held.handle = 0;
}
