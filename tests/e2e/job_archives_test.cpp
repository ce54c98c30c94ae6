// End-to-end archive staging: the wrapper under the mini client unpacks the job's input
// archives before its tasks and packs the new files that match the output patterns into the
// output archive after them, once per job across restarts, at a soft-link target when the
// client gave one; archives that are damaged or try to leave the slot end the job before any
// task runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "tests/common/job_slot.h"
#include "tests/wrapper/staging_test_util.h"

namespace {

const std::string job_step = job_program("job_step");

std::string step(const std::string& args, const std::string& more = "") {
    return task_element(job_step, args, more);
}

std::string unzip_input(const std::vector<std::string>& archives) {
    std::string text;
    for (const std::string& name : archives)
        text += xml_element("zipfilename", name);
    return xml_element("unzip_input", text);
}

std::string zip_output(const std::string& archive, const std::vector<std::string>& patterns) {
    std::string text = xml_element("zipfilename", archive);
    for (const std::string& p : patterns)
        text += xml_element("filename", p);
    return xml_element("zip_output", text);
}

// Packs the files (made in the scratch directory, outside the slot) into an archive at path.
void make_archive(const JOB_SLOT& slot, const std::string& path,
                  const std::map<std::string, std::string>& files) {
    std::vector<std::string> args = {"-jq", path};
    for (const auto& [name, text] : files) {
        ASSERT_TRUE(write_file_text(slot.dir + "/" + name, text));
        args.push_back(slot.dir + "/" + name);
    }
    ASSERT_EQ(run_zip(args), 0);
}

// Both error streams of a run: the wrapper's own (before the runtime starts) and stderr.txt.
std::string messages(const JOB_SLOT& slot, const JOB_CLIENT& c) {
    return read_file_text(c.err_path) + slot.read("stderr.txt");
}

void expect_reference_unzip_passes(const std::string& archive, const std::string& dir) {
    if (!reference_programs_usable())
        return;
    EXPECT_EQ(run_reference({"/usr/bin/unzip", "-t", archive}, dir), 0)
        << read_file_text(dir + "/reference.out");
}

// A step that appends 0.5 to out_fd.txt each time it starts.
const std::string out_step = step("one --fraction out_fd.txt 0.5");

TEST(JobArchives, InputsUnpackedFirstAndNewMatchingFilesPacked) {
    JOB_SLOT slot("e2e_archives");
    make_archive(slot, slot.path("in.zip"), {{"input.txt", "input"}, {"out_initial.txt", "x"}});
    slot.write("job.xml", job_xml({unzip_input({"in.zip", "absent.zip"}),
                                   step("one --fraction out_fd.txt 0.5",
                                        xml_element("stdout_filename", "task_out.log")),
                                   zip_output("result.zip", {"^out_", "_out\\."})}));
    JOB_CLIENT c = run_job_client(slot, "run");
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(c.exit_code, 0) << messages(slot, c);
    EXPECT_TRUE(slot.exists("zentu_finish_called"));
    for (const char* message : {"zentu_unzip()", "zentu_delete_file()"})
        EXPECT_EQ(messages(slot, c).find(message), std::string::npos) << messages(slot, c);

    EXPECT_FALSE(slot.exists("in.zip"));
    EXPECT_EQ(slot.read("input.txt"), "input");
    const auto initial = slot.lines("initial_file_list");
    for (const char* name : {"input.txt", "out_initial.txt", "job.xml", "wrapper_checkpoint.txt"})
        EXPECT_NE(std::find(initial.begin(), initial.end(), name), initial.end()) << name;

    // out_initial.txt matches but was there at the first start; journal.txt matches nothing.
    EXPECT_EQ(archive_contents(slot.path("result.zip")),
              (std::map<std::string, std::string>{{"out_fd.txt", "0.5\n"}, {"task_out.log", ""}}));
    EXPECT_FALSE(slot.exists("temp.zip"));
    expect_reference_unzip_passes(slot.path("result.zip"), slot.dir);
}

TEST(JobArchives, RestartAfterExtractionUnpacksNothingAndPacksOnce) {
    JOB_SLOT slot("e2e_archives_restart");
    make_archive(slot, slot.path("in.zip"), {{"input.txt", "input"}});
    slot.write("job.xml",
               job_xml({unzip_input({"in.zip"}),
                        step("one --spin 1 --kill-parent-first --fraction out_fd.txt 0.5"),
                        zip_output("result.zip", {"^out_"})}));
    JOB_CLIENT first = run_job_client(slot, "run1");
    ASSERT_TRUE(first.ended);
    EXPECT_EQ(first.exit_code, job_platform().killed_exit_code) << messages(slot, first);
    EXPECT_FALSE(slot.exists("in.zip"));
    EXPECT_FALSE(slot.exists("result.zip"));
    const std::string initial = slot.read("initial_file_list");
    ASSERT_FALSE(initial.empty());

    // What the task made of its input survives the restart.
    slot.write("input.txt", "changed by the job");
    JOB_CLIENT second = run_job_client(slot, "run2");
    ASSERT_TRUE(second.ended);
    EXPECT_EQ(second.exit_code, 0) << messages(slot, second);
    EXPECT_EQ(slot.read("input.txt"), "changed by the job");
    EXPECT_EQ(slot.read("initial_file_list"), initial) << "the initial files are taken once";
    EXPECT_EQ(archive_contents(slot.path("result.zip")),
              (std::map<std::string, std::string>{{"out_fd.txt", "0.5\n0.5\n"}}));
    expect_reference_unzip_passes(slot.path("result.zip"), slot.dir);
}

TEST(JobArchives, FirstStartCutShortBeforeItsFileListIsAFirstStartAgain) {
    JOB_SLOT slot("e2e_archives_first_cut");
    slot.write("input.txt", "input");
    slot.write("job.xml", job_xml({out_step, zip_output("result.zip", {"^input", "^out_"})}));
    // A directory holds the list's name, so the first start cannot put the list in place.
    std::filesystem::create_directory(slot.path("initial_file_list"));
    ASSERT_TRUE(write_file_text(slot.path("initial_file_list") + "/in_the_way", "x"));
    JOB_CLIENT first = run_job_client(slot, "run1");
    ASSERT_TRUE(first.ended);
    EXPECT_EQ(first.exit_code, 1) << messages(slot, first);
    EXPECT_NE(messages(slot, first).find("zentu_rename() error"), std::string::npos);
    EXPECT_FALSE(slot.exists("wrapper_checkpoint.txt")) << "the job counts as begun";

    std::filesystem::remove_all(slot.path("initial_file_list"));
    JOB_CLIENT second = run_job_client(slot, "run2");
    ASSERT_TRUE(second.ended);
    EXPECT_EQ(second.exit_code, 0) << messages(slot, second);
    EXPECT_EQ(archive_contents(slot.path("result.zip")),
              (std::map<std::string, std::string>{{"out_fd.txt", "0.5\n"}}))
        << "a file of the first start was packed";
}

TEST(JobArchives, OutputArchiveThatExistsIsKept) {
    JOB_SLOT slot("e2e_archives_exists");
    slot.write("result.zip", "delivered before");
    slot.write("job.xml", job_xml({out_step, zip_output("result.zip", {"^out_"})}));
    JOB_CLIENT c = run_job_client(slot, "run");
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(c.exit_code, 0) << messages(slot, c);
    EXPECT_TRUE(slot.exists("zentu_finish_called"));
    EXPECT_EQ(slot.read("result.zip"), "delivered before");
    EXPECT_FALSE(slot.exists("temp.zip"));
}

TEST(JobArchives, SoftLinkedOutputArchiveIsBuiltAtItsTarget) {
    JOB_SLOT slot("e2e_archives_link");
    const std::string target = slot.dir + "/result_7.zip";
    const std::string link = "<soft_link>" + target + "</soft_link>\n";
    slot.write("result.zip", link);
    slot.write("job.xml", job_xml({out_step, zip_output("result.zip", {"^out_", "zip"})}));
    JOB_CLIENT c = run_job_client(slot, "run");
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(c.exit_code, 0) << messages(slot, c);
    EXPECT_EQ(archive_contents(target),
              (std::map<std::string, std::string>{{"out_fd.txt", "0.5\n"}}));
    EXPECT_EQ(slot.read("result.zip"), link);
    expect_reference_unzip_passes(target, slot.dir);
}

// Jobs whose archives end them with exit code 1, without the finish marker.
struct ARCHIVE_END {
    const char* name;
    std::function<void(const JOB_SLOT&)> prepare;  // puts in.zip (or not) into the slot
    std::string job_tail;                          // job.xml elements after the task
    std::string message;
    bool task_runs;
};

void PrintTo(const ARCHIVE_END& e, std::ostream* os) {
    *os << e.name;
}

struct JobArchiveEnd : ::testing::TestWithParam<ARCHIVE_END> {};

TEST_P(JobArchiveEnd, ExitCode1WithMessageAndNothingOutsideTheSlot) {
    const ARCHIVE_END& e = GetParam();
    JOB_SLOT slot(std::string("e2e_archive_end_") + e.name);
    e.prepare(slot);
    slot.write("job.xml", job_xml({unzip_input({"in.zip"}), out_step, e.job_tail}));
    JOB_CLIENT c = run_job_client(slot, "run");
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(c.exit_code, 1);
    EXPECT_NE(messages(slot, c).find(e.message), std::string::npos)
        << "no \"" << e.message << "\" in\n"
        << messages(slot, c);
    EXPECT_FALSE(slot.exists("zentu_finish_called"));
    EXPECT_EQ(journal_has(slot, "one start"), e.task_runs);
    for (const char* name : {"escape.txt", "abs.txt", "planted.txt"})
        EXPECT_FALSE(fs_exists(slot.dir + "/" + name)) << name << " written outside the slot";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, JobArchiveEnd,
    ::testing::Values(
        ARCHIVE_END{"damaged_input",
                    [](const JOB_SLOT& s) { s.write("in.zip", "PK\x03\x04 cut short"); }, "",
                    "zentu_unzip() error: ", false},
        // The kit refuses the hostile entries with warnings, and a warning ends the job too.
        ARCHIVE_END{
            "hostile_input",
            [](const JOB_SLOT& s) { ASSERT_TRUE(write_hostile_archive(s.path("in.zip"), s.dir)); },
            "", "zentu_unzip() error: 1", false},
        ARCHIVE_END{"nothing_to_pack", [](const JOB_SLOT&) {},
                    zip_output("result.zip", {"^no_such_file$"}), "zentu_zip() failed: ", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
