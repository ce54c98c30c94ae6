// The debug message monitor: off unless the machine's switch says otherwise; when on, the
// messages its own process writes reach the store, a message of another process is passed on
// and never stored, and the stop empties the store. The test programs' own messages (a skipped
// or failed assertion) stay off the channel, which every program of the machine shares.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/message_channel_os.h"
#include "diagnostics/message_monitor.h"
#include "tests/common/machine_setting_for_test.h"
#include "tests/common/spawn.h"
#include "tests/common/test_support.h"
#include "tests/common/wait_until.h"

// debug_writer TEXT: writes TEXT to the debug-output channel.
ZENTU_TEST_HELPER(debug_writer) {
    diagnostics_output_debug_string(argv[1]);
    return 0;
}

namespace {

const char* const DIAGNOSTICS_KEY = "SOFTWARE\\Harlowen\\ZENTU Diagnostics";

bool set_switch(const unsigned long* value) {
    return set_machine_number_for_test(DIAGNOSTICS_KEY, "CaptureMessages",
                                       "ZENTU_DIAGNOSTICS_CAPTUREMESSAGES", value);
}

bool stored(const std::string& text) {
    message_store_lock();
    bool found = false;
    for (size_t i = 0; i < message_store_size(); i++)
        found = found || message_store_at(i).text == text;
    message_store_unlock();
    return found;
}

TEST(MessageMonitor, DoesNotRunWhileTheSwitchIsOff) {
    ASSERT_TRUE(set_switch(nullptr));
    EXPECT_EQ(diagnostics_init_message_monitor(), 50);
    EXPECT_FALSE(diagnostics_message_monitor_running());
    diagnostics_output_debug_string("nobody listens\n");
    EXPECT_EQ(message_store_size(), 0u);
    EXPECT_EQ(diagnostics_finish_message_monitor(), 0);
}

TEST(MessageMonitor, KeepsItsOwnProcessesMessagesOnly) {
    const unsigned long on = 1;
    ASSERT_TRUE(set_switch(&on));
    ASSERT_EQ(diagnostics_init_message_monitor(), 0);
    ASSERT_TRUE(set_switch(nullptr));
    EXPECT_TRUE(diagnostics_message_monitor_running());

    SPAWNED_PROCESS writer;
    ASSERT_EQ(spawn_helper("debug_writer", {"from another process\n"}, writer), 0);
    ASSERT_TRUE(wait_process(writer, 120));
    diagnostics_output_debug_string("own message\n");
    EXPECT_TRUE(wait_until([] { return stored("own message\n"); }, 30));
    EXPECT_FALSE(stored("from another process\n"));

    EXPECT_EQ(diagnostics_finish_message_monitor(), 0);
    EXPECT_FALSE(diagnostics_message_monitor_running());
    EXPECT_EQ(message_store_size(), 0u);
}

TEST(MessageStore, KeepsTheLast50OldestFirst) {
    message_store_clear();
    for (int i = 1; i <= 51; i++)
        message_store_add(("m" + std::to_string(i)).c_str());
    message_store_lock();
    ASSERT_EQ(message_store_size(), DEBUG_MESSAGE_STORE_SIZE);
    EXPECT_EQ(message_store_at(0).text, "m2");
    EXPECT_EQ(message_store_at(49).text, "m51");
    EXPECT_GT(message_store_at(0).timestamp, 0);
    message_store_unlock();
    message_store_clear();
}

// A failed assertion of a test program is printed and never written to the debug-output
// channel, which a listener reads here while the program runs. (The child's lines show in this
// test's output.)
TEST(ResultPrinter, KeepsAssertionMessagesOffTheDebugChannel) {
    ASSERT_EQ(os_message_channel_open(), 0);
    std::atomic<bool> done{false};
    std::mutex texts_mutex;
    std::vector<std::string> texts;
    std::thread reader([&] {
        os_message_channel_buffer_ready();
        while (!done.load()) {
            int32_t pid = 0;
            std::string text;
            if (!os_message_channel_wait(pid, text))
                continue;
            {
                std::lock_guard<std::mutex> lock(texts_mutex);
                texts.push_back(text);
            }
            os_message_channel_buffer_ready();
        }
    });

    SPAWNED_PROCESS child;
    const bool spawned = spawn_process({built_program("test_diagnostics_message_monitor"),
                                        "--gtest_filter=ResultPrinter.DISABLED_FailsOnPurpose",
                                        "--gtest_also_run_disabled_tests"},
                                       child) == 0;
    const bool ended = spawned && wait_process(child, 120);
    done.store(true);
    os_message_channel_wake();
    reader.join();
    os_message_channel_close();

    ASSERT_TRUE(ended);
    EXPECT_EQ(child.exit_code, 1) << "the child ran its failing test";
    for (const std::string& text : texts)
        EXPECT_EQ(text.find("failed on purpose 4711"), std::string::npos) << text;
}

// Run by the test above only.
TEST(ResultPrinter, DISABLED_FailsOnPurpose) {
    ADD_FAILURE() << "failed on purpose 4711";
}

}  // namespace
