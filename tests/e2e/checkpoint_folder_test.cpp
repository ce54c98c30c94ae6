// A folder named as a task's checkpoint_filename, for programs that write numbered or
// alternating restart files: the folder's modification time changes when a file is made in it,
// which the wrapper records as the task's checkpoint, and stays as it is when a file in it is
// rewritten in place, which is then no checkpoint. A folder that the program makes along with
// its first restart file counts from that file on.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/common/job_slot.h"
#include "tests/common/test_timing.h"

namespace {

struct FOLDER_CASE {
    const char* name;
    bool folder_at_launch;             // the folder is there before the task starts
    std::vector<std::string> present;  // files of the folder before the task starts
    const char* mode;                  // task_restart_files' option after WAIT_SECONDS, or ""
    bool counted;                      // each restart file is a checkpoint: waited for long
    std::vector<std::string> log;      // restart_log.txt as the task leaves it
};

void PrintTo(const FOLDER_CASE& c, std::ostream* os) {
    *os << c.name;
}

class CheckpointFolder : public ::testing::TestWithParam<FOLDER_CASE> {};

// A folder there when the task starts, as an earlier run or task left it, counts when its
// time changes; a folder absent then counts when it appears.
TEST_P(CheckpointFolder, CountsAFileMadeInItNotOneRewritten) {
    const FOLDER_CASE& c = GetParam();
    JOB_SLOT slot(std::string("e2e_ck_folder_") + c.name);
    if (c.folder_at_launch)
        std::filesystem::create_directory(slot.path("restart"));
    for (const std::string& file : c.present)
        ASSERT_TRUE(slot.write("restart/" + file, "step 0\n"));
    // A checkpoint the wrapper records comes within a pass or two; one that does not come is
    // waited for a few seconds, a bound from below that needs no stretching.
    const std::string wait = c.counted ? scaled_seconds_text(60) : "3";
    std::string command = "restart 3 " + wait;
    if (*c.mode)
        command += std::string(" ") + c.mode;
    ASSERT_TRUE(slot.write("job.xml",
                           job_xml({task_element(job_program("task_restart_files"), command,
                                                 xml_element("checkpoint_filename", "restart"))})));
    JOB_CLIENT client = run_job_client(slot, "run");
    ASSERT_TRUE(client.ended);
    ASSERT_EQ(client.exit_code, 0) << slot.read("stderr.txt");
    EXPECT_EQ(slot.lines("restart_log.txt"), c.log) << slot.read("stderr.txt");
}

INSTANTIATE_TEST_SUITE_P(
    RestartFiles, CheckpointFolder,
    ::testing::Values(
        FOLDER_CASE{"numbered_files_made_in_it",
                    true,
                    {},
                    "",
                    true,
                    {"restart.1000 counted", "restart.2000 counted", "restart.3000 counted"}},
        FOLDER_CASE{"folder_made_with_the_first_file",
                    false,
                    {},
                    "",
                    true,
                    {"restart.1000 counted", "restart.2000 counted", "restart.3000 counted"}},
        FOLDER_CASE{"two_files_rewritten_in_place",
                    true,
                    {"restart.a", "restart.b"},
                    "--in-place",
                    false,
                    {"restart.a not counted", "restart.b not counted", "restart.a not counted"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
