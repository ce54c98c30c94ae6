// The kit's zip and unzip entries against each other: what is packed comes back byte for byte
// with its time, entries are stored when deflate does not help, updates replace by name, exit
// codes match the programs', damaged entries never leave a file, and hostile archives write
// nothing outside the target directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "archive/zentu_zip.h"
#include "archive/zip_fs.h"
#include "archive/zip_reader.h"
#include "tests/archive/archive_test_util.h"
#include "tests/common/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// Drives the kit's zip and unzip entries in-process on files in a scratch directory, then judges
// them by exit code, by the tree left on disk and by the entry list read back from the archive.
// Most tests write inputs with put, pack them and unpack into another directory; those on hostile
// names, links and huge entry counts start from a hand-made archive instead. The current directory
// belongs to the whole process, so it is saved before each test and restored after it. The last
// two tests cover the zentu_zip wrapper, first its argument lists and then its effect on disk.
class ZipKit : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir.empty());
        saved_cwd = fs::current_path();
    }
    // Runs before scratch is destroyed, so a test that moved into the scratch directory has left
    // it by then, and the next test starts where this one did.
    void TearDown() override { fs::current_path(saved_cwd); }
    std::string path(const std::string& rel) const { return dir + "/" + rel; }
    // Creates missing parent directories and replaces an existing file. ASSERT_TRUE needs a void
    // function and returns only from put, so the calling test carries on after a failed write.
    void put(const std::string& rel, const std::string& text) {
        fs::create_directories(fs::path(path(rel)).parent_path());
        ASSERT_TRUE(write_utf8_path(path(rel), text));
    }
    const SCRATCH_DIR scratch{"zipkit"};
    const std::string& dir = scratch.dir;
    fs::path saved_cwd;
};

// The lines repeat after 97 records, about 2.7 KB, well within deflate's 32 KB window, so the text
// shrinks strongly. The loop overshoots and the final cut gives exactly size bytes.
std::string compressible_text(size_t size) {
    std::string text;
    for (int i = 0; text.size() < size; i++)
        text += "record " + std::to_string(i % 97) + " of the job output\n";
    return text.substr(0, size);
}

// The standard fixes the output of mt19937 for a given seed, so each run gets the same bytes.
// Deflate finds nothing to shrink in them.
std::string random_bytes(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(rng());
    return bytes;
}

// Copies the entries out before closing the archive. One that cannot be opened gives an empty
// list, which callers notice through their checks on the count.
std::vector<ZIP_ENTRY> entries_of(const std::string& archive_path) {
    ZIP_ARCHIVE archive;
    std::vector<ZIP_ENTRY> entries;
    if (zip_archive_open(archive_path, archive) == ZR_OK)
        entries = archive.entries;
    zip_archive_close(archive);
    return entries;
}

// Returns the first match, or nullptr. The pointer refers into the caller's vector and is valid
// only while that vector lives unchanged.
const ZIP_ENTRY* find_entry(const std::vector<ZIP_ENTRY>& entries, const std::string& name) {
    for (const ZIP_ENTRY& e : entries) {
        if (e.name == name)
            return &e;
    }
    return nullptr;
}

TEST_F(ZipKit, PackedTreeComesBackWithContentsTimesAndMethods) {
    const std::string text = compressible_text(300000);
    const std::string noise = random_bytes(70000, 7);
    put("src/text.txt", text);
    put("src/noise.bin", noise);
    put("src/empty.txt", "");
    put("src/sub/nested.txt", "nested\n");
    put("src/sub/caf\xc3\xa9.txt", "utf-8 name\n");
    // Set after the file is written, since writing would move the time again. The value is even,
    // so two-second DOS steps can hold it.
    ASSERT_EQ(zf_set_mtime(path("src/text.txt"), 1600000000), 0);

    // Entry names follow the arguments as given, so packing from inside src yields
    // "sub/nested.txt" without a leading path. The archive goes one level up, outside the packed
    // tree.
    fs::current_path(path("src"));
    ASSERT_EQ(run_zip({"-9q", "../out.zip", "text.txt", "noise.bin", "empty.txt", "sub",
                       "sub/nested.txt", "sub/caf\xc3\xa9.txt"}),
              0);

    std::vector<ZIP_ENTRY> entries = entries_of(path("out.zip"));
    // Six arguments give six entries: "sub" adds just its directory entry and does not pull in its
    // files, which are named separately.
    ASSERT_EQ(entries.size(), 6u);
    const ZIP_ENTRY* e = find_entry(entries, "text.txt");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->method, ZIP_METHOD_DEFLATED);
    // At most a tenth of the text: fewer than 30000 bytes for 300000.
    EXPECT_LT(e->compressed_size, text.size() / 10);
    ASSERT_TRUE((e = find_entry(entries, "noise.bin")));
    EXPECT_EQ(e->method, ZIP_METHOD_STORED);  // deflate could not shrink it
    EXPECT_EQ(e->compressed_size, noise.size());
    ASSERT_TRUE((e = find_entry(entries, "sub/")));
    EXPECT_TRUE(zip_entry_is_directory(*e));
    ASSERT_TRUE((e = find_entry(entries, "sub/caf\xc3\xa9.txt")));
    EXPECT_TRUE(e->flags & ZIP_FLAG_UTF8);

    ASSERT_EQ(run_unzip({"-q", path("out.zip"), "-d", path("dest")}), 0);
    EXPECT_EQ(read_file_text(path("dest/text.txt")), text);
    EXPECT_EQ(read_file_text(path("dest/noise.bin")), noise);
    EXPECT_EQ(read_file_text(path("dest/sub/nested.txt")), "nested\n");
    EXPECT_EQ(read_utf8_path(path("dest/sub/caf\xc3\xa9.txt")), "utf-8 name\n");
    ZF_INFO info;
    ASSERT_EQ(zf_stat(path("dest/empty.txt"), info, false), 0);
    EXPECT_EQ(info.size, 0u);
    ASSERT_EQ(zf_stat(path("dest/text.txt"), info, false), 0);
    EXPECT_EQ(info.mtime, 1600000000);
    EXPECT_EQ(run_unzip({"-tq", path("out.zip")}), 0);
}

TEST_F(ZipKit, JunkedNamesAndUpdatesReplaceByName) {
    put("one/x.txt", "first x\n");
    put("two/x.txt", "second x\n");
    put("y.txt", "y\n");
    const std::string archive = path("a.zip");
    ASSERT_EQ(run_zip({"-j9q", archive, path("one/x.txt"), path("y.txt")}), 0);
    // With -j both files are called x.txt, so this second run replaces the entry instead of adding
    // another.
    ASSERT_EQ(run_zip({"-j9q", archive, path("two/x.txt")}), 0);
    std::vector<ZIP_ENTRY> entries = entries_of(archive);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "x.txt");  // replaced in its place
    EXPECT_EQ(entries[1].name, "y.txt");  // kept
    ASSERT_EQ(run_unzip({"-oq", archive, "-d" + path("out")}), 0);
    EXPECT_EQ(read_file_text(path("out/x.txt")), "second x\n");
    EXPECT_EQ(read_file_text(path("out/y.txt")), "y\n");

    // Two files that would share one name are refused and the archive stays as it was.
    std::string before = read_file_text(archive);
    // Both paths reduce to x.txt, and the clash must be found before the archive is touched, as
    // the byte comparison below shows.
    EXPECT_EQ(run_zip({"-j9q", archive, path("one/x.txt"), path("two/x.txt")}), 16);
    EXPECT_EQ(read_file_text(archive), before);
    EXPECT_EQ(tree_of(dir).count("a.zip"), 1u);
}

TEST_F(ZipKit, ExitCodesOfTheCommands) {
    put("f.txt", "f\n");
    put("notzip.zip", "this is not an archive at all, just some text\n");
    const std::string good = path("good.zip");
    ASSERT_EQ(run_zip({"-jq", good, path("f.txt")}), 0);
    // One command line and its expected exit code; zip chooses between run_zip and run_unzip.
    struct CASE {
        bool zip;
        std::vector<std::string> args;
        int code;
    };
    // The rows run in order and share files: the third creates new.zip, which the check after the
    // loop opens, and several extract into the same x, which works because they pass -o.
    const CASE cases[] = {
        {true, {"-j9q", path("new.zip")}, 12},                       // nothing named
        {true, {"-j9q", path("new.zip"), path("missing.txt")}, 12},  // nothing found
        {true, {"-j9q", path("new.zip"), path("missing.txt"), path("f.txt")}, 0},
        {true, {"-jk", path("new2.zip"), path("f.txt")}, 16},  // unknown option
        {true, {"-q", path("notzip.zip"), path("f.txt")}, 3},  // cannot update a non-archive
        {false, {"-oq", path("absent.zip")}, 9},
        {false, {"-oq", path("notzip.zip")}, 9},
        {false, {"-k", good}, 10},
        {false, {"-oq", good, "nomatch*", "-d", path("x")}, 11},
        {false, {"-oq", good, "f.*", "-d", path("x")}, 0},
        {false, {"-oq", path("good"), "-d", path("x")}, 0},  // ".zip" is tried
        {false, {"-tq", good}, 0},
        {false, {"-lq", good}, 0},
    };
    for (const CASE& c : cases) {
        int rc = c.zip ? run_zip(c.args) : run_unzip(c.args);
        // The message prints the first two arguments, so each row needs at least two.
        EXPECT_EQ(rc, c.code) << (c.zip ? "zip" : "unzip") << " " << c.args[0] << " " << c.args[1];
    }
    // The missing file was passed over, leaving f.txt as the single entry.
    EXPECT_EQ(entries_of(path("new.zip")).size(), 1u);
    EXPECT_EQ(read_file_text(path("notzip.zip")),
              "this is not an archive at all, just some text\n");
}

TEST_F(ZipKit, OverwriteOnlyWhenAsked) {
    put("f.txt", "from the archive\n");
    ASSERT_EQ(run_zip({"-jq", path("a.zip"), path("f.txt")}), 0);
    put("out/f.txt", "already there\n");
    // Keeping an existing file because of -n counts as success, not as a warning.
    EXPECT_EQ(run_unzip({"-nq", path("a.zip"), "-d", path("out")}), 0);
    EXPECT_EQ(read_file_text(path("out/f.txt")), "already there\n");
    EXPECT_EQ(run_unzip({"-oq", path("a.zip"), "-d", path("out")}), 0);
    EXPECT_EQ(read_file_text(path("out/f.txt")), "from the archive\n");
}

TEST_F(ZipKit, DamagedEntryIsAnErrorAndLeavesNoFile) {
    // Level 0 stores the data, so the flipped bit can only show in the CRC; level 9 also puts the
    // damage inside a deflate stream.
    for (const char* level : {"-0q", "-9q"}) {
        SCOPED_TRACE(level);
        const std::string text = compressible_text(50000);
        put("data.txt", text);
        const std::string archive = path("d.zip");
        // Without this the second round would update the damaged archive of the first instead of
        // starting afresh.
        fs::remove(archive);
        ASSERT_EQ(run_zip({level, "-j", archive, path("data.txt")}), 0);
        std::string bytes = read_file_text(archive);
        std::vector<ZIP_ENTRY> entries = entries_of(archive);
        ASSERT_EQ(entries.size(), 1u);
        // For the stored round this is 30 + 8 + 25000 + 9 = 25047, well inside the 50000 data
        // bytes that follow the header and name.
        size_t middle = ZIP_LOCAL_HEADER_SIZE + entries[0].name.size() +
                        entries[0].compressed_size / 2 + 9;  // inside the data
        bytes[middle] = static_cast<char>(bytes[middle] ^ 0x20);
        ASSERT_TRUE(write_file_text(archive, bytes));

        fs::remove_all(path("out"));
        put("out/data.txt", "the file before\n");
        // Even with -o the old file must survive, so the new data may not take its place until it
        // has been checked.
        EXPECT_EQ(run_unzip({"-oq", archive, "-d", path("out")}), 2);
        EXPECT_EQ(read_file_text(path("out/data.txt")), "the file before\n");
        EXPECT_EQ(tree_of(path("out")), std::set<std::string>{"data.txt"});  // no leftovers
        EXPECT_EQ(run_unzip({"-tq", archive}), 2);
        // Second run with nothing in the way: the failed entry must not leave a new or partial
        // file either.
        fs::remove(path("out/data.txt"));
        EXPECT_EQ(run_unzip({"-oq", archive, "-d", path("out")}), 2);
        EXPECT_TRUE(tree_of(path("out")).empty());
    }
}

TEST_F(ZipKit, CutArchiveExtractsNothing) {
    put("data.txt", compressible_text(20000));
    ASSERT_EQ(run_zip({"-jq", path("c.zip"), path("data.txt")}), 0);
    std::string bytes = read_file_text(path("c.zip"));
    // The end record takes 22 bytes without a comment, so cutting 30 removes it whole along with
    // the tail of the central directory.
    ASSERT_TRUE(write_file_text(path("c.zip"), bytes.substr(0, bytes.size() - 30)));
    EXPECT_NE(run_unzip({"-oq", path("c.zip"), "-d", path("out")}), 0);
    EXPECT_TRUE(tree_of(path("out")).empty());
}

TEST_F(ZipKit, HostileNamesAndLinksStayInsideTheTarget) {
    const std::string archive = path("hostile.zip");
    // Parts that climb or anchor a path are dropped, not resolved: "sub/../../../up.txt" becomes
    // sub/up.txt, "/abs/abs.txt" becomes abs/abs.txt, and the DOS name loses its drive and has its
    // backslashes read as separators. The link entry precedes a file below the same name, so
    // creating the link would send passwd.txt into /etc.
    ASSERT_TRUE(write_raw_archive(
        archive, {
                     {"../escape.txt", "e"},
                     {"sub/../../../up.txt", "u"},
                     {"/abs/abs.txt", "a"},
                     {"C:\\dos\\drive.txt", "d", ZIP_UNIX_REGULAR | 0644, ZIP_HOST_FAT << 8},
                     {"link", "/etc", ZIP_UNIX_SYMLINK | 0777},
                     {"link/passwd.txt", "p"},
                     {"ok.txt", "o"},
                 }));
    // The extra level makes an escape visible: "../escape.txt" taken literally would land in jail,
    // which is listed below.
    fs::create_directories(path("jail/target"));
    EXPECT_EQ(run_unzip({"-oq", archive, "-d", path("jail/target")}), 1);  // warnings
    const std::set<std::string> expected = {
        "target",      "target/escape.txt",      "target/sub",   "target/sub/up.txt",
        "target/abs",  "target/abs/abs.txt",     "target/dos",   "target/dos/drive.txt",
        "target/link", "target/link/passwd.txt", "target/ok.txt"};
    EXPECT_EQ(tree_of(path("jail")), expected);
    ZF_INFO info;
    ASSERT_EQ(zf_stat(path("jail/target/link"), info, false), 0);
    EXPECT_TRUE(info.is_directory);  // a plain directory, the link entry itself was skipped
    EXPECT_FALSE(info.is_link);
}

TEST_F(ZipKit, ExistingLinksInTheTargetAreNeverFollowed) {
    fs::create_directories(path("target"));
    fs::create_directories(path("outside"));
    put("outside/victim.txt", "untouched\n");
    std::error_code ec;
    fs::create_directory_symlink(path("outside"), path("target/linkdir"), ec);
    // The second link is tried only if the first worked, so ec holds the first failure and either
    // one skips the test.
    if (!ec)
        fs::create_symlink(path("outside/victim.txt"), path("target/file.txt"), ec);
    if (ec)
        GTEST_SKIP() << "symbolic links cannot be made here: " << ec.message();
    const std::string archive = path("links.zip");
    ASSERT_TRUE(write_raw_archive(archive, {{"linkdir/planted.txt", "x"}, {"file.txt", "y"}}));
    // The entry below linkdir cannot be extracted, which makes the code nonzero, but file.txt is
    // still unpacked.
    EXPECT_NE(run_unzip({"-oq", archive, "-d", path("target")}), 0);
    EXPECT_EQ(tree_of(path("outside")), std::set<std::string>{"victim.txt"});
    EXPECT_EQ(read_file_text(path("outside/victim.txt")), "untouched\n");
    ZF_INFO info;
    ASSERT_EQ(zf_stat(path("target/file.txt"), info, false), 0);
    EXPECT_TRUE(info.is_regular);  // the link was replaced, not written through
    EXPECT_EQ(read_file_text(path("target/file.txt")), "y");
}

TEST_F(ZipKit, MoreThan65535EntriesUseZip64Records) {
    // The entries come from a hand-made archive (creating 65,600 files is slow under Wine);
    // the kit's zip then rewrites all of them while it adds one more.
    const int count = 65600;
    std::vector<RAW_ENTRY> raw;
    for (int i = 0; i < count; i++)
        raw.push_back({"f" + std::to_string(i), "f" + std::to_string(i)});
    ASSERT_TRUE(write_raw_archive(path("many.zip"), raw));
    put("added.txt", "one more\n");
    ASSERT_EQ(run_zip({"-jq", path("many.zip"), path("added.txt")}), 0);

    std::string bytes = read_file_text(path("many.zip"));
    ASSERT_GT(bytes.size(), ZIP_END_SIZE + ZIP64_LOCATOR_SIZE);
    // The archive has no comment, so the locator sits directly before the end record that closes
    // the file. The size check above keeps this pointer inside the buffer.
    const uint8_t* locator = reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size() -
                             ZIP_END_SIZE - ZIP64_LOCATOR_SIZE;
    EXPECT_EQ(zip_get32(locator), ZIP64_LOCATOR_SIGNATURE);
    std::vector<ZIP_ENTRY> entries = entries_of(path("many.zip"));
    ASSERT_EQ(entries.size(), static_cast<size_t>(count + 1));
    EXPECT_EQ(entries.back().name, "added.txt");
    if (reference_programs_usable()) {
        EXPECT_EQ(run_reference({"/usr/bin/unzip", "-tqq", path("many.zip")}, dir), 0);
    }
    // The ? stands for exactly one character, so the pattern picks f65590 to f65599 but not f6559.
    // Ten files and added.txt make the 11 counted below.
    ASSERT_EQ(run_unzip({"-q", path("many.zip"), "f6559?", "added.txt", "-d", path("back")}), 0);
    EXPECT_EQ(tree_of(path("back")).size(), 11u);
    EXPECT_EQ(read_file_text(path("back/f65599")), "f65599");
    EXPECT_EQ(read_file_text(path("back/added.txt")), "one more\n");
}

TEST_F(ZipKit, ZentuZipBuildsTheCommandLines) {
    std::vector<std::string> files = {"a.txt", "b.txt"};
    std::vector<std::string> one = {"outdir"};
    EXPECT_EQ(zentu_zip_arguments(ZIP_CREATE, "temp.zip", &files),
              (std::vector<std::string>{"zip", "-j9q", "temp.zip", "a.txt", "b.txt"}));
    EXPECT_EQ(zentu_zip_arguments(ZIP_EXTRACT, "in.zip", nullptr),
              (std::vector<std::string>{"unzip", "-oq", "in.zip"}));
    EXPECT_EQ(zentu_zip_arguments(ZIP_EXTRACT, "in.zip", &one),
              (std::vector<std::string>{"unzip", "-oq", "in.zip", "-doutdir"}));
    // A code that is neither create nor extract still gives an unzip line, with one empty argument
    // for each listed file.
    EXPECT_EQ(zentu_zip_arguments(7, "in.zip", &files),
              (std::vector<std::string>{"unzip", "-oq", "in.zip", "", ""}));
}

TEST_F(ZipKit, ZentuZipPacksAndUnpacks) {
    put("work/result.dat", "result\n");
    put("work/sub/out.txt", "out\n");
    const std::string archive = path("work/temp.zip");
    // This text is no archive, and updating such a file fails with code 3, so packing succeeds
    // only if it is removed first.
    put("work/temp.zip", "an old file in the way\n");  // deleted first, not updated
    std::vector<std::string> files = {path("work/result.dat"), path("work/sub/out.txt")};
    ASSERT_EQ(zentu_zip(ZIP_CREATE, archive, &files), 0);
    std::vector<ZIP_ENTRY> entries = entries_of(archive);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].name, "out.txt");

    // The wrapper answers 2 for a missing archive, where the unzip entry itself gives 9.
    EXPECT_EQ(zentu_zip(ZIP_EXTRACT, path("absent.zip"), nullptr), 2);
    std::vector<std::string> one = {path("into")};
    ASSERT_EQ(zentu_zip(ZIP_EXTRACT, archive, &one), 0);
    EXPECT_EQ(read_file_text(path("into/result.dat")), "result\n");

    fs::create_directories(path("slot"));
    // Without a list the files go to the current directory, so the test moves into an empty one
    // first.
    fs::current_path(path("slot"));
    ASSERT_EQ(zentu_zip(ZIP_EXTRACT, archive, nullptr), 0);
    EXPECT_EQ(tree_of(path("slot")), (std::set<std::string>{"out.txt", "result.dat"}));
    std::vector<std::string> none;
    // An empty list reaches zip as a command line without files, hence the same 12 as in the exit
    // code table.
    EXPECT_EQ(zentu_zip(ZIP_CREATE, path("empty.zip"), &none), 12);
}

}  // namespace
