// POSIX: programs of the build have no suffix, a process's exit code reaches its parent cut to
// 8 bits, and the superuser is user id 0.
#include "tests/common/test_support.h"

#include <unistd.h>

const int CRASH_ABORT_EXIT = 59;  // -197 & 0xff

std::string built_program(const std::string& name) {
    return std::string(ZENTU_BIN_DIR) + "/" + name;
}

bool test_runs_as_root() {
    return geteuid() == 0;
}
