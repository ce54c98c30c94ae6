// The opens of the file helpers never wait: a FIFO (for reading, writing or appending; for
// reading and writing, which opens without waiting and is refused by its type) and a socket are
// refused at once and named by waiting_file_kind, while a regular file and a device open as
// before. POSIX only: Windows has neither in its file system.
#include <gtest/gtest.h>

#include <string>

#include "files/file_system.h"
#include "files/no_wait_open.h"
#include "tests/common/named_pipe.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/test_support.h"

namespace {

struct OPEN_CASE {
    const char* name;  // of the file in the scratch directory; "/..." a path as it stands
    const char* mode;
    const char* kind;  // waiting_file_kind's answer; null: the open succeeds
};

void PrintTo(const OPEN_CASE& c, std::ostream* os) {
    *os << c.name << " " << c.mode;
}

struct NoWaitOpen : ::testing::TestWithParam<OPEN_CASE> {
    const SCRATCH_DIR scratch{"no_wait"};
};

TEST_P(NoWaitOpen, RefusesWhatWouldWait) {
    const OPEN_CASE& oc = GetParam();
    if (!make_named_pipe(scratch.dir + "/fifo") || !make_socket_file(scratch.dir + "/socket"))
        GTEST_SKIP() << "no FIFOs or sockets in this platform's file system";
    ASSERT_TRUE(write_file_text(scratch.dir + "/plain", "text\n"));
    const std::string path = oc.name[0] == '/' ? oc.name : scratch.dir + "/" + oc.name;
    const char* kind = waiting_file_kind(path.c_str());
    EXPECT_STREQ(kind, oc.kind);
    // Each open would wait for good on a FIFO without the other end; a socket never opens.
    FILE* once = open_once(path.c_str(), oc.mode);
    FILE* retried = open_with_retry(path.c_str(), oc.mode);
    EXPECT_EQ(once == nullptr, oc.kind != nullptr);
    EXPECT_EQ(retried == nullptr, oc.kind != nullptr);
    if (once)
        std::fclose(once);
    if (retried)
        std::fclose(retried);
    std::string text;
    if (std::string(oc.mode) == "r") {
        EXPECT_EQ(read_whole_file(path.c_str(), text), oc.kind == nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, NoWaitOpen,
    ::testing::Values(OPEN_CASE{"fifo", "r", "a FIFO"}, OPEN_CASE{"fifo", "rb", "a FIFO"},
                      OPEN_CASE{"fifo", "w", "a FIFO"}, OPEN_CASE{"fifo", "a", "a FIFO"},
                      OPEN_CASE{"fifo", "r+b", "a FIFO"}, OPEN_CASE{"socket", "r", "a socket"},
                      OPEN_CASE{"socket", "a", "a socket"}, OPEN_CASE{"plain", "r", nullptr},
                      OPEN_CASE{"plain", "a", nullptr}, OPEN_CASE{"/dev/null", "r", nullptr},
                      OPEN_CASE{"/dev/null", "a", nullptr}));

}  // namespace
