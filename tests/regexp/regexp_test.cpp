// The regular-expression engine: compiling to the node program, the search and its groups,
// substitution, every error with its message, and one compiled expression shared by threads.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "regexp/regexp.h"

namespace {

struct FREE_BLOCK {
    void operator()(void* block) const { std::free(block); }
};
using REGEXP_PTR = std::unique_ptr<REGEXP, FREE_BLOCK>;

REGEXP_PTR compile(const std::string& pattern) {
    REGEXP* re = nullptr;
    int result = re_comp_w(&re, pattern.c_str());
    EXPECT_EQ(result, 0) << "pattern " << pattern;
    return REGEXP_PTR(re);
}

// Compiles a pattern that must fail; returns the code and the standard error text written.
int compile_error(const std::string& pattern, std::string* message) {
    REGEXP* re = reinterpret_cast<REGEXP*>(&re);  // must be reset to null
    testing::internal::CaptureStderr();
    int result = re_comp_w(&re, pattern.c_str());
    *message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(re, nullptr);
    std::free(re);
    return result;
}

std::string repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; i++)
        text += piece;
    return text;
}

struct MATCH_CASE {
    const char* pattern;
    const char* text;
    int result;
    std::vector<REGEXP_MATCH> groups;  // expected records from group 0 on
};

}  // namespace

// Found by argument-dependent lookup, so beside the record's own namespace.
static bool operator==(const REGEXP_MATCH& a, const REGEXP_MATCH& b) {
    return a.start == b.start && a.end == b.end;
}

[[maybe_unused]] static void PrintTo(const REGEXP_MATCH& m, std::ostream* os) {
    *os << "{" << m.start << "," << m.end << "}";
}

TEST(Regexp, MatchesTableOfPatternsAndGroups) {
    const MATCH_CASE cases[] = {
        // The search is not anchored; "^" anchors it.
        {"out", "output.txt", 1, {{0, 3}}},
        {"out", "stdout.txt", 1, {{3, 6}}},
        {"^out", "output.txt", 1, {{0, 3}}},
        {"^out", "stdout.txt", 0, {}},
        {"a^b", "a^b", 0, {}},
        // Repetitions that can be empty match at offset 0.
        {"a*", "bbb", 1, {{0, 0}}},
        {"x*", "", 1, {{0, 0}}},
        {"a*", "aab", 1, {{0, 2}}},
        {"a+", "bbb", 0, {}},
        {"x+y", "axxxy", 1, {{1, 5}}},
        {"", "abc", 1, {{0, 0}}},
        // Leftmost first: the leftmost start wins, then the first alternative that succeeds.
        {"a|ab", "ab", 1, {{0, 1}}},
        {"b|ab", "xab", 1, {{1, 3}}},
        {"(a|ab)(c|bcd)", "abcd", 1, {{0, 4}, {0, 1}, {1, 4}}},
        // Greedy repetition gives back as little as the rest needs.
        {"a.*b", "axbyb", 1, {{0, 5}}},
        {"a.*b.", "axbyb", 1, {{0, 4}}},
        {"(.*)(\\d+)", "file123", 1, {{0, 7}, {0, 6}, {6, 7}}},
        {"(a*)(a)", "aaa", 1, {{0, 3}, {0, 2}, {2, 3}}},
        {"(ab)*ab", "ababab", 1, {{0, 6}, {2, 4}}},
        // A repeated group keeps its last repetition; a group not taken stays unset.
        {"(a)*", "aaa", 1, {{0, 3}, {2, 3}}},
        {"(ab)+c", "ababc", 1, {{0, 5}, {2, 4}}},
        {"(a)|b", "b", 1, {{0, 1}, {-1, -1}}},
        {"(x|y)?z", "z", 1, {{0, 1}, {-1, -1}}},
        {"(a*)b", "xaab", 1, {{1, 4}, {1, 3}}},
        {"a?b", "b", 1, {{0, 1}}},
        {"ab?c", "ac", 1, {{0, 2}}},
        {"colou?r", "my colour", 1, {{3, 9}}},
        {"()", "q", 1, {{0, 0}, {0, 0}}},
        // Sets: ranges, negation, "]" and "-" as members, a backslash as a member.
        {"[a-c]+", "xxbcay", 1, {{2, 5}}},
        {"[^a-c]+", "abxyz", 1, {{2, 5}}},
        {"[]a]+", "x]a]", 1, {{1, 4}}},
        {"[^]a]", "]]ab", 1, {{3, 4}}},
        {"[a-]+", "x-a-", 1, {{1, 4}}},
        {"[-a]+", "x-a-", 1, {{1, 4}}},
        {"[\\d]+", "xd\\", 1, {{1, 3}}},
        {"[a-a]", "ba", 1, {{1, 2}}},
        {"[^a]", "a", 0, {}},
        {"x[ab]*y", "xababy", 1, {{0, 6}}},
        // Anchors and word boundaries.
        {"$", "abc", 1, {{3, 3}}},
        {"a$", "a\n", 0, {}},
        {"^$", "", 1, {{0, 0}}},
        {"b$", "bab", 1, {{2, 3}}},
        {"\\<b", "ab b", 1, {{3, 4}}},
        {"c\\>", "cca c", 1, {{4, 5}}},
        {"\\<", "  ", 0, {}},
        {"\\>", "ab", 1, {{2, 2}}},
        // Classes, their complements and escaped ordinary characters.
        {"\\d+", "file7.txt", 1, {{4, 5}}},
        {"\\w\\.", "file7.txt", 1, {{4, 6}}},
        {"\\n", "a-b", 1, {{1, 2}}},
        {"\\n", "a\nb", 0, {}},
        {"\\t", "tab", 1, {{0, 1}}},
        {"\\.", "a.b", 1, {{1, 2}}},
        {"\\D+", "12ab3", 1, {{2, 4}}},
        {"\\x+", "zz1aF!", 1, {{2, 5}}},
        {"\\u\\l", "aBc", 1, {{1, 3}}},
        {"\\b+", "a \t b", 1, {{1, 4}}},
        {"\\S+", " \tab ", 1, {{2, 4}}},
        // Characters never match the end of the text.
        {".", "", 0, {}},
        {"a.", "a", 0, {}},
        {"a\\d", "a", 0, {}},
        {"a[^b]", "a", 0, {}},
        // The must-have literal and the first character only skip positions.
        {"a*xyz", "aaxy", 0, {}},
        {".*\\.txt", "out.txt.gz", 1, {{0, 7}}},
        {"z.", "azbzc", 1, {{1, 3}}},
        // Bytes above 127 are ordinary characters.
        {"\xc3\xa9", "caf\xc3\xa9", 1, {{3, 5}}},
        {"[\x80-\xff]+",
         "a\xc3\xa9"
         "b",
         1,
         {{1, 3}}},
        {"[^\x80-\xff]+",
         "\xc3\xa9"
         "b",
         1,
         {{2, 3}}},
    };
    for (const MATCH_CASE& c : cases) {
        SCOPED_TRACE(std::string("pattern \"") + c.pattern + "\" text \"" + c.text + "\"");
        REGEXP_PTR re = compile(c.pattern);
        ASSERT_NE(re, nullptr);
        REGEXP_MATCH m[10];
        EXPECT_EQ(regexec(re.get(), c.text, 10, m), c.result);
        EXPECT_EQ(regexec(re.get(), c.text, 0, nullptr), c.result);
        for (size_t i = 0; i < c.groups.size(); i++)
            EXPECT_EQ(m[i], c.groups[i]) << "group " << i;
    }
}

TEST(Regexp, ClassesFollowTheCLocale) {
    const char letters[] = "mabcdglpnsuxw";
    int (*const tests[])(int) = {isalnum, isalpha, isblank, iscntrl, isdigit,  isgraph, islower,
                                 isprint, ispunct, isspace, isupper, isxdigit, nullptr};
    for (int i = 0; i < 13; i++) {
        for (bool complement : {false, true}) {
            char pattern[3] = {'\\', letters[i], '\0'};
            if (complement)
                pattern[1] = static_cast<char>(std::toupper(letters[i]));
            REGEXP_PTR re = compile(pattern);
            for (int ch = 1; ch < 256; ch++) {
                char text[2] = {static_cast<char>(ch), '\0'};
                bool member = ch < 128 &&
                              (tests[i] != nullptr ? tests[i](ch) != 0 : isalnum(ch) || ch == '_');
                EXPECT_EQ(regexec(re.get(), text, 0, nullptr), member != complement ? 1 : 0)
                    << "pattern " << pattern << " byte " << ch;
            }
        }
    }
}

TEST(Regexp, TwelveGroupsAreRecordedBelowTheRecordCount) {
    REGEXP_PTR re = compile("(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)");
    EXPECT_EQ(re_nsubexp(re.get()), 13);
    REGEXP_MATCH m[14];
    ASSERT_EQ(regexec(re.get(), "xabcdefghijkl", 13, m), 1);
    EXPECT_EQ(m[0], (REGEXP_MATCH{1, 13}));
    for (int g = 1; g <= 12; g++)
        EXPECT_EQ(m[g], (REGEXP_MATCH{g, g + 1})) << "group " << g;

    // Records at and beyond the count are not touched.
    for (REGEXP_MATCH& record : m)
        record = REGEXP_MATCH{77, 77};
    ASSERT_EQ(regexec(re.get(), "xabcdefghijkl", 11, m), 1);
    EXPECT_EQ(m[10], (REGEXP_MATCH{10, 11}));
    EXPECT_EQ(m[11], (REGEXP_MATCH{77, 77}));
    EXPECT_EQ(m[12], (REGEXP_MATCH{77, 77}));
}

TEST(Regexp, ProgramHasTheNodeFormat) {
    REGEXP_PTR re = compile("ab");
    const unsigned char expected[] = {0x9C, 6, 0, 9, 8, 0, 6, 'a', 'b', 0, 0, 0, 0};
    ASSERT_EQ(re->program_length, static_cast<int>(sizeof expected));
    EXPECT_EQ(std::memcmp(regexp_program(re.get()), expected, sizeof expected), 0);
    EXPECT_EQ(re_nsubexp(re.get()), 1);

    // Group 1 has its number in the opcode, group 10 in the operand byte.
    REGEXP_PTR groups = compile("(((((((((())))))))))");
    const unsigned char* program = regexp_program(groups.get());
    std::vector<unsigned char> bytes(program, program + groups->program_length);
    auto has_node = [&](unsigned char op, int operand) {
        for (size_t i = 1; i + 3 < bytes.size(); i++)
            if (bytes[i] == op && (operand < 0 || bytes[i + 3] == operand))
                return true;
        return false;
    };
    EXPECT_TRUE(has_node(21, -1));
    EXPECT_TRUE(has_node(31, -1));
    EXPECT_TRUE(has_node(20, 10));
    EXPECT_TRUE(has_node(30, 10));

    // A loop over a group runs back through a LOOP_BACK node whose offset counts backwards.
    REGEXP_PTR loop = compile("(ab)*");
    program = regexp_program(loop.get());
    bool found = false;
    for (int i = 1; i + 3 <= loop->program_length; i++) {
        if (program[i] == 7 && program[i + 1] == 0 && program[i + 2] > 0 && program[i + 2] <= i &&
            program[i - program[i + 2]] == 6)
            found = true;
    }
    EXPECT_TRUE(found);
}

TEST(Regexp, LongProgramUsesAllFifteenOffsetBits) {
    // Check byte, ALTERNATIVE, LITERAL with its terminator, STOP: 11 bytes besides the text.
    std::string longest(REGEXP_MAX_PROGRAM - 11, 'a');
    REGEXP_PTR re = compile(longest);
    ASSERT_NE(re, nullptr);
    EXPECT_EQ(re->program_length, REGEXP_MAX_PROGRAM);
    EXPECT_EQ(regexec(re.get(), ("x" + longest).c_str(), 0, nullptr), 1);
    EXPECT_EQ(regexec(re.get(), longest.substr(1).c_str(), 0, nullptr), 0);

    std::string message;
    EXPECT_EQ(compile_error(longest + "a", &message), -2);
    EXPECT_EQ(message, "REGEXP ERROR: regexp too big\n");

    // The second alternative is reached through offsets above 255 and 32767 is never needed.
    std::string wide = "(" + std::string(20000, 'q') + ")|b";
    REGEXP_PTR alternatives = compile(wide);
    REGEXP_MATCH m[2];
    ASSERT_EQ(regexec(alternatives.get(), "xxb", 2, m), 1);
    EXPECT_EQ(m[0], (REGEXP_MATCH{2, 3}));
    EXPECT_EQ(m[1], (REGEXP_MATCH{-1, -1}));
}

TEST(Regexp, SearchHintsOfTheTopLevel) {
    struct HINTS {
        const char* pattern;
        char first_char;
        char anchored;
        const char* must_text;  // null for none
    };
    const HINTS cases[] = {
        {"out", 'o', 0, nullptr},      {"^out", 0, 1, nullptr},  {"a|b", 0, 0, nullptr},
        {"x*abc", 0, 0, "abc"},        {".*ab.cd", 0, 0, "cd"},  {"a*(bcd)e", 0, 0, "e"},
        {"a+bb", 0, 0, "bb"},          {"ab*", 'a', 0, nullptr}, {"(ab)c", 0, 0, nullptr},
        {"(a*)bc", 0, 0, "bc"},        {"a?bc", 0, 0, nullptr},  {"\\.txt", '.', 0, nullptr},
        {".*\\.zip|x", 0, 0, nullptr},
    };
    for (const HINTS& c : cases) {
        SCOPED_TRACE(c.pattern);
        REGEXP_PTR re = compile(c.pattern);
        EXPECT_EQ(re->first_char, c.first_char);
        EXPECT_EQ(re->anchored, c.anchored);
        if (c.must_text == nullptr) {
            EXPECT_EQ(re->must_text, nullptr);
            continue;
        }
        ASSERT_NE(re->must_text, nullptr);
        EXPECT_STREQ(re->must_text, c.must_text);
        EXPECT_EQ(re->must_length, static_cast<int>(std::strlen(c.must_text)));
        const char* program = reinterpret_cast<const char*>(regexp_program(re.get()));
        EXPECT_GT(re->must_text, program);
        EXPECT_LT(re->must_text, program + re->program_length);
    }
}

TEST(Regexp, CompileErrorsReturnTheirCodeAndMessage) {
    struct ERROR_CASE {
        std::string pattern;
        int code;
        const char* message;
    };
    const ERROR_CASE cases[] = {
        {"[z-a]", -5, "invalid [] range"},
        {"x[a-c-a]", -5, "invalid [] range"},
        {"[abc", -6, "unmatched []"},
        {"[]", -6, "unmatched []"},
        {"[^", -6, "unmatched []"},
        {"ab(", -4, "unterminated ()"},
        {"((a)", -4, "unterminated ()"},
        {"ab)", -4, "unmatched ()"},
        {"a**", -7, "nested *?+"},
        {"a*?", -7, "nested *?+"},
        {"(ab)+*", -7, "nested *?+"},
        {"*a", -7, "?+* follows nothing"},
        {"(+a)", -7, "?+* follows nothing"},
        {"a|?b", -7, "?+* follows nothing"},
        {"(a*)*", -7, "*+ operand could be empty"},
        {"(a|)+", -7, "*+ operand could be empty"},
        {"(^)*", -7, "*+ operand could be empty"},
        {"\\<+", -7, "*+ operand could be empty"},
        {"a\\", -8, "trailing \\"},
        {"\\", -8, "trailing \\"},
        {repeat("(a)", REGEXP_MAX_GROUPS + 1), -99, "Too many ()"},
        {repeat("(", 20000) + "a" + repeat(")", 20000), -99, "Too many ()"},
        {repeat("[ -~]", 340), -2, "regexp too big"},
    };
    for (const ERROR_CASE& c : cases) {
        SCOPED_TRACE(c.pattern.substr(0, 40));
        std::string message;
        EXPECT_EQ(compile_error(c.pattern, &message), c.code);
        EXPECT_EQ(message, std::string("REGEXP ERROR: ") + c.message + "\n");
    }

    // The most groups a pattern may have, nested as deep as they go.
    REGEXP_PTR deep =
        compile(repeat("(", REGEXP_MAX_GROUPS) + "a" + repeat(")", REGEXP_MAX_GROUPS));
    REGEXP_MATCH m[REGEXP_MAX_GROUPS + 1];
    ASSERT_EQ(regexec(deep.get(), "ba", REGEXP_MAX_GROUPS + 1, m), 1);
    EXPECT_EQ(m[REGEXP_MAX_GROUPS], (REGEXP_MATCH{1, 2}));

    testing::internal::CaptureStderr();
    EXPECT_EQ(re_comp_w(nullptr, "a"), -1);
    REGEXP* re = reinterpret_cast<REGEXP*>(&re);
    EXPECT_EQ(re_comp_w(&re, nullptr), -1);
    EXPECT_EQ(re, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "REGEXP ERROR: Invalid out regexp pointer\nREGEXP ERROR: Invalid expression\n");
}

TEST(Regexp, MatchingRefusesMissingAndDamagedBlocks) {
    REGEXP_PTR re = compile("a(b)c");
    size_t size = sizeof(REGEXP) + re->program_length;
    REGEXP_PTR copy(static_cast<REGEXP*>(std::malloc(size)));
    std::memcpy(copy.get(), re.get(), size);
    copy->must_text = nullptr;  // it pointed into the original block
    copy->first_char = 0;       // so that a failing try ends the search with its code
    unsigned char* program = regexp_program(copy.get());

    testing::internal::CaptureStderr();
    EXPECT_EQ(regexec(nullptr, "abc", 0, nullptr), -1);
    EXPECT_EQ(regexec(re.get(), nullptr, 0, nullptr), -1);
    EXPECT_EQ(re_nsubexp(nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "REGEXP ERROR: NULL argument to regexec\n"
              "REGEXP ERROR: NULL argument to regexec\n"
              "REGEXP ERROR: NULL argument to re_nsubexp\n");

    // An opcode that no node has.
    program[4] = 99;
    testing::internal::CaptureStderr();
    EXPECT_EQ(regexec(copy.get(), "xabc", 0, nullptr), -99);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "REGEXP ERROR: regexp corruption\n");

    // A next offset that leaves the program.
    std::memcpy(program, regexp_program(re.get()), re->program_length);
    program[4 + 1] = 0x7f;  // the LITERAL node's next offset
    program[4 + 2] = 0xff;
    testing::internal::CaptureStderr();
    EXPECT_EQ(regexec(copy.get(), "xabc", 0, nullptr), -99);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "REGEXP ERROR: corrupted pointers\n");

    program[0] = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(regexec(copy.get(), "abc", 0, nullptr), -1);
    EXPECT_EQ(re_nsubexp(copy.get()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "REGEXP ERROR: corrupted regexp\nREGEXP ERROR: corrupted regexp\n");
}

TEST(Regexp, DeepMatchFailsCleanlyInsteadOfOverrunningTheStack) {
    REGEXP_PTR re = compile("(a|b)*c");
    REGEXP_MATCH m[2];
    std::string text(1000, 'a');
    ASSERT_EQ(regexec(re.get(), (text + "c").c_str(), 2, m), 1);
    EXPECT_EQ(m[0], (REGEXP_MATCH{0, 1001}));
    EXPECT_EQ(m[1], (REGEXP_MATCH{999, 1000}));

    // The same on a thread of its own, whose stack may be smaller than the main thread's.
    int deep_result = 0;
    std::string deep_error;
    std::thread worker([&] {
        std::string long_text(200000, 'b');
        testing::internal::CaptureStderr();
        deep_result = regexec(re.get(), (long_text + "c").c_str(), 0, nullptr);
        deep_error = testing::internal::GetCapturedStderr();
    });
    worker.join();
    EXPECT_EQ(deep_result, -99);
    EXPECT_EQ(deep_error, "REGEXP ERROR: match nested too deeply\n");
}

TEST(Regexp, RunawayMatchEndsWithinItsStepBudget) {
    // The letters cannot be followed by ".out", and each letter doubles the ways to split them
    // before the search gives up at that offset and tries the next.
    REGEXP_PTR runaway = compile("(\\w+)*\\.out");
    const std::string name = "abcdefghijklmnopqrstuvwxyz!.out";
    long long steps = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(regexec_counted(runaway.get(), name.c_str(), 1, nullptr, steps), -99);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "REGEXP ERROR: match step budget exhausted\n");
    EXPECT_LE(steps, REGEXP_STEP_BUDGET + 1);

    // Honest patterns on a long name stay far below it, in steps proportional to the name.
    const std::string long_name = repeat("results_", 30) + "final.out";
    struct {
        const char* pattern;
        int expected;
    } honest[] = {{"\\.out$", 1}, {"^results_.*\\.out$", 1}, {"(\\w+)\\.out", 1}, {"x.*y.*z", 0}};
    for (const auto& h : honest) {
        REGEXP_PTR re = compile(h.pattern);
        EXPECT_EQ(regexec_counted(re.get(), long_name.c_str(), 0, nullptr, steps), h.expected)
            << h.pattern;
        EXPECT_LE(steps, 100 * static_cast<long long>(long_name.size())) << h.pattern;
    }
}

TEST(Regexp, ErrorTextsOfTheCodes) {
    struct TEXT_CASE {
        int code;
        const char* text;
    };
    const TEXT_CASE cases[] = {
        {0, "no errors detected"},
        {5, "no errors detected"},
        {-1, "invalid argument"},
        {-2, "regular expression too big"},
        {-3, "out of memory"},
        {-4, "parenteses () not balanced"},
        {-5, "invalid character range"},
        {-6, "brackets [] not balanced"},
        {-7, "quantifier operator invalid"},
        {-8, "invalid escape \\ sequence"},
        {-99, "internal error!"},
        {-9, "unknown error code (0x9)!"},
        {-5000, "unknown error code (0x1388)!"},
        {INT32_MIN, "unknown error code (0x80000000)!"},
    };
    for (const TEXT_CASE& c : cases) {
        char buffer[64];
        regexp_error_text(c.code, nullptr, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.text) << "code " << c.code;
    }
    char small[8];
    std::memset(small, 'z', sizeof small);
    regexp_error_text(-1, nullptr, small, 5);
    EXPECT_STREQ(small, "inva");
    EXPECT_EQ(small[5], 'z');
    regexp_error_text(-1, nullptr, small, 1);
    EXPECT_STREQ(small, "");
    regexp_error_text(-1, nullptr, small, 0);
    EXPECT_EQ(small[1], 'n');
}

TEST(Regexp, SubstitutionFromTemplate) {
    REGEXP_PTR re = compile("(\\w+)@(\\w+)");
    const char* text = "mail bob@host now";
    struct SUB_CASE {
        const char* tmpl;
        const char* result;
    };
    const SUB_CASE cases[] = {
        {"&", "bob@host"},
        {"\\2 at \\1", "host at bob"},
        {"\\0!", "bob@host!"},
        {"\\\\1", "\\1"},
        {"\\&", "&"},
        {"\\x\\", "\\x\\"},
        {"[\\3\\9]", "[]"},
        {"", ""},
        {"<&&>", "<bob@hostbob@host>"},
        {"\\\\&", "\\bob@host"},
    };
    for (const SUB_CASE& c : cases) {
        SCOPED_TRACE(c.tmpl);
        size_t size = std::strlen(c.result) + 1;
        REGEXP_MATCH m[REGSUB_MATCHES];
        EXPECT_EQ(regsub_length(re.get(), text, c.tmpl, m), static_cast<int>(size));

        std::vector<char> exact(size + 4, 'z');
        EXPECT_EQ(regsub(text, c.tmpl, m, exact.data(), size), 1);
        EXPECT_STREQ(exact.data(), c.result);
        EXPECT_EQ(exact[size], 'z');

        char* made = nullptr;
        EXPECT_EQ(regsub_alloc(re.get(), text, c.tmpl, &made), 1);
        ASSERT_NE(made, nullptr);
        EXPECT_STREQ(made, c.result);
        std::free(made);

        if (size > 1) {
            // One byte short: refused, terminated, nothing written past the buffer.
            std::vector<char> shortened(size + 4, 'z');
            testing::internal::CaptureStderr();
            EXPECT_EQ(regsub(text, c.tmpl, m, shortened.data(), size - 1), -1);
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      "REGEXP ERROR: substitute destination too small\n");
            EXPECT_EQ(shortened[0], '\0');
            EXPECT_EQ(shortened[size - 1], 'z');
        }
    }

    // No room even for the terminator: nothing is written.
    REGEXP_MATCH m[REGSUB_MATCHES];
    ASSERT_EQ(regsub_length(re.get(), text, "", m), 1);
    char untouched = 'z';
    testing::internal::CaptureStderr();
    EXPECT_EQ(regsub(text, "", m, &untouched, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "REGEXP ERROR: substitute destination too small\n");
    EXPECT_EQ(untouched, 'z');
}

TEST(Regexp, SubstitutionWithoutMatchOrWithBadArguments) {
    REGEXP_PTR re = compile("(\\d+)");
    REGEXP_MATCH m[REGSUB_MATCHES];
    EXPECT_EQ(regsub_length(re.get(), "none", "<\\1>", m), 0);
    char* made = reinterpret_cast<char*>(&made);
    EXPECT_EQ(regsub_alloc(re.get(), "none", "<\\1>", &made), 0);
    EXPECT_EQ(made, nullptr);

    char dest[16];
    testing::internal::CaptureStderr();
    EXPECT_EQ(regsub(nullptr, "&", m, dest, sizeof dest), -1);
    EXPECT_EQ(regsub("a", nullptr, m, dest, sizeof dest), -1);
    EXPECT_EQ(regsub("a", "&", m, nullptr, sizeof dest), -1);
    EXPECT_EQ(regsub_length(nullptr, "a", "&", m), -1);
    EXPECT_EQ(regsub_alloc(re.get(), "a", "&", nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              repeat("REGEXP ERROR: NULL parameter to regsub\n", 5));

    size_t size = sizeof(REGEXP) + re->program_length;
    REGEXP_PTR damaged(static_cast<REGEXP*>(std::malloc(size)));
    std::memcpy(damaged.get(), re.get(), size);
    regexp_program(damaged.get())[0] = 'x';
    testing::internal::CaptureStderr();
    EXPECT_EQ(regsub_length(damaged.get(), "12", "&", m), -1);
    EXPECT_EQ(regsub_alloc(damaged.get(), "12", "&", &made), -1);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), repeat("REGEXP ERROR: damaged regexp\n", 2));

    // Records that do not belong to the text: reaching its terminating zero or reversed.
    ASSERT_EQ(regexec(re.get(), "a12", REGSUB_MATCHES, m), 1);
    m[1] = REGEXP_MATCH{1, 5};
    testing::internal::CaptureStderr();
    EXPECT_EQ(regsub("a12", "\\1", m, dest, sizeof dest), -99);
    m[1] = REGEXP_MATCH{2, 1};
    EXPECT_EQ(regsub("a12", "\\1", m, dest, sizeof dest), -99);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              repeat("REGEXP ERROR: match record outside the text\n", 2));
}

TEST(Regexp, OneCompiledExpressionMatchesOnSeveralThreadsAtOnce) {
    REGEXP_PTR re = compile("^(\\w+)_(\\d+)\\.(txt|dat)$|(x+)y");
    std::vector<std::string> texts;
    for (int i = 0; i < 64; i++) {
        texts.push_back("name" + std::to_string(i) + "_" + std::to_string(i * 7) +
                        (i % 3 == 0   ? ".txt"
                         : i % 3 == 1 ? ".dat"
                                      : ".bin"));
        texts.push_back(std::string(i % 5 + 1, 'x') + (i % 2 ? "y" : "z"));
    }
    struct EXPECTED {
        int result;
        REGEXP_MATCH m[5];
    };
    std::vector<EXPECTED> expected(texts.size());
    for (size_t i = 0; i < texts.size(); i++)
        expected[i].result = regexec(re.get(), texts[i].c_str(), 5, expected[i].m);

    const int thread_count = 8;
    std::vector<int> mismatches(thread_count, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; t++) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; round++) {
                for (size_t i = 0; i < texts.size(); i++) {
                    size_t k = (i + t * 13 + round) % texts.size();
                    REGEXP_MATCH m[5];
                    int result = regexec(re.get(), texts[k].c_str(), 5, m);
                    bool same = result == expected[k].result;
                    for (int g = 0; g < 5 && same && result == 1; g++)
                        same = m[g] == expected[k].m[g];
                    if (!same)
                        mismatches[t]++;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < thread_count; t++)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;

    // The reference results themselves are right.
    EXPECT_EQ(expected[0].result, 1);
    EXPECT_EQ(expected[0].m[1], (REGEXP_MATCH{0, 5}));
    EXPECT_EQ(expected[0].m[3], (REGEXP_MATCH{8, 11}));
    EXPECT_EQ(expected[4].result, 0);  // name2_14.bin
    EXPECT_EQ(expected[3].result, 1);  // xxy
    EXPECT_EQ(expected[3].m[4], (REGEXP_MATCH{0, 2}));
}
