// Windows: programs of the build end in .exe, and a process's exit code reaches its parent whole
// (32 bits).
#include "tests/common/test_support.h"

const int CRASH_ABORT_EXIT = -197;

std::string built_program(const std::string& name) {
    return std::string(ZENTU_BIN_DIR) + "/" + name + ".exe";
}

bool test_runs_as_root() {
    return false;
}
