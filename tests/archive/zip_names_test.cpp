// Entry names made safe for extraction, entry names made from paths, and member patterns.
#include <gtest/gtest.h>

#include "archive/zip_kit.h"
#include "archive/zip_names.h"

namespace {

// Feeds fixed strings to the name functions and compares the results; no file is touched. Most
// tests walk a table in which one row is an input with its expected results, and print the input
// when a row fails. A new rule for names is therefore best pinned by adding a row. In this struct
// the two flags at the end tell which kind of unsafe part was removed, and they are checked apart
// from the path because a caller cannot see from the path alone that something was dropped.
struct SAFE_CASE {
    const char* entry;
    bool dos_host;
    const char* path;
    bool stripped_absolute;
    bool dropped_parent;
};

TEST(ZipNames, SafeNamesStayBelowTheTarget) {
    // Parent components are dropped, not resolved: "a/../../b/../c.txt" keeps a, b and c.txt and
    // gives "a/b/c.txt". Names such as ".." and "/" leave an empty path.
    const SAFE_CASE cases[] = {
        {"plain.txt", false, "plain.txt", false, false},
        {"a/b/c.txt", false, "a/b/c.txt", false, false},
        {"./a/./b.txt", false, "a/b.txt", false, false},
        {"../escape.txt", false, "escape.txt", false, true},
        {"a/../../b/../c.txt", false, "a/b/c.txt", false, true},
        {"/tmp/abs.txt", false, "tmp/abs.txt", true, false},
        {"//host/share/x", false, "host/share/x", true, false},
        {"C:/evil.txt", false, "evil.txt", true, false},
        {"C:\\win\\evil.txt", true, "win/evil.txt", true, false},
        {"..\\..\\up.txt", true, "up.txt", false, true},
        {"dir/", false, "dir", false, false},
        {"..", false, "", false, true},
        {"/", false, "", true, false},
    };
    for (const SAFE_CASE& c : cases) {
        ZIP_SAFE_NAME safe = zip_safe_name(c.entry, c.dos_host);
        EXPECT_EQ(safe.path, c.path) << c.entry;
        EXPECT_EQ(safe.stripped_absolute, c.stripped_absolute) << c.entry;
        EXPECT_EQ(safe.dropped_parent, c.dropped_parent) << c.entry;
    }
}

TEST(ZipNames, NulEndsAnEntryName) {
    // The length is given because a plain literal would end at the NUL: 6 bytes of "ok.txt", the
    // NUL itself and 8 bytes after it make 15.
    ZIP_SAFE_NAME safe = zip_safe_name(std::string("ok.txt\0/../../x", 15), false);
    EXPECT_EQ(safe.path, "ok.txt");
    EXPECT_FALSE(safe.dropped_parent);
}

TEST(ZipNames, EntryNamesOfPaths) {
    EXPECT_EQ(zip_entry_name_of_path("dir/sub/f.txt"), "dir/sub/f.txt");
    EXPECT_EQ(zip_entry_name_of_path("/abs/f.txt"), "abs/f.txt");
    EXPECT_EQ(zip_entry_name_of_path("./f.txt"), "f.txt");
    EXPECT_EQ(zip_entry_name_of_path("../up/f.txt"), "up/f.txt");
    EXPECT_EQ(zip_base_name("dir/sub/f.txt"), "f.txt");
    EXPECT_EQ(zip_base_name("f.txt"), "f.txt");
    EXPECT_EQ(zip_dir_name("dir/sub/f.txt"), "dir/sub");
    EXPECT_EQ(zip_dir_name("f.txt"), "");
    // The root stays "/", which keeps it apart from the empty result for a name without a
    // directory.
    EXPECT_EQ(zip_dir_name("/f.txt"), "/");
}

TEST(ZipNames, Utf8FlagOnlyForValidUtf8AndOtherNamesReadAsCodePage437) {
    struct {
        const char* name;
        bool flag;        // stored with the UTF-8 flag
        const char* dos;  // what a DOS-made entry without the flag means
    } cases[] = {
        {"plain.txt", false, "plain.txt"},
        {"caf\xc3\xa9.txt", true, "caf\xe2\x94\x9c\xe2\x8c\x90.txt"},
        {"caf\xe9.txt", false, "caf\xce\x98.txt"},  // an ANSI name is not UTF-8
        {"\xca.dat", false, "\xe2\x95\xa9.dat"},    // the format's box drawing, not an accent
        {"\x82t\x82.txt", false, "\xc3\xa9t\xc3\xa9.txt"},
        {"\xed\xa0\x80.txt", false, "\xcf\x86\xc3\xa1\xc3\x87.txt"},  // a UTF-16 surrogate
        {"\xc0\xaf.txt", false, "\xe2\x94\x94\xc2\xbb.txt"},          // an over-long form
        {"\xe4\xb8", false, "\xce\xa3\xe2\x95\x95"},                  // cut short
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zip_name_needs_utf8_flag(c.name), c.flag) << c.name;
        // Without the flag a DOS-made name is read byte by byte: in "caf\xe9" the byte E9 is the
        // Greek capital theta of code page 437, CE 98 in UTF-8.
        EXPECT_EQ(zip_decoded_name(c.name, false, true), c.dos) << c.name;
        // Flagged names are taken as they are; Unix names too when they are UTF-8.
        EXPECT_EQ(zip_decoded_name(c.name, true, true), c.name);
        EXPECT_EQ(zip_decoded_name(c.name, false, false), zip_valid_utf8(c.name) ? c.name : c.dos);
    }
}

TEST(ZipNames, KitTemporaryNames) {
    EXPECT_TRUE(zip_kit_temporary_name("zentu_zip_1234_0.tmp"));
    EXPECT_TRUE(zip_kit_temporary_name(".zentu_unzip_77_12.tmp"));
    // Each of these breaks one part of the form: both numbers must be there and be digits, and
    // nothing may come before the prefix or after ".tmp".
    for (const char* other : {"zentu_zip_.tmp", "zentu_zip_12_.tmp", "zentu_zip_1_2.tmp.bak",
                              "zentu_zip_a_2.tmp", "my_zentu_zip_1_2.tmp", "temp.zip", "x.tmp"})
        EXPECT_FALSE(zip_kit_temporary_name(other)) << other;
}

TEST(ZipNames, WildcardPatterns) {
    EXPECT_TRUE(zip_wildcard_match("*.txt", "a.txt"));
    // The star also matches across a slash, so one pattern reaches files in subdirectories.
    EXPECT_TRUE(zip_wildcard_match("*.txt", "dir/a.txt"));
    EXPECT_TRUE(zip_wildcard_match("a?c", "abc"));
    EXPECT_TRUE(zip_wildcard_match("exact", "exact"));
    EXPECT_TRUE(zip_wildcard_match("*", ""));
    EXPECT_FALSE(zip_wildcard_match("*.txt", "a.txt.bak"));
    EXPECT_FALSE(zip_wildcard_match("a?c", "ac"));
    EXPECT_FALSE(zip_wildcard_match("", "a"));
}

}  // namespace
