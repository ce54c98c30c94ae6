// The command-line splitter that turns the process command line into the argument table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/command_line.h"
#include "support/error_codes.h"

namespace {

// Splits text into a table of the given size; the result code and the arguments found.
struct SPLIT {
    int result;
    std::vector<std::string> args;
};

SPLIT split(const std::string& text, std::size_t table_size = 101) {
    std::vector<char> line(text.begin(), text.end());
    line.push_back(0);
    // One guard entry past the table shows any write beyond it.
    std::vector<char*> argv(table_size + 1, nullptr);
    char guard = 0;
    argv[table_size] = &guard;
    SPLIT out;
    out.result = split_command_line(line.data(), argv.data(), table_size);
    EXPECT_EQ(argv[table_size], &guard) << "written past the table";
    std::size_t n = 0;
    while (n < table_size && argv[n])
        out.args.emplace_back(argv[n++]);
    EXPECT_LT(n, table_size) << "table not terminated";
    return out;
}

}  // namespace

TEST(SplitCommandLine, QuotingRules) {
    struct CASE {
        const char* line;
        std::vector<std::string> args;
    } cases[] = {
        {"a \"b c\" 'd' e", {"a", "b c", "d", "e"}},
        {"", {}},
        {" \t\r\n ", {}},
        {"  lead   trail  ", {"lead", "trail"}},
        {"tab\tsep\nnl", {"tab", "sep", "nl"}},
        // A backslash is ordinary, also before a quote.
        {"C:\\Program Files\\x.exe", {"C:\\Program", "Files\\x.exe"}},
        {"\"C:\\Program Files\\x.exe\" --nthreads 4",
         {"C:\\Program Files\\x.exe", "--nthreads", "4"}},
        {"a\\\"b c", {"a\\\"b", "c"}},
        {"\"a\\\" b\"", {"a\\", "b\""}},
        // Quotes inside a plain argument belong to it.
        {"ab\"cd ef'gh", {"ab\"cd", "ef'gh"}},
        // A closing quote ends the argument; what follows begins a new one.
        {"\"ab\"cd", {"ab", "cd"}},
        {"'ab'\"cd\"", {"ab", "cd"}},
        // The other kind of quote is ordinary inside a quoted argument.
        {"\"it's\" 'say \"hi\"'", {"it's", "say \"hi\""}},
        // Empty quoted arguments, and an unclosed quote running to the end.
        {"\"\" x ''", {"", "x", ""}},
        {"a \"b c", {"a", "b c"}},
        {"a '", {"a", ""}},
    };
    for (const CASE& c : cases) {
        SPLIT s = split(c.line);
        EXPECT_EQ(s.result, static_cast<int>(c.args.size())) << c.line;
        EXPECT_EQ(s.args, c.args) << c.line;
    }
}

TEST(SplitCommandLine, FullTableIsNeverOverrun) {
    std::string line;
    for (int i = 0; i < 100; i++)
        line += "x" + std::to_string(i) + " ";
    SPLIT exact = split(line, 101);
    EXPECT_EQ(exact.result, 100);
    ASSERT_EQ(exact.args.size(), 100u);
    EXPECT_EQ(exact.args[99], "x99");

    SPLIT over = split(line + "\"one more\"", 101);
    EXPECT_EQ(over.result, ERR_BUFFER_OVERFLOW);
    EXPECT_EQ(over.args.size(), 100u);

    SPLIT tiny = split("a b", 1);
    EXPECT_EQ(tiny.result, ERR_BUFFER_OVERFLOW);
    EXPECT_TRUE(tiny.args.empty());
    EXPECT_EQ(split("   ", 1).result, 0);
}

TEST(SplitCommandLine, MissingTableIsRefused) {
    char line[] = "a b";
    char* argv[1];
    EXPECT_EQ(split_command_line(line, nullptr, 5), ERR_NULL);
    EXPECT_EQ(split_command_line(line, argv, 0), ERR_NULL);
    EXPECT_STREQ(line, "a b");
}
