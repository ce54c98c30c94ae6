// The retry rule for files in the slot directory: the window, the pauses, and the retrying
// open, delete and rename against a name that another party keeps busy for a while.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "files/file_retry.h"
#include "files/file_system.h"
#include "support/error_codes.h"
#include "support/system_helpers.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/test_timing.h"
#include "tests/files/fs_test_helpers.h"

ZENTU_TEST_HELPER(hold_file) {
    return hold_file_helper(argc, argv);
}

namespace {

struct RetryFiles : ::testing::Test {
    const SCRATCH_DIR scratch{"retry"};
    const std::string& dir = scratch.dir;
    std::string path(const char* name) const { return dir + "/" + name; }
};

// Keeps a name busy for every file operation by putting a non-empty directory there; after
// `seconds` the directory goes and, when with_file is set, a regular file takes its place.
std::thread occupy_name(const std::string& name, double seconds, bool with_file) {
    // Done on the calling thread, so the name is already busy when the function returns and the
    // operation under test starts.
    EXPECT_EQ(make_dir(name.c_str()), 0);
    EXPECT_TRUE(write_file_text(name + "/inside", "x"));
    // Captures by value: the thread may outlive the caller's arguments, and name is a reference
    // that would otherwise dangle. The caller must join the returned thread before it is destroyed
    // or assigned to again.
    return std::thread([=] {
        sleep_seconds(seconds);
        // The directory must be emptied before remove_empty_dir can take it away.
        empty_directory(name.c_str());
        remove_empty_dir(name.c_str());
        if (with_file)
            write_file_text(name, "now a file");
    });
}

}  // namespace

// The attempt fails until one second has passed and notes the time of each call, so the gaps
// between calls show how long the pauses were.
TEST(RetryRule, RetriesWithPausesOfAtMostTwoSecondsUntilDone) {
    std::vector<double> attempts;
    const double start = wall_clock_seconds();
    const bool done = retry_within_window([&] {
        attempts.push_back(wall_clock_seconds());
        return attempts.back() - start >= 1.0;
    });
    EXPECT_TRUE(done);
    ASSERT_GE(attempts.size(), 1u);
    // Starting from the time before the call also checks the wait before the first attempt.
    double previous = start;
    for (double t : attempts) {
        EXPECT_LE(t - previous, FILE_RETRY_MAX_PAUSE_SECONDS + 1.5);  // the pause plus slack
        previous = t;
    }
}

TEST(RetryRule, GivesUpAfterTheWindowWithAnAttemptBeforeTheTimeTest) {
    int attempts = 0;
    const double start = wall_clock_seconds();
    const bool done = retry_within_window([&] {
        attempts++;
        return false;
    });
    const double elapsed = wall_clock_seconds() - start;
    EXPECT_FALSE(done);
    EXPECT_GE(attempts, 2);  // pauses average one second over a five-second window
    // The small allowance covers clock rounding; the loop may not give up noticeably before the
    // window is over.
    EXPECT_GE(elapsed, FILE_RETRY_WINDOW_SECONDS - 0.05);
    // A last pause may begin just before the window closes, so the call can overrun by one full
    // pause; the scaled seconds are for a slow machine.
    EXPECT_LT(elapsed,
              FILE_RETRY_WINDOW_SECONDS + FILE_RETRY_MAX_PAUSE_SECONDS + scaled_seconds(5));
}

TEST_F(RetryFiles, MissingFilesNeedNoRetry) {
    const std::string missing = path("missing.txt");
    const double start = wall_clock_seconds();
    EXPECT_EQ(open_with_retry(missing.c_str(), "r"), nullptr);
    EXPECT_EQ(open_with_retry(missing.c_str(), "rb+"), nullptr);
    EXPECT_EQ(zentu_delete_file(missing.c_str()), 0);
    // One limit for all three calls together: had a single one waited out its window, the sum
    // would exceed it.
    EXPECT_LT(wall_clock_seconds() - start, FILE_RETRY_WINDOW_SECONDS);  // no window was waited
    EXPECT_FALSE(file_exists(missing.c_str()));
}

TEST_F(RetryFiles, OpenForWritingCreatesTheFile) {
    const std::string name = path("new.txt");
    FILE* f = open_with_retry(name.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("hello", f);
    std::fclose(f);
    EXPECT_EQ(read_file_text(name), "hello");
}

TEST_F(RetryFiles, OperationsSucceedOnceTheNameIsFreedWithinTheWindow) {
    const std::string victim = path("victim");
    // The name is freed after one second, well inside the window, and a file follows so that the
    // delete has something to remove.
    std::thread freer = occupy_name(victim, 1.0, true);
    EXPECT_EQ(zentu_delete_file(victim.c_str()), 0);
    // Joined before the check, so that the other thread can no longer change the name.
    freer.join();
    EXPECT_FALSE(file_exists(victim.c_str()));

    const std::string source = path("source.txt"), target = path("target");
    ASSERT_TRUE(write_file_text(source, "moved"));
    // No file follows here: the rename is to find the name free. Assigning to freer is allowed
    // only because it was joined above; a thread still joinable would end the program.
    freer = occupy_name(target, 1.0, false);
    EXPECT_EQ(zentu_rename(source.c_str(), target.c_str()), 0);
    freer.join();
    EXPECT_EQ(read_file_text(target), "moved");

    const std::string opened = path("opened");
    freer = occupy_name(opened, 1.0, false);
    FILE* f = open_with_retry(opened.c_str(), "w");
    // Joined before the ASSERT below, which returns from the test on failure; destroying a
    // joinable thread would end the whole test program.
    freer.join();
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_TRUE(is_regular_file(opened.c_str()));
}

TEST_F(RetryFiles, OperationsFailAfterTheWindowWhenTheNameStaysBusy) {
    const std::string busy = path("busy");
    // Nobody removes this directory, so each of the three operations below has to use up its own
    // window, and start is taken anew for each.
    ASSERT_EQ(make_dir(busy.c_str()), 0);
    ASSERT_TRUE(write_file_text(busy + "/inside", "x"));
    const std::string source = path("source.txt");
    ASSERT_TRUE(write_file_text(source, "stays"));

    double start = wall_clock_seconds();
    EXPECT_EQ(zentu_delete_file(busy.c_str()), ERR_UNLINK);
    EXPECT_GE(wall_clock_seconds() - start, FILE_RETRY_WINDOW_SECONDS - 0.05);

    start = wall_clock_seconds();
    EXPECT_GT(zentu_rename(source.c_str(), busy.c_str()), 0);  // the system's error code
    EXPECT_GE(wall_clock_seconds() - start, FILE_RETRY_WINDOW_SECONDS - 0.05);
    // A rename that gives up must leave the source where it was, with its text.
    EXPECT_EQ(read_file_text(source), "stays");

    start = wall_clock_seconds();
    EXPECT_EQ(open_with_retry(busy.c_str(), "w"), nullptr);
    EXPECT_GE(wall_clock_seconds() - start, FILE_RETRY_WINDOW_SECONDS - 0.05);
    EXPECT_TRUE(is_directory(busy.c_str()));
}

// Windows keeps every open and delete of a file out while another process holds it without
// sharing; the retrying calls get through once that process lets go within the window.
TEST_F(RetryFiles, FileHeldByAnotherProcessIsReachedOnceReleased) {
    const std::string held = path("held.txt");
    SPAWNED_PROCESS holder;
    std::string stop;
    // start_holder fills in stop, the path of a file whose appearance tells the holder to let go.
    ASSERT_TRUE(start_holder(held, "keep", holder, stop));
    // A second thread has to give the signal, because this one is blocked in the retrying open
    // meanwhile.
    std::thread releaser([&] {
        sleep_seconds(1.0);
        write_file_text(stop, "");
    });
    FILE* f = open_with_retry(held.c_str(), "a");
    releaser.join();
    ASSERT_NE(f, nullptr);
    std::fputs("appended", f);
    std::fclose(f);
    // The text is the whole content, so the holder left the file empty and the append added
    // nothing else.
    EXPECT_EQ(read_file_text(held), "appended");
    ASSERT_TRUE(wait_process(holder, 60));
    EXPECT_EQ(holder.exit_code, 0);

    ASSERT_TRUE(start_holder(held, "keep", holder, stop));
    // The lambda refers to stop itself and so uses the path from the second start_holder; stop
    // must not change until the thread is joined.
    releaser = std::thread([&] {
        sleep_seconds(1.0);
        write_file_text(stop, "");
    });
    EXPECT_EQ(zentu_delete_file(held.c_str()), 0);
    releaser.join();
    EXPECT_FALSE(file_exists(held.c_str()));
    ASSERT_TRUE(wait_process(holder, 60));
}

TEST_F(RetryFiles, FileHeldByAnotherProcessForLongerIsNotDeleted) {
    const std::string held = path("held.txt");
    SPAWNED_PROCESS holder;
    std::string stop;
    ASSERT_TRUE(start_holder(held, "keep", holder, stop));
    // A single attempt without retries finds out whether the platform protects a held file. If the
    // delete succeeds, there is nothing left to test, but the holder must still be told to stop
    // and waited for before the skip.
    if (delete_once(held.c_str()) == 0) {
        write_file_text(stop, "");
        wait_process(holder, 60);
        GTEST_SKIP() << "this platform lets a held file be deleted";
    }
    const double start = wall_clock_seconds();
    EXPECT_EQ(zentu_delete_file(held.c_str()), ERR_UNLINK);
    EXPECT_GE(wall_clock_seconds() - start, FILE_RETRY_WINDOW_SECONDS - 0.05);
    EXPECT_TRUE(file_exists(held.c_str()));
    // Signalled only after the checks, so the file stays held through the whole window.
    write_file_text(stop, "");
    ASSERT_TRUE(wait_process(holder, 60));
}
