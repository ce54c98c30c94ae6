// The job files of docs/examples run as the job-file reference says: each under the mini
// client with the real wrapper, from a fresh slot that holds the example programs, and each
// shows what it is there to show. On Windows the application names get ".exe", as the
// reference tells a user to write them there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/job_slot.h"
#include "tests/common/spawn.h"
#include "tests/common/test_support.h"
#include "tests/common/test_timing.h"
#include "tools/zentu_mini_client/client_os.h"

namespace {

const std::string docs = std::string(ZENTU_SOURCE_DIR) + "/docs/examples/";
const char* programs[] = {"job_echo", "pi_estimate", "log_progress"};

// The example's text as a user writes it on this platform.
std::string job_text(const std::string& name) {
    std::string text = read_file_text(docs + name);
    for (const char* p : programs) {
        std::string plain = std::string("<application>") + p + "</application>";
        std::string here =
            std::string("<application>") + p + os_executable_suffix() + "</application>";
        for (size_t at = text.find(plain); at != std::string::npos;
             at = text.find(plain, at + here.size()))
            text.replace(at, plain.size(), here);
    }
    return text;
}

struct RUN {
    JOB_CLIENT client;
    std::string err;
};

const std::string examples = std::string(ZENTU_SOURCE_DIR) + "/examples";

// Runs an example in the slot with the example programs and the given extra client options;
// project is $PROJECT_DIR.
RUN run_example(const JOB_SLOT& slot, const std::string& name,
                const std::vector<std::string>& more = {}, const std::string& project = examples) {
    std::string job = slot.dir + "/" + name;
    EXPECT_TRUE(write_file_text(job, job_text(name)));
    std::vector<std::string> args = {"--job", job, "--nthreads", "2", "--project-dir", project};
    for (const char* p : programs)
        args.insert(args.end(), {"--file", built_program(p)});
    args.insert(args.end(), more.begin(), more.end());
    RUN r;
    r.client = run_job_client(slot, name, args, {"--nthreads", "2"});
    r.err = read_file_text(r.client.err_path) + slot.read("stderr.txt");
    EXPECT_EQ(r.client.exit_code, 0) << name << "\n" << r.err;
    EXPECT_TRUE(slot.exists("zentu_finish_called")) << name << "\n" << r.err;
    return r;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST(DocsExamples, FirstJobRedirectsTheThreeStreams) {
    JOB_SLOT slot("docs_first");
    run_example(slot, "first_job.xml", {"--file", docs + "input.txt"});
    std::string out = slot.read("echo_out.txt");
    EXPECT_TRUE(contains(out, "arguments [--stdin] [two words] [three]")) << out;
    EXPECT_TRUE(contains(out, "input first line of input")) << out;
    EXPECT_TRUE(slot.exists("echo_err.txt"));
}

TEST(DocsExamples, EnvironmentIsExactlyTheSetenvListAndMacrosAreExpanded) {
    JOB_SLOT slot("docs_env");
    run_example(slot, "environment.xml");
    std::string out = slot.read("environment_out.txt");
    EXPECT_TRUE(contains(out, "EXAMPLE_GREETING=hello from job.xml")) << out;
    EXPECT_TRUE(contains(out, "EXAMPLE_THREADS=2")) << out;
    EXPECT_TRUE(contains(out, "PATH=(not set)")) << out;
    EXPECT_TRUE(contains(out, "[threads=2] [--nthreads] [2]")) << out;  // appended arguments
    EXPECT_TRUE(contains(out, "examples")) << out;                      // ran in $PROJECT_DIR
}

TEST(DocsExamples, TimeLimitEndsATaskAsDoneAndTheJobGoesOn) {
    JOB_SLOT slot("docs_limit");
    run_example(slot, "time_limit.xml");
    EXPECT_TRUE(contains(slot.read("next_out.txt"), "[the] [next] [task]"));
    EXPECT_TRUE(contains(slot.read("wrapper_checkpoint.txt"), "2 "));
}

TEST(DocsExamples, ArchivesAreUnpackedAndTheNewMatchingFilesPacked) {
    JOB_SLOT slot("docs_archives");
    // The input archive, made as the reference shows: zentu_zip zip inputs.zip input.txt.
    SPAWNED_PROCESS zip;
    SPAWN_OPTIONS so;
    so.working_dir = docs;
    ASSERT_EQ(spawn_process(
                  {built_program("zentu_zip"), "zip", "-jq", slot.dir + "/inputs.zip", "input.txt"},
                  zip, so),
              0);
    ASSERT_TRUE(wait_process(zip, 60));
    ASSERT_EQ(zip.exit_code, 0);
    run_example(slot, "archives.xml", {"--file", slot.dir + "/inputs.zip"});
    EXPECT_FALSE(slot.exists("inputs.zip"));  // unpacked and deleted
    EXPECT_TRUE(contains(slot.read("out_echo.txt"), "input first line of input"));
    ASSERT_TRUE(slot.exists("results.zip"));
    std::string archive = slot.read("results.zip");
    EXPECT_TRUE(contains(archive, "out_summary.txt"));
    EXPECT_TRUE(contains(archive, "out_echo.txt"));
    EXPECT_FALSE(contains(archive, "input.txt"));  // there at the first start
}

TEST(DocsExamples, AShellScriptTaskRunsWithMultiProcess) {
    if (*os_executable_suffix())
        GTEST_SKIP() << "the example is the Linux form (/bin/sh)";
    JOB_SLOT slot("docs_script");
    run_example(slot, "multi_process.xml");
    EXPECT_TRUE(contains(slot.read("script_a.txt"), "[first]"));
    EXPECT_TRUE(contains(slot.read("script_b.txt"), "[second]"));
}

TEST(DocsExamples, AProgressDaemonTurnsTheLogIntoTheFractionDone) {
    JOB_SLOT slot("docs_standin");
    // The example's parameters, with the run spread over seconds of wall time: on a fast
    // machine the samples alone take less than the daemon's and the wrapper's second each
    // and the job would end before the daemon's fraction reached a report.
    std::string params = read_file_text(examples + "/pi_params.txt") +
                         "min_seconds = " + scaled_seconds_text(8) + "\n";
    ASSERT_TRUE(write_file_text(slot.dir + "/pi_params.txt", params));
    RUN r = run_example(slot, "standin.xml", {}, slot.dir);
    EXPECT_TRUE(contains(slot.read("pi_log.txt"), "done"));
    EXPECT_TRUE(slot.exists("pi_result.txt"));
    // The fraction came from the daemon's file: reports between 0 and 1 before the end.
    bool between = false;
    for (const auto& row : r.client.status)
        between = between || (row.fraction > 0 && row.fraction < 1);
    EXPECT_TRUE(between) << slot.read("pi_fraction_done.txt");
}
