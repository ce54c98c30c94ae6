// The two directory listers over a directory with hidden files and directories, and the walks
// that empty a directory and sum its sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "files/file_system.h"
#include "support/error_codes.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/test_support.h"

namespace {

// a.txt (10 bytes), .hidden (20), sub/ with b.txt (30) and sub/deeper/c.txt (40), .hiddendir/
// with d.txt (50).
struct Listers : ::testing::Test {
    // The reference below is bound to a member of this object, so scratch has to be declared
    // first; the directory is then there for the whole test.
    const SCRATCH_DIR scratch{"listers"};
    const std::string& dir = scratch.dir;
    void SetUp() override {
        ASSERT_TRUE(write_file_text(dir + "/a.txt", std::string(10, 'a')));
        ASSERT_TRUE(write_file_text(dir + "/.hidden", std::string(20, 'h')));
        // Takes the path of a file and makes the directories above it, here sub and sub/deeper;
        // c.txt itself is left to be written below.
        ASSERT_EQ(make_dirs_for(dir.c_str(), "sub/deeper/c.txt"), 0);
        ASSERT_TRUE(write_file_text(dir + "/sub/b.txt", std::string(30, 'b')));
        ASSERT_TRUE(write_file_text(dir + "/sub/deeper/c.txt", std::string(40, 'c')));
        ASSERT_EQ(make_dir((dir + "/.hiddendir").c_str()), 0);
        ASSERT_TRUE(write_file_text(dir + "/.hiddendir/d.txt", std::string(50, 'd')));
    }
};

// Collects entries until dir_next returns something other than 0. A set is used because the tests
// do not depend on the order of the entries. If the directory cannot be opened, the failure is
// recorded and an empty set comes back.
std::set<std::string> list_with_dir_next(const std::string& path) {
    std::set<std::string> names;
    DIR_HANDLE* d = dir_open(path.c_str());
    EXPECT_NE(d, nullptr);
    if (!d)
        return names;
    char name[256];
    int r;
    while ((r = dir_next(name, d, sizeof name)) == 0)
        names.insert(name);
    // Tells a normal end of the listing, 1, from an error code, which would end the loop as well.
    EXPECT_EQ(r, 1);
    EXPECT_EQ(dir_next(name, d, sizeof name), 1);  // stays at the end
    dir_release(d);
    return names;
}

}  // namespace

TEST_F(Listers, FirstListerGivesDotNamesButNeverDotAndDotDot) {
    EXPECT_EQ(list_with_dir_next(dir),
              (std::set<std::string>{"a.txt", ".hidden", "sub", ".hiddendir"}));
}

TEST_F(Listers, SecondListerPassesOverEveryDotName) {
    DIR_LISTER lister(dir.c_str());
    std::set<std::string> names;
    std::string name;
    while (lister.next_entry(name))
        names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"a.txt", "sub"}));
    EXPECT_FALSE(lister.next_entry(name));
}

// A DIR_LISTER has no open result to test: for a regular file or a missing path it simply gives no
// entry.
TEST_F(Listers, ListersOfNoDirectory) {
    for (const std::string& path : {dir + "/a.txt", dir + "/missing"}) {
        EXPECT_EQ(dir_open(path.c_str()), nullptr) << path;
        DIR_LISTER lister(path.c_str());
        std::string name;
        EXPECT_FALSE(lister.next_entry(name)) << path;
    }
    // The name alone has ZENTU_PATH_MAX characters, so the path is too long however short the
    // scratch directory's own path is.
    const std::string too_long = dir + "/" + std::string(ZENTU_PATH_MAX, 'x');
    EXPECT_EQ(dir_open(too_long.c_str()), nullptr);
}

TEST_F(Listers, NameIsCutToTheBufferAndMayBeSkipped) {
    DIR_HANDLE* d = dir_open((dir + "/sub").c_str());
    ASSERT_NE(d, nullptr);
    std::set<std::string> names;
    char name[4];
    for (int i = 0; i < 2; i++) {
        // Filled afresh each time so that a missing terminator cannot be hidden by a zero left in
        // the buffer. Four bytes hold three characters and the terminator: "deeper" becomes "dee".
        std::memset(name, '#', sizeof name);
        ASSERT_EQ(dir_next(name, d, sizeof name), 0);
        names.insert(name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"b.t", "dee"}));
    EXPECT_EQ(dir_next(nullptr, d, 0), 1);
    dir_release(d);
}

TEST_F(Listers, TotalSizeWithAndWithoutSubdirectories) {
    // Starts at a value no sum can give, so a call that leaves it unset is noticed.
    double size = -1;
    EXPECT_EQ(dir_total_size(dir.c_str(), size, false), 0);
    // Hidden files count: 10 + 20 at the top level. With subdirectories, 30 + 40 + 50 more make
    // 150.
    EXPECT_EQ(size, 30);
    EXPECT_EQ(dir_total_size(dir.c_str(), size, true), 0);
    EXPECT_EQ(size, 150);
    EXPECT_EQ(dir_total_size((dir + "/missing").c_str(), size, true), ERR_OPENDIR);
}

TEST_F(Listers, EmptyDirectoryKeepsOnlyTheDirectory) {
    EXPECT_FALSE(is_dir_empty(dir.c_str()));
    EXPECT_EQ(empty_directory(dir.c_str()), 0);
    EXPECT_TRUE(is_directory(dir.c_str()));
    EXPECT_TRUE(is_dir_empty(dir.c_str()));
    // A missing directory counts as already emptied, and as empty.
    EXPECT_EQ(empty_directory((dir + "/missing").c_str()), 0);
    EXPECT_TRUE(is_dir_empty((dir + "/missing").c_str()));
}

TEST_F(Listers, EmptyDirectoryRemovesLinksWithoutFollowingThem) {
    const SCRATCH_DIR outside_dir("outside");
    const std::string& outside = outside_dir.dir;
    ASSERT_TRUE(write_file_text(outside + "/keep.txt", "kept"));
    std::error_code error;
    std::filesystem::create_directory_symlink(outside, dir + "/link", error);
    // Some systems refuse to create links, for example Windows without the needed privilege; the
    // test is then skipped, not failed.
    if (error)
        GTEST_SKIP() << "no directory links here: " << error.message();
    double size = -1;
    EXPECT_EQ(dir_total_size(dir.c_str(), size, true), 0);
    EXPECT_EQ(size, 150);  // the link is not followed
    EXPECT_EQ(empty_directory(dir.c_str()), 0);
    EXPECT_TRUE(is_dir_empty(dir.c_str()));
    // Following the link while emptying would have deleted this file.
    EXPECT_EQ(read_file_text(outside + "/keep.txt"), "kept");
}
