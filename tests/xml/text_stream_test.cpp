// The text stream: reading from memory and from a file, and the three print targets.
#include "xml/text_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/error_codes.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/test_support.h"
#include "xml/mfile.h"

TEST(TextStream, ReadsCharactersFromMemory) {
    TEXT_STREAM s;
    EXPECT_EQ(s.read_char(), -1);  // nothing attached
    s.attach_text("a\xe9");
    EXPECT_EQ(s.read_char(), 'a');
    int c = s.read_char();
    EXPECT_EQ(c, 0xe9);  // bytes read as unsigned
    s.unread_char(c);
    EXPECT_EQ(s.read_char(), 0xe9);
    EXPECT_EQ(s.read_char(), -1);
    s.unread_char(-1);  // at the end the cursor stayed, so -1 moves nothing
    EXPECT_EQ(s.read_char(), -1);
    EXPECT_EQ(*s.cursor, 0);
}

TEST(TextStream, ReadLineFromMemory) {
    TEXT_STREAM s;
    s.attach_text("one\na line too long\nthree\nlast without newline");
    char buf[8];
    ASSERT_NE(s.read_line(buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "one\n");
    ASSERT_NE(s.read_line(buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "a line ");  // the rest of a long line is lost
    ASSERT_NE(s.read_line(buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "three\n");
    EXPECT_EQ(s.read_line(buf, sizeof buf), nullptr);
    EXPECT_STREQ(s.cursor, "last without newline");
}

TEST(TextStream, ReadsAndPrintsAFile) {
    const SCRATCH_DIR scratch("text_stream");
    const std::string& dir = scratch.dir;
    std::string path = dir + "/f.txt";
    FILE* f = fopen(path.c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    TEXT_STREAM s;
    s.attach_file(f);
    EXPECT_GT(s.print("<n>%d</n>\n%s", 42, "a line too long\n"), 0);
    rewind(f);
    EXPECT_EQ(s.read_char(), '<');
    s.unread_char('<');
    char buf[8];
    ASSERT_NE(s.read_line(buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "<n>42</");
    ASSERT_NE(s.read_line(buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "n>\n");  // unlike memory, the file form returns the rest of the line
    ASSERT_NE(s.read_line(buf, sizeof buf), nullptr);
    ASSERT_NE(s.read_line(buf, sizeof buf), nullptr);
    ASSERT_NE(s.read_line(buf, sizeof buf), nullptr);
    EXPECT_EQ(s.read_line(buf, sizeof buf), nullptr);
    fclose(f);
}

TEST(TextStream, PrintIntoAFixedBufferNeverWritesPastIt) {
    char area[32];
    memset(area, '#', sizeof area);
    TEXT_STREAM s;
    s.attach_buffer(area, 16);
    EXPECT_STREQ(area, "");  // emptied on attaching
    s.print("<a>%d</a>", 1);
    s.print("%s", "\n");
    EXPECT_STREQ(area, "<a>1</a>\n");
    int n = s.print("<b>%s</b>", "long text");
    EXPECT_EQ(n, 16);  // the whole text's length tells that it was cut
    EXPECT_STREQ(area, "<a>1</a>\n<b>lon");
    s.print("more");
    EXPECT_STREQ(area, "<a>1</a>\n<b>lon");
    for (size_t i = 16; i < sizeof area; i++)
        EXPECT_EQ(area[i], '#') << i;
}

TEST(TextStream, PrintTargets) {
    // The memory-buffered file comes first when set.
    char area[16];
    MFILE m;
    TEXT_STREAM s;
    s.attach_buffer(area, sizeof area);
    s.attach_mfile(&m);
    EXPECT_EQ(s.print("<%s>%d</%s>\n", "a", 7, "a"), 9);
    EXPECT_STREQ(area, "");
    EXPECT_STREQ(m.buffer, "<a>7</a>\n");
    EXPECT_EQ(m.length, 9);

    TEXT_STREAM none;
    EXPECT_LT(none.print("x"), 0);
}
