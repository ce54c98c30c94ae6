// End-to-end: a task or daemon that the system cannot start for now, for want of processes or
// memory, ends the wrapper with the temporary exit, not with a failed job, and the next start
// runs the job. On Linux the real shortage, a process limit of an unprivileged user; on both
// targets the test-only switch that stands in for one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/job_slot.h"
#include "tests/common/spawn.h"
#include "tests/common/test_environment.h"
#include "tests/common/test_support.h"
#include "tests/common/wait_until.h"

namespace {

const std::string job_step = job_program("job_step");

constexpr const char* SHORTAGE_LINE = "no resources to start a process now";

int count_lines_starting(const std::vector<std::string>& lines, const std::string& prefix) {
    int n = 0;
    for (const std::string& line : lines)
        n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

struct SHORTAGE_CASE {
    const char* name;
    const char* creation;  // ZENTU_TEST_LAUNCH_SHORTAGE: 1 the daemon's, 2 the task's
};

void PrintTo(const SHORTAGE_CASE& c, std::ostream* os) {
    *os << c.name;
}

struct LaunchShortage : ::testing::TestWithParam<SHORTAGE_CASE> {};

TEST_P(LaunchShortage, EndsWithTheTemporaryExitAndTheNextStartRunsTheJob) {
    const SHORTAGE_CASE& c = GetParam();
    JOB_SLOT slot(std::string("e2e_shortage_") + c.name);
    ASSERT_TRUE(slot.write(
        "job.xml",
        job_xml({task_element(job_step, "daemon --spin -1 --pid-file daemon.pid", "<daemon/>"),
                 task_element(job_step, "work")})));
    ASSERT_TRUE(set_test_environment("ZENTU_TEST_LAUNCH_SHORTAGE", c.creation));
    JOB_CLIENT first = run_job_client(slot, "run1");
    ASSERT_TRUE(set_test_environment("ZENTU_TEST_LAUNCH_SHORTAGE", nullptr));
    ASSERT_TRUE(first.ended);
    const std::string err = slot.read("stderr.txt");
    // Under a client the temporary exit is exit code 0 with its marker: delay, then reason.
    EXPECT_EQ(first.exit_code, 0) << err;
    const std::vector<std::string> marker = slot.lines("zentu_temporary_exit");
    ASSERT_EQ(marker.size(), 2u) << err;
    EXPECT_EQ(marker[0], "60");
    EXPECT_FALSE(slot.exists("zentu_finish_called"));
    EXPECT_NE(err.find("can't run app: "), std::string::npos) << err;
    EXPECT_NE(err.find(SHORTAGE_LINE), std::string::npos) << err;
    EXPECT_EQ(err.find("called zentu_finish"), std::string::npos) << err;
    EXPECT_EQ(err.find("start_daemons(): "), std::string::npos) << err;
    EXPECT_FALSE(journal_has(slot, "work start"));
    // A daemon started before the task's failed launch does not outlive the wrapper.
    if (const int daemon = read_pid_file(slot.path("daemon.pid"))) {
        EXPECT_TRUE(wait_until([&] { return !process_exists(daemon); }, 10));
    }

    JOB_CLIENT again = run_job_client(slot, "run2");
    ASSERT_TRUE(again.ended);
    EXPECT_EQ(again.exit_code, 0) << slot.read("stderr.txt");
    EXPECT_TRUE(slot.exists("zentu_finish_called"));
    EXPECT_EQ(count_lines_starting(slot.lines("journal.txt"), "work start"), 1)
        << slot.read("journal.txt");
    EXPECT_TRUE(journal_has(slot, "work end"));
}

INSTANTIATE_TEST_SUITE_P(Creations, LaunchShortage,
                         ::testing::Values(SHORTAGE_CASE{"daemon", "1"},
                                           SHORTAGE_CASE{"task", "2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A shortage when wrapper_checkpoint.txt cannot be written (here a folder in the way of its
// temporary file): a temporary exit would start the job again from an old checkpoint and run
// the finished task a second time, so the launch counts as failed instead.
TEST(LaunchShortage, WithACheckpointThatCannotBeWrittenTheLaunchFailsAndNoTaskRunsAgain) {
    JOB_SLOT slot("e2e_shortage_checkpoint");
    ASSERT_TRUE(slot.write(
        "job.xml", job_xml({task_element(job_step, "one"), task_element(job_step, "two")})));
    std::error_code ec;
    ASSERT_TRUE(std::filesystem::create_directory(slot.path("wrapper_checkpoint.txt.temp"), ec));
    ASSERT_TRUE(set_test_environment("ZENTU_TEST_LAUNCH_SHORTAGE", "2"));
    JOB_CLIENT first = run_job_client(slot, "run1");
    ASSERT_TRUE(set_test_environment("ZENTU_TEST_LAUNCH_SHORTAGE", nullptr));
    ASSERT_TRUE(first.ended);
    const std::string err = slot.read("stderr.txt");
    EXPECT_TRUE(journal_has(slot, "one end")) << slot.read("journal.txt");
    EXPECT_FALSE(journal_has(slot, "two start")) << slot.read("journal.txt");
    EXPECT_FALSE(slot.exists("zentu_temporary_exit")) << err;
    EXPECT_FALSE(slot.exists("zentu_finish_called")) << err;
    EXPECT_NE(first.exit_code, 0) << err;
    EXPECT_NE(err.find("cannot be written; the launch counts as failed"), std::string::npos) << err;
}

// Runs the wrapper standalone in slot as the unprivileged user 65534, under a process limit
// headroom above the processes (threads) that user has when the limit is set. Its exit code.
int run_under_process_limit(const JOB_SLOT& slot, int headroom) {
    // The root shell hands the slot to the user; the user's shell counts the user's processes
    // (its own count among them), sets the limit and becomes the wrapper.
    const std::string script =
        "chown -R 65534:65534 \"$1\" && cd \"$1\" && exec setpriv --reuid=65534 --regid=65534 "
        "--clear-groups /bin/bash -c 'ulimit -u $(( $(ps -L -U 65534 h | wc -l) + $2 )) && "
        "exec \"$1\"' bash \"$2\" \"$3\"";
    SPAWNED_PROCESS wrapper;
    SPAWN_OPTIONS options;
    options.stdout_path = slot.dir + "/wrapper_out.txt";
    options.stderr_path = slot.dir + "/wrapper_err.txt";
    if (spawn_process({"/bin/sh", "-c", script, "sh", slot.slot, built_program("zentu_wrapper"),
                       std::to_string(headroom)},
                      wrapper, options) != 0)
        return -1;
    if (!wait_process(wrapper, 120)) {
        kill_process(wrapper);
        return -1;
    }
    return wrapper.exit_code;
}

// The real shortage on Linux: root is not held to the process limit, so the wrapper runs as an
// unprivileged user, with the limit raised step by step from that user's own count until the
// task's fork is the step that fails (with less headroom an earlier step of the wrapper's start
// may be the one). That launch ends with the temporary exit, never with -148.
TEST(LaunchShortage, AProcessLimitOfTheUserEndsTheWrapperWithTheTemporaryExit) {
    if (!test_runs_as_root())
        GTEST_SKIP() << "needs root, to run the wrapper as the unprivileged user 65534 (root is "
                        "not held to a process limit)";
    if (!std::filesystem::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs setpriv (util-linux) to change the user";
    for (int headroom = 0; headroom <= 24; headroom++) {
        JOB_SLOT slot("e2e_nproc");
        ASSERT_TRUE(slot.write("job.xml", job_xml({task_element(job_step, "work")})));
        const int exit_code = run_under_process_limit(slot, headroom);
        const std::string err = slot.read("stderr.txt");
        ASSERT_NE(exit_code, -1) << "headroom " << headroom << ": the wrapper did not end\n" << err;
        if (err.find("can't run app: ") == std::string::npos)
            continue;
        // Standalone, the temporary exit gives 0 or EX_TEMPFAIL (75); -148 arrives as 108.
        EXPECT_TRUE(exit_code == 0 || exit_code == 75) << exit_code << "\n" << err;
        EXPECT_NE(err.find("can't run app: Resource temporarily unavailable"), std::string::npos)
            << err;
        EXPECT_NE(err.find(SHORTAGE_LINE), std::string::npos) << err;
        EXPECT_EQ(err.find("called zentu_finish"), std::string::npos) << err;
        EXPECT_TRUE(slot.exists("zentu_temporary_exit")) << err;
        EXPECT_FALSE(slot.exists("zentu_finish_called"));
        return;
    }
    ADD_FAILURE() << "no process limit made the task's launch fail";
}

}  // namespace
