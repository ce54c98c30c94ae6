// Archives made by Info-ZIP's zip (tests/archive/data, rebuilt by make_fixtures.sh): the kit
// extracts stored, deflated, ZIP64 and data-descriptor archives exactly, skips a symbolic-link
// entry with a warning, and can update such an archive. These run on both targets.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive/zip_fs.h"
#include "archive/zip_reader.h"
#include "tests/archive/archive_test_util.h"
#include "tests/common/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// Unpacks ready-made archives into a scratch directory through the kit's unzip entry and compares
// trees, texts, exit codes and one modification time with fixed expectations. The expected texts
// come from the shared test helpers, so an archive and its helper text must change together. The
// time below has an even number of seconds, so it also fits the two-second steps of DOS time.
constexpr int64_t FIXTURE_MTIME = 1709296496;  // 2024-03-01 12:34:56 UTC

class ZipFixture : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so an empty dir never turns dir +
    // "/name" into a path at the root.
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    const SCRATCH_DIR scratch{"zipfixture"};
    // Must stay below scratch: members are initialised in declaration order, and this reference
    // binds to a field of it.
    const std::string& dir = scratch.dir;
};

TEST_F(ZipFixture, ReferenceArchivesExtractExactly) {
    for (const char* name : {"stored.zip", "deflated.zip", "zip64.zip"}) {
        SCOPED_TRACE(name);
        std::string out = dir + "/" + name + ".out";
        // The directory is glued to -d here and passed as a separate argument in the tests below,
        // so both forms are covered.
        ASSERT_EQ(run_unzip({"-oq", fixture_path(name), "-d" + out}), 0);
        EXPECT_EQ(tree_of(out),
                  (std::set<std::string>{"hello.txt", "dir", "dir/nested.txt", "dir/empty.txt"}));
        EXPECT_EQ(read_file_text(out + "/hello.txt"), fixture_hello_text());
        EXPECT_EQ(read_file_text(out + "/dir/nested.txt"), fixture_nested_text());
        ZF_INFO info;
        ASSERT_EQ(zf_stat(out + "/dir/nested.txt", info, false), 0);
        EXPECT_EQ(info.mtime, FIXTURE_MTIME);
        EXPECT_EQ(run_unzip({"-tq", fixture_path(name)}), 0);
    }
}

TEST_F(ZipFixture, DataDescriptorEntryOfAStream) {
    ZIP_ARCHIVE archive;
    ASSERT_EQ(zip_archive_open(fixture_path("descriptor.zip"), archive), ZR_OK);
    ASSERT_EQ(archive.entries.size(), 1u);
    EXPECT_TRUE(archive.entries[0].flags & ZIP_FLAG_DESCRIPTOR);
    zip_archive_close(archive);
    ASSERT_EQ(run_unzip({"-oq", fixture_path("descriptor.zip"), "-d", dir}), 0);
    // Info-ZIP names an entry read from standard input "-", so that is the file name to expect.
    EXPECT_EQ(read_file_text(dir + "/-"), fixture_nested_text());
}

TEST_F(ZipFixture, SymbolicLinkEntryIsSkippedWithAWarning) {
    // Exit code 1 means finished with warnings: the link is left out, yet hello.txt is still
    // extracted.
    EXPECT_EQ(run_unzip({"-oq", fixture_path("symlink.zip"), "-d", dir}), 1);
    EXPECT_EQ(tree_of(dir), std::set<std::string>{"hello.txt"});
    EXPECT_EQ(read_file_text(dir + "/hello.txt"), fixture_hello_text());
}

TEST_F(ZipFixture, ForeignArchivesCanBeUpdated) {
    for (const char* name : {"deflated.zip", "descriptor.zip"}) {
        SCOPED_TRACE(name);
        std::string archive = dir + "/" + name;
        // The update rewrites the archive, so it works on a copy and the fixture stays as it is.
        fs::copy_file(fixture_path(name), archive);
        ASSERT_TRUE(write_file_text(dir + "/hello.txt", "replaced\n"));
        // With -j the entry is named plain hello.txt. In deflated.zip that replaces an entry;
        // descriptor.zip holds only "-", so there it is added.
        ASSERT_EQ(run_zip({"-jq", archive, dir + "/hello.txt"}), 0);
        std::string out = dir + "/out_" + name;
        ASSERT_EQ(run_unzip({"-oq", archive, "-d", out}), 0);
        EXPECT_EQ(read_file_text(out + "/hello.txt"), "replaced\n");
        // The entry the update did not name must come through the rewrite with its data intact.
        std::string kept = std::string(name) == "descriptor.zip" ? "/-" : "/dir/nested.txt";
        EXPECT_EQ(read_file_text(out + kept), fixture_nested_text());
    }
}

}  // namespace
