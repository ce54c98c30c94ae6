// The diagnostics thread list, and suspension of the process's own threads, which honours the
// list's exemptions and counts suspensions as the runtime expects.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "processes/process_table.h"
#include "processes/thread_list.h"
#include "tests/common/spawn.h"
#include "tests/common/wait_until.h"

namespace {

// A thread that counts as fast as it can and allocates nothing, so that stopping it anywhere
// cannot hold a lock that the test needs.
struct COUNTING_THREAD {
    std::atomic<unsigned long long> count{0};
    std::atomic<int32_t> tid{0};
    std::atomic<bool> stop{false};
    bool exempt = false;
    std::thread thread;

    void start(bool mark_exempt) {
        exempt = mark_exempt;
        thread = std::thread([this] {
            if (exempt)
                thread_mark_suspend_exempt();
            tid = current_thread_id();
            while (!stop.load(std::memory_order_relaxed))
                count.fetch_add(1, std::memory_order_relaxed);
        });
        wait_until([this] { return tid.load() != 0 && count.load() > 0; }, 30);
    }

    void finish() {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
};

// Stopped: the count stands still for a second once two readings 100 ms apart agree.
bool stands_still(COUNTING_THREAD& t) {
    unsigned long long seen = 0;
    bool settled = wait_until(
        [&] {
            unsigned long long a = t.count.load();
            sleep_ms(100);
            seen = t.count.load();
            return a == seen;
        },
        10);
    sleep_ms(1000);
    return settled && t.count.load() == seen;
}

bool advances(COUNTING_THREAD& t) {
    unsigned long long start = t.count.load();
    return wait_until([&] { return t.count.load() > start + 1000; }, 10);
}

class ThreadListTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(diagnostics_init_thread_list(), 0); }
    void TearDown() override {
        for (COUNTING_THREAD* t : {&plain_, &exempt_}) {
            // Undo whatever suspensions a failed test left, then let the thread end.
            if (t->tid.load() != 0) {
                for (int i = 0; i < 4; i++)
                    suspend_resume_process_threads({current_process_id()}, current_thread_id(),
                                                   true, false);
            }
            t->finish();
        }
        EXPECT_EQ(diagnostics_finish_thread_list(), 0);
    }

    void suspend_own(bool resume, bool honour_exemptions) {
        EXPECT_EQ(suspend_resume_process_threads({current_process_id()}, current_thread_id(),
                                                 resume, honour_exemptions),
                  0);
    }

    COUNTING_THREAD plain_, exempt_;
};

}  // namespace

TEST_F(ThreadListTest, ExemptThreadKeepsRunningWhileTheOthersStop) {
    plain_.start(false);
    exempt_.start(true);
    suspend_own(false, true);
    EXPECT_TRUE(stands_still(plain_));
    EXPECT_TRUE(advances(exempt_)) << "the exempt thread was stopped";
    suspend_own(true, true);
    EXPECT_TRUE(advances(plain_));
}

TEST_F(ThreadListTest, ExemptionsAreIgnoredUnlessAskedFor) {
    plain_.start(false);
    exempt_.start(true);
    suspend_own(false, false);
    EXPECT_TRUE(stands_still(plain_));
    EXPECT_TRUE(stands_still(exempt_));
    suspend_own(true, false);
    EXPECT_TRUE(advances(plain_));
    EXPECT_TRUE(advances(exempt_));
}

TEST_F(ThreadListTest, TwoSuspensionsOfAThreadNeedTwoResumptions) {
    plain_.start(false);
    suspend_own(false, true);
    suspend_own(false, true);
    suspend_own(true, true);
    EXPECT_TRUE(stands_still(plain_));
    suspend_own(true, true);
    EXPECT_TRUE(advances(plain_));
}

TEST_F(ThreadListTest, EntriesAndMarks) {
    const int32_t me = current_thread_id();
    EXPECT_TRUE(thread_may_be_suspended(me)) << "an unlisted thread";
    int fault = 0;
    EXPECT_EQ(thread_record_exception(&fault), 0);
    thread_list_lock();
    DIAG_THREAD_ENTRY* entry = thread_list_find(me);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->exception_pointers, &fault);
    EXPECT_EQ(entry->suspend_exempt, 0);
    EXPECT_NE(entry->thread_handle, 0u);
    thread_list_unlock();
    EXPECT_TRUE(thread_may_be_suspended(me)) << "listed but not exempt";

    EXPECT_EQ(thread_mark_suspend_exempt(), 0);
    EXPECT_FALSE(thread_may_be_suspended(me));
    thread_list_lock();
    EXPECT_EQ(thread_list_size(), 1u) << "the same thread is listed once";
    EXPECT_EQ(thread_list_find(me)->exception_pointers, &fault);
    thread_list_unlock();

    EXPECT_EQ(diagnostics_finish_thread_list(), 0);
    thread_list_lock();
    EXPECT_EQ(thread_list_size(), 0u);
    thread_list_unlock();
    EXPECT_TRUE(thread_may_be_suspended(me));
    ASSERT_EQ(diagnostics_init_thread_list(), 0);
}

TEST_F(ThreadListTest, RefreshAddsThreadsStartedSinceTheLastOne) {
    for (THREAD_LIST_REFRESH form : {THREAD_LIST_REFRESH_BY_VERSION, THREAD_LIST_REFRESH_SNAPSHOT,
                                     THREAD_LIST_REFRESH_SYSINFO_NT5}) {
        ASSERT_EQ(diagnostics_finish_thread_list(), 0);
        ASSERT_EQ(diagnostics_init_thread_list(), 0);
        thread_mark_suspend_exempt();
        std::atomic<int32_t> tid{0};
        std::atomic<bool> stop{false};
        std::thread worker([&] {
            tid = current_thread_id();
            while (!stop)
                sleep_ms(10);
        });
        ASSERT_TRUE(wait_until([&] { return tid.load() != 0; }, 30));
        thread_list_lock();
        EXPECT_EQ(thread_list_find(tid), nullptr);
        thread_list_unlock();

        EXPECT_EQ(diagnostics_refresh_thread_list(form), 0) << form;
        EXPECT_EQ(diagnostics_refresh_thread_list(form), 0) << form;
        thread_list_lock();
        const DIAG_THREAD_ENTRY* entry = thread_list_find(tid);
        EXPECT_NE(entry, nullptr) << form;
        if (entry) {
            EXPECT_NE(entry->thread_handle, 0u) << form;
        }
        EXPECT_EQ(thread_list_find(current_thread_id())->suspend_exempt, 1)
            << "a refresh keeps existing entries";
        size_t matches = 0;
        for (size_t i = 0; i < thread_list_size(); i++)
            matches += thread_list_at(i)->thread_id == tid ? 1 : 0;
        EXPECT_EQ(matches, 1u) << form;
        thread_list_unlock();
        if (form == THREAD_LIST_REFRESH_SYSINFO_NT5) {
            EXPECT_GT(diagnostics_process_statistics().virtual_size, 0u);
        }
        stop = true;
        worker.join();
    }
}

struct VERSION_CASE {
    bool nt;
    unsigned major, minor;
    THREAD_LIST_REFRESH form;
};

TEST(ThreadListVersion, EachWindowsVersionHasItsRefreshForm) {
    // Wine reports one version only, so the choice is shown here as a table.
    const VERSION_CASE cases[] = {
        {false, 4, 10, THREAD_LIST_REFRESH_SNAPSHOT},   // the 9x family
        {true, 4, 0, THREAD_LIST_REFRESH_SYSINFO_NT4},  // NT 4.0
        {true, 5, 0, THREAD_LIST_REFRESH_SYSINFO_NT5},  // 2000
        {true, 5, 2, THREAD_LIST_REFRESH_SYSINFO_NT5},  // XP x64, Server 2003
        {true, 6, 0, THREAD_LIST_REFRESH_SYSINFO_NT5},  // Vista
        {true, 6, 1, THREAD_LIST_REFRESH_SNAPSHOT},     // 7
        {true, 6, 3, THREAD_LIST_REFRESH_SNAPSHOT},     // 8.1
        {true, 10, 0, THREAD_LIST_REFRESH_SNAPSHOT},    // 10 and 11
        {true, 3, 51, THREAD_LIST_REFRESH_SNAPSHOT},    // older NT
    };
    for (const VERSION_CASE& c : cases)
        EXPECT_EQ(thread_list_refresh_for_version(c.nt, c.major, c.minor), c.form)
            << c.nt << " " << c.major << "." << c.minor;
}
