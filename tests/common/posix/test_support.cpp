// POSIX: programs of the build have no suffix, and a process's exit code reaches its parent cut
// to 8 bits.
#include "tests/common/test_support.h"

const int CRASH_ABORT_EXIT = 59;  // -197 & 0xff

std::string built_program(const std::string& name) {
    return std::string(ZENTU_BIN_DIR) + "/" + name;
}
