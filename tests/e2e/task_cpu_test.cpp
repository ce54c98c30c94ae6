// End-to-end runs of a task's CPU accounting: what the task's descendants used counts in the
// task's CPU time while the task runs, also once they have ended, whether the task waited for
// them itself or they ended as orphans.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/common/job_slot.h"

namespace {

struct ENDED_BURNER {
    const char* name;
    const char* shell_option;  // task_shell's option after SECONDS FILE
};

void PrintTo(const ENDED_BURNER& b, std::ostream* os) {
    *os << b.name;
}

class EndedBurner : public ::testing::TestWithParam<ENDED_BURNER> {};

// task_shell runs a burner of 2 CPU seconds, which ends, then touches its checkpoint file: the
// checkpoint's CPU time holds the burner's.
TEST_P(EndedBurner, CountsAtTheTasksCheckpoint) {
    JOB_SLOT slot(std::string("e2e_cpu_") + GetParam().name);
    // Seen before the task touches it: the wrapper's first sight is never a checkpoint.
    ASSERT_TRUE(slot.write("shell_ck.txt", "before\n"));
    ASSERT_TRUE(slot.write(
        "job.xml", job_xml({task_element(job_program("task_shell"),
                                         std::string("2 shell_ck.txt ") + GetParam().shell_option,
                                         xml_element("checkpoint_filename", "shell_ck.txt"))})));
    JOB_CLIENT c = run_job_client(slot, "run");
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
    EXPECT_GE(at_checkpoint, burner * 0.99) << "the ended burner's CPU left the account";
    EXPECT_LE(at_checkpoint, burner + 1.0);
}

INSTANTIATE_TEST_SUITE_P(Shell, EndedBurner,
                         ::testing::Values(ENDED_BURNER{"waited_for", ""},
                                           ENDED_BURNER{"orphan", "--orphan"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
