// End-to-end restarts: a wrapper that ended on a quit, or was killed hard in the middle of a
// task, is started again in the same slot and goes on with the first unfinished task, with the
// job's CPU time continuing from the last checkpoint.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/common/job_slot.h"
#include "tests/common/test_support.h"
#include "tests/common/wait_until.h"

namespace {

const std::string job_step = job_program("job_step");

std::string step(const std::string& args, const std::string& more = "") {
    return task_element(job_step, args, more);
}

bool read_checkpoint(const JOB_SLOT& slot, int& n, double& cpu) {
    return std::sscanf(slot.read("wrapper_checkpoint.txt").c_str(), "%d %lf", &n, &cpu) == 2;
}

int journal_count(const JOB_SLOT& slot, const std::string& prefix) {
    int count = 0;
    for (const auto& line : slot.lines("journal.txt"))
        count += line.rfind(prefix, 0) == 0;
    return count;
}

// The second run: task 1 is not run again, task 2 starts over from the checkpoint, and the
// job's CPU time goes on from there.
void expect_second_run_goes_on(const JOB_SLOT& slot, int n_before, double cpu_before) {
    JOB_CLIENT c = run_job_client(slot, "run2");
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(c.exit_code, 0) << slot.read("stderr.txt");
    EXPECT_EQ(journal_count(slot, "step1 start"), 1);
    EXPECT_EQ(journal_count(slot, "step2 start"), 2);
    char expected[64];
    std::snprintf(expected, sizeof expected, "step2 start %d ", n_before);
    EXPECT_EQ(journal_count(slot, expected), 2) << "step2 saw another checkpoint line";
    int n = 0;
    double cpu = 0;
    ASSERT_TRUE(read_checkpoint(slot, n, cpu));
    EXPECT_EQ(n, 2);
    EXPECT_GE(cpu, cpu_before);
    ASSERT_FALSE(c.status.empty());
    EXPECT_NEAR(c.status.front().checkpoint_cpu, cpu_before, 1e-3);
    for (size_t i = 0; i + 1 < c.status.size(); i++)
        EXPECT_GE(c.status[i].cpu + 1e-3, cpu_before) << "report " << i;
}

TEST(JobRestart, QuitDuringSecondTaskThenStartAgain) {
    JOB_SLOT slot("e2e_quit_restart");
    slot.write("job.xml", job_xml({step("step1 --spin 1"),
                                   step("step2 --spin 1 --endless-first --checkpoint ck2.txt",
                                        xml_element("checkpoint_filename", "ck2.txt"))}));
    JOB_CLIENT c;
    ASSERT_TRUE(start_job_client(slot, "run1", {}, {}, c));
    // Quit once step 2 runs and one of its checkpoints has been recorded.
    int n = 0;
    double cpu_after_step1 = -1, cpu = 0;
    EXPECT_TRUE(wait_until(
        [&] {
            if (!read_checkpoint(slot, n, cpu) || n != 1)
                return false;
            if (cpu_after_step1 < 0)
                cpu_after_step1 = cpu;
            return cpu > cpu_after_step1;
        },
        60))
        << "no checkpoint of step 2: " << slot.read("wrapper_checkpoint.txt");
    ASSERT_TRUE(send_control_message(slot, "<quit/>"));
    finish_job_client(c);
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(c.exit_code, 0);
    EXPECT_FALSE(slot.exists("zentu_finish_called"));
    EXPECT_FALSE(journal_has(slot, "step2 end"));
    ASSERT_TRUE(read_checkpoint(slot, n, cpu));
    EXPECT_EQ(n, 1);
    expect_second_run_goes_on(slot, n, cpu);
}

TEST(JobRestart, WrapperKilledHardMidTaskThenStartAgain) {
    JOB_SLOT slot("e2e_kill_restart");
    slot.write("job.xml", job_xml({step("step1 --spin 1"),
                                   step("step2 --spin 3 --kill-parent-first --checkpoint ck2.txt",
                                        xml_element("checkpoint_filename", "ck2.txt"))}));
    JOB_CLIENT c = run_job_client(slot, "run1");
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(c.exit_code, job_platform().killed_exit_code);
    EXPECT_FALSE(slot.exists("zentu_finish_called"));
    // The checkpoint line is whole: the one after task 1 or one of task 2's.
    int n = 0;
    double cpu = 0;
    ASSERT_TRUE(read_checkpoint(slot, n, cpu)) << slot.read("wrapper_checkpoint.txt");
    EXPECT_EQ(n, 1);
    EXPECT_GT(cpu, 0);
    expect_second_run_goes_on(slot, n, cpu);
}

}  // namespace
