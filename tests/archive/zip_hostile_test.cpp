// Hostile archives and hostile files to pack: end records whose numbers wrap, entries that share
// their data (a few kilobytes claiming a gigabyte), archives claiming more than the disk holds,
// and named pipes among the files to pack. Each ends cleanly, costs little and leaves nothing
// half written.
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>

#include "archive/zip_reader.h"
#include "tests/archive/archive_test_util.h"
#include "tests/archive/hostile_archives.h"
#include "tests/common/named_pipe.h"
#include "tests/common/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

class ZipHostile : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir.empty());
        fs::create_directories(path("out"));
    }
    std::string path(const std::string& rel) const { return dir + "/" + rel; }
    const SCRATCH_DIR scratch{"ziphostile"};
    const std::string& dir = scratch.dir;
};

struct HOSTILE_CASE {
    const char* name;
    std::string bytes;    // the archive
    int open_result;      // zip_archive_open
    const char* message;  // in what unzip writes to standard error
};

TEST_F(ZipHostile, DamagedStructuresAreRefusedBeforeAnythingIsWritten) {
    const HOSTILE_CASE cases[] = {
        {"zip64_offset_plus_size_wraps", zip64_wrapping_archive(), ZR_BAD_FORMAT,
         "central directory is damaged"},
        {"entries_share_their_data", overlapping_archive(1000, 1024 * 1024), ZR_OVERLAP,
         "overlapped components"},
        {"entry_overlaps_the_directory", entry_into_directory_archive(), ZR_OVERLAP,
         "overlapped components"},
    };
    for (const HOSTILE_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = path(std::string(c.name) + ".zip");
        ASSERT_TRUE(write_file_text(archive, c.bytes));
        ZIP_ARCHIVE opened;
        EXPECT_EQ(zip_archive_open(archive, opened), c.open_result);
        zip_archive_close(opened);
        testing::internal::CaptureStderr();
        EXPECT_EQ(run_unzip({"-oq", archive, "-d", path("out")}), 3);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_TRUE(tree_of(path("out")).empty());
    }
}

TEST_F(ZipHostile, ArchiveLargerThanTheFreeSpaceIsRefusedWholeWithAMessage) {
    // The directory claims a petabyte for the second entry; the first, honest one must not be
    // unpacked either.
    const std::string archive = path("huge.zip");
    ASSERT_TRUE(write_file_text(archive, claimed_size_archive(1ull << 50)));
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_unzip({"-oq", archive, "-d", path("out")}), 50);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("not enough free space"), std::string::npos) << err;
    EXPECT_TRUE(tree_of(path("out")).empty());
    // Testing the archive writes nothing, so the space is not looked at.
    testing::internal::CaptureStderr();
    EXPECT_NE(run_unzip({"-tq", archive}), 50);
    testing::internal::GetCapturedStderr();
}

// An entry whose directory states a size its data does not have keeps the bad-CRC line, which
// then says that the size is what is wrong: a CRC-32 of the whole data that matches, or one of
// data cut where it went past the stated size.
TEST_F(ZipHostile, EntryOfAWrongStatedSizeSaysWhichSizes) {
    struct SIZE_CASE {
        const char* name;
        uint64_t stated;
        const char* line;  // what unzip writes to standard error after the entry's name
    };
    const SIZE_CASE cases[] = {
        {"stated_larger", 9, "  bad CRC 3610a686  (should be 3610a686), size 5  (should be 9)\n"},
        {"stated_smaller", 3,
         "  bad CRC 3610a686  (should be 3610a686), size at least 5  (should be 3)\n"},
    };
    for (const SIZE_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = path(std::string(c.name) + ".zip");
        ASSERT_TRUE(write_file_text(archive, wrong_size_archive("in.txt", "hello", c.stated)));
        for (const char* mode : {"-tq", "-oq"}) {
            testing::internal::CaptureStderr();
            EXPECT_EQ(run_unzip({mode, archive, "-d", path("out")}), 2) << mode;
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find(c.line), std::string::npos) << mode << ": " << err;
        }
        EXPECT_TRUE(tree_of(path("out")).empty());
    }
}

TEST_F(ZipHostile, NamedPipeIsSkippedWhenPackingWithAWarning) {
    if (!make_named_pipe(path("pipe")))
        GTEST_SKIP() << "no named pipes in this file system";
    ASSERT_TRUE(write_file_text(path("a.txt"), "a"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_zip({"-jq", path("p.zip"), path("pipe"), path("a.txt")}), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("not a regular file, skipped: " + path("pipe")), std::string::npos) << err;
    ZIP_ARCHIVE archive;
    ASSERT_EQ(zip_archive_open(path("p.zip"), archive), ZR_OK);
    ASSERT_EQ(archive.entries.size(), 1u);
    EXPECT_EQ(archive.entries[0].name, "a.txt");
    zip_archive_close(archive);
}

TEST_F(ZipHostile, NamesOfAnotherScriptComeBackWhole) {
    // Packed under its UTF-8 name with the flag, the name survives unpacking on both targets.
    const std::string name = "caf\xc3\xa9_\xd0\x96_\xe4\xb8\xad.txt";
    ASSERT_TRUE(write_utf8_path(path(name), "text"));
    ASSERT_EQ(run_zip({"-jq", path("n.zip"), path(name)}), 0);
    ZIP_ARCHIVE archive;
    ASSERT_EQ(zip_archive_open(path("n.zip"), archive), ZR_OK);
    ASSERT_EQ(archive.entries.size(), 1u);
    EXPECT_EQ(archive.entries[0].name, name);
    EXPECT_TRUE(archive.entries[0].flags & ZIP_FLAG_UTF8);
    zip_archive_close(archive);
    ASSERT_EQ(run_unzip({"-oq", path("n.zip"), "-d", path("out")}), 0);
    EXPECT_EQ(read_utf8_path(path("out/" + name)), "text");

    // A DOS packer's name without the flag means code page 437.
    ASSERT_TRUE(write_raw_archive(
        path("dos.zip"), {{"\xca\x82.txt", "dos", ZIP_UNIX_REGULAR | 0644, ZIP_HOST_FAT << 8}}));
    ASSERT_EQ(run_unzip({"-oq", path("dos.zip"), "-d", path("out")}), 0);
    EXPECT_EQ(read_utf8_path(path("out/\xe2\x95\xa9\xc3\xa9.txt")), "dos");
}

}  // namespace
