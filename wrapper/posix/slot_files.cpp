// POSIX forms of the job runner's file calls (wrapper/slot_files.h).
#include "wrapper/slot_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include "support/error_codes.h"

int sync_file(FILE* f) {
    if (std::fflush(f) != 0)
        return ERR_FFLUSH;
    return fsync(fileno(f)) == 0 ? 0 : ERR_FSYNC;
}

int file_mtime(const char* path, int64_t& mtime) {
    struct stat st;
    if (stat(path, &st) != 0)
        return ERR_NOT_FOUND;
    mtime = static_cast<int64_t>(st.st_mtime);
    return 0;
}
