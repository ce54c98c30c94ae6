// The command-line splitter that turns the process command line into the argument table, and
// the quoting of arguments into a Windows process command line.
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

// The C runtime's parse of a command line, as Windows documents it: 2n backslashes before a
// double quote give n and the quote opens or closes a quoted part, 2n + 1 give n and a literal
// quote, other backslashes are literal; outside a quoted part a space or tab ends the argument.
// (The rule for two quotes in a row inside a quoted part is left out: the quoting never makes
// them.)
std::vector<std::string> runtime_parse(const std::string& line) {
    std::vector<std::string> args;
    std::size_t i = 0, n = line.size();
    auto blank = [&](std::size_t at) { return line[at] == ' ' || line[at] == '\t'; };
    for (;;) {
        while (i < n && blank(i))
            i++;
        if (i == n)
            return args;
        std::string arg;
        bool quoted = false;
        for (;;) {
            std::size_t backslashes = 0;
            while (i < n && line[i] == '\\') {
                backslashes++;
                i++;
            }
            if (i < n && line[i] == '"') {
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1)
                    arg += '"';
                else
                    quoted = !quoted;
                i++;
                continue;
            }
            arg.append(backslashes, '\\');
            if (i == n || (!quoted && blank(i)))
                break;
            arg += line[i++];
        }
        args.push_back(arg);
    }
}

}  // namespace

TEST(QuoteCommandLineArgument, QuotesWhatTheRuntimeParserWouldChange) {
    struct CASE {
        std::string arg;
        std::string quoted;
        bool splitter_gives_back;  // split_command_line, which knows no escapes, inverts it
    } cases[] = {
        {"plain", "plain", true},
        {"", "\"\"", true},
        {"a b", "\"a b\"", true},
        {"tab\there", "\"tab\there\"", true},
        {"new\nline", "\"new\nline\"", true},
        {"C:\\Program Files\\x.exe", "\"C:\\Program Files\\x.exe\"", true},
        {"it's here", "\"it's here\"", true},
        // Backslashes stay single where no double quote follows them, quoted or not.
        {"C:\\dir\\", "C:\\dir\\", true},
        {"\\\\server\\share", "\\\\server\\share", true},
        // Before the closing quote they are doubled; the splitter keeps them doubled.
        {"C:\\my dir\\", "\"C:\\my dir\\\\\"", false},
        {"x y\\\\", "\"x y\\\\\\\\\"", false},
        // A double quote is escaped, and the backslashes before it doubled.
        {"\"", "\"\\\"\"", false},
        {"say \"hi\"", "\"say \\\"hi\\\"\"", false},
        {"a\\\"b", "\"a\\\\\\\"b\"", false},
        // The runtime's parser takes single quotes as ordinary; the splitter does not.
        {"'single'", "'single'", false},
    };
    std::vector<std::string> all;
    for (const CASE& c : cases) {
        std::string quoted = quote_command_line_argument(c.arg);
        EXPECT_EQ(quoted, c.quoted) << c.arg;
        EXPECT_EQ(runtime_parse(quoted), std::vector<std::string>{c.arg}) << quoted;
        EXPECT_EQ(split(quoted).args == std::vector<std::string>{c.arg}, c.splitter_gives_back)
            << quoted;
        all.push_back(c.arg);
    }
    // Joined into one line, every argument comes back in its place.
    EXPECT_EQ(runtime_parse(quoted_command_line(all)), all);
    EXPECT_EQ(quoted_command_line({}), "");
}

TEST(QuoteCommandLineArgument, SplitterGivesBackAProgramLine) {
    std::vector<std::string> argv = {"C:\\Program Files\\zentu\\zentu_wrapper.exe",
                                     "--nthreads",
                                     "4",
                                     "",
                                     "a b\tc",
                                     "C:\\out\\"};
    std::string line = quoted_command_line(argv);
    EXPECT_EQ(line,
              "\"C:\\Program Files\\zentu\\zentu_wrapper.exe\" --nthreads 4 \"\" \"a b\tc\" "
              "C:\\out\\");
    EXPECT_EQ(split(line).args, argv);
}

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
