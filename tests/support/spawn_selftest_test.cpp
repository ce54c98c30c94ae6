// The test programs' own process starter, which every multi-process test relies on.
#include <gtest/gtest.h>

#include "tests/common/scratch_dir.h"
#include "tests/common/spawn.h"
#include "tests/common/test_support.h"

// Starts small helper programs and checks, from the parent, their exit code, the arguments they
// received and their end after a kill. Each helper body runs in the child process, where argv[1]
// is the first argument the test passed.
ZENTU_TEST_HELPER(exit_with) {
    return argc > 1 ? std::atoi(argv[1]) : 0;
}

ZENTU_TEST_HELPER(print_args) {
    // Brackets mark where each argument begins and ends, so an empty one still shows as [].
    for (int i = 1; i < argc; i++)
        std::printf("[%s]", argv[i]);
    return 0;
}

ZENTU_TEST_HELPER(sleep_long) {
    sleep_ms(60000);
    return 0;
}

TEST(Spawn, HelperExitCodeReachesParent) {
    SPAWNED_PROCESS p;
    ASSERT_EQ(spawn_helper("exit_with", {"7"}, p), 0);
    ASSERT_TRUE(wait_process(p, 60));
    EXPECT_EQ(p.exit_code, 7);
}

TEST(Spawn, ArgumentsWithSpacesAndQuotesArriveIntact) {
    const SCRATCH_DIR scratch("spawn");
    const std::string& dir = scratch.dir;
    std::string out = dir + "/out.txt";
    SPAWNED_PROCESS p;
    SPAWN_OPTIONS o;
    o.stdout_path = out;
    // On Windows the line goes through the C runtime's own parser: backslashes before a quote
    // and before the closing quote of a quoted argument are where a quoting fault shows.
    ASSERT_EQ(spawn_helper("print_args", {"a b", "c\"d", "e\\", "", "f g\\", "h\\\" i", "\\\\s\\t"},
                           p, o),
              0);
    ASSERT_TRUE(wait_process(p, 60));
    EXPECT_EQ(read_file_text(out), "[a b][c\"d][e\\][][f g\\][h\\\" i][\\\\s\\t]");
}

TEST(Spawn, KilledProcessIsGone) {
    SPAWNED_PROCESS p;
    ASSERT_EQ(spawn_helper("sleep_long", {}, p), 0);
    EXPECT_TRUE(process_exists(p.pid));
    // The child sleeps for 60 s, so this short wait runs out and returns false.
    EXPECT_FALSE(wait_process(p, 0.2));
    kill_process(p);
    EXPECT_TRUE(p.reaped);
    EXPECT_FALSE(process_exists(p.pid));
}
