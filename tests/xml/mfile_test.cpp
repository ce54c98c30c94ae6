// The memory-buffered file: appends of every form grow the buffer and keep it terminated, the
// file receives the text in one piece only on flush and close, the refused long format, the
// detached buffer, and the errors of open and flush.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/error_codes.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/test_support.h"
#include "xml/mfile.h"

namespace {

// Checks a growing in-memory text buffer that may be tied to a file on disk, comparing its public
// length, buffer and capacity with what the file holds. Tests that need a file open one in a
// scratch directory, append, then flush or close and read it back through a separate call. Others
// never open a file, since appending, formatting and detaching work on memory alone. The last test
// covers a failed open and a stream that refuses writes.
class MfileTest : public testing::Test {
  protected:
    std::string path(const char* name) const { return dir + "/" + name; }
    const SCRATCH_DIR scratch{"mfile"};
    // Bound to a member of scratch, so it must stay declared after it: members are initialised in
    // declaration order.
    const std::string& dir = scratch.dir;
};

TEST_F(MfileTest, AppendsOfEveryFormReachTheFileOnlyWhenFlushed) {
    MFILE m;
    ASSERT_EQ(m.open(path("out.txt").c_str(), "wb"), 0);
    EXPECT_EQ(m.printf("%s=%d;", "n", 42), 5);
    EXPECT_EQ(m.puts("text"), 4);
    EXPECT_EQ(m._putchar('!'), '!');
    const char bytes[] = {'a', 0, 'b'};
    EXPECT_EQ(m.write(bytes, 1, 3), 3u);
    EXPECT_EQ(m.length, 13);
    // The length 13 is 5 + 4 + 1 + 3 from the four appends; it is passed explicitly because the
    // zero byte among them would end a plain C string early.
    EXPECT_EQ(std::string(m.buffer, m.length), std::string("n=42;text!a\0b", 13));
    EXPECT_EQ(m.buffer[m.length], 0);
    EXPECT_EQ(read_file_text(path("out.txt")), "") << "nothing is written before the flush";
    EXPECT_EQ(m.tell(), 0);
    EXPECT_EQ(m.flush(), 0);
    EXPECT_EQ(m.length, 0);
    // The position counts flushed bytes only: it was 0 while the 13 bytes were still buffered.
    EXPECT_EQ(m.tell(), 13);
    EXPECT_EQ(read_file_text(path("out.txt")), std::string("n=42;text!a\0b", 13));
    m.puts("tail");
    EXPECT_EQ(m.close(), 0);
    EXPECT_EQ(m.buffer, nullptr);
    EXPECT_EQ(m.tell(), -1);
    EXPECT_EQ(read_file_text(path("out.txt")), std::string("n=42;text!a\0btail", 17));
}

TEST_F(MfileTest, ManySmallAppendsGrowTheBufferAndCloseWritesThemExactly) {
    MFILE m;
    ASSERT_EQ(m.open(path("big.txt").c_str(), "wb"), 0);
    std::string expected;
    // Each piece is 8 characters, so the loop ends after 25000 of them, at exactly 200000.
    for (int i = 0; expected.size() < 200000; i++) {
        char piece[16];
        std::snprintf(piece, sizeof piece, "%07d\n", i);
        m.puts(piece);
        expected += piece;
    }
    EXPECT_EQ(static_cast<size_t>(m.length), expected.size());
    // The extra one is room for the terminating zero, which length leaves out.
    EXPECT_GE(m.capacity, expected.size() + 1);
    m.close();
    EXPECT_EQ(read_file_text(path("big.txt")), expected);
}

TEST_F(MfileTest, FormattedTextOf100000CharactersIsRefused) {
    MFILE m;
    // With its terminator this takes exactly 100000 bytes, the longest text that passes.
    const std::string fits(99999, 'x');
    EXPECT_EQ(m.printf("%s", fits.c_str()), 99999);
    EXPECT_EQ(m.length, 99999);

    const std::string too_long(100000, 'y');
    testing::internal::CaptureStderr();
    EXPECT_EQ(m.printf("%s", too_long.c_str()), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    // The message shows the format string itself, hence a literal %s and not the expanded text.
    EXPECT_EQ(err,
              "ERROR: buffer too small in MFILE::vprintf()\nERROR: format: %s\n"
              "ERROR: k=100000, BUFSIZE=100000\n");
    EXPECT_EQ(m.length, 99999) << "nothing is appended";
}

TEST_F(MfileTest, DetachedBufferBelongsToTheCallerAndTheNextAppendStartsAnew) {
    MFILE m;
    m.puts("abc");
    char* text = nullptr;
    int length = -1;
    EXPECT_EQ(m.detach_buffer(text, length), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(length, 3);
    EXPECT_EQ(m.buffer, nullptr);
    EXPECT_EQ(m.length, 0);
    // The detached block is released with free, not delete.
    std::free(text);

    const std::string large(70000, 'z');  // more than a first buffer holds
    EXPECT_EQ(m.puts(large.c_str()), 70000);
    ASSERT_NE(m.buffer, nullptr);
    EXPECT_EQ(std::string(m.buffer), large);
}

TEST_F(MfileTest, OpenAndFlushFailuresAreReported) {
    MFILE m;
    EXPECT_EQ(m.open(path("missing/dir/out.txt").c_str(), "w"), ERR_FOPEN);
    EXPECT_EQ(m.tell(), -1);
    m.puts("without a file");
    EXPECT_EQ(m.flush(), 0) << "without a file the buffer is only emptied";
    EXPECT_EQ(m.length, 0);

    ASSERT_TRUE(write_file_text(path("read_only.txt"), "old"));
    MFILE r;
    // Opening for reading succeeds, so the failure first shows when the flush tries to write.
    ASSERT_EQ(r.open(path("read_only.txt").c_str(), "rb"), 0);
    r.puts("cannot be written");
    EXPECT_EQ(r.flush(), ERR_FWRITE);
    // A failed flush still empties the buffer, so that text is dropped and not retried.
    EXPECT_EQ(r.length, 0);
    r.puts("again");
    EXPECT_EQ(r.close(), 0) << "close reports no write error";
    EXPECT_EQ(read_file_text(path("read_only.txt")), "old");
}

}  // namespace
