// The wrapper's command line: --nthreads, the table of at most 100 arguments in both of its
// forms, and the process's own arguments as the entry point gets them.
#include "wrapper/process_args.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "support/error_codes.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/spawn.h"
#include "tests/wrapper/wrapper_test_support.h"

namespace {

// One command line, the thread count it must lead to from a start value of 1, and the exact text
// that must reach standard error. An empty messages string demands silence, so a stray diagnostic
// fails a row just as a wrong count does.
struct THREAD_CASE {
    std::vector<std::string> args;  // the program name first
    int expected;
    const char* messages;
};

TEST(ProcessArgs, ThreadCount) {
    // The rows fix the parsing rules: the last option with a value wins, digits are read up to the
    // first other character ("12cores" gives 12), text without a number and a negative value give
    // 0, and a number too large for int gives INT_MAX. Entry 0 is not searched, so {"--nthreads",
    // "7"} keeps 1.
    const THREAD_CASE cases[] = {
        {{"wrapper"}, 1, ""},
        {{"wrapper", "--nthreads", "4"}, 4, ""},
        {{"wrapper", "--nthreads", "4", "--nthreads", "8"}, 8, ""},
        {{"wrapper", "-x", "--nthreads", "3", "tail"}, 3, ""},
        {{"wrapper", "--nthreads", "12cores"}, 12, ""},
        {{"wrapper", "--nthreads", "many"}, 0, ""},
        {{"wrapper", "--nthreads", "-3"}, 0, ""},
        {{"wrapper", "--nthreads", "99999999999"}, INT_MAX, ""},
        // The value is passed over with its option, also when it looks like the option.
        {{"wrapper", "--nthreads", "--nthreads", "5"}, 0, ""},
        {{"--nthreads", "7"}, 1, ""},
        {{"wrapper", "--NTHREADS", "2"}, 1, ""},
        {{"wrapper", "--nthreads"}, 1, "~ --nthreads without a value; the thread count stays 1\n"},
        {{"wrapper", "--nthreads", "6", "--nthreads"},
         6,
         "~ --nthreads without a value; the thread count stays 6\n"},
    };
    for (const THREAD_CASE& c : cases) {
        std::vector<char*> argv;
        for (const std::string& a : c.args)
            argv.push_back(const_cast<char*>(a.c_str()));
        // Ends the vector with a null entry as main's argv does; the count passed below comes from
        // c.args and leaves it out.
        argv.push_back(nullptr);
        int count = 1;
        std::string messages = stderr_of(
            [&] { read_thread_count(static_cast<int>(c.args.size()), argv.data(), count); });
        EXPECT_EQ(count, c.expected) << testing::PrintToString(c.args);
        EXPECT_EQ(messages, c.messages) << testing::PrintToString(c.args);
    }
}

// Both table builders must print exactly this text. The limit is spelled out here and in the split
// test, so a change of WRAPPER_MAX_ARGS has to be carried into those literals too.
const char* const TOO_MANY =
    "~ too many command-line arguments: at most 100, the program name "
    "included\n";

TEST(ProcessArgs, SplitCommandLineHoldsAtMost100Arguments) {
    WRAPPER_ARGS args;
    ASSERT_EQ(split_wrapper_arguments("wrapper 'a b' --nthreads \"3\"", args), 0);
    ASSERT_EQ(args.argc, 4);
    EXPECT_STREQ(args.argv[1], "a b");
    EXPECT_STREQ(args.argv[3], "3");
    EXPECT_EQ(args.argv[4], nullptr);

    // The program name and a1 to a99 make exactly 100 entries. The closing null then sits at index
    // 100, so the table needs one pointer more than WRAPPER_MAX_ARGS.
    std::string line = "wrapper";
    for (int i = 1; i < WRAPPER_MAX_ARGS; i++)
        line += " a" + std::to_string(i);
    WRAPPER_ARGS full;
    ASSERT_EQ(split_wrapper_arguments(line.c_str(), full), 0);
    EXPECT_EQ(full.argc, 100);
    EXPECT_STREQ(full.argv[99], "a99");
    EXPECT_EQ(full.argv[100], nullptr);

    // With a 101st entry the line is refused as a whole: the table comes back empty, not cut off
    // after 100 arguments.
    line += " a100";
    WRAPPER_ARGS over;
    int r = 0;
    EXPECT_EQ(stderr_of([&] { r = split_wrapper_arguments(line.c_str(), over); }), TOO_MANY);
    EXPECT_EQ(r, ERR_BUFFER_OVERFLOW);
    EXPECT_EQ(over.argc, 0);
    EXPECT_EQ(over.argv[0], nullptr);
}

TEST(ProcessArgs, CopiedVectorHoldsAtMost100Arguments) {
    // One word more than the limit lets the same vector serve both calls. In the first call the
    // source's entry 100 is a "w", not null, so the null expected there must have been written by
    // the copy itself.
    std::vector<std::string> words(WRAPPER_MAX_ARGS + 1, "w");
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    WRAPPER_ARGS args;
    ASSERT_EQ(copy_wrapper_arguments(WRAPPER_MAX_ARGS, argv.data(), args), 0);
    EXPECT_EQ(args.argc, WRAPPER_MAX_ARGS);
    EXPECT_EQ(args.argv[WRAPPER_MAX_ARGS], nullptr);
    WRAPPER_ARGS over;
    int r = 0;
    EXPECT_EQ(
        stderr_of([&] { r = copy_wrapper_arguments(WRAPPER_MAX_ARGS + 1, argv.data(), over); }),
        TOO_MANY);
    EXPECT_EQ(r, ERR_BUFFER_OVERFLOW);
    EXPECT_EQ(over.argc, 0);
}

// Takes its process's arguments as the entry point does; prints the count and the last one,
// or exits with 1 when they are refused.
ZENTU_TEST_HELPER(wrapper_args) {
    WRAPPER_ARGS args;
    if (get_wrapper_arguments(argc, argv, args) != 0)
        return 1;
    // Indexing with argc - 1 relies on an accepted table holding at least the program name.
    std::printf("%d %s\n", args.argc, args.argv[args.argc - 1]);
    return 0;
}

// exit_code stays -1 when the helper could not be started or did not end in time, which sets that
// apart from the helper's own 0 and 1.
struct HELPER_RUN {
    int exit_code = -1;
    int argc = 0;
    std::string last, err;
};

HELPER_RUN run_wrapper_args(const std::string& dir, int extra) {
    std::vector<std::string> args;
    for (int i = 1; i <= extra; i++)
        args.push_back("arg" + std::to_string(i));
    SPAWN_OPTIONS options;
    options.stdout_path = dir + "/out.txt";
    options.stderr_path = dir + "/err.txt";
    SPAWNED_PROCESS proc;
    HELPER_RUN run;
    if (spawn_helper("wrapper_args", args, proc, options) != 0 || !wait_process(proc, 60))
        return run;
    run.exit_code = proc.exit_code;
    // The width 63 leaves room for the terminating null. A refused run prints nothing, so the scan
    // stores nothing and last stays empty.
    char last[64] = "";
    std::sscanf(read_file_text(options.stdout_path).c_str(), "%d %63s", &run.argc, last);
    run.last = last;
    run.err = read_text_lines(options.stderr_path);
    return run;
}

TEST(ProcessArgs, ProcessArgumentsBeyond100AreRefusedWithCode1) {
    const SCRATCH_DIR scratch("process_args");
    const std::string& dir = scratch.dir;
    // How many entries the helper's own start adds (its program name, and on Windows the
    // helper selection that the command line still holds).
    HELPER_RUN probe = run_wrapper_args(dir, 1);
    ASSERT_EQ(probe.exit_code, 0);
    EXPECT_EQ(probe.last, "arg1");
    const int base = probe.argc - 1;
    ASSERT_GT(base, 0);

    HELPER_RUN full = run_wrapper_args(dir, WRAPPER_MAX_ARGS - base);
    EXPECT_EQ(full.exit_code, 0);
    EXPECT_EQ(full.argc, WRAPPER_MAX_ARGS);
    EXPECT_EQ(full.last, "arg" + std::to_string(WRAPPER_MAX_ARGS - base));

    HELPER_RUN over = run_wrapper_args(dir, WRAPPER_MAX_ARGS - base + 1);
    EXPECT_EQ(over.exit_code, 1);
    EXPECT_NE(over.err.find("too many command-line arguments: at most 100"), std::string::npos)
        << over.err;
}

}  // namespace
