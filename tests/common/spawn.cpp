/*
 * Starts the running test program again as a named helper by putting its own path and
 * --zentu-helper before the caller's arguments.
 */
#include "tests/common/spawn.h"

#include "tests/common/test_support.h"

int spawn_helper(const std::string& name, const std::vector<std::string>& args,
                 SPAWNED_PROCESS& proc, const SPAWN_OPTIONS& options) {
    std::vector<std::string> argv = {test_program_path(), "--zentu-helper", name};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn_process(argv, proc, options);
}
