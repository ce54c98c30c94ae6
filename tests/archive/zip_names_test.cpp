// Entry names made safe for extraction, entry names made from paths, and member patterns.
#include <gtest/gtest.h>

#include "archive/zip_names.h"

namespace {

struct SAFE_CASE {
    const char* entry;
    bool dos_host;
    const char* path;
    bool stripped_absolute;
    bool dropped_parent;
};

TEST(ZipNames, SafeNamesStayBelowTheTarget) {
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
    EXPECT_EQ(zip_dir_name("/f.txt"), "/");
}

TEST(ZipNames, WildcardPatterns) {
    EXPECT_TRUE(zip_wildcard_match("*.txt", "a.txt"));
    EXPECT_TRUE(zip_wildcard_match("*.txt", "dir/a.txt"));
    EXPECT_TRUE(zip_wildcard_match("a?c", "abc"));
    EXPECT_TRUE(zip_wildcard_match("exact", "exact"));
    EXPECT_TRUE(zip_wildcard_match("*", ""));
    EXPECT_FALSE(zip_wildcard_match("*.txt", "a.txt.bak"));
    EXPECT_FALSE(zip_wildcard_match("a?c", "ac"));
    EXPECT_FALSE(zip_wildcard_match("", "a"));
}

}  // namespace
