// End-to-end runs of zentu_mini_client with runtime_app, an application of the client runtime,
// as the program: the runtime obeys the client's suspend, resume, quit and abort, ends when the
// heartbeats stop, and finishes with its final status report. Every check reads the client's
// log and exit code (and, for the lost client, the runtime's line in the slot).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "tests/common/client_log.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/spawn.h"
#include "tests/common/test_support.h"
#include "tests/common/test_timing.h"

namespace {

constexpr double RUN_DEADLINE = 150;  // seconds; Wine starts each process slowly
// The client's own limit: a runtime that ignores a request ends the run with 124 long before the
// deadline above.
const double client_timeout = 100;  // the client's own --timeout, seconds (scaled)

struct CLIENT_RUN {
    int exit_code = -1;
    std::string err;  // the client's summary
    std::vector<CLIENT_LOG_ROW> log;

    std::vector<CLIENT_LOG_ROW> rows(const std::string& kind) const {
        return client_log_rows_of(log, kind);
    }
    // The status rows logged after from and before to (seconds since the start).
    std::vector<CLIENT_LOG_ROW> status_between(double from, double to) const {
        std::vector<CLIENT_LOG_ROW> out;
        for (const auto& r : log)
            if (r.kind == "status" && r.elapsed > from && r.elapsed < to)
                out.push_back(r);
        return out;
    }
    const CLIENT_LOG_ROW* sent(const std::string& message) const {
        return client_log_sent(log, message);
    }
    const CLIENT_LOG_ROW* first(const std::string& kind) const {
        return client_log_first(log, kind);
    }
};

// The steps that start runtime_app with the client's control acted on, the main thread at its
// normal priority (so that the burn gets its CPU on a busy machine), then more steps.
std::vector<std::string> app_steps(std::vector<std::string> options,
                                   const std::vector<std::string>& steps) {
    std::vector<std::string> out;
    options.insert(options.begin(), {"act_on_control=1", "keep_main_priority=1"});
    for (const auto& o : options)
        out.insert(out.end(), {"opt", o});
    out.push_back("init");
    out.insert(out.end(), steps.begin(), steps.end());
    return out;
}

struct MiniClientRuntime : ::testing::Test {
    const SCRATCH_DIR scratch{"mcruntime"};
    const std::string& dir = scratch.dir;
    std::string slot = dir + "/slot";
    std::string log_path = dir + "/log.tsv";

    // Runs the client with its options, then "--", runtime_app and its steps.
    CLIENT_RUN run(std::vector<std::string> client_args, const std::vector<std::string>& steps) {
        std::vector<std::string> argv = {
            built_program("zentu_mini_client"), "--log", log_path, "--slot", slot, "--timeout",
            scaled_seconds_text(client_timeout)};
        argv.insert(argv.end(), client_args.begin(), client_args.end());
        argv.push_back("--");
        argv.push_back(built_program("runtime_app"));
        argv.insert(argv.end(), steps.begin(), steps.end());

        CLIENT_RUN r;
        SPAWNED_PROCESS proc;
        SPAWN_OPTIONS so;
        so.stdout_path = dir + "/out.txt";
        so.stderr_path = dir + "/err.txt";
        if (spawn_process(argv, proc, so) != 0) {
            ADD_FAILURE() << "cannot start " << argv[0];
            return r;
        }
        const bool ended = wait_process(proc, RUN_DEADLINE);
        if (!ended)
            kill_process(proc);
        EXPECT_TRUE(ended) << "the client did not end";
        r.exit_code = proc.exit_code;
        r.err = read_file_text(dir + "/err.txt");
        std::vector<std::string> bad;
        r.log = read_client_log_rows(log_path, &bad);
        for (const auto& line : bad)
            ADD_FAILURE() << "log line without its seven columns: " << line;
        return r;
    }

    std::string log_text() const { return read_file_text(log_path); }
};

// ---- Suspend and resume ----

struct SuspendCase {
    const char* name;
    const char* threads;  // the suspend_all_threads option
};

void PrintTo(const SuspendCase& c, std::ostream* os) {
    *os << c.name;
}

struct MiniClientRuntimeSuspend : MiniClientRuntime, ::testing::WithParamInterface<SuspendCase> {};

// The main thread burns CPU without end. The client suspends it once the reported CPU time has
// grown, holds it suspended for eight seconds after the runtime has taken the request, and quits
// once the CPU time has grown again after the resume. While it is suspended the reported CPU
// time stands still.
TEST_P(MiniClientRuntimeSuspend, CpuTimeStandsStillWhileSuspendedAndMovesAfterTheResume) {
    constexpr double HELD_SECONDS = 8;
    CLIENT_RUN r =
        run({"--on", "status+0.2cpu:suspend", "--on", "control-taken=<suspend/>+8:resume", "--on",
             "control-taken=<resume/>+0.2cpu:quit"},
            app_steps({GetParam().threads}, {"burn", "-1"}));
    EXPECT_EQ(r.exit_code, 0) << r.err << log_text();
    const CLIENT_LOG_ROW* suspend = r.sent("<suspend/>");
    const CLIENT_LOG_ROW* resume = r.sent("<resume/>");
    const CLIENT_LOG_ROW* quit = r.sent("<quit/>");
    ASSERT_TRUE(suspend && resume && quit) << log_text();
    const auto taken = r.rows("control-taken");
    ASSERT_GE(taken.size(), 2u) << log_text();
    EXPECT_EQ(taken[0].raw, "<suspend/>");
    EXPECT_GE(resume->elapsed, taken[0].elapsed + HELD_SECONDS);
    EXPECT_TRUE(suspend->suspended);
    EXPECT_FALSE(resume->suspended);

    // Running before the suspend: the CPU time grows.
    auto before = r.status_between(0, suspend->elapsed);
    ASSERT_GE(before.size(), 2u) << log_text();
    for (const auto& row : before) {
        EXPECT_TRUE(row.has_cpu) << row.raw;
        EXPECT_FALSE(row.suspended) << row.elapsed;
    }
    EXPECT_GT(before.back().cpu, before.front().cpu) << log_text();

    // While suspended the CPU time stands still: in any report logged then, and from the last
    // report before the resume to the first one after it, across the seconds in between.
    auto during = r.status_between(suspend->elapsed, resume->elapsed);
    for (const auto& row : during) {
        EXPECT_TRUE(row.suspended) << row.elapsed;
        EXPECT_LT(row.cpu, before.back().cpu + 1.5) << log_text();
    }
    const CLIENT_LOG_ROW still = during.empty() ? before.back() : during.back();
    auto after = r.status_between(resume->elapsed, quit->elapsed);
    ASSERT_GE(after.size(), 1u) << log_text();
    ASSERT_EQ(taken[1].raw, "<resume/>");
    // The one burning thread can have used no more CPU than the wall time from the last report
    // before the suspend to its take, and from the take of the resume to the first report
    // after it (a second of slack for the reports' age): none of the seconds held counts.
    const double running = std::max(0.0, taken[0].elapsed - still.elapsed) +
                           (after.front().elapsed - taken[1].elapsed) + 1.0;
    EXPECT_LT(after.front().cpu - still.cpu, running) << log_text();

    // Running again after the resume: not suspended, and the CPU time grows.
    for (const auto& row : after)
        EXPECT_FALSE(row.suspended) << row.elapsed;
    EXPECT_GT(after.back().cpu, still.cpu) << log_text();

    ASSERT_EQ(r.rows("exit").size(), 1u);
    EXPECT_EQ(r.rows("exit")[0].raw.rfind("0 ended without finishing", 0), 0u) << log_text();
    EXPECT_GE(r.rows("exit")[0].elapsed, quit->elapsed);
    EXPECT_TRUE(r.rows("timeout").empty());
}

INSTANTIATE_TEST_SUITE_P(Threads, MiniClientRuntimeSuspend,
                         ::testing::Values(SuspendCase{"MainThread", "suspend_all_threads=0"},
                                           SuspendCase{"AllThreads", "suspend_all_threads=1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Quit and abort ----

struct EndCase {
    const char* name;
    std::vector<std::string> schedule;  // the client's --on and --when-file entries
    std::vector<std::string> steps;     // runtime_app's steps after init
    const char* request;                // the message that ends the run
    int exit_code;
    const char* meaning;  // the start of the exit row's text
    double ends_after;    // the earliest end, seconds since the start (0: any time)
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

struct MiniClientRuntimeEnd : MiniClientRuntime, ::testing::WithParamInterface<EndCase> {};

TEST_P(MiniClientRuntimeEnd, TheRequestEndsTheRunWithItsCode) {
    const EndCase& c = GetParam();
    CLIENT_RUN r = run(c.schedule, app_steps({}, c.steps));
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err << log_text();
    const CLIENT_LOG_ROW* request = r.sent(c.request);
    ASSERT_NE(request, nullptr) << log_text();
    ASSERT_EQ(r.rows("exit").size(), 1u) << log_text();
    const CLIENT_LOG_ROW exit = r.rows("exit")[0];
    EXPECT_EQ(exit.raw.rfind(std::to_string(c.exit_code) + " " + c.meaning, 0), 0u) << exit.raw;
    EXPECT_GE(exit.elapsed, request->elapsed);
    EXPECT_GE(exit.elapsed, c.ends_after);
    // The runtime ended itself: the client neither timed out nor killed it.
    EXPECT_TRUE(r.rows("timeout").empty()) << log_text();
    EXPECT_TRUE(r.rows("kill").empty()) << log_text();
    EXPECT_FALSE(r.rows("status").empty()) << log_text();  // it ran under the client
    EXPECT_NE(r.err.find("markers      none"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, MiniClientRuntimeEnd,
    ::testing::Values(
        EndCase{"Quit",
                {"--on", "status:quit"},
                {"burn", "-1"},
                "<quit/>",
                0,
                "ended without finishing",
                0},
        // Carried out at once, the abort ends in the crash monitor's report.
        EndCase{"Abort",
                {"--on", "status:abort"},
                {"burn", "-1"},
                "<abort/>",
                CRASH_ABORT_EXIT,
                "error -197",
                0},
        // Suspended, the runtime resumes the main thread on its way out.
        EndCase{"QuitWhileSuspended",
                {"--on", "status:suspend", "--on", "control-taken=<suspend/>+1:quit"},
                {"burn", "-1"},
                "<quit/>",
                0,
                "ended without finishing",
                0},
        EndCase{"AbortWhileSuspended",
                {"--on", "status:suspend", "--on", "control-taken=<suspend/>+1:abort"},
                {"burn", "-1"},
                "<abort/>",
                CRASH_ABORT_EXIT,
                "error -197",
                0},
        // In a critical section the quit waits until the application leaves it, which is eight
        // seconds after the application entered it, so after the client's start.
        EndCase{"QuitWaitsForTheCriticalSection",
                {"--when-file", "entered:quit"},
                {"enter", "touch", "entered", "burn", "8", "leave", "burn", "-1"},
                "<quit/>",
                0,
                "ended without finishing",
                8}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The lost client ----

// Without heartbeats for 30 s the runtime takes the client for gone and ends with 0.
TEST_F(MiniClientRuntime, StoppedHeartbeatsEndTheRunAfterThirtySeconds) {
    CLIENT_RUN r = run({"--at", "3:heartbeat-stop"}, app_steps({}, {"burn", "-1"}));
    EXPECT_EQ(r.exit_code, 0) << r.err << log_text();
    auto hb = r.rows("heartbeat");
    ASSERT_EQ(hb.size(), 1u) << log_text();
    EXPECT_EQ(hb[0].raw, "stopped");
    ASSERT_EQ(r.rows("exit").size(), 1u) << log_text();
    const CLIENT_LOG_ROW exit = r.rows("exit")[0];
    EXPECT_EQ(exit.raw.rfind("0 ended without finishing", 0), 0u) << exit.raw;
    // The last heartbeat went out at most a second before the stop; 30 s of the runtime's
    // ticks after it was taken, and a check once a second. Ticks only ever take longer on a busy
    // machine, so the wall time is bounded from below alone (the runtime's tests pin the tick).
    EXPECT_GE(exit.elapsed - hb[0].elapsed, 29) << log_text();
    EXPECT_TRUE(r.rows("timeout").empty());
    EXPECT_TRUE(r.rows("kill").empty());
    EXPECT_TRUE(r.rows("control-sent").empty());
    EXPECT_NE(read_file_text(slot + "/stderr.txt").find("No heartbeat from client for 30 sec"),
              std::string::npos)
        << read_file_text(slot + "/stderr.txt");
}

// Heartbeats that come back within the 30 s keep the run going until the quit.
TEST_F(MiniClientRuntime, HeartbeatsThatComeBackInTimeKeepTheRunGoing) {
    CLIENT_RUN r =
        run({"--at", "3:heartbeat-stop", "--at", "25:heartbeat-start", "--at", "45:quit"},
            app_steps({}, {"burn", "-1"}));
    EXPECT_EQ(r.exit_code, 0) << r.err << log_text();
    ASSERT_EQ(r.rows("heartbeat").size(), 2u) << log_text();
    const CLIENT_LOG_ROW* quit = r.sent("<quit/>");
    ASSERT_NE(quit, nullptr) << log_text();
    ASSERT_EQ(r.rows("exit").size(), 1u) << log_text();
    EXPECT_GE(r.rows("exit")[0].elapsed, quit->elapsed);
    EXPECT_EQ(read_file_text(slot + "/stderr.txt").find("No heartbeat"), std::string::npos)
        << read_file_text(slot + "/stderr.txt");
}

// ---- Finishing ----

struct FinishCase {
    const char* name;
    const char* status;  // the argument of the finish
    int exit_code;
    const char* meaning;
    const char* markers;
};

void PrintTo(const FinishCase& c, std::ostream* os) {
    *os << c.name;
}

struct MiniClientRuntimeFinish : MiniClientRuntime, ::testing::WithParamInterface<FinishCase> {};

// The reports carry the fraction done mapped onto the client's range; the finish sends a last
// report of the whole range before the program ends, and only a finish with status 0 leaves the
// finish marker.
TEST_P(MiniClientRuntimeFinish, TheFinishSendsAFinalReportAndEndsWithItsStatus) {
    const FinishCase& c = GetParam();
    CLIENT_RUN r = run({"--fraction-done-range", "0.2:0.6"},
                       app_steps({}, {"fraction", "0.5", "burn", "3", "finish", c.status}));
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err << log_text();
    ASSERT_EQ(r.rows("exit").size(), 1u) << log_text();
    const CLIENT_LOG_ROW exit = r.rows("exit")[0];
    EXPECT_EQ(exit.raw, std::to_string(c.exit_code) + " " + c.meaning);
    EXPECT_NE(
        r.err.find(std::string("exit code    ") + std::to_string(c.exit_code) + ": " + c.meaning),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(std::string("markers      ") + c.markers), std::string::npos) << r.err;
    auto markers = r.rows("marker");
    if (c.exit_code == 0) {
        ASSERT_EQ(markers.size(), 1u) << log_text();
        EXPECT_EQ(markers[0].raw, "zentu_finish_called");
    } else {
        EXPECT_TRUE(markers.empty()) << log_text();
    }

    auto status = r.rows("status");
    ASSERT_GE(status.size(), 2u) << log_text();
    const CLIENT_LOG_ROW& last = status.back();
    EXPECT_TRUE(last.has_fraction) << last.raw;
    EXPECT_NEAR(last.fraction, 0.6, 1e-6) << last.raw;
    EXPECT_LE(last.elapsed, exit.elapsed);
    // The finish sets the fraction to 1 before its final report, so a timer report may go out
    // between the two with 0.6 already: the 0.6 reports are an unbroken run at the end, after
    // at least one 0.4 report.
    size_t first_whole = status.size() - 1;
    while (first_whole > 0 && std::fabs(status[first_whole - 1].fraction - 0.6) < 1e-6)
        --first_whole;
    EXPECT_GE(first_whole, 1u) << "no report of the fraction before the finish\n" << log_text();
    for (size_t i = 0; i < status.size(); ++i) {
        EXPECT_TRUE(status[i].has_fraction) << status[i].raw;
        EXPECT_NEAR(status[i].fraction, i < first_whole ? 0.4 : 0.6, 1e-6)
            << "report " << i << " of " << status.size() << ": " << status[i].raw;
        EXPECT_LE(status[i].cpu, last.cpu) << status[i].raw;
    }
    EXPECT_NE(last.raw.find("<checkpoint_cpu_time>"), std::string::npos) << last.raw;
    EXPECT_NE(r.err.find("last status  fraction done 60.0%"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Status, MiniClientRuntimeFinish,
                         ::testing::Values(FinishCase{"Done", "0", 0, "job done",
                                                      "zentu_finish_called"},
                                           FinishCase{"Failed", "195", 195, "task failed", "none"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
