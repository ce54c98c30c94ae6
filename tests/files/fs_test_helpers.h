// Pieces shared by the file-helper tests: waiting for a file that another process writes, and a
// helper process that holds a file open the way the slot lock does.
#pragma once

#include <string>

#include "files/file_system.h"
#include "tests/common/spawn.h"
#include "tests/common/test_support.h"
#include "tests/common/wait_until.h"

// Polls until the path exists; false when the deadline (scaled as wait_until's) passes first.
inline bool wait_until_exists(const std::string& path, double timeout_seconds) {
    return wait_until([&] { return file_exists(path.c_str()); }, timeout_seconds);
}

// Helper "hold_file" ARGS: PATH READY STOP MODE. It takes a FILE_LOCKER on PATH (on Windows that
// keeps every other open out), creates READY, and waits until STOP exists (at most 60 s). MODE
// "release" then releases the lock (which deletes PATH); "keep" ends with the file in place.
inline int hold_file_helper(int argc, char** argv) {
    if (argc != 5)
        return 2;
    FILE_LOCKER lock;
    if (lock.acquire(argv[1]) != 0)
        return 3;
    if (!write_file_text(argv[2], "ready"))
        return 4;
    if (!wait_until_exists(argv[3], 60))
        return 5;
    if (std::string(argv[4]) == "release")
        lock.release(argv[1]);
    return 0;
}

// Starts hold_file on path and waits until it holds it. The test program registers the helper.
inline bool start_holder(const std::string& path, const char* mode, SPAWNED_PROCESS& holder,
                         std::string& stop_path) {
    const std::string ready = path + ".ready";
    stop_path = path + ".stop";
    delete_once(ready.c_str());
    delete_once(stop_path.c_str());
    if (spawn_helper("hold_file", {path, ready, stop_path, mode}, holder) != 0)
        return false;
    return wait_until_exists(ready, 60);
}
