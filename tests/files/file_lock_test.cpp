// The slot lock: one holder at a time across processes, the file present exactly while held.
#include <gtest/gtest.h>

#include <string>

#include "files/file_system.h"
#include "tests/common/scratch_dir.h"
#include "tests/files/fs_test_helpers.h"

ZENTU_TEST_HELPER(hold_file) {
    return hold_file_helper(argc, argv);
}

// Waits until its argument names an existing file (at most 60 s).
ZENTU_TEST_HELPER(wait_for_file) {
    return argc == 2 && wait_until_exists(argv[1], 60) ? 0 : 1;
}

namespace {

struct SlotLock : ::testing::Test {
    const SCRATCH_DIR scratch{"lock"};
    const std::string& dir = scratch.dir;
    std::string name = dir + "/zentu_lockfile";
};

}  // namespace

TEST_F(SlotLock, HeldLockCreatesTheFileAndReleaseDeletesIt) {
    FILE_LOCKER lock;
    EXPECT_FALSE(lock.locked);
    ASSERT_EQ(lock.acquire(name.c_str()), 0);
    EXPECT_TRUE(lock.locked);
    EXPECT_TRUE(is_regular_file(name.c_str()));
    EXPECT_EQ(read_file_text(name), "");  // nothing is written into it

    FILE_LOCKER second;  // another open of the same file, even in the same process
    EXPECT_EQ(second.acquire(name.c_str()), FILE_LOCK_HELD_ERROR);
    EXPECT_FALSE(second.locked);

    EXPECT_EQ(lock.release(name.c_str()), 0);
    EXPECT_FALSE(lock.locked);
    EXPECT_FALSE(file_exists(name.c_str()));
    EXPECT_EQ(second.acquire(name.c_str()), 0);
    EXPECT_EQ(second.release(name.c_str()), 0);
}

TEST_F(SlotLock, AnotherProcessHoldingTheLockKeepsUsOutUntilItReleases) {
    SPAWNED_PROCESS holder;
    std::string stop;
    ASSERT_TRUE(start_holder(name, "release", holder, stop));

    FILE_LOCKER lock;
    EXPECT_EQ(lock.acquire(name.c_str()), FILE_LOCK_HELD_ERROR);
    EXPECT_FALSE(lock.locked);
    // Releasing a lock that was never taken leaves the holder's file alone.
    EXPECT_EQ(lock.release(name.c_str()), 0);
    EXPECT_TRUE(file_exists(name.c_str()));
    EXPECT_EQ(lock.acquire(name.c_str()), FILE_LOCK_HELD_ERROR);

    ASSERT_TRUE(write_file_text(stop, ""));
    ASSERT_TRUE(wait_process(holder, 60));
    EXPECT_EQ(holder.exit_code, 0);
    EXPECT_FALSE(file_exists(name.c_str()));
    EXPECT_EQ(lock.acquire(name.c_str()), 0);
    EXPECT_EQ(lock.release(name.c_str()), 0);
}

TEST_F(SlotLock, LockOfAKilledHolderIsFreeAgain) {
    SPAWNED_PROCESS holder;
    std::string stop;
    ASSERT_TRUE(start_holder(name, "release", holder, stop));
    FILE_LOCKER lock;
    EXPECT_EQ(lock.acquire(name.c_str()), FILE_LOCK_HELD_ERROR);
    kill_process(holder);
    EXPECT_TRUE(file_exists(name.c_str()));  // a holder that dies leaves the file behind
    EXPECT_EQ(lock.acquire(name.c_str()), 0);
    EXPECT_EQ(lock.release(name.c_str()), 0);
    EXPECT_FALSE(file_exists(name.c_str()));
}

// A child started with inherited handles (as tasks are) gets neither the lock nor a stream of
// the retrying open: both are free again once this process lets go of them.
TEST_F(SlotLock, LockAndStreamsStayOutOfChildProcesses) {
    const std::string stream_path = dir + "/stream.txt", stop = dir + "/stop";
    SPAWNED_PROCESS child;
    {
        FILE_LOCKER lock;
        ASSERT_EQ(lock.acquire(name.c_str()), 0);
        FILE* stream = open_with_retry(stream_path.c_str(), "w");
        ASSERT_NE(stream, nullptr);
        SPAWN_OPTIONS inherit;
        inherit.stdout_path = dir + "/child_out.txt";
        ASSERT_EQ(spawn_helper("wait_for_file", {stop}, child, inherit), 0);
        std::fclose(stream);
    }  // the lock's handle is closed here; the file stays
    FILE_LOCKER again;
    EXPECT_EQ(again.acquire(name.c_str()), 0);
    EXPECT_EQ(again.release(name.c_str()), 0);
    EXPECT_EQ(delete_once(stream_path.c_str()), 0);
    ASSERT_TRUE(write_file_text(stop, ""));
    ASSERT_TRUE(wait_process(child, 60));
    EXPECT_EQ(child.exit_code, 0);
}

TEST_F(SlotLock, LockInAMissingDirectoryGivesTheSystemError) {
    FILE_LOCKER lock;
    const std::string missing = dir + "/no/such/dir/zentu_lockfile";
    EXPECT_GT(lock.acquire(missing.c_str()), 0);
    EXPECT_FALSE(lock.locked);
}
