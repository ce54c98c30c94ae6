// POSIX: no hold keeps a rename from replacing an open file (tests/common/held_file.h).
#include "tests/common/held_file.h"

bool hold_file_open(const std::string&, HELD_FILE&) {
    return false;
}

void release_held_file(HELD_FILE& held) {
    held.handle = 0;
}
