// wrapper_checkpoint.txt: the line round trip, a missing or damaged file, the replacement that
// leaves the old line in place when the new one cannot be written, and the new line that waits
// in the temporary file while the old file cannot be replaced.
#include "wrapper/checkpoint_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/file_system.h"
#include "support/error_codes.h"
#include "tests/common/held_file.h"
#include "tests/wrapper/wrapper_test_support.h"

namespace {

TEST(CheckpointFile, RoundTripInTheFileFormat) {
    SLOT_DIR slot("checkpoint_roundtrip");
    ASSERT_EQ(write_checkpoint_file(CHECKPOINT_FILE_NAME, 3, 120.5), 0);
    EXPECT_EQ(read_text_lines(CHECKPOINT_FILE_NAME), "3 120.500000\n");
    int n = -1;
    double cpu = -1;
    EXPECT_EQ(load_checkpoint(n, cpu), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(cpu, 120.5);
    // A later line replaces the whole file, and no temporary file stays behind.
    ASSERT_EQ(write_checkpoint_file(CHECKPOINT_FILE_NAME, 0, 0), 0);
    EXPECT_EQ(read_text_lines(CHECKPOINT_FILE_NAME), "0 0.000000\n");
    EXPECT_FALSE(file_exists((std::string(CHECKPOINT_FILE_NAME) + CHECKPOINT_TEMP_SUFFIX).c_str()));
}

// A wrapper killed between writing the temporary file and the rename leaves it behind: the
// line in it never replaced the checkpoint, so a restart neither reads it nor is held up by it.
TEST(CheckpointFile, TemporaryFileOfAKilledWrapperIsNeitherReadNorInTheWay) {
    SLOT_DIR slot("checkpoint_stale_temp");
    const std::string temp = std::string(CHECKPOINT_FILE_NAME) + CHECKPOINT_TEMP_SUFFIX;
    ASSERT_EQ(write_checkpoint_file(CHECKPOINT_FILE_NAME, 1, 5), 0);
    ASSERT_TRUE(write_file_text(temp, "7 99.000000\n"));
    int n = -1;
    double cpu = -1;
    EXPECT_EQ(load_checkpoint(n, cpu), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(cpu, 5);
    ASSERT_EQ(write_checkpoint_file(CHECKPOINT_FILE_NAME, 2, 6), 0);
    EXPECT_EQ(read_text_lines(CHECKPOINT_FILE_NAME), "2 6.000000\n");
    EXPECT_FALSE(file_exists(temp.c_str()));
}

TEST(CheckpointFile, MissingOrDamagedFileReadsAsNothingDone) {
    SLOT_DIR slot("checkpoint_damaged");
    int n = 7;
    double cpu = 7;
    EXPECT_EQ(load_checkpoint(n, cpu), ERR_FOPEN);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(cpu, 0);
    struct CASE {
        const char* text;
        int tasks;
        double cpu;
    };
    const CASE cases[] = {
        {"2", 0, 0},
        {"", 0, 0},
        {"x 1.5\n", 0, 0},
        {"2 abc\n", 0, 0},
        {"4 2.25", 4, 2.25},
        {"  5\n 1e3 trailing", 5, 1000},
        // Numbers that are not finite or out of range count as damaged.
        {"2 nan\n", 0, 0},
        {"2 inf\n", 0, 0},
        {"2 1e999\n", 0, 0},
        {"2 -5\n", 0, 0},
        {"-1 3\n", 0, 0},
        {"4294967298 3\n", 0, 0},
        {"99999999999999999999 3\n", 0, 0},
    };
    for (const CASE& c : cases) {
        ASSERT_TRUE(write_file_text(CHECKPOINT_FILE_NAME, c.text));
        n = 7;
        cpu = 7;
        EXPECT_EQ(load_checkpoint(n, cpu), 0) << c.text;
        EXPECT_EQ(n, c.tasks) << c.text;
        EXPECT_EQ(cpu, c.cpu) << c.text;
    }
}

TEST(CheckpointFile, OldLineStaysWhenTheNewOneCannotBeWritten) {
    SLOT_DIR slot("checkpoint_atomic");
    ASSERT_EQ(write_checkpoint_file(CHECKPOINT_FILE_NAME, 2, 10), 0);
    // A directory where the temporary file would go: the new line cannot be written.
    const std::string temp = std::string(CHECKPOINT_FILE_NAME) + CHECKPOINT_TEMP_SUFFIX;
    std::filesystem::create_directory(temp);
    EXPECT_EQ(write_checkpoint_file(CHECKPOINT_FILE_NAME, 3, 20), ERR_FOPEN);
    EXPECT_EQ(read_text_lines(CHECKPOINT_FILE_NAME), "2 10.000000\n");
    std::filesystem::remove(temp);
    EXPECT_EQ(write_checkpoint_file(CHECKPOINT_FILE_NAME, 3, 20), 0);
    EXPECT_EQ(read_text_lines(CHECKPOINT_FILE_NAME), "3 20.000000\n");
}

// Something in the way of the rename (here a directory; on Windows also a reader that holds the
// file open): one attempt, the new line waits whole in the temporary file, and a later attempt
// puts it into place.
TEST(CheckpointFile, NewLineWaitsWhileTheFileCannotBeReplaced) {
    SLOT_DIR slot("checkpoint_blocked");
    std::filesystem::create_directory(CHECKPOINT_FILE_NAME);
    const std::string temp = std::string(CHECKPOINT_FILE_NAME) + CHECKPOINT_TEMP_SUFFIX;
    EXPECT_GT(write_checkpoint_file(CHECKPOINT_FILE_NAME, 4, 30), 0);
    EXPECT_EQ(read_text_lines(temp.c_str()), "4 30.000000\n");
    EXPECT_GT(replace_checkpoint_file(CHECKPOINT_FILE_NAME), 0);
    std::filesystem::remove(CHECKPOINT_FILE_NAME);
    EXPECT_EQ(replace_checkpoint_file(CHECKPOINT_FILE_NAME), 0);
    EXPECT_EQ(read_text_lines(CHECKPOINT_FILE_NAME), "4 30.000000\n");
    EXPECT_FALSE(file_exists(temp.c_str()));
}

// On Windows a reader that holds the file open without FILE_SHARE_DELETE keeps it from being
// replaced: the old line stays readable, the new one waits.
TEST(CheckpointFile, NewLineWaitsWhileAReaderHoldsTheFile) {
    SLOT_DIR slot("checkpoint_held");
    ASSERT_EQ(write_checkpoint_file(CHECKPOINT_FILE_NAME, 1, 5), 0);
    HELD_FILE held;
    if (!hold_file_open(CHECKPOINT_FILE_NAME, held))
        GTEST_SKIP() << "a rename replaces an open file on this platform";
    const std::string temp = std::string(CHECKPOINT_FILE_NAME) + CHECKPOINT_TEMP_SUFFIX;
    EXPECT_GT(write_checkpoint_file(CHECKPOINT_FILE_NAME, 2, 9), 0);
    EXPECT_EQ(read_text_lines(CHECKPOINT_FILE_NAME), "1 5.000000\n");
    EXPECT_EQ(read_text_lines(temp.c_str()), "2 9.000000\n");
    release_held_file(held);
    EXPECT_EQ(replace_checkpoint_file(CHECKPOINT_FILE_NAME), 0);
    EXPECT_EQ(read_text_lines(CHECKPOINT_FILE_NAME), "2 9.000000\n");
}

}  // namespace
