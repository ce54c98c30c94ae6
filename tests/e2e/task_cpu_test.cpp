// End-to-end runs of a task's CPU accounting: what the task's descendants used counts in the
// task's CPU time while the task runs, also once they have ended, whether the task waited for
// them itself or they ended as orphans; the reports keep up with the task and stand still while
// it is suspended.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/client_log.h"
#include "tests/common/job_slot.h"
#include "tests/common/test_environment.h"
#include "tests/common/test_support.h"
#include "tests/common/wait_until.h"

namespace {

// The status reports that the client has logged so far.
std::vector<CLIENT_LOG_ROW> status_rows(const JOB_CLIENT& c) {
    std::vector<CLIENT_LOG_ROW> rows;
    for (CLIENT_LOG_ROW& row : read_client_log_rows(c.log_path)) {
        if (row.kind == "status" && row.has_cpu)
            rows.push_back(row);
    }
    return rows;
}

// The CPU seconds the kernel counted for pid now; -1 when it is not running.
double real_cpu(int pid) {
    return process_cpu_seconds({pid})[0];
}

// Reports after the first n that the client logs until one carries at least cpu; how many
// came before it (-1 when none did within the deadline).
int reports_until(const JOB_CLIENT& c, size_t n, double cpu) {
    int before = -1;
    wait_until(
        [&] {
            const std::vector<CLIENT_LOG_ROW> rows = status_rows(c);
            for (size_t i = n; i < rows.size(); i++) {
                if (rows[i].cpu >= cpu) {
                    before = int(i - n);
                    return true;
                }
            }
            return false;
        },
        60);
    return before;
}

// The reports' CPU and checkpoint CPU, a line each, for a failure's message.
std::string cpu_trace(const JOB_CLIENT& c) {
    std::string text = "reports (seconds, CPU, checkpoint CPU):\n";
    char line[96];
    for (const CLIENT_LOG_ROW& row : status_rows(c)) {
        std::snprintf(line, sizeof line, "  %.3f %.6f %.6f\n", row.elapsed, row.cpu,
                      row.checkpoint_cpu);
        text += line;
    }
    return text;
}

// A report in flight when the test reads the kernel's figure, and the pass that acts on it.
constexpr int REPORTS_OF_LAG = 3;
// The kernel counts CPU in clock ticks.
constexpr double TICK_SLACK = 0.02;
// Figures a whole number of ticks apart differ by a bound's worth only up to rounding.
constexpr double ROUNDING = 1e-9;

struct ENDED_BURNER {
    const char* name;
    const char* shell_option;  // task_shell's option after SECONDS FILE
    const char* pause_at;      // where the wrapper pauses for a second, as a busy machine may
                               // hold it up (ZENTU_TEST_PAUSE_AT), or null
};

void PrintTo(const ENDED_BURNER& b, std::ostream* os) {
    *os << b.name;
}

class EndedBurner : public ::testing::TestWithParam<ENDED_BURNER> {};

// task_shell runs a burner of 2 CPU seconds, which ends, then touches its checkpoint file: the
// checkpoint's CPU time holds the burner's. A wrapper held up just after it created the task's
// process (the task has left its orphan and the orphan burns before the wrapper knows the task)
// counts that orphan as the task's from its start.
TEST_P(EndedBurner, CountsAtTheTasksCheckpoint) {
    JOB_SLOT slot(std::string("e2e_cpu_") + GetParam().name);
    // There at the launch, so that the task's rewrite after the burner is its checkpoint.
    ASSERT_TRUE(slot.write("shell_ck.txt", "before\n"));
    ASSERT_TRUE(slot.write(
        "job.xml", job_xml({task_element(job_program("task_shell"),
                                         std::string("2 shell_ck.txt ") + GetParam().shell_option,
                                         xml_element("checkpoint_filename", "shell_ck.txt"))})));
    ASSERT_TRUE(set_test_environment("ZENTU_TEST_PAUSE_AT", GetParam().pause_at));
    JOB_CLIENT c = run_job_client(slot, "run");
    ASSERT_TRUE(set_test_environment("ZENTU_TEST_PAUSE_AT", nullptr));
    ASSERT_TRUE(c.ended);
    ASSERT_EQ(c.exit_code, 0) << slot.read("stderr.txt");
    const double burner = std::atof(slot.read("burner_cpu.txt").c_str());
    ASSERT_GT(burner, 1.9);
    int index = -1;
    double at_checkpoint = -1;
    ASSERT_EQ(
        std::sscanf(slot.read("checkpoint_seen.txt").c_str(), "%d %lf", &index, &at_checkpoint), 2)
        << "the task's checkpoint was not recorded";
    EXPECT_EQ(index, 0);
    if (const char* why = job_platform().ended_cpu_lost)
        GTEST_SKIP() << why << "; the checkpoint counted " << at_checkpoint << " s";
    EXPECT_GE(at_checkpoint, burner * 0.99) << "the ended burner's CPU left the account\n"
                                            << cpu_trace(c) << "stderr.txt:\n"
                                            << slot.read("stderr.txt");
    EXPECT_LE(at_checkpoint, burner + 1.0);
}

INSTANTIATE_TEST_SUITE_P(Shell, EndedBurner,
                         ::testing::Values(ENDED_BURNER{"waited_for", "", nullptr},
                                           ENDED_BURNER{"orphan", "--orphan", nullptr},
                                           ENDED_BURNER{"orphan_of_a_held_up_launch", "--orphan",
                                                        "created"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A burning task: its reports follow its CPU time within a pass or two (where the tree is found
// from the task down), and a suspension is sampled as it takes hold, so that every report
// while the task stands still carries the figure it stopped at.
TEST(TaskCpu, ReportsKeepUpAndStandStillWhileSuspended) {
    JOB_SLOT slot("e2e_cpu_still");
    ASSERT_TRUE(slot.write(
        "job.xml",
        job_xml({task_element(job_program("job_step"), "burn --spin -1 --pid-file burn.pid")})));
    JOB_CLIENT c;
    ASSERT_TRUE(start_job_client(slot, "run", {}, {}, c));
    int pid = 0;
    ASSERT_TRUE(wait_until([&] { return (pid = read_pid_file(slot.path("burn.pid"))) > 0; }, 60));
    ASSERT_TRUE(wait_until([&] { return real_cpu(pid) > 1.0; }, 60));

    if (job_platform().cpu_sampled_every_pass) {
        const double running = real_cpu(pid);
        const int lag = reports_until(c, status_rows(c).size(), running - TICK_SLACK);
        EXPECT_GE(lag, 0) << "no report reached the task's " << running << " s";
        EXPECT_LE(lag, REPORTS_OF_LAG) << "reports lag behind the task's CPU time";
    }

    ASSERT_TRUE(send_control_message(slot, "<suspend/>"));
    double stopped = -1;
    ASSERT_TRUE(wait_until(
        [&] {
            const double a = real_cpu(pid);
            sleep_ms(300);
            stopped = real_cpu(pid);
            return a >= 0 && a == stopped;
        },
        60))
        << "the suspension never took hold";
    const size_t seen = status_rows(c).size();
    const int lag = reports_until(c, seen, stopped - TICK_SLACK);
    EXPECT_GE(lag, 0) << "no report reached the " << stopped << " s the task stopped at";
    EXPECT_LE(lag, REPORTS_OF_LAG) << "the suspension was not sampled as it took hold";
    std::vector<CLIENT_LOG_ROW> rows;
    ASSERT_TRUE(wait_until([&] { return (rows = status_rows(c)).size() >= seen + 8; }, 60));
    // The figure the reports hold: the stopped task's (Wine's snapshot times of a suspended
    // process wander by a tick or two), and it stays.
    const size_t first = seen + size_t(std::max(lag, 0));
    ASSERT_LT(first, rows.size());
    const double held = rows[first].cpu;
    EXPECT_NEAR(held, stopped, 3 * TICK_SLACK + ROUNDING);
    for (size_t i = first; i < rows.size(); i++)
        EXPECT_NEAR(rows[i].cpu, held, TICK_SLACK + ROUNDING)
            << "report " << i << " while suspended";

    ASSERT_TRUE(send_control_message(slot, "<quit/>"));
    finish_job_client(c);
    EXPECT_TRUE(c.ended);
}

}  // namespace
