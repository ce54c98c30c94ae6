// The running task's files as the poll pass reads them (fraction done, checkpoint file) and the
// job's fraction done from the weights.
#include "wrapper/task_progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/wrapper/wrapper_test_support.h"

namespace {

struct FRACTION_CASE {
    const char* name;
    std::string text;
    double expected;
};

TEST(TaskProgress, FractionDoneFile) {
    SLOT_DIR slot("fraction_done");
    EXPECT_EQ(read_fraction_done("missing.txt"), 0);
    const FRACTION_CASE cases[] = {
        {"last number wins", "0.25\n0.5\n", 0.5},
        {"empty", "", 0},
        {"garbage", "done soon\n", 0},
        {"garbage after a number keeps it", "0.3\nhalf\n", 0.3},
        {"blanks before, words after, CR LF", "  0.6 percent\r\n", 0.6},
        {"no newline at the end", "0.1\n0.7", 0.7},
        {"above 1", "1.7\n", 1},
        {"below 0", "-0.2\n", 0},
        {"not a number does not count", "0.4\nnan\n", 0.4},
        {"infinity is above 1", "inf\n", 1},
        // Only the last 32 bytes are read: the early number is out of reach.
        {"long file", "0.9\n" + std::string(40, 'x') + "\n", 0},
        {"long file, number in reach", std::string(100, '#') + "\n0.35\n", 0.35},
    };
    for (const FRACTION_CASE& c : cases) {
        ASSERT_TRUE(write_file_text("fraction_done.txt", c.text));
        EXPECT_DOUBLE_EQ(read_fraction_done("fraction_done.txt"), c.expected) << c.name;
    }
}

// Moves the file's modification time to base + seconds.
void set_mtime(const char* path, std::filesystem::file_time_type base, int seconds) {
    std::filesystem::last_write_time(path, base + std::chrono::seconds(seconds));
}

TEST(TaskProgress, CheckpointFileAbsentAtLaunchCountsAtItsFirstAppearance) {
    SLOT_DIR slot("checkpoint_watch");
    TASK task;
    note_checkpoint_at_launch(task);
    EXPECT_FALSE(task_checkpoint_changed(task));  // no checkpoint_filename
    task.spec.checkpoint_filename = "task_ckpt";
    note_checkpoint_at_launch(task);
    EXPECT_TRUE(task.checkpoint_unseen);
    EXPECT_FALSE(task_checkpoint_changed(task));  // not there yet
    EXPECT_TRUE(task.checkpoint_unseen);

    ASSERT_TRUE(write_file_text("task_ckpt", "state 1"));
    const auto base = std::filesystem::last_write_time("task_ckpt");
    EXPECT_TRUE(task_checkpoint_changed(task));  // the task's first checkpoint
    EXPECT_FALSE(task.checkpoint_unseen);
    EXPECT_FALSE(task_checkpoint_changed(task));  // untouched

    set_mtime("task_ckpt", base, 10);
    EXPECT_TRUE(task_checkpoint_changed(task));
    EXPECT_FALSE(task_checkpoint_changed(task));

    // Two modifications between passes are one checkpoint.
    set_mtime("task_ckpt", base, 20);
    set_mtime("task_ckpt", base, 30);
    EXPECT_TRUE(task_checkpoint_changed(task));
    EXPECT_FALSE(task_checkpoint_changed(task));

    // Rewritten within the same second: the same modification time, no checkpoint.
    ASSERT_TRUE(write_file_text("task_ckpt", "state 2"));
    set_mtime("task_ckpt", base, 30);
    EXPECT_FALSE(task_checkpoint_changed(task));

    // A file that disappears for a while changes nothing; its return with a new time counts,
    // its return with the time it had does not.
    std::filesystem::remove("task_ckpt");
    EXPECT_FALSE(task_checkpoint_changed(task));
    ASSERT_TRUE(write_file_text("task_ckpt", "state 3"));
    set_mtime("task_ckpt", base, 40);
    EXPECT_TRUE(task_checkpoint_changed(task));
    std::filesystem::remove("task_ckpt");
    EXPECT_FALSE(task_checkpoint_changed(task));
    ASSERT_TRUE(write_file_text("task_ckpt", "state 3"));
    set_mtime("task_ckpt", base, 40);
    EXPECT_FALSE(task_checkpoint_changed(task));
}

// A file there at the launch was left by an earlier start or task: it counts once its time
// changes, on the first pass as on any later one, and never for being there.
TEST(TaskProgress, CheckpointFilePresentAtLaunchCountsWhenItsTimeChanges) {
    SLOT_DIR slot("checkpoint_leftover");
    ASSERT_TRUE(write_file_text("ckpt", "from an earlier run"));
    const auto base = std::filesystem::last_write_time("ckpt");
    TASK task;
    task.spec.checkpoint_filename = "ckpt";
    note_checkpoint_at_launch(task);
    EXPECT_FALSE(task.checkpoint_unseen);
    for (int pass = 0; pass < 3; pass++)
        EXPECT_FALSE(task_checkpoint_changed(task)) << pass;
    set_mtime("ckpt", base, 5);
    EXPECT_TRUE(task_checkpoint_changed(task));
    EXPECT_FALSE(task_checkpoint_changed(task));

    // Changed before the first pass: that pass counts it.
    TASK again;
    again.spec.checkpoint_filename = "ckpt";
    note_checkpoint_at_launch(again);
    set_mtime("ckpt", base, 15);
    EXPECT_TRUE(task_checkpoint_changed(again));
    EXPECT_FALSE(task_checkpoint_changed(again));

    // Gone and back with the time it had at the launch: still the leftover.
    TASK third;
    third.spec.checkpoint_filename = "ckpt";
    note_checkpoint_at_launch(third);
    std::filesystem::remove("ckpt");
    EXPECT_FALSE(task_checkpoint_changed(third));
    ASSERT_TRUE(write_file_text("ckpt", "from an earlier run"));
    set_mtime("ckpt", base, 15);
    EXPECT_FALSE(task_checkpoint_changed(third));
}

struct WEIGHT_CASE {
    const char* name;
    JOB_PROGRESS progress;
    double task_weight;
    double f;
    double expected;
};

TEST(TaskProgress, JobFractionDone) {
    const WEIGHT_CASE cases[] = {
        {"second of weights 1 and 3 half done", {1, 4, 1, 2}, 3, 0.5, 0.625},
        {"first of weights 1 and 3 ended", {0, 4, 0, 2}, 1, 1, 0.25},
        {"last task ended", {1, 4, 1, 2}, 3, 1, 1},
        {"zero weight task among others", {1, 2, 1, 3}, 0, 0.9, 0.5},
        {"all weights 0: share of finished tasks", {0, 0, 2, 4}, 0, 0.7, 0.5},
        {"all weights 0, none finished", {0, 0, 0, 3}, 0, 0.7, 0},
        {"no tasks", {0, 0, 0, 0}, 0, 0, 1},
    };
    for (const WEIGHT_CASE& c : cases)
        EXPECT_DOUBLE_EQ(job_fraction_done(c.progress, c.task_weight, c.f), c.expected) << c.name;
}

}  // namespace
