// The retrying open, delete and rename for files in the slot directory. Only the first attempt
// and the retries differ per platform; the rule itself (window, pauses) is the same everywhere.
#include "files/file_retry.h"

#include <cstdlib>
#include <cstring>

#include "files/file_system.h"
#include "files/no_wait_open.h"
#include "files/os_files.h"
#include "support/error_codes.h"

void file_retry_pause() {
    // rand() reaches RAND_MAX (32767 on Windows, far more on glibc): scale by it, not by 32767.
    const double seconds = FILE_RETRY_MAX_PAUSE_SECONDS * (double(std::rand()) / RAND_MAX);
    sleep_seconds(double(long(seconds * 1000)) / 1000);
}

FILE* open_with_retry(const char* path, const char* mode) {
    if (std::strchr(mode, 'r') && !file_exists(path))
        return nullptr;
    FILE* f = open_once(path, mode);
    // A FIFO or a socket stays one: it is refused at once, never tried again.
    if (f || waiting_file_kind(path))
        return f;
    retry_within_window([&] {
        f = os_open_shared(path, mode);
        return f != nullptr;
    });
    return f;
}

int zentu_delete_file(const char* path) {
    if (!file_exists(path))
        return 0;
    if (delete_once(path) == 0)
        return 0;
    return retry_within_window([&] { return delete_once(path) == 0; }) ? 0 : ERR_UNLINK;
}

int zentu_rename(const char* old_path, const char* new_path) {
    int error = rename_once(old_path, new_path);
    if (error == 0)
        return 0;
    retry_within_window([&] {
        error = rename_once(old_path, new_path);
        return error == 0;
    });
    return error;
}
