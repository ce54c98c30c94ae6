// Single-attempt file operations, the type tests, paths, directory chains, file sizes and
// modification times, and the sync of a written stream.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "files/file_system.h"
#include "support/error_codes.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/test_support.h"

namespace {

// Google Test builds a new fixture object for each test, so a name such as "f.txt" written in one
// test is not seen by the next.
struct Files : ::testing::Test {
    const SCRATCH_DIR scratch{"files"};
    // An alias of the member above, not a copy. Members are initialised in declaration order, so
    // scratch has to stay declared first.
    const std::string& dir = scratch.dir;
    // Returns a temporary: path(...).c_str() is valid only until the end of the full expression,
    // which covers a call's arguments but not a stored pointer.
    std::string path(const char* name) const { return dir + "/" + name; }
};

}  // namespace

TEST_F(Files, TypeTestsAndSizes) {
    ASSERT_TRUE(write_file_text(path("f.txt"), "12345"));
    struct Case {
        std::string path;
        int exists, regular, directory;
    };
    // A missing path answers 0 to all three questions; it is not reported as an error.
    const Case cases[] = {
        {path("f.txt"), 1, 1, 0},
        {dir, 1, 0, 1},
        {path("missing"), 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(file_exists(c.path.c_str()), c.exists) << c.path;
        EXPECT_EQ(is_regular_file(c.path.c_str()), c.regular) << c.path;
        EXPECT_EQ(is_directory(c.path.c_str()), c.directory) << c.path;
    }
    // No file has size -1, so the 5 below can only come from the call.
    double size = -1;
    EXPECT_EQ(file_size_of(path("f.txt").c_str(), size), 0);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(file_size_of(path("missing").c_str(), size), ERR_NOT_FOUND);
}

TEST_F(Files, SyncedDataIsInTheFileBeforeItIsClosed) {
    FILE* f = open_once(path("f.txt").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_GE(std::fputs("written", f), 0);
    // After fputs the 7 characters may still sit in the stream's buffer. The read below goes by
    // path, not through f, so it finds them only if the sync also flushes that buffer.
    EXPECT_EQ(sync_file(f), 0);
    EXPECT_EQ(read_file_text(path("f.txt")), "written");
    std::fclose(f);
}

TEST_F(Files, ModificationTimeIsInWholeSecondsSince1970) {
    const int64_t before = int64_t(std::time(nullptr));
    ASSERT_TRUE(write_file_text(path("f.txt"), "x"));
    const int64_t after = int64_t(std::time(nullptr));
    int64_t mtime = -1;
    ASSERT_EQ(file_mtime(path("f.txt").c_str(), mtime), 0);
    // Some file systems keep times in steps of up to two seconds.
    EXPECT_GE(mtime, before - 2);
    EXPECT_LE(mtime, after + 2);
    // A modification time an hour later, not the status change or access time.
    namespace fs = std::filesystem;
    const fs::path file(path("f.txt"));
    // The hour is added to the stored time, not to the clock, so the difference is exactly 3600
    // whatever the delay between the two reads.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::hours(1));
    int64_t later = -1;
    ASSERT_EQ(file_mtime(path("f.txt").c_str(), later), 0);
    EXPECT_EQ(later - mtime, 3600);
    // The 7 shows that a failed call leaves its output argument alone.
    int64_t untouched = 7;
    EXPECT_EQ(file_mtime(path("missing").c_str(), untouched), ERR_NOT_FOUND);
    EXPECT_EQ(untouched, 7);
}

TEST_F(Files, RenameReplacesAnExistingFile) {
    ASSERT_TRUE(write_file_text(path("old.txt"), "new contents"));
    // The replaced text is longer (20 characters against 12), so a leftover tail would show in the
    // read below.
    ASSERT_TRUE(write_file_text(path("new.txt"), "old contents, longer"));
    EXPECT_EQ(zentu_rename(path("old.txt").c_str(), path("new.txt").c_str()), 0);
    EXPECT_FALSE(file_exists(path("old.txt").c_str()));
    EXPECT_EQ(read_file_text(path("new.txt")), "new contents");
    EXPECT_GT(rename_once(path("old.txt").c_str(), path("other.txt").c_str()), 0);
}

TEST_F(Files, DeleteOnceDeletesFilesOnly) {
    ASSERT_TRUE(write_file_text(path("f.txt"), "x"));
    EXPECT_EQ(delete_once(path("f.txt").c_str()), 0);
    EXPECT_FALSE(file_exists(path("f.txt").c_str()));
    EXPECT_EQ(delete_once(path("f.txt").c_str()), ERR_UNLINK);
    // The directory is empty by now, so it is refused for being a directory and not for its
    // contents.
    EXPECT_EQ(delete_once(dir.c_str()), ERR_UNLINK);
    EXPECT_TRUE(is_directory(dir.c_str()));
}

TEST_F(Files, CopyReplacesTheDestinationAndKeepsTheSource) {
    // The source has 100003 bytes and the old destination 200000, so the copy must also cut the
    // destination short; "end" shows that the last bytes arrive.
    const std::string data = std::string(100000, 'z') + "end";
    ASSERT_TRUE(write_file_text(path("src"), data));
    ASSERT_TRUE(write_file_text(path("dst"), std::string(200000, 'o')));
    EXPECT_EQ(copy_file_over(path("src").c_str(), path("dst").c_str()), 0);
    EXPECT_EQ(read_file_text(path("dst")), data);
    EXPECT_EQ(read_file_text(path("src")), data);
    EXPECT_EQ(copy_file_over(path("src").c_str(), path("fresh").c_str()), 0);
    EXPECT_EQ(read_file_text(path("fresh")), data);

    // A missing source must be noticed before the destination is emptied: dst still holds the
    // earlier copy afterwards.
    EXPECT_GT(copy_file_over(path("missing").c_str(), path("dst").c_str()), 0);
    EXPECT_EQ(read_file_text(path("dst")), data);
    // A copy onto itself fails and must not empty the file.
    EXPECT_NE(copy_file_over(path("src").c_str(), path("src").c_str()), 0);
    EXPECT_EQ(read_file_text(path("src")), data);
}

TEST_F(Files, AbsolutePathJoinsTheWorkingDirectory) {
    char cwd[ZENTU_PATH_MAX], out[ZENTU_PATH_MAX];
    ASSERT_NE(current_dir(cwd), nullptr);
    EXPECT_EQ(absolute_path("", out), 0);
    EXPECT_STREQ(out, cwd);
    EXPECT_EQ(absolute_path("sub/file.txt", out), 0);
    EXPECT_EQ(std::string(out), std::string(cwd) + "/sub/file.txt");
    // Directory, slash and name together make exactly ZENTU_PATH_MAX characters, leaving no room
    // for the terminating null. With a limit of 256 and a directory of 10, the name has 245 and
    // the sum is 10 + 1 + 245 = 256.
    const std::string too_long(ZENTU_PATH_MAX - std::strlen(cwd) - 1, 'x');
    EXPECT_EQ(absolute_path(too_long.c_str(), out), ERR_BUFFER_OVERFLOW);
    // On overflow the result is an empty string, not a path cut short that could name another
    // file.
    EXPECT_STREQ(out, "");
    // One character less is the longest path that fits: it fills the buffer up to its null.
    EXPECT_EQ(absolute_path(too_long.substr(1).c_str(), out), 0);
    EXPECT_EQ(std::strlen(out), size_t(ZENTU_PATH_MAX - 1));
}

TEST_F(Files, MakeDirsForCreatesTheChainButNotTheFile) {
    EXPECT_EQ(make_dirs_for(dir.c_str(), "a/b/c/file.txt"), 0);
    EXPECT_TRUE(is_directory(path("a/b/c").c_str()));
    EXPECT_FALSE(file_exists(path("a/b/c/file.txt").c_str()));
    EXPECT_EQ(make_dirs_for(dir.c_str(), "a/b/other/x"), 0);  // existing levels stay
    EXPECT_TRUE(is_directory(path("a/b/other").c_str()));
    // Without a slash there is no directory level to make, and the call still succeeds.
    EXPECT_EQ(make_dirs_for(dir.c_str(), "plain.txt"), 0);
    EXPECT_FALSE(file_exists(path("plain.txt").c_str()));

    ASSERT_TRUE(write_file_text(path("blocker"), "file"));
    // A regular file stands where a directory level is needed, so the chain cannot be made.
    EXPECT_GT(make_dirs_for(dir.c_str(), "blocker/x/y"), 0);
    const std::string too_long(ZENTU_PATH_MAX - dir.size(), 'x');
    EXPECT_EQ(make_dirs_for(dir.c_str(), too_long.c_str()), ERR_BUFFER_OVERFLOW);
}

TEST_F(Files, MakeAndRemoveDirectories) {
    EXPECT_EQ(make_dir(dir.c_str()), 0);  // already a directory
    EXPECT_EQ(make_dir(path("d").c_str()), 0);
    // Only the last level is made; the missing parent "no" is an error, unlike in make_dirs_for.
    EXPECT_GT(make_dir(path("no/such").c_str()), 0);
    ASSERT_TRUE(write_file_text(path("d/f"), "x"));
    // The directory still holds f. The refusal leaves that file in place, as the successful delete
    // below shows.
    EXPECT_EQ(remove_empty_dir(path("d").c_str()), ERR_RMDIR);
    EXPECT_EQ(delete_once(path("d/f").c_str()), 0);
    EXPECT_EQ(remove_empty_dir(path("d").c_str()), 0);
    EXPECT_FALSE(file_exists(path("d").c_str()));
}

TEST_F(Files, CreateIfMissingLeavesExistingFilesAlone) {
    ASSERT_TRUE(write_file_text(path("there"), "contents"));
    EXPECT_EQ(create_if_missing(path("there").c_str()), 0);
    EXPECT_EQ(read_file_text(path("there")), "contents");
    EXPECT_EQ(create_if_missing(path("new").c_str()), 0);
    EXPECT_TRUE(is_regular_file(path("new").c_str()));
    // Missing parent directories are not created.
    EXPECT_EQ(create_if_missing(path("no/such/file").c_str()), -1);
}

// Files beyond 4 GiB are sparse on the file systems the tests run on, so they cost nothing.
TEST_F(Files, TruncateTakesSizesBeyondFourGiB) {
    // This is 5368709127, which kept in 32 bits would become 1073741831. A double holds whole
    // numbers exactly up to 2^53, so the size can be compared for equality.
    const double big = 5.0 * 1024 * 1024 * 1024 + 7;
    ASSERT_TRUE(write_file_text(path("f"), "0123456789"));
    EXPECT_EQ(truncate_file(path("f").c_str(), big), 0);
    double size = 0;
    EXPECT_EQ(file_size_of(path("f").c_str(), size), 0);
    EXPECT_EQ(size, big);
    // Shrinking keeps the first bytes, which also shows that the growth left the start of the file
    // alone.
    EXPECT_EQ(truncate_file(path("f").c_str(), 4), 0);
    EXPECT_EQ(read_file_text(path("f")), "0123");
    EXPECT_EQ(truncate_file(path("f").c_str(), -1), ERR_TRUNCATE);
    EXPECT_EQ(truncate_file(path("missing").c_str(), 1), ERR_TRUNCATE);
    // A failed truncate must not create the file it was given.
    EXPECT_FALSE(file_exists(path("missing").c_str()));
}

TEST_F(Files, PreallocateSetsTheEndOfTheFile) {
    double size = 0;
    EXPECT_EQ(preallocate_file(path("p").c_str(), 1 << 20), 0);
    EXPECT_EQ(file_size_of(path("p").c_str(), size), 0);
    EXPECT_EQ(size, 1 << 20);
    // The size is set, not just guaranteed as a minimum: a second call with a smaller figure
    // shortens the file.
    EXPECT_EQ(preallocate_file(path("p").c_str(), 100), 0);
    EXPECT_EQ(file_size_of(path("p").c_str(), size), 0);
    EXPECT_EQ(size, 100);
    EXPECT_EQ(preallocate_file(path("no/such/p").c_str(), 10), ERR_FOPEN);
}

TEST(DiskSpace, FiguresAreWholeMebibytes) {
    // The -1 start values would fail the checks below if left unset: total is not above 0, and
    // fmod(-1, 1048576) is -1, not 0.
    double total = -1, free = -1;
    EXPECT_EQ(disk_space(total, free), 0);
    EXPECT_GT(total, 0);
    EXPECT_LE(free, total);
    EXPECT_EQ(std::fmod(total, 1048576.0), 0);
    EXPECT_EQ(std::fmod(free, 1048576.0), 0);
}
