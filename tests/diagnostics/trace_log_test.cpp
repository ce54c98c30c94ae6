// The trace writer in a helper process whose standard streams go to files: the line layout,
// the stream each flag chooses, the result, and silence when tracing is off.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "diagnostics/diagnostics.h"
#include "diagnostics/trace_log.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/spawn.h"
#include "tests/common/test_support.h"

namespace {

// trace FLAGS: sets up diagnostics with the flags, writes one trace line, and prints its
// result as "result=N" into result.txt.
ZENTU_TEST_HELPER(trace) {
    diagnostics_setup(static_cast<int>(std::strtol(argv[1], nullptr, 0)), "so", "se");
    int n = trace_line("step %d of %s", 3, "job");
    std::fflush(stdout);
    if (FILE* f = std::fopen("result.txt", "w")) {
        std::fprintf(f, "result=%d", n);
        std::fclose(f);
    }
    diagnostics_shutdown();
    return 0;
}

struct TRACE_CASE {
    const char* flags;
    bool to_stderr;
    bool to_stdout;
};

void PrintTo(const TRACE_CASE& c, std::ostream* os) {
    *os << c.flags;
}

class TraceLine : public testing::TestWithParam<TRACE_CASE> {};

TEST_P(TraceLine, GoesWhereTheFlagsSay) {
    const TRACE_CASE& c = GetParam();
    const SCRATCH_DIR scratch("trace");
    const std::string& dir = scratch.dir;
    SPAWNED_PROCESS proc;
    SPAWN_OPTIONS options;
    options.working_dir = dir;
    options.stdout_path = dir + "/out.txt";
    options.stderr_path = dir + "/err.txt";
    ASSERT_EQ(spawn_helper("trace", {c.flags}, proc, options), 0);
    ASSERT_TRUE(wait_process(proc, 120));
    EXPECT_EQ(proc.exit_code, 0);
    const std::regex line(R"(\[\d\d/\d\d/\d\d \d\d:\d\d:\d\d\] TRACE \[\d+\]: step 3 of job\r?\n)");
    const std::string err = read_file_text(dir + "/err.txt");
    const std::string out = read_file_text(dir + "/out.txt");
    EXPECT_EQ(std::regex_search(err, line), c.to_stderr) << err;
    EXPECT_EQ(std::regex_search(out, line), c.to_stdout) << out;
    const std::string result = read_file_text(dir + "/result.txt");
    if (c.to_stderr || c.to_stdout) {
        // "[" 8 " " 8 "] TRACE [" id "]: step 3 of job\n"
        const std::string text = c.to_stdout ? out : err;
        std::smatch id;
        ASSERT_TRUE(std::regex_search(text, id, std::regex(R"(TRACE \[(\d+)\])")));
        const int expected = 1 + 8 + 1 + 8 + 9 + int(id[1].length()) + 3 + 13 + 1;
        EXPECT_EQ(result, "result=" + std::to_string(expected));
    } else {
        EXPECT_EQ(result, "result=0");
    }
}

INSTANTIATE_TEST_SUITE_P(Flags, TraceLine,
                         testing::Values(TRACE_CASE{"0x200", true, false},
                                         TRACE_CASE{"0x400", false, true},
                                         TRACE_CASE{"0x600", true, true},
                                         TRACE_CASE{"0x0", false, false}),
                         [](const testing::TestParamInfo<TRACE_CASE>& info) {
                             return std::string("flags_") + info.param.flags;
                         });

}  // namespace
