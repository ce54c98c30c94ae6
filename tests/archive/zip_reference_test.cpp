// The kit against Info-ZIP's zip and unzip as programs: archives the kit writes pass
// "unzip -t" and extract to the same bytes, and the kit extracts what zip writes with every
// method and form the system may meet. Only where the reference programs run (Linux).
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "tests/archive/archive_test_util.h"
#include "tests/common/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

class ZipReference : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!reference_programs_usable())
            GTEST_SKIP() << "Info-ZIP's zip and unzip cannot run here";
        ASSERT_FALSE(dir.empty());
        make_tree();
    }

    void put(const std::string& rel, const std::string& text) {
        fs::create_directories(fs::path(dir + "/src/" + rel).parent_path());
        ASSERT_TRUE(write_file_text(dir + "/src/" + rel, text));
        names.push_back(rel);
    }
    void make_tree() {
        std::string text;
        for (int i = 0; text.size() < 1500000; i++)
            text += "sample " + std::to_string(i * 7919 % 10007) + " value\n";
        std::mt19937 rng(11);
        std::string noise(300000, '\0');
        for (char& c : noise)
            c = static_cast<char>(rng());
        put("big.txt", text);
        put("noise.bin", noise);
        put("empty.txt", "");
        put("sub/deep/leaf.txt", "leaf\n");
        put("sub/caf\xc3\xa9.txt", "accent\n");
    }
    // The extracted tree at out holds exactly the source files.
    void expect_same_files(const std::string& out) {
        for (const std::string& name : names) {
            EXPECT_EQ(read_file_text(out + "/" + name), read_file_text(dir + "/src/" + name))
                << name;
        }
    }
    const SCRATCH_DIR scratch{"zipref"};
    const std::string& dir = scratch.dir;
    std::vector<std::string> names;
};

TEST_F(ZipReference, KitArchivesPassUnzip) {
    for (const char* level : {"-9q", "-0q", "-1q"}) {
        SCOPED_TRACE(level);
        std::string archive = dir + "/kit" + level + ".zip";
        // The names are relative to src and are stored as given, so packing has to run from there.
        fs::current_path(dir + "/src");
        std::vector<std::string> args = {level, archive};
        args.insert(args.end(), names.begin(), names.end());
        ASSERT_EQ(run_zip(args), 0);
        fs::current_path(dir);
        EXPECT_EQ(run_reference({"/usr/bin/unzip", "-tq", archive}, dir), 0);
        std::string out = dir + "/out" + level;
        ASSERT_EQ(run_reference({"/usr/bin/unzip", "-oq", archive, "-d", out}, dir), 0);
        expect_same_files(out);
    }
}

TEST_F(ZipReference, KitUpdatePassesUnzip) {
    std::string archive = dir + "/upd.zip";
    ASSERT_EQ(run_reference({"/usr/bin/zip", "-qr9", archive, "."}, dir + "/src"), 0);
    // Changed after the reference zip has packed the tree, so the final comparison fails unless
    // the kit really replaced this entry and carried the others over intact.
    ASSERT_TRUE(write_file_text(dir + "/src/empty.txt", "no longer empty\n"));
    fs::current_path(dir + "/src");
    ASSERT_EQ(run_zip({"-q", archive, "empty.txt"}), 0);
    fs::current_path(dir);
    EXPECT_EQ(run_reference({"/usr/bin/unzip", "-tq", archive}, dir), 0);
    ASSERT_EQ(run_reference({"/usr/bin/unzip", "-oq", archive, "-d", dir + "/out"}, dir), 0);
    expect_same_files(dir + "/out");
}

TEST_F(ZipReference, ZipArchivesExtractWithTheKit) {
    struct FORM {
        const char* tag;
        std::vector<std::string> options;
    };
    // The option -fz makes zip write ZIP64 fields although these files are small, which exercises
    // that form without gigabytes of data.
    const FORM forms[] = {{"stored", {"-qr0"}},
                          {"deflated", {"-qr9"}},
                          {"fast", {"-qr1"}},
                          {"zip64", {"-qr", "-fz"}}};
    for (const FORM& form : forms) {
        SCOPED_TRACE(form.tag);
        std::string archive = dir + "/" + form.tag + ".zip";
        std::vector<std::string> argv = {"/usr/bin/zip"};
        argv.insert(argv.end(), form.options.begin(), form.options.end());
        argv.push_back(archive);
        argv.push_back(".");
        ASSERT_EQ(run_reference(argv, dir + "/src"), 0);
        std::string out = dir + "/out_" + form.tag;
        ASSERT_EQ(run_unzip({"-oq", archive, "-d", out}), 0);
        expect_same_files(out);
        EXPECT_EQ(run_unzip({"-tq", archive}), 0);
    }
}

TEST_F(ZipReference, StreamedZipWithDataDescriptors) {
    std::string archive = dir + "/streamed.zip";
    // zip writing to a pipe cannot seek back, so it writes data descriptors.
    ASSERT_EQ(
        run_reference({"/bin/sh", "-c", "/usr/bin/zip -q - big.txt noise.bin | cat > " + archive},
                      dir + "/src"),
        0);
    ASSERT_EQ(run_unzip({"-oq", archive, "-d", dir + "/out"}), 0);
    // Only these two files were packed, so expect_same_files, which walks the whole list, would
    // not fit here.
    EXPECT_EQ(read_file_text(dir + "/out/big.txt"), read_file_text(dir + "/src/big.txt"));
    EXPECT_EQ(read_file_text(dir + "/out/noise.bin"), read_file_text(dir + "/src/noise.bin"));
}

}  // namespace
