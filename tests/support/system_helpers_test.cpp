// Wall clock, sleeping, CPU time of a process and the system's error texts.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "support/system_helpers.h"

TEST(SystemHelpers, WallClockIsTheUnixTime) {
    const double now = wall_clock_seconds();
    // std::time drops the fraction, so it can lie almost a second below now even when both clocks
    // agree.
    EXPECT_NEAR(now, double(std::time(nullptr)), 2.0);
}

TEST(SystemHelpers, SleepLastsAtLeastItsTime) {
    const double start = wall_clock_seconds();
    sleep_seconds(0.3);
    EXPECT_GE(wall_clock_seconds() - start, 0.29);
    sleep_seconds(-1);  // nothing to sleep
}

TEST(SystemHelpers, OwnCpuTimeAdvancesWhileWorking) {
    // Starting at -1 makes a call that returns 0 without storing a time fail the check below.
    double before = -1, now = -1;
    ASSERT_EQ(process_cpu_time(current_process_handle(), before), 0);
    EXPECT_GE(before, 0);
    // volatile keeps the compiler from removing the loop, which would leave little CPU time to
    // measure.
    volatile unsigned long long sink = 0;
    // Bounds the loop in wall time, so a CPU count that stands still fails the last check instead
    // of hanging.
    const double deadline = wall_clock_seconds() + 60;
    do {
        for (int i = 0; i < 1000000; i++)
            sink = sink + i;
        ASSERT_EQ(process_cpu_time(current_process_handle(), now), 0);
    } while (now < before + 0.2 && wall_clock_seconds() < deadline);
    EXPECT_GE(now, before + 0.2);
}

TEST(SystemHelpers, CpuTimeOfNoProcessFails) {
    double seconds = 0;
    EXPECT_EQ(process_cpu_time(nullptr, seconds), -1);
}

TEST(SystemHelpers, ErrorTextsCarryTheCode) {
    char text[1024];
    // 2 is "file not found" on both systems; 129 is a Windows message with an insert.
    struct Case {
        int code;
        const char* suffix;
    };
    for (const Case& c : {Case{2, " (0x2)"}, Case{129, " (0x81)"}}) {
        const std::string t = system_error_text(c.code, text, sizeof text);
        // For code 2 the suffix has 6 characters, so the text needs at least 9: three or more of
        // message before it.
        ASSERT_GT(t.size(), std::string(c.suffix).size() + 2) << t;
        EXPECT_EQ(t.substr(t.size() - std::string(c.suffix).size()), c.suffix) << t;
        // rfind from position 0 can match only at the start of the text.
        EXPECT_NE(t.rfind("(unknown error)", 0), 0u) << t;
        // One line, so that it can close a message's line.
        EXPECT_EQ(t.find_first_of("\r\n"), std::string::npos) << t;
        EXPECT_EQ(t.find("  ("), std::string::npos) << t;
    }
    EXPECT_STREQ(system_error_text(0x7654321, text, sizeof text), "(unknown error)");
}

TEST(SystemHelpers, ErrorTextIsCutToTheBuffer) {
    char full[1024], cut[8];
    const std::string whole = system_error_text(2, full, sizeof full);
    // Eight bytes hold seven characters and the terminating zero.
    EXPECT_EQ(std::string(system_error_text(2, cut, sizeof cut)), whole.substr(0, 7));
    EXPECT_STREQ(system_error_text(0x7654321, cut, 4), "(un");
}
