// Windows: no file of the file system is one that an open waits on (files/no_wait_open.h). A
// named pipe lives under \\.\pipe\, not among the slot's files, and a socket has no name there.
#include "files/no_wait_open.h"

const char* waiting_file_kind(const char*) {
    return nullptr;
}
