// replace_all and expand_macros: each occurrence replaced once, left to right, a replacement
// that holds its pattern, results that do not fit, and the two macros of job.xml.
#include "wrapper/macros.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/error_codes.h"

namespace {

struct REPLACE_CASE {
    const char* text;
    const char* pattern;
    const char* replacement;
    const char* expected;
};

TEST(Macros, ReplaceAllReplacesEachOccurrenceOnce) {
    const REPLACE_CASE cases[] = {
        {"a-b-c", "-", "+", "a+b+c"},
        {"", "x", "y", ""},
        {"nothing here", "x", "y", "nothing here"},
        {"xx", "x", "", ""},
        {"aaa", "aa", "b", "ba"},
        // Replacements that hold the pattern are not searched again.
        {"$N $N", "$N", "[$N]", "[$N] [$N]"},
        {"x", "x", "xx", "xx"},
        // Text that a replacement forms with its neighbour is not searched again either.
        {"$$NN", "$N", "$", "$$N"},
    };
    for (const REPLACE_CASE& c : cases) {
        char buf[64];
        std::strcpy(buf, c.text);
        EXPECT_EQ(replace_all(buf, sizeof buf, c.pattern, c.replacement), 0) << c.text;
        EXPECT_STREQ(buf, c.expected) << c.text;
    }
}

TEST(Macros, ResultThatDoesNotFitLeavesTheTextAlone) {
    char buf[8] = "a.b.c";
    EXPECT_EQ(replace_all(buf, sizeof buf, ".", "---"), ERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(buf, "a.b.c");
    // Exactly size - 1 characters fit.
    char fits[8] = "a.b";
    EXPECT_EQ(replace_all(fits, sizeof fits, ".", "-----"), 0);
    EXPECT_STREQ(fits, "a-----b");
}

struct MACRO_CASE {
    const char* project_dir;
    int threads;
    const char* text;
    const char* expected;
};

TEST(Macros, ExpandsProjectDirAndThreadCount) {
    const MACRO_CASE cases[] = {
        {"", 4, "-n $NTHREADS -d $PROJECT_DIR", "-n 4 -d ."},
        {"projects/x", 1, "$PROJECT_DIR/bin $PROJECT_DIR", "projects/x/bin projects/x"},
        {"projects/x", 16, "$NTHREADS$NTHREADS", "1616"},
        // The thread count is replaced after the project directory, over the whole text.
        {"has $NTHREADS", 2, "$PROJECT_DIR", "has 2"},
        {"p", 3, "$PROJECT_DIRECTORY $NTHREAD", "pECTORY $NTHREAD"},
        {"p", 3, "no macros", "no macros"},
    };
    for (const MACRO_CASE& c : cases) {
        const JOB_MACROS macros{c.project_dir, c.threads};
        char buf[128];
        std::strcpy(buf, c.text);
        EXPECT_EQ(expand_macros(buf, sizeof buf, macros), 0) << c.text;
        EXPECT_STREQ(buf, c.expected) << c.text;
    }
}

TEST(Macros, ExpansionThatDoesNotFitChangesNothing) {
    // The project directory keeps the length; the ten-digit thread count then does not fit.
    const JOB_MACROS macros{"projects/abc", 1234567890};
    char buf[22] = "$PROJECT_DIR$NTHREADS";
    EXPECT_EQ(expand_macros(buf, sizeof buf, macros), ERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(buf, "$PROJECT_DIR$NTHREADS");
    char roomy[23] = "$PROJECT_DIR$NTHREADS";
    EXPECT_EQ(expand_macros(roomy, sizeof roomy, macros), 0);
    EXPECT_STREQ(roomy, "projects/abc1234567890");
}

}  // namespace
