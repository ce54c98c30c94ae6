// Bounded copies and in-place edits of the support library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/bounded_string.h"
#include "support/error_codes.h"

namespace {

// True when nothing at or after offset from was changed from the '#' fill.
bool untouched_after(const char* bytes, std::size_t from, std::size_t total) {
    // When from equals total the loop never runs and the answer is true, as for a copy with size
    // 64 into the 64-byte buffer.
    for (std::size_t i = from; i < total; i++)
        if (bytes[i] != '#')
            return false;
    return true;
}

}  // namespace

TEST(BoundedCopy, CutsTerminatesAndReportsSourceLength) {
    struct CASE {
        const char* src;
        std::size_t size;
        const char* stored;
    } cases[] = {
        {"hello", 4, "hel"},    {"hello", 5, "hell"}, {"hello", 6, "hello"},
        {"hello", 64, "hello"}, {"hello", 1, ""},     {"", 4, ""},
    };
    for (const CASE& c : cases) {
        char buf[64];
        std::memset(buf, '#', sizeof buf);
        // The result is the full source length even when the copy is cut, so a result of size or
        // more means truncation: "hello" with size 5 returns 5 and stores "hell".
        EXPECT_EQ(bounded_copy(buf, c.src, c.size), std::strlen(c.src));
        EXPECT_STREQ(buf, c.stored);
        EXPECT_TRUE(untouched_after(buf, c.size, sizeof buf)) << c.src << " " << c.size;
    }
    char buf[4] = "abc";
    // Size 0 leaves no room even for a terminator, so the buffer must keep its old text while the
    // source length is still reported.
    EXPECT_EQ(bounded_copy(buf, "xyz", 0), 3u);
    EXPECT_STREQ(buf, "abc");
}

TEST(BoundedAppend, FillsToSizeAndReportsWantedLength) {
    struct CASE {
        const char* dest;
        const char* src;
        std::size_t size;
        const char* stored;
        // Length the joined text would need without a limit: "ab" and "cdef" give 6, though size 5
        // stores only "abcd".
        std::size_t result;
    } cases[] = {
        {"ab", "cd", 10, "abcd", 4}, {"ab", "cdef", 5, "abcd", 6}, {"ab", "cd", 3, "ab", 4},
        {"", "xyz", 3, "xy", 3},     {"abc", "", 4, "abc", 3},
    };
    for (const CASE& c : cases) {
        char buf[64];
        std::memset(buf, '#', sizeof buf);
        // The fill has to come before this copy, so that the bytes behind the terminator still
        // hold '#' for the check below.
        std::strcpy(buf, c.dest);
        EXPECT_EQ(bounded_append(buf, c.src, c.size), c.result);
        EXPECT_STREQ(buf, c.stored);
        EXPECT_TRUE(untouched_after(buf, c.size, sizeof buf));
    }
    // A destination without a terminator inside its size is not scanned past it.
    char full[4] = {'a', 'b', 'c', 'd'};
    // The unterminated destination counts as its size, so the result is 4 + 2 = 6.
    EXPECT_EQ(bounded_append(full, "xy", 4), 6u);
    // Compared by bytes because full has no terminator, and a string comparison would read past
    // its end.
    EXPECT_EQ(std::memcmp(full, "abcd", 4), 0);
    // Size 0: not a byte of dest may be read, so its length counts as 0.
    char buf[4] = "ab";
    EXPECT_EQ(bounded_append(buf, "cd", 0), 2u);
    EXPECT_STREQ(buf, "ab");
}

TEST(FindSubstringNocase, MatchesInAnyCaseWithinTheFirst1023Characters) {
    const char* image = "C:\\Programs\\ZenTu\\Zentu_Client.exe";
    // The first match wins: offset 12 is the directory name, while the file name starts at 18. The
    // pointer returned lies in the caller's own text.
    EXPECT_EQ(find_substring_nocase(image, "zentu"), image + 12);
    EXPECT_EQ(find_substring_nocase(image, "CLIENT.EXE"), image + 24);
    EXPECT_EQ(find_substring_nocase(image, "zentux"), nullptr);
    EXPECT_EQ(find_substring_nocase("", "a"), nullptr);
    EXPECT_EQ(find_substring_nocase(image, ""), image);
    // Bytes above 127 are compared as they are.
    EXPECT_NE(find_substring_nocase("caf\xc3\xa9 X", "\xc3\xa9 x"), nullptr);

    std::string long_text(1020, 'a');
    long_text += "NEEDLE";
    // The needle text starts at index 1020, so this match covers 1018 to 1021 and ends inside the
    // limit. The full word would end at 1025, beyond the last searched index, 1022, and is not
    // found.
    EXPECT_EQ(find_substring_nocase(long_text.c_str(), "aaNE"), long_text.c_str() + 1018);
    EXPECT_EQ(find_substring_nocase(long_text.c_str(), "needle"), nullptr);
}

TEST(InPlaceEdits, ShiftRemoveAndTranslationMarks) {
    char text[] = "abcdef";
    // Source and destination overlap in one buffer, so the move must cope with that.
    shift_string_left(text, text + 2);
    EXPECT_STREQ(text, "cdef");

    struct CASE {
        const char* text;
        const char* part;
        const char* result;
    } cases[] = {
        {"a--b--c", "--", "abc"}, {"----", "--", ""}, {"abc", "x", "abc"},
        {"aabb", "ab", "ab"},     {"abc", "", "abc"}, {"", "x", ""},
    };
    // Text that closes up after a removal is not searched again: "aabb" loses its middle "ab" and
    // keeps the "ab" that this forms.
    for (const CASE& c : cases) {
        char buf[32];
        std::strcpy(buf, c.text);
        remove_all(buf, c.part);
        EXPECT_STREQ(buf, c.result) << c.text << " - " << c.part;
    }

    char marked[] = "_(\"Suspended\") - _(\"on batteries\") \"plain\"";
    // Only the quotes that belong to a mark go; those around "plain" stay.
    remove_translation_marks(marked);
    EXPECT_STREQ(marked, "Suspended - on batteries \"plain\"");
}

TEST(ReplaceAllBounded, ReplacesEveryOccurrence) {
    struct CASE {
        const char* src;
        const char* old_text;
        const char* new_text;
        const char* result;
    } cases[] = {
        {"$A and $A", "$A", "x", "x and x"},
        {"aaa", "aa", "b", "ba"},
        // A replacement that holds the pattern is not searched again.
        {"$N", "$N", "$N$N", "$N$N"},
        {"none here", "$A", "x", "none here"},
        {"abc", "", "x", "abc"},
        {"", "a", "b", ""},
        {"cut me", " me", "", "cut"},
    };
    // Matches are taken from the left without overlap, so "aaa" with "aa" replaced by "b" gives
    // "ba".
    for (const CASE& c : cases) {
        char out[64];
        EXPECT_EQ(replace_all_bounded(c.src, out, sizeof out, c.old_text, c.new_text), 0) << c.src;
        EXPECT_STREQ(out, c.result) << c.src;
    }
}

TEST(ReplaceAllBounded, RefusesWhatDoesNotFitAndKeepsThePartDone) {
    char out[16];
    std::memset(out, '#', sizeof out);
    // Exactly size - 1 characters fit.
    EXPECT_EQ(replace_all_bounded("ab$Xcd", out, 8, "$X", "123"), 0);
    EXPECT_STREQ(out, "ab123cd");

    std::memset(out, '#', sizeof out);
    // Size 7 leaves room for six characters, so ordinary text is kept up to the one that no longer
    // fits.
    EXPECT_EQ(replace_all_bounded("ab$Xcd", out, 7, "$X", "123"), ERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(out, "ab123c");
    EXPECT_TRUE(untouched_after(out, 7, sizeof out));

    std::memset(out, '#', sizeof out);
    // A replacement goes in whole or not at all: four characters fit, "ab" takes two, and "123"
    // would need three more.
    EXPECT_EQ(replace_all_bounded("ab$Xcd", out, 5, "$X", "123"), ERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(out, "ab");
    EXPECT_TRUE(untouched_after(out, 5, sizeof out));

    EXPECT_EQ(replace_all_bounded("a", out, 0, "a", "b"), ERR_BUFFER_OVERFLOW);
}

TEST(RandomFraction, StaysWithinZeroAndOne) {
    std::srand(12345);
    double lowest = 1, highest = 0;
    // With evenly spread values, about 200 of the 20000 draws fall in each outer hundredth, so the
    // range checks after the loop practically cannot fail by chance.
    for (int i = 0; i < 20000; i++) {
        double r = random_fraction();
        ASSERT_GE(r, 0.0);
        ASSERT_LE(r, 1.0);
        lowest = r < lowest ? r : lowest;
        highest = r > highest ? r : highest;
    }
    // The whole range is used, not a corner of it.
    EXPECT_LT(lowest, 0.01);
    EXPECT_GT(highest, 0.99);
}
