// The mini client with the real wrapper, as a project scientist first meets it: a failed job
// says why and keeps its slot, a slot held by another run is refused, an earlier run's
// checkpoint is pointed out (and --fresh starts afresh), any file becomes the slot's job.xml,
// a file already in the slot is used as it is, the summary's CPU time and fraction done, an
// abort, the versions, and a picture of the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "tests/common/job_slot.h"
#include "tests/common/spawn.h"
#include "tests/common/test_support.h"

namespace {

const std::string job_step = job_program("job_step");

struct PROGRAM_RUN {
    int exit_code = -1;
    std::string out, err;
};

// Runs a program of the build to its end with its output captured.
PROGRAM_RUN run_program(const JOB_SLOT& slot, const std::vector<std::string>& argv) {
    PROGRAM_RUN r;
    SPAWNED_PROCESS proc;
    SPAWN_OPTIONS so;
    so.working_dir = slot.dir;
    so.stdout_path = slot.dir + "/program_out.txt";
    so.stderr_path = slot.dir + "/program_err.txt";
    if (spawn_process(argv, proc, so) != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return r;
    }
    if (!wait_process(proc, JOB_RUN_DEADLINE)) {
        kill_process(proc);
        ADD_FAILURE() << argv[0] << " did not end";
    }
    r.exit_code = proc.exit_code;
    r.out = read_file_text(so.stdout_path);
    r.err = read_file_text(so.stderr_path);
    return r;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The slot directory the summary names, without what follows it.
std::string summary_slot(const std::string& err) {
    size_t at = err.find("  slot         ");
    if (at == std::string::npos)
        return "";
    std::string rest = text_lines(err.substr(at + 15))[0];
    size_t cut = rest.find(" (");
    return cut == std::string::npos ? rest : rest.substr(0, cut);
}

}  // namespace

TEST(MiniClientJob, AFailedJobShowsWhyAndKeepsItsTemporarySlot) {
    JOB_SLOT scratch("mc_failed");
    struct CASE {
        const char* what;
        std::string job;
        int exit_code;
        std::vector<std::string> said;  // lines the summary shows from the slot's files
    } cases[] = {
        {"missing application",
         job_xml({task_element("no_such_program", "")}),
         1,
         {"stderr.txt", "application no_such_program missing", "PATH is not searched"}},
        {"task that fails",
         job_xml({task_element(job_step, "s1 --bogus",
                               xml_element("stderr_filename", "step_err.txt"))}),
         195,
         {"step_err.txt", "unknown argument --bogus", "app exit status"}},
    };
    for (const auto& c : cases) {
        std::string job = scratch.dir + "/any_name.xml";
        ASSERT_TRUE(write_file_text(job, c.job));
        PROGRAM_RUN r = run_program(scratch, {built_program("zentu_mini_client"), "--job", job,
                                              "--", built_program("zentu_wrapper")});
        EXPECT_EQ(r.exit_code, exit_code_seen(c.exit_code)) << c.what << "\n" << r.err;
        for (const auto& text : c.said)
            EXPECT_TRUE(contains(r.err, text)) << c.what << ": " << text << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, "(kept: the job failed)")) << r.err;
        std::string slot = summary_slot(r.err);
        ASSERT_FALSE(slot.empty()) << r.err;
        EXPECT_TRUE(file_exists((slot + "/stderr.txt").c_str())) << slot;
        remove_scratch_dir(slot);
    }
}

TEST(MiniClientJob, ASlotThatAnotherRunHoldsIsRefused) {
    JOB_SLOT slot("mc_held");
    ASSERT_TRUE(slot.write("job.xml", "the other run's"));
    FILE_LOCKER other;
    ASSERT_EQ(other.acquire(slot.path("zentu_lockfile").c_str()), 0);
    std::string job = slot.dir + "/job.xml";
    ASSERT_TRUE(write_file_text(job, job_xml({})));
    PROGRAM_RUN r = run_program(slot, {built_program("zentu_mini_client"), "--slot", slot.slot,
                                       "--job", job, "--", built_program("zentu_wrapper")});
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_TRUE(contains(r.err, "another run holds this slot")) << r.err;
    EXPECT_EQ(slot.read("job.xml"), "the other run's");
    other.release(slot.path("zentu_lockfile").c_str());

    // Once the other run is gone, the slot is this run's, and its lock file does not stop it.
    JOB_CLIENT c = run_job_client(slot, "free", {"--job", job});
    EXPECT_EQ(c.exit_code, 0) << read_file_text(c.err_path);
    EXPECT_TRUE(slot.exists("zentu_finish_called"));
}

TEST(MiniClientJob, AnEarlierCheckpointIsPointedOutAndFreshStartsAfresh) {
    JOB_SLOT slot("mc_fresh");
    std::string job = slot.dir + "/two_steps.xml";
    ASSERT_TRUE(write_file_text(
        job, job_xml({task_element(job_step, "s1"), task_element(job_step, "s2")})));
    ASSERT_EQ(make_dir(slot.slot.c_str()), 0);
    ASSERT_TRUE(slot.write("wrapper_checkpoint.txt", "1 2.500000\n"));
    ASSERT_TRUE(slot.write("old_output.txt", "from the earlier run"));

    JOB_CLIENT c = run_job_client(slot, "again", {"--job", job});
    std::string err = read_file_text(c.err_path);
    EXPECT_EQ(c.exit_code, 0) << err;
    EXPECT_TRUE(contains(err,
                         "the slot holds wrapper_checkpoint.txt of an earlier run (1 task "
                         "done, 2.5 CPU seconds)"))
        << err;
    EXPECT_TRUE(contains(err, "--fresh starts the job afresh")) << err;
    EXPECT_FALSE(journal_has(slot, "s1 start"));  // the wrapper went on from the checkpoint
    EXPECT_TRUE(journal_has(slot, "s2 start"));

    c = run_job_client(slot, "fresh", {"--job", job, "--fresh"});
    err = read_file_text(c.err_path);
    EXPECT_EQ(c.exit_code, 0) << err;
    EXPECT_TRUE(contains(err, "--fresh: emptied the slot")) << err;
    EXPECT_FALSE(slot.exists("old_output.txt"));
    EXPECT_TRUE(journal_has(slot, "s1 start"));

    // A directory that is no slot is never emptied.
    JOB_SLOT other("mc_not_a_slot");
    ASSERT_EQ(make_dir(other.slot.c_str()), 0);
    ASSERT_TRUE(other.write("thesis.tex", "years of work"));
    PROGRAM_RUN r =
        run_program(other, {built_program("zentu_mini_client"), "--slot", other.slot, "--fresh",
                            "--job", job, "--", built_program("zentu_wrapper")});
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_TRUE(contains(r.err, "it is left alone")) << r.err;
    EXPECT_EQ(other.read("thesis.tex"), "years of work");
}

TEST(MiniClientJob, AFileAlreadyInTheSlotIsUsedAsItIs) {
    JOB_SLOT slot("mc_in_slot");
    ASSERT_EQ(make_dir(slot.slot.c_str()), 0);
    ASSERT_TRUE(slot.write("job.xml", job_xml({task_element(job_step, "s1")})));
    ASSERT_TRUE(slot.write("input.dat", "payload"));
    JOB_CLIENT c = run_job_client(
        slot, "in_slot", {"--file", slot.path("job.xml"), "--file", slot.path("input.dat")});
    std::string err = read_file_text(c.err_path);
    EXPECT_EQ(c.exit_code, 0) << err;
    EXPECT_TRUE(contains(err, "the file is in the slot already; it is used as it is")) << err;
    EXPECT_EQ(slot.read("input.dat"), "payload");
    EXPECT_TRUE(journal_has(slot, "s1 start"));

    // A link in its place would lose the file.
    PROGRAM_RUN r =
        run_program(slot, {built_program("zentu_mini_client"), "--slot", slot.slot, "--link",
                           slot.path("input.dat"), "--", built_program("zentu_wrapper")});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "a link would take its place")) << r.err;
    EXPECT_EQ(slot.read("input.dat"), "payload");
}

TEST(MiniClientJob, TheSummaryShowsTheJobsCpuTimeAndAnAbortAsAborted) {
    JOB_SLOT slot("mc_summary");
    // Two tasks: the largest report is the job's CPU time, whatever the last one says.
    std::string job = slot.dir + "/job.xml";
    ASSERT_TRUE(write_file_text(job, job_xml({task_element(job_step, "s1 --spin 2"),
                                              task_element(job_step, "s2 --spin 1")})));
    JOB_CLIENT c = run_job_client(slot, "cpu", {"--job", job});
    std::string err = read_file_text(c.err_path);
    EXPECT_EQ(c.exit_code, 0) << err;
    double largest = 0;
    for (const auto& row : c.status)
        largest = std::max(largest, row.cpu);
    char expected[64];
    std::snprintf(expected, sizeof expected, "CPU time     %.2f s (the largest reported)", largest);
    EXPECT_TRUE(contains(err, expected)) << expected << "\n" << err;
    EXPECT_FALSE(contains(err, "did not finish")) << err;

    // An abort that the client sends is reported as one, with the last fraction done marked
    // as the job's unfinished state.
    ASSERT_TRUE(write_file_text(
        job, job_xml({task_element(job_step, "s3 --spin -1 --fraction s3_fd.txt 0.25",
                                   xml_element("fraction_done_filename", "s3_fd.txt"))})));
    c = run_job_client(slot, "abort", {"--job", job, "--fresh", "--on", "status:abort"});
    err = read_file_text(c.err_path);
    // The driver carries the abort out (0), or the runtime does as the driver leaves its
    // checkpoint's critical section (194); the summary says "aborted" either way.
    EXPECT_TRUE(c.exit_code == 0 || c.exit_code == 194) << err;
    EXPECT_TRUE(contains(err, ": aborted (the client's abort")) << err;
    EXPECT_FALSE(c.status.empty()) << err;  // the abort followed the first report
    EXPECT_TRUE(contains(err, "(the last report; the job did not finish)")) << err;
}

TEST(MiniClientJob, APlainProgramNameIsFoundBesideTheClient) {
    // "-- zentu_wrapper", as the help text and a package's users write it.
    JOB_SLOT slot("mc_plain_name");
    std::string job = slot.dir + "/job.xml";
    ASSERT_TRUE(write_file_text(job, job_xml({task_element(job_step, "s1")})));
    PROGRAM_RUN r = run_program(slot, {built_program("zentu_mini_client"), "--slot", slot.slot,
                                       "--job", job, "--", "zentu_wrapper"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(slot.exists("zentu_finish_called")) << r.err;
}

TEST(MiniClientJob, EveryProgramTellsItsVersionAndTheZipKitItsUsage) {
    JOB_SLOT scratch("mc_version");
    for (const char* program : {"zentu_wrapper", "zentu_mini_client", "zentu_zip"}) {
        PROGRAM_RUN r = run_program(scratch, {built_program(program), "--version"});
        EXPECT_EQ(r.exit_code, 0) << program << r.err;
        std::vector<std::string> lines = text_lines(r.out);
        ASSERT_EQ(lines.size(), 1u) << program << r.out;
        EXPECT_EQ(lines[0], std::string(program) + " " + ZENTU_VERSION) << program;
    }
    PROGRAM_RUN help = run_program(scratch, {built_program("zentu_zip"), "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(contains(help.out, "usage: zentu_zip zip")) << help.out;
    help = run_program(scratch, {built_program("zentu_mini_client"), "-h"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(contains(help.out, "usage: zentu_mini_client")) << help.out;

    // With other arguments --version is the tasks' business: the wrapper runs the job, and
    // here there is none.
    PROGRAM_RUN job = run_program(scratch, {built_program("zentu_wrapper"), "--version", "x"});
    EXPECT_NE(job.exit_code, 0);
    EXPECT_FALSE(contains(job.out, ZENTU_VERSION)) << job.out;
}
