// End-to-end grace period of a task (<end_grace_seconds>): on a quit or at its time limit a task
// with the element is asked to end (POSIX: SIGTERM) and given that long, while the wrapper goes
// on reporting, before it is ended; a task that ends by itself after a quit counts neither as
// finished nor as failed, one at its time limit counts as finished. Without the element, and on
// Windows (no request reaches a process without a console), the task is ended at once. The
// tasks that take the request (job_step --on-term) write their marker two seconds after it, so
// only a wrapper that waits for them finds it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/common/client_log.h"
#include "tests/common/interrupt.h"
#include "tests/common/job_slot.h"
#include "tests/common/spawn.h"
#include "tests/common/test_support.h"
#include "tests/common/wait_until.h"

namespace {

const std::string job_step = job_program("job_step");

struct GRACE_CASE {
    const char* name;
    const char* grace;       // the element's value; null: no element
    const char* on_request;  // job_step's option for the request
    double time_limit;       // 0: none, the test quits the job instead
    bool marker;             // the task writes its marker (where the platform asks at all)
    double waits;            // seconds the wrapper gives the task at least (likewise)
};

void PrintTo(const GRACE_CASE& c, std::ostream* os) {
    *os << c.name;
}

struct EndGrace : ::testing::TestWithParam<GRACE_CASE> {};

TEST_P(EndGrace, TaskIsAskedToEndFirstOnlyWithTheElement) {
    const GRACE_CASE& gc = GetParam();
    // Where no request reaches the task, the element has no effect.
    const bool asks = can_request_termination() && gc.grace != nullptr;
    JOB_SLOT slot(std::string("e2e_grace_") + gc.name);
    std::string more = gc.grace ? xml_element("end_grace_seconds", gc.grace) : "";
    if (gc.time_limit > 0)
        more += xml_element("time_limit", std::to_string(gc.time_limit));
    slot.write("job.xml",
               job_xml({task_element(job_step,
                                     std::string("work --spin -1 --pid-file work.pid ") +
                                         gc.on_request + (gc.marker ? " marker.txt" : ""),
                                     more),
                        task_element(job_step, "after")}));
    // The client waits longer for a quitting job than the task's grace period.
    JOB_CLIENT c;
    ASSERT_TRUE(start_job_client(slot, "run", {"--grace", "120"}, {}, c));
    int work = 0;
    ASSERT_TRUE(wait_until([&] { return (work = read_pid_file(slot.path("work.pid"))) != 0; }, 60));
    const auto asked = std::chrono::steady_clock::now();
    size_t reports_before = 0;
    if (gc.time_limit == 0) {
        reports_before = read_client_log_rows(c.log_path).size();
        ASSERT_TRUE(send_control_message(slot, "<quit/>"));
    }
    finish_job_client(c);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(c.exit_code, 0) << slot.read("stderr.txt");
    EXPECT_TRUE(wait_until([&] { return !process_exists(work); }, 10));
    EXPECT_EQ(slot.exists("marker.txt"), asks && gc.marker) << slot.read("marker.txt");
    EXPECT_FALSE(journal_has(slot, "work end"));
    if (gc.time_limit > 0) {
        // Counted as finished either way: the next task ran.
        EXPECT_TRUE(journal_has(slot, "after end"));
        EXPECT_TRUE(slot.exists("zentu_finish_called"));
    } else {
        // A quit: no checkpoint line for the task, no failure, the next task never ran.
        EXPECT_FALSE(slot.exists("wrapper_checkpoint.txt")) << slot.read("wrapper_checkpoint.txt");
        EXPECT_FALSE(journal_has(slot, "after start"));
        EXPECT_FALSE(slot.exists("zentu_finish_called"));
    }
    if (asks && gc.waits > 0) {
        EXPECT_GE(took, gc.waits) << "the task was ended before its grace period was over";
        EXPECT_GE(read_client_log_rows(c.log_path).size(), reports_before + 2)
            << "no reports during the grace period";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndGrace,
    ::testing::Values(GRACE_CASE{"quit_caught", "60", "--on-term", 0, true, 0},
                      GRACE_CASE{"quit_ignored", "3", "--ignore-term", 0, false, 3},
                      GRACE_CASE{"quit_without_element", nullptr, "--on-term", 0, true, 0},
                      GRACE_CASE{"time_limit_caught", "60", "--on-term", 2, true, 0},
                      GRACE_CASE{"time_limit_ignored", "3", "--ignore-term", 2, false, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// A task that is suspended when the quit comes is continued with the request, so that it takes
// it within its grace period and saves; a request to a stopped task would wait, unseen, for the
// whole grace period, and the task would then be ended without its marker.
TEST(EndGrace, ASuspendedTaskIsContinuedToTakeTheRequest) {
    if (!can_request_termination())
        GTEST_SKIP() << "no request reaches a task without a console: a quit ends it at once";
    JOB_SLOT slot("e2e_grace_suspended");
    slot.write(
        "job.xml",
        job_xml({task_element(job_step, "work --spin -1 --pid-file work.pid --on-term marker.txt",
                              xml_element("end_grace_seconds", "60"))}));
    JOB_CLIENT c;
    ASSERT_TRUE(start_job_client(slot, "run", {"--grace", "120"}, {}, c));
    int work = 0;
    ASSERT_TRUE(wait_until([&] { return (work = read_pid_file(slot.path("work.pid"))) != 0; }, 60));
    ASSERT_TRUE(send_control_message(slot, "<suspend/>"));
    ASSERT_TRUE(wait_until([&] { return process_stopped(work); }, 30))
        << "the suspension never stopped the task";
    ASSERT_TRUE(send_control_message(slot, "<quit/>"));
    finish_job_client(c);
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(c.exit_code, 0) << slot.read("stderr.txt");
    EXPECT_EQ(slot.read("marker.txt"), "work asked to end\n")
        << "the task was ended without having taken the request";
    EXPECT_TRUE(wait_until([&] { return !process_exists(work); }, 10));
    EXPECT_FALSE(journal_has(slot, "work end"));
}

}  // namespace
