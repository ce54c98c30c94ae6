// Tests of the example job's programs run on their own, as the wrapper would start them: the
// estimate does not depend on the thread count or on being killed and resumed, foreign
// checkpoints are not used, bad input is refused with a message, the report judges a result,
// the monitor appends numbered heartbeats, and the whole job runs under the wrapper and the
// mini client, resuming after a quit.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/job_slot.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/spawn.h"
#include "tests/common/test_support.h"
#include "tests/common/test_timing.h"
#include "tests/common/wait_until.h"

namespace {

struct RUN {
    int exit_code = -1;
    std::string out, err;
};

class ExampleJob : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.empty());
        write("params.txt",
              "# test parameters\nseed = 7\nchunk_samples = 100000\n"
              "checkpoint_seconds = 0.1\n");
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // A file's text with CR LF line ends (Windows text streams) read as LF.
    std::string read(const std::string& name) const {
        std::string text = read_file_text(path(name)), lf;
        for (size_t i = 0; i < text.size(); ++i)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
                lf += text[i];
        return lf;
    }
    void write(const std::string& name, const std::string& text) {
        ASSERT_TRUE(write_file_text(path(name), text));
    }
    // Deletes a file of the directory, if it is there.
    void remove_file(const std::string& name) const {
        std::error_code ec;
        std::filesystem::remove(path(name), ec);
    }

    bool start(const std::string& program, const std::vector<std::string>& args,
               SPAWNED_PROCESS& proc) {
        std::vector<std::string> argv{built_program(program)};
        argv.insert(argv.end(), args.begin(), args.end());
        SPAWN_OPTIONS options;
        options.working_dir = dir_;
        options.stdout_path = path("out.txt");
        options.stderr_path = path("err.txt");
        return spawn_process(argv, proc, options) == 0;
    }

    RUN run(const std::string& program, const std::vector<std::string>& args) {
        SPAWNED_PROCESS proc;
        RUN r;
        if (!start(program, args, proc)) {
            ADD_FAILURE() << "cannot start " << program;
            return r;
        }
        return finish(program, proc, 120);
    }

    RUN finish(const std::string& program, SPAWNED_PROCESS& proc, double deadline) {
        RUN r;
        if (!wait_process(proc, deadline)) {
            kill_process(proc);
            ADD_FAILURE() << program << " did not end";
        }
        r.exit_code = proc.exit_code;
        r.out = read("out.txt");
        r.err = read("err.txt");
        return r;
    }

    RUN estimate(const std::string& samples, int threads, const std::string& result) {
        return run("pi_estimate", {"--samples", samples, "--threads", std::to_string(threads),
                                   "--params", "params.txt", "--result", result});
    }

    const SCRATCH_DIR scratch_{"example"};
    const std::string& dir_ = scratch_.dir;
};

// The "key value" lines of a result or checkpoint file.
std::map<std::string, std::string> fields_of(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key, value;
        if (words >> key >> value)
            fields[key] = value;
    }
    return fields;
}

// A program of the build by a path that holds on its own: on Windows a path that begins with "/"
// is taken on the drive of the working directory, which the mini client does not share.
std::string full_path(const std::string& program) {
    return std::filesystem::absolute(built_program(program)).string();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

TEST_F(ExampleJob, EstimateIsTheSameForEveryThreadCount) {
    RUN one = estimate("2000000", 1, "one.txt");
    ASSERT_EQ(one.exit_code, 0) << one.err;
    std::string reference = read("one.txt");
    auto result = fields_of(reference);
    EXPECT_EQ(result["samples"], "2000000");
    EXPECT_EQ(result["seed"], "7");
    // A fault in the sampling shows as an estimate far from pi: the seed is fixed, so this
    // either always holds or never does.
    double pi = std::stod(result["pi_estimate"]), error = std::stod(result["standard_error"]);
    EXPECT_GT(error, 0.0005);
    EXPECT_LT(error, 0.005);
    EXPECT_NEAR(pi, 3.14159265358979, 4 * error);
    EXPECT_EQ(lines_of(read("pi_fraction_done.txt")).back(), "1.000000");
    EXPECT_EQ(fields_of(read("pi_checkpoint.txt"))["chunks_done"], "20");

    for (int threads : {3, 8}) {
        remove_file("pi_checkpoint.txt");
        std::string name = "threads" + std::to_string(threads) + ".txt";
        RUN r = estimate("2000000", threads, name);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read(name), reference) << threads << " threads";
    }
}

// The run that is killed spreads its chunks over many minutes of wall time (min_seconds), so
// it is still running when the test kills it however busy the machine is, and the work before
// its first checkpoint is one small chunk. The whole and the resumed runs go at full speed:
// 2000 chunks of 10000 samples are a fraction of a CPU-second.
TEST_F(ExampleJob, ResumesFromItsCheckpointAfterBeingKilled) {
    const std::string params = "seed = 7\nchunk_samples = 10000\ncheckpoint_seconds = 0.1\n";
    write("params.txt", params);
    write("paced.txt", params + "min_seconds = " + scaled_seconds_text(600) + "\n");
    const std::string samples = "20000000";
    RUN whole = estimate(samples, 4, "whole.txt");
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    remove_file("pi_checkpoint.txt");
    remove_file("pi_fraction_done.txt");

    SPAWNED_PROCESS proc;
    ASSERT_TRUE(start("pi_estimate",
                      {"--samples", samples, "--threads", "1", "--params", "paced.txt", "--result",
                       "resumed.txt"},
                      proc));
    bool checkpointed = wait_until([&] { return !read("pi_checkpoint.txt").empty(); }, 60);
    kill_process(proc);
    ASSERT_TRUE(checkpointed);
    auto saved = fields_of(read("pi_checkpoint.txt"));
    long long done = std::stoll(saved["chunks_done"]);
    ASSERT_GT(done, 0);
    ASSERT_LT(done, 2000) << "the run ended before it could be killed";
    EXPECT_TRUE(read("resumed.txt").empty());

    // The wrapper deletes the fraction-done file before each launch; the resumed run's first
    // report already counts the chunks of the checkpoint.
    remove_file("pi_fraction_done.txt");
    RUN resumed = estimate(samples, 2, "resumed.txt");
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_NE(resumed.out.find("resuming at chunk " + std::to_string(done) + " of 2000"),
              std::string::npos)
        << resumed.out;
    EXPECT_EQ(read("resumed.txt"), read("whole.txt"));
    auto fractions = lines_of(read("pi_fraction_done.txt"));
    ASSERT_FALSE(fractions.empty());
    EXPECT_GE(std::stod(fractions.front()), done / 2000.0 - 1e-6);
}

// A resumed run says where it picked up as soon as it starts: a run that is killed again (a
// batch system's second preemption) has the line in its output file all the same.
TEST_F(ExampleJob, ResumedRunThatIsKilledAgainKeepsItsResumingLine) {
    const std::string params = "seed = 7\nchunk_samples = 10000\ncheckpoint_seconds = 0.1\n";
    write("paced.txt", params + "min_seconds = " + scaled_seconds_text(600) + "\n");
    const std::vector<std::string> args{"--samples", "20000000", "--threads",
                                        "1",         "--params", "paced.txt"};
    auto chunks_done = [&] {
        const std::string n = fields_of(read("pi_checkpoint.txt"))["chunks_done"];
        return n.empty() ? 0LL : std::stoll(n);
    };
    SPAWNED_PROCESS first;
    ASSERT_TRUE(start("pi_estimate", args, first));
    const bool checkpointed = wait_until([&] { return chunks_done() > 0; }, 60);
    kill_process(first);
    ASSERT_TRUE(checkpointed);
    const long long done = chunks_done();

    SPAWNED_PROCESS second;
    ASSERT_TRUE(start("pi_estimate", args, second));
    const bool progressed = wait_until([&] { return chunks_done() > done; }, 60);
    kill_process(second);
    ASSERT_TRUE(progressed);
    EXPECT_NE(read("out.txt").find("resuming at chunk " + std::to_string(done) + " of 2000"),
              std::string::npos)
        << read("out.txt");
}

TEST_F(ExampleJob, CheckpointOfOtherParametersIsNotUsed) {
    ASSERT_EQ(estimate("1000000", 2, "reference.txt").exit_code, 0);
    struct CASE {
        const char* what;
        const char* checkpoint;
        const char* message;
    } cases[] = {
        {"other seed",
         "pi_estimate checkpoint 1\nseed 8\nsamples 1000000\nchunk_samples 100000\n"
         "chunks_done 5\nhits 1\n",
         "belongs to other parameters"},
        {"other sample count",
         "pi_estimate checkpoint 1\nseed 7\nsamples 2000000\nchunk_samples 100000\n"
         "chunks_done 5\nhits 1\n",
         "belongs to other parameters"},
        {"more chunks than there are",
         "pi_estimate checkpoint 1\nseed 7\nsamples 1000000\nchunk_samples 100000\n"
         "chunks_done 11\nhits 1\n",
         "belongs to other parameters"},
        {"cut short", "pi_estimate checkpoint 1\nseed 7\nsamples 1000000\n",
         "not a checkpoint of this program"},
        {"another program's file", "3 120.5\n", "not a checkpoint of this program"},
    };
    for (const auto& c : cases) {
        write("pi_checkpoint.txt", c.checkpoint);
        RUN r = estimate("1000000", 2, "result.txt");
        ASSERT_EQ(r.exit_code, 0) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(read("result.txt"), read("reference.txt")) << c.what;
    }
}

TEST_F(ExampleJob, BadInputIsRefusedWithAMessage) {
    struct CASE {
        std::vector<std::string> args;
        const char* params;  // null: the test's parameter file
        const char* message;
    } cases[] = {
        {{"--samples", "1000", "--threads", "0", "--params", "params.txt"},
         nullptr,
         "--threads 0: expected a whole number from 1"},
        {{"--samples", "1000", "--threads", "four", "--params", "params.txt"},
         nullptr,
         "--threads four"},
        {{"--samples", "1e6", "--threads", "1", "--params", "params.txt"},
         nullptr,
         "--samples 1e6: expected a whole number"},
        {{"--samples", "1000", "--threads", "1", "--params", "missing.txt"},
         nullptr,
         "cannot open parameter file missing.txt"},
        {{"--samples", "1000", "--threads", "1"}, nullptr, "usage:"},
        {{"--samples", "1000", "--threads", "1", "--params", "params.txt", "--seed", "3"},
         nullptr,
         "unknown option --seed"},
        {{"--samples", "1000", "--threads", "1", "--params", "params.txt", "--result"},
         nullptr,
         "--result needs a value"},
        {{"--samples", "1000", "--threads", "1", "--params", "params.txt"},
         "sede = 3\n",
         "params.txt:1: unknown parameter sede"},
        {{"--samples", "1000", "--threads", "1", "--params", "params.txt"},
         "seed = 3\nchunk_samples = 0\n",
         "params.txt:2: chunk_samples"},
        {{"--samples", "1000", "--threads", "1", "--params", "params.txt"},
         "checkpoint_seconds = soon\n",
         "checkpoint_seconds: expected"},
        {{"--samples", "1000", "--threads", "1", "--params", "params.txt"},
         "seed 3\n",
         "expected key = value"},
        {{"--samples", "100000000000", "--threads", "1", "--params", "params.txt"},
         "chunk_samples = 1\n",
         "raise chunk_samples"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        write("params.txt", c.params ? c.params : "seed = 7\n");
        RUN r = run("pi_estimate", c.args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(read("pi_result.txt").empty());
        EXPECT_TRUE(read("pi_checkpoint.txt").empty());
    }
}

TEST_F(ExampleJob, ReportJudgesTheResult) {
    struct CASE {
        const char* result;  // null: no result file
        int exit_code;
        const char* expected;  // in the report (exit 0) or in the error message
    } cases[] = {
        {"samples 100\npi_estimate 3.1420000000\nstandard_error 0.001\n", 0,
         "consistent with pi (within 3 standard errors)"},
        {"samples 100\npi_estimate 3.1300000000\nstandard_error 0.001\n", 0,
         "deviation:       -11.59 standard errors\nverdict:         NOT consistent"},
        {nullptr, 2, "cannot open result file pi_result.txt"},
        {"samples 100\npi_estimate 3.14\n", 2, "has no standard_error line"},
        {"samples 100\npi_estimate 3.14\nstandard_error 0\n", 2, "not a usable number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        remove_file("pi_result.txt");
        remove_file("pi_report.txt");
        if (c.result)
            write("pi_result.txt", c.result);
        RUN r = run("pi_report", {});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        if (c.exit_code == 0) {
            std::string report = read("pi_report.txt");
            EXPECT_NE(report.find(c.expected), std::string::npos) << report;
            EXPECT_NE(report.find("samples:         100\n"), std::string::npos) << report;
        } else {
            EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
            EXPECT_TRUE(read("pi_report.txt").empty());
        }
    }
}

TEST_F(ExampleJob, MonitorAppendsNumberedHeartbeats) {
    write("beats.log", "earlier run\n");
    SPAWNED_PROCESS proc;
    ASSERT_TRUE(start("pi_monitor", {"--log", "beats.log", "--period", "0.05"}, proc));
    bool beating = wait_until([&] { return lines_of(read("beats.log")).size() >= 5; }, 60);
    kill_process(proc);
    ASSERT_TRUE(beating);
    auto lines = lines_of(read("beats.log"));
    EXPECT_EQ(lines[0], "earlier run");
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind("heartbeat " + std::to_string(i) + " ", 0), 0u) << lines[i];

    RUN bad = run("pi_monitor", {"--period", "0"});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_NE(bad.err.find("--period 0: expected seconds above 0"), std::string::npos) << bad.err;
}

}  // namespace

namespace {

// The whole example job as the demo runs it: zentu_wrapper under zentu_mini_client, with the
// job file of examples/ (a shorter sample count), the programs copied into the slot and the
// parameter file in the project directory. The test quits the wrapper once the estimate has
// written its first checkpoint and the daemon its first heartbeat, and starts the client again
// in the same slot, so the estimate must resume from its checkpoint. On the first start the
// parameter file spreads the chunks over many minutes of wall time (min_seconds), so the
// estimate is still running when the quit arrives however busy the machine is; before the
// second start the test takes that line out, and the rest goes at full speed.
TEST_F(ExampleJob, RunsUnderTheWrapperAndResumesAfterAQuit) {
    std::filesystem::create_directories(path("project"));
    std::filesystem::create_directories(path("job"));
    const std::string params = "seed = 11\nchunk_samples = 10000\ncheckpoint_seconds = 0.2\n";
    write("project/pi_params.txt", params + "min_seconds = " + scaled_seconds_text(600) + "\n");
    write("full_speed.txt", params);
    const std::string samples = "20000000";  // 2000 chunks

    std::string job = read_file_text(std::string(ZENTU_SOURCE_DIR) + "/examples/job.xml");
    const std::string full_count = "--samples 12000000000";
    ASSERT_NE(job.find(full_count), std::string::npos);
    job.replace(job.find(full_count), full_count.size(), "--samples " + samples);
    // On Windows the programs are .exe files, and the job file names them so.
    const bool exe = built_program("x").ends_with(".exe");
    for (size_t at = 0; exe && (at = job.find("</application>", at)) != std::string::npos; at += 18)
        job.insert(at, ".exe");
    write("job/job.xml", job);

    // The uninterrupted result, computed directly.
    RUN reference = run("pi_estimate", {"--samples", samples, "--threads", "8", "--params",
                                        "full_speed.txt", "--checkpoint", "ref.ckpt", "--fraction",
                                        "ref.fraction", "--result", "ref.txt"});
    ASSERT_EQ(reference.exit_code, 0) << reference.err;

    // One start of the client in the slot, which keeps the files of an earlier one.
    const std::string timeout = scaled_seconds_text(240);
    auto start_client = [&](const std::string& log, SPAWNED_PROCESS& client) {
        return start("zentu_mini_client",
                     {"--slot",
                      path("slot"),
                      "--project-dir",
                      path("project"),
                      "--file",
                      path("job/job.xml"),
                      "--file",
                      full_path("pi_estimate"),
                      "--file",
                      full_path("pi_report"),
                      "--file",
                      full_path("pi_monitor"),
                      "--log",
                      path(log),
                      "--timeout",
                      timeout,
                      "--",
                      full_path("zentu_wrapper"),
                      "--nthreads",
                      "1"},
                     client);
    };
    SPAWNED_PROCESS first;
    ASSERT_TRUE(start_client("client1.tsv", first));
    const bool running = wait_until(
        [&] {
            return !read("slot/pi_checkpoint.txt").empty() &&
                   read("slot/heartbeat.log").find("heartbeat 1 ") != std::string::npos;
        },
        120);
    EXPECT_TRUE(running) << "no checkpoint or no heartbeat";
    EXPECT_TRUE(running && send_control_message_to(path("slot"), "<quit/>"));
    // The client's own timeout ends it first.
    RUN quit = finish("zentu_mini_client", first, 250);
    ASSERT_EQ(quit.exit_code, 0) << quit.err << read("slot/stderr.txt");
    ASSERT_FALSE(std::filesystem::exists(path("slot/zentu_finish_called")))
        << "the job ended before the quit";

    write("project/pi_params.txt", params);
    SPAWNED_PROCESS second;
    ASSERT_TRUE(start_client("client2.tsv", second));
    RUN r = finish("zentu_mini_client", second, 250);
    ASSERT_EQ(r.exit_code, 0) << r.err << read("slot/stderr.txt");

    EXPECT_TRUE(std::filesystem::exists(path("slot/zentu_finish_called")));
    EXPECT_EQ(read("slot/wrapper_checkpoint.txt").substr(0, 2), "2 ");
    std::string out = read("slot/pi_stdout.txt");
    size_t resume = out.find("resuming at chunk ");
    ASSERT_NE(resume, std::string::npos) << out;
    EXPECT_NE(out.substr(resume, 20), "resuming at chunk 0 ") << out;
    EXPECT_EQ(read("slot/pi_result.txt"), read("ref.txt"));
    EXPECT_NE(read("slot/pi_report.txt").find("consistent with pi"), std::string::npos);
    EXPECT_TRUE(read("slot/pi_stderr.txt").empty()) << read("slot/pi_stderr.txt");
    // The daemon ran in both starts of the wrapper and was ended with each.
    // Nothing of the job outlives the client: the first start's estimate was ended (only one
    // result was printed) and neither start's daemon goes on beating.
    std::string result_lines = "\n" + out;
    size_t results = 0;
    for (size_t at = 0; (at = result_lines.find("\nsamples ", at)) != std::string::npos; ++at)
        ++results;
    EXPECT_EQ(results, 1u) << out;
    std::string beats = read("slot/heartbeat.log");
    sleep_ms(2500);
    EXPECT_EQ(read("slot/heartbeat.log"), beats) << "a daemon is still running";
    size_t starts = 0;
    for (const auto& line : lines_of(read("slot/heartbeat.log")))
        starts += line.rfind("heartbeat 1 ", 0) == 0;
    EXPECT_EQ(starts, 2u) << read("slot/heartbeat.log");
}

}  // namespace
