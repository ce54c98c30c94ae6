// Catalogue messages and state names as logs and user-facing lines show them.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/error_codes.h"
#include "support/error_texts.h"

// Looks up texts by integer code and compares them exactly, letter case included. The error_text
// tests cover listed codes, the generic "Error N" form for the others, and the lifetime of that
// generic text when two threads ask at once. The state functions share the signature int to C
// string, so one table of function pointers, values and texts drives them all through a single
// loop.
TEST(ErrorText, CatalogueCodesGiveTheirMessages) {
    struct CASE {
        int code;
        const char* text;
    } cases[] = {
        {0, "Success"},
        {404, "HTTP file not found"},
        {504, "HTTP gateway timeout"},
        {ERR_SELECT, "select() failed"},
        {ERR_FOPEN, "fopen() failed"},
        {ERR_XML_PARSE, "unexpected XML tag or syntax"},
        {ERR_BUFFER_OVERFLOW, "buffer overflow"},
        {ERR_GETS, "gets()/fgets() failedj"},
        {ERR_EXEC, "exec() failed"},
        {ERR_NOT_FOUND, "not found"},
        {ERR_ALREADY_RUNNING, "already running"},
        {ERR_ABORTED_VIA_GUI, "result aborted via GUI"},
        {ERR_BAD_FILENAME, "file name is empty or has '..'"},
        {ERR_PROC_PARSE, "a /proc entry was not parsed correctly"},
    };
    for (const CASE& c : cases)
        EXPECT_STREQ(error_text(c.code), c.text) << c.code;
}

TEST(ErrorText, UnlistedCodesGetTheGenericText) {
    // Gaps inside the catalogue, codes beyond it and other HTTP statuses.
    const int codes[] = {-126, -135, -141, -142, -164, -177, -188, -207, -214, -215, -219,
                         -220, -221, -228, -233, -234, -99,  -236, 1,    200,  405};
    // The number is printed in plain decimal with its sign, so -126 gives "Error -126" and 405
    // gives "Error 405".
    for (int code : codes)
        EXPECT_EQ(std::string(error_text(code)), "Error " + std::to_string(code));
    // The smallest int is written as a subtraction because 2147483648 does not fit in an int
    // before the minus is applied. It also gives the longest generic text, 17 characters plus the
    // terminator.
    EXPECT_STREQ(error_text(-2147483647 - 1), "Error -2147483648");
    EXPECT_STREQ(error_text(2147483647), "Error 2147483647");
}

TEST(ErrorText, GenericTextOfOneThreadIsNotOverwrittenByAnother) {
    // The pointer is kept across the other thread's call. If both threads shared one text buffer,
    // it would read "Error -135" afterwards.
    const char* mine = error_text(-126);
    std::string other;
    // The text is copied into a std::string inside the thread, so the check after the join does
    // not depend on storage that may end with that thread.
    std::thread t([&] { other = error_text(-135); });
    // The join guarantees that the second lookup has happened before mine is read again, and that
    // other is complete.
    t.join();
    EXPECT_STREQ(mine, "Error -126");
    EXPECT_EQ(other, "Error -135");
}

TEST(StateText, NamesAndFallbacks) {
    // Rows sit on both sides of each range's edge, such as result states 7 and 8. Zero is a real
    // state for some functions and the fallback for others. Suspend reasons are matched as whole
    // values, not as combined bits: 1 has a text but 3 does not, and 4097 has its own text instead
    // of those of 4096 and 1.
    struct CASE {
        const char* (*fn)(int);
        int value;
        const char* text;
    } cases[] = {
        {network_status_text, 0, "online"},
        {network_status_text, 3, "reference site lookup pending"},
        {network_status_text, 4, "unknown"},
        {network_status_text, -1, "unknown"},
        {request_reason_text, 1, "Requested by user"},
        {request_reason_text, 7, "Requested by project"},
        {request_reason_text, 0, "Unknown reason"},
        {run_mode_text, 2, "according to prefs"},
        {run_mode_text, 0, "unknown"},
        {battery_state_text, 4, "overheated"},
        {battery_state_text, 5, "unknown"},
        {result_state_text, 0, "new"},
        {result_state_text, 7, "upload failed"},
        {result_state_text, 8, "unknown"},
        {scheduler_state_text, 2, "scheduled"},
        {scheduler_state_text, 3, "unknown"},
        {task_state_text, 0, "UNINITIALIZED"},
        {task_state_text, 10, "COPY_PENDING"},
        {task_state_text, 11, "Unknown"},
        {suspend_reason_text, 1, "on batteries"},
        {suspend_reason_text, 32, "need disk space - check preferences"},
        {suspend_reason_text, 64, "unknown reason"},
        {suspend_reason_text, 2048, "network transfer limit exceeded"},
        {suspend_reason_text, 4096, "requested by operating system"},
        {suspend_reason_text, 4097, "not connected to WiFi network"},
        {suspend_reason_text, 4100, "GUI not active"},
        {suspend_reason_text, 4101, "unknown reason"},
        {suspend_reason_text, 3, "unknown reason"},
        {suspend_reason_text, 0, "unknown reason"},
    };
    for (const CASE& c : cases)
        EXPECT_STREQ(c.fn(c.value), c.text) << c.value;
}
