// The timer thread against a client played by the test: automatic status reports with the
// mapped fraction done, heartbeat contents, network and graphics texts, the loss of the client
// (heartbeat or process), and the client's suspend, resume, quit and abort requests, recorded
// or carried out, within and outside critical sections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "files/file_system.h"
#include "runtime/runtime.h"
#include "tests/common/test_timing.h"
#include "tests/runtime/runtime_slot.h"

namespace {

// Stands in for the client's process, whose id the init data gives.
ZENTU_TEST_HELPER(client_stand_in) {
    sleep_ms(300 * 1000);
    return 0;
}

const std::vector<std::string> DRIVER_OPTIONS = {
    "opt", "trickle_up_enabled=0", "opt", "trickle_down_enabled=0",
    "opt", "auto_status=0",        "opt", "act_on_control=0"};

size_t count_of(const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        n++;
    return n;
}

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(RuntimeTimer, StatusReportsNetworkAndGraphics) {
    RUNTIME_SLOT slot("auto_status");
    APP_INIT_DATA aid;
    aid.wu_cpu_time = 50;
    aid.fraction_done_start = 0.2;
    aid.fraction_done_end = 0.6;
    ASSERT_TRUE(slot.prepare_client(aid, true));
    ASSERT_TRUE(slot.start({"init", "network_poll", "fraction", "0.5", "want_network",
                            "network_poll", "graphics", "http://example.invalid/g", "host:5900",
                            "wait_network", "wait_file", "go", "finish", "0"}));

    const std::string report = slot.wait_message(&SHM_SEGMENT::status_out, "<want_network>");
    double cpu = 0;
    ASSERT_EQ(std::sscanf(report.c_str(), "<current_cpu_time>%lf", &cpu), 1) << report;
    EXPECT_GE(cpu, 50);
    EXPECT_NE(report.find("<checkpoint_cpu_time>5.000000e+01</checkpoint_cpu_time>\n"
                          "<want_network>1</want_network>\n"
                          "<fraction_done>4.000000e-01</fraction_done>\n"),
              std::string::npos)
        << report;
    ASSERT_TRUE(slot.wait_output("network_poll 0\nnetwork_poll 1\n")) << slot.output();

    // The address waits until the client has taken the URL.
    EXPECT_EQ(slot.wait_message(&SHM_SEGMENT::graphics_out, "<"),
              "<web_graphics_url>http://example.invalid/g</web_graphics_url>");
    EXPECT_EQ(slot.wait_message(&SHM_SEGMENT::graphics_out, "<"),
              "<remote_desktop_addr>host:5900</remote_desktop_addr>");

    ASSERT_TRUE(slot.send(&SHM_SEGMENT::control_in, "<network_available/>"));
    ASSERT_TRUE(slot.wait_output("network_poll 1\nnetwork_poll 0\n")) << slot.output();
    ASSERT_TRUE(write_file_text(slot.path("go"), ""));
    EXPECT_EQ(slot.wait_exit(), 0);
}

TEST(RuntimeTimer, HeartbeatCarriesWorkingSetAndNetworkSuspension) {
    RUNTIME_SLOT slot("heartbeat");
    APP_INIT_DATA aid;
    ASSERT_TRUE(slot.prepare_client(aid, false));
    ASSERT_TRUE(slot.start(with(DRIVER_OPTIONS, {"init", "wait_status", "suspend_network",
                                                 "wait_clear", "suspend_network", "exit", "0"})));
    ASSERT_TRUE(slot.send(&SHM_SEGMENT::heartbeat_in,
                          "<heartbeat/><wss>1234.5</wss><max_wss>9e9</max_wss>"
                          "<suspend_network>1</suspend_network>"));
    ASSERT_TRUE(slot.wait_output("wss=1234.5 max_wss=9e+09 suspend_network=1")) << slot.output();
    // A number that does not parse leaves the last value.
    ASSERT_TRUE(slot.send(&SHM_SEGMENT::heartbeat_in, "<heartbeat/><wss>nope</wss>"));
    EXPECT_EQ(slot.wait_exit(), 0);
    EXPECT_NE(slot.output().find("wss=1234.5 max_wss=9e+09 suspend_network=0"), std::string::npos)
        << slot.output();
}

// Without heartbeats the client counts as gone after 30 s: recorded, or the end of the
// application when the runtime acts itself. The runtime's own count of ticks decides, never the
// wall clock: the last heartbeat (here the start) gives the client 300 ticks, the check of
// tick 300 still finds it alive, and the first check after it, at tick 310, gives it up. The
// application's timer callback, called after that check each second, prints the tick count
// (as running seconds) and whether the client is taken for lost.
class RuntimeHeartbeatLoss : public testing::TestWithParam<bool> {};

struct TICK_LINE {
    double elapsed = 0;
    int lost = 0;
};

std::vector<TICK_LINE> tick_lines(const std::string& output) {
    std::vector<TICK_LINE> lines;
    for (size_t at = output.find("tick "); at != std::string::npos;
         at = output.find("tick ", at + 1)) {
        long long units = 0;
        double cpu = 0;
        TICK_LINE t;
        if (std::sscanf(output.c_str() + at, "tick %lld %lf %lf %d", &units, &cpu, &t.elapsed,
                        &t.lost) == 4)
            lines.push_back(t);
    }
    return lines;
}

TEST_P(RuntimeHeartbeatLoss, NoticedAtTheFirstCheckAfterThreeHundredTicks) {
    const bool act = GetParam();
    RUNTIME_SLOT slot(act ? "lost_act" : "lost_record");
    APP_INIT_DATA aid;
    ASSERT_TRUE(slot.prepare_client(aid, false));
    const std::vector<std::string> steps = {"init",        "progress", "wait_status",
                                            "client_lost", "exit",     "3"};
    ASSERT_TRUE(
        slot.start(act ? with({"opt", "auto_status=0"}, steps) : with(DRIVER_OPTIONS, steps)));
    const double started = wall_clock_seconds();
    const int code = slot.wait_exit(90);
    // 300 ticks of 0.1 s take at least 30 s; a busy machine only makes them longer.
    EXPECT_GE(wall_clock_seconds() - started, 29);
    const std::string err = slot.stderr_text();
    EXPECT_NE(err.find("No heartbeat from client for 30 sec - exiting\n"), std::string::npos);
    EXPECT_NE(err.find("timer handler: client dead, exiting\n"), std::string::npos);

    const std::vector<TICK_LINE> ticks = tick_lines(slot.output());
    ASSERT_FALSE(ticks.empty()) << slot.output();
    auto first_lost = std::find_if(ticks.begin(), ticks.end(), [](auto& t) { return t.lost; });
    // Alive at the check of tick 300 (not before)...
    auto at_300 = std::find_if(ticks.begin(), ticks.end(),
                               [](auto& t) { return std::abs(t.elapsed - 30.0) < 0.05; });
    ASSERT_NE(at_300, ticks.end()) << "no report of tick 300: " << slot.output();
    EXPECT_EQ(at_300->lost, 0) << slot.output();
    if (act) {
        // ...and ended by the check of tick 310, before its callback.
        EXPECT_EQ(code, 0);
        EXPECT_EQ(first_lost, ticks.end()) << slot.output();
        EXPECT_NEAR(ticks.back().elapsed, 30.0, 0.05) << slot.output();
    } else {
        // ...and taken for lost by the check of tick 310.
        EXPECT_EQ(code, 3);
        EXPECT_NE(slot.output().find("status client_lost=1"), std::string::npos);
        ASSERT_NE(first_lost, ticks.end()) << slot.output();
        EXPECT_NEAR(first_lost->elapsed, 31.0, 0.05) << slot.output();
    }
}

INSTANTIATE_TEST_SUITE_P(ActOnControl, RuntimeHeartbeatLoss, testing::Bool());

TEST(RuntimeTimer, VanishedClientProcessNoticedWithinTenSeconds) {
    RUNTIME_SLOT slot("client_pid");
    ASSERT_TRUE(slot.create_segment());
    SPAWNED_PROCESS client;
    ASSERT_EQ(spawn_helper("client_stand_in", {}, client), 0);
    APP_INIT_DATA aid;
    aid.client_pid = client.pid;
    ASSERT_TRUE(slot.write_init_data(aid));
    ASSERT_TRUE(slot.start({"opt", "auto_status=0", "init", "mark", "running", "sleep", "120"}));
    ASSERT_TRUE(slot.wait_output("mark running"));
    kill_process(client);
    const double killed = wall_clock_seconds();
    EXPECT_EQ(slot.wait_exit(30), 0);
    // Within 10 s of the tests every 10 s, with room for a loaded machine.
    EXPECT_LT(wall_clock_seconds() - killed, scaled_seconds(20));
    EXPECT_NE(slot.stderr_text().find("ZENTU client no longer exists - exiting\n"),
              std::string::npos);
}

// An application that acts on the loss itself but does not come to it (its main thread sleeps
// on) is ended by its hook once its grace has passed, with the hook's result as exit code; the
// loss is told once. Without a hook it is left to itself, and the loss is still told once.
struct UNANSWERED_CASE {
    const char* name;
    bool hook;
};

void PrintTo(const UNANSWERED_CASE& c, std::ostream* os) {
    *os << c.name;
}

class RuntimeUnansweredLoss : public testing::TestWithParam<UNANSWERED_CASE> {};

TEST_P(RuntimeUnansweredLoss, EndedByTheHookAfterItsGrace) {
    const bool hook = GetParam().hook;
    RUNTIME_SLOT slot(std::string("unanswered_") + GetParam().name);
    ASSERT_TRUE(slot.create_segment());
    SPAWNED_PROCESS client;
    ASSERT_EQ(spawn_helper("client_stand_in", {}, client), 0);
    APP_INIT_DATA aid;
    aid.client_pid = client.pid;
    ASSERT_TRUE(slot.write_init_data(aid));
    std::vector<std::string> steps = {"init", "mark", "running", "sleep", "60"};
    if (hook)
        steps.insert(steps.begin(), {"lost_hook", "7"});
    ASSERT_TRUE(slot.start(with(DRIVER_OPTIONS, steps)));
    ASSERT_TRUE(slot.wait_output("mark running"));
    kill_process(client);
    const double killed = wall_clock_seconds();
    const std::string lost = "ZENTU client no longer exists - exiting\n";
    if (!hook) {
        // Told at the check after the loss, and not again at the next one, 10 s later, while
        // the application sleeps on.
        ASSERT_TRUE(
            wait_until([&] { return slot.stderr_text().find(lost) != std::string::npos; }, 20));
        sleep_ms(15 * 1000);
        EXPECT_TRUE(process_exists(slot.app.pid));
        EXPECT_EQ(count_of(slot.stderr_text(), lost), 1u) << slot.stderr_text();
        return;
    }
    EXPECT_EQ(slot.wait_exit(40), 7);
    // The check every 10 s, then the grace of 5 s: never sooner than the grace after the kill.
    EXPECT_GE(wall_clock_seconds() - killed, ZENTU_LOST_CLIENT_GRACE_SECONDS);
    EXPECT_TRUE(file_exists(slot.path("lost_hook_ran").c_str()));
    const std::string err = slot.stderr_text();
    EXPECT_EQ(count_of(err, lost), 1u) << err;
    EXPECT_EQ(count_of(err, "timer handler: client dead, exiting\n"), 1u) << err;
}

INSTANTIATE_TEST_SUITE_P(Hook, RuntimeUnansweredLoss,
                         testing::Values(UNANSWERED_CASE{"hook", true},
                                         UNANSWERED_CASE{"no_hook", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RuntimeTimer, SuspendAndResumeRecordedWhileMainThreadRuns) {
    RUNTIME_SLOT slot("record");
    APP_INIT_DATA aid;
    ASSERT_TRUE(slot.prepare_client(aid, true));
    ASSERT_TRUE(slot.start(
        with(DRIVER_OPTIONS, {"init", "wait_status", "suspended", "burn", "0.5", "mark", "ran",
                              "wait_clear", "suspended", "wait_status", "reread", "exit", "0"})));
    ASSERT_TRUE(slot.send(&SHM_SEGMENT::control_in, "<suspend/>"));
    ASSERT_TRUE(slot.wait_output("suspended=1"));
    ASSERT_TRUE(slot.wait_output("mark ran"));
    ASSERT_TRUE(slot.send(&SHM_SEGMENT::control_in, "<resume/>"));
    ASSERT_TRUE(slot.send(&SHM_SEGMENT::control_in, "<reread_app_info/>"));
    EXPECT_EQ(slot.wait_exit(), 0);
    EXPECT_NE(slot.output().find("suspended=0 quit=0 reread=1"), std::string::npos)
        << slot.output();
}

// Progress of the main thread as the timer callback reports it once a second.
struct PROGRESS {
    long long units = 0;
    double cpu = 0;
    int suspended = 0;  // the runtime counted the application as suspended
};

PROGRESS progress_now(const RUNTIME_SLOT& slot) {
    PROGRESS p;
    last_tick(slot.output(), p.units, p.cpu, p.suspended);
    return p;
}

// Waits for the progress reports to move past p.
bool progress_moves(const RUNTIME_SLOT& slot, const PROGRESS& p) {
    return wait_until([&] { return progress_now(slot).units > p.units; }, 60);
}

size_t tick_count(const RUNTIME_SLOT& slot) {
    return count_of(slot.output(), "tick ");
}

// Waits for n more progress reports.
bool more_ticks(const RUNTIME_SLOT& slot, size_t n) {
    const size_t target = tick_count(slot) + n;
    return wait_until([&] { return tick_count(slot) >= target; }, 60);
}

// Over three reports while suspended, the main thread does no work and the process uses little
// CPU (the timer thread only). The report of the second in which the suspension took hold may
// still show movement, so the comparison starts one report later.
void expect_standing_still(const RUNTIME_SLOT& slot) {
    ASSERT_TRUE(more_ticks(slot, 2));
    const PROGRESS before = progress_now(slot);
    ASSERT_TRUE(more_ticks(slot, 3));
    const PROGRESS after = progress_now(slot);
    EXPECT_EQ(after.units, before.units) << slot.output();
    EXPECT_LT(after.cpu - before.cpu, 1.0) << slot.output();
}

// With act_on_control the runtime stops the main thread itself (alone, or with every thread
// but its timer) and starts it again; a quit at depth 0 ends the application.
class RuntimeSuspension : public testing::TestWithParam<const char*> {};

TEST_P(RuntimeSuspension, MainThreadStopsAndRestarts) {
    RUNTIME_SLOT slot("suspend");
    APP_INIT_DATA aid;
    ASSERT_TRUE(slot.prepare_client(aid, true));
    ASSERT_TRUE(slot.start({"opt", "auto_status=0", GetParam(), "progress", "burn", "-1"}));
    ASSERT_TRUE(progress_moves(slot, PROGRESS{}));
    ASSERT_TRUE(progress_moves(slot, progress_now(slot)));

    // A repeated suspend message changes nothing: one resume message resumes.
    ASSERT_TRUE(slot.send(&SHM_SEGMENT::control_in, "<suspend/>"));
    ASSERT_TRUE(slot.send(&SHM_SEGMENT::control_in, "<suspend/>"));
    ASSERT_TRUE(slot.taken(&SHM_SEGMENT::control_in));
    expect_standing_still(slot);

    ASSERT_TRUE(slot.send(&SHM_SEGMENT::control_in, "<resume/>"));
    EXPECT_TRUE(progress_moves(slot, progress_now(slot)));

    // One message that suspends and quits: resumed, then ended with 0.
    ASSERT_TRUE(slot.send(&SHM_SEGMENT::control_in, "<suspend/><quit/>"));
    EXPECT_EQ(slot.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, RuntimeSuspension, testing::Values("init", "init_threaded"));

// The thread counts its own deferred suspension as it leaves the section (alone, or with every
// thread but the timer stopped), and a resume that follows is never lost. The main thread runs
// at idle priority: on a busy machine it may take seconds to see the file that ends its section,
// so the test waits for the report that counts the suspension before it looks for stillness.
class RuntimeDeferredSuspension : public testing::TestWithParam<const char*> {};

TEST_P(RuntimeDeferredSuspension, WaitsForTheSectionsEnd) {
    RUNTIME_SLOT slot("deferred");
    APP_INIT_DATA aid;
    ASSERT_TRUE(slot.prepare_client(aid, true));
    ASSERT_TRUE(slot.start({"opt", "auto_status=0", GetParam(), "progress", "enter", "burn_until",
                            "go", "leave", "burn", "-1"}));
    ASSERT_TRUE(progress_moves(slot, PROGRESS{}));
    ASSERT_TRUE(slot.send(&SHM_SEGMENT::control_in, "<suspend/>"));
    ASSERT_TRUE(slot.taken(&SHM_SEGMENT::control_in));
    ASSERT_TRUE(more_ticks(slot, 2));
    // Deferred: not counted as suspended, and the section's work goes on.
    EXPECT_EQ(progress_now(slot).suspended, 0) << slot.output();
    EXPECT_TRUE(progress_moves(slot, progress_now(slot)));
    EXPECT_EQ(progress_now(slot).suspended, 0) << slot.output();

    ASSERT_TRUE(write_file_text(slot.path("go"), ""));
    ASSERT_TRUE(wait_until([&] { return progress_now(slot).suspended == 1; }, 60)) << slot.output();
    expect_standing_still(slot);

    ASSERT_TRUE(slot.send(&SHM_SEGMENT::control_in, "<resume/>"));
    EXPECT_TRUE(progress_moves(slot, progress_now(slot)));
    ASSERT_TRUE(slot.send(&SHM_SEGMENT::control_in, "<quit/>"));
    EXPECT_EQ(slot.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, RuntimeDeferredSuspension,
                         testing::Values("init", "init_threaded"));

TEST(RuntimeTimer, ResumeBeforeSectionEndCancelsSuspension) {
    RUNTIME_SLOT slot("cancelled");
    APP_INIT_DATA aid;
    ASSERT_TRUE(slot.prepare_client(aid, true));
    ASSERT_TRUE(slot.start({"opt", "auto_status=0", "init", "enter", "mark", "entered", "wait_file",
                            "go", "leave", "print_status", "exit", "0"}));
    ASSERT_TRUE(slot.wait_output("mark entered"));
    ASSERT_TRUE(slot.send(&SHM_SEGMENT::control_in, "<suspend/>"));
    ASSERT_TRUE(slot.send(&SHM_SEGMENT::control_in, "<resume/>"));
    ASSERT_TRUE(slot.taken(&SHM_SEGMENT::control_in));
    ASSERT_TRUE(write_file_text(slot.path("go"), ""));
    EXPECT_EQ(slot.wait_exit(), 0);
    EXPECT_NE(slot.output().find("left 1\nstatus client_lost=0 suspended=0"), std::string::npos)
        << slot.output();
}

// The timer writes its lines while it has the main thread stopped, and the main thread is
// stopped inside the lock of stderr: the lines must not wait for that lock. A lost client still
// ends the application; an upload status that cannot be read still lets a later resume and quit
// through.
TEST(RuntimeTimer, LostClientEndsApplicationStoppedInsideStderrLock) {
    RUNTIME_SLOT slot("lost_in_lock");
    APP_INIT_DATA aid;
    ASSERT_TRUE(slot.prepare_client(aid, false));
    ASSERT_TRUE(
        slot.start({"opt", "auto_status=0", "init", "mark", "ready", "burn_in_stderr_lock"}));
    ASSERT_TRUE(slot.wait_output("mark ready"));
    ASSERT_TRUE(slot.send(&SHM_SEGMENT::control_in, "<suspend/>"));
    ASSERT_TRUE(slot.taken(&SHM_SEGMENT::control_in));
    EXPECT_EQ(slot.wait_exit(120), 0) << "the application did not end";
    EXPECT_NE(slot.stderr_text().find("timer handler: client dead, exiting\n"), std::string::npos)
        << slot.stderr_text();
}

TEST(RuntimeTimer, UnreadableUploadStatusLetsLaterRequestsThrough) {
    RUNTIME_SLOT slot("upload_in_lock");
    APP_INIT_DATA aid;
    ASSERT_TRUE(slot.prepare_client(aid, true));
    ASSERT_TRUE(
        slot.start({"opt", "auto_status=0", "init", "mark", "ready", "burn_in_stderr_lock"}));
    ASSERT_TRUE(slot.wait_output("mark ready"));
    ASSERT_TRUE(slot.send(&SHM_SEGMENT::control_in, "<suspend/>"));
    ASSERT_TRUE(slot.taken(&SHM_SEGMENT::control_in));
    // A directory where the client's status file should be: it cannot be read as one.
    ASSERT_EQ(make_dir(slot.path("zentu_ufs_result.dat").c_str()), 0);
    ASSERT_TRUE(slot.send(&SHM_SEGMENT::trickle_down_in, "<upload_file_status/>"));
    ASSERT_TRUE(slot.send(&SHM_SEGMENT::control_in, "<resume/>", 60));
    ASSERT_TRUE(slot.send(&SHM_SEGMENT::control_in, "<quit/>", 60));
    EXPECT_EQ(slot.wait_exit(), 0) << "the application did not end";
    EXPECT_NE(slot.stderr_text().find("zentu_ufs_result.dat"), std::string::npos)
        << slot.stderr_text();
}

// A quit ends the application also while its main thread holds the lock of stderr for good: the
// exit waits for the streams' flush only a few seconds.
TEST(RuntimeTimer, QuitEndsApplicationThatHoldsTheStderrLock) {
    RUNTIME_SLOT slot("quit_in_lock");
    APP_INIT_DATA aid;
    ASSERT_TRUE(slot.prepare_client(aid, true));
    ASSERT_TRUE(slot.start({"opt", "auto_status=0", "init", "mark", "ready", "hold_stderr_lock"}));
    ASSERT_TRUE(slot.wait_output("mark ready"));
    ASSERT_TRUE(slot.send(&SHM_SEGMENT::control_in, "<quit/>"));
    EXPECT_EQ(slot.wait_exit(), 0) << "the application did not end";
}

// Quit and abort: carried out at once, or when the last critical section is left (also with
// act_on_control off, and also when a checkpoint is done).
struct ENDING_CASE {
    const char* name;
    // The application signals "mark ready", then waits for the file go; "mark still" after it
    // shows that the message left the application running.
    std::vector<std::string> steps;
    const char* message;  // the client's control message
    int exit_code;
};

void PrintTo(const ENDING_CASE& c, std::ostream* os) {
    *os << c.name;
}

class RuntimeEnding : public testing::TestWithParam<ENDING_CASE> {};

TEST_P(RuntimeEnding, ExitCodeAndWhere) {
    const ENDING_CASE& c = GetParam();
    RUNTIME_SLOT slot("ending");
    APP_INIT_DATA aid;
    aid.checkpoint_period = 1;
    ASSERT_TRUE(slot.prepare_client(aid, true));
    ASSERT_TRUE(slot.start(with(c.steps, {"mark", "after"})));
    ASSERT_TRUE(slot.wait_output("mark ready"));
    ASSERT_TRUE(slot.send(&SHM_SEGMENT::control_in, c.message));
    ASSERT_TRUE(slot.taken(&SHM_SEGMENT::control_in));
    ASSERT_TRUE(write_file_text(slot.path("go"), ""));
    const int code = slot.wait_exit();
    EXPECT_EQ(code, c.exit_code);
    const std::string out = slot.output();
    EXPECT_EQ(out.find("mark after"), std::string::npos) << out;
    const bool runs_on = std::find(c.steps.begin(), c.steps.end(), "still") != c.steps.end();
    EXPECT_EQ(out.find("mark still") != std::string::npos, runs_on) << out;
    const std::string report = read_file_text(slot.path("stderr.txt"));
    const bool reported = c.exit_code == CRASH_ABORT_EXIT;
    EXPECT_EQ(report.find("Reason: Breakpoint Encountered") != std::string::npos, reported)
        << report;
    EXPECT_EQ(report.find("Exiting...") != std::string::npos, reported) << report;
}

const std::vector<std::string> ACTING = {"opt", "auto_status=0", "init"};
const std::vector<std::string> RECORDING = with(DRIVER_OPTIONS, {"init"});
const std::vector<std::string> IN_SECTION = {"enter", "mark", "ready", "wait_file",
                                             "go",    "mark", "still"};

INSTANTIATE_TEST_SUITE_P(
    Requests, RuntimeEnding,
    testing::Values(
        ENDING_CASE{"quit_at_once", with(ACTING, {"mark", "ready", "sleep", "60"}), "<quit/>", 0},
        // Carried out at once, the abort raises a breakpoint that the crash monitor reports.
        ENDING_CASE{"abort_at_once", with(ACTING, {"mark", "ready", "sleep", "60"}), "<abort/>",
                    CRASH_ABORT_EXIT},
        ENDING_CASE{"quit_deferred", with(ACTING, with(IN_SECTION, {"leave"})), "<quit/>", 0},
        ENDING_CASE{"abort_deferred", with(ACTING, with(IN_SECTION, {"leave"})), "<abort/>", 194},
        ENDING_CASE{"quit_recorded",
                    with(RECORDING, with(IN_SECTION, {"wait_status", "quit", "leave"})), "<quit/>",
                    0},
        ENDING_CASE{"abort_recorded",
                    with(RECORDING, with(IN_SECTION, {"wait_status", "abort", "leave"})),
                    "<abort/>", 194},
        ENDING_CASE{"abort_at_checkpoint",
                    with(RECORDING, {"mark", "ready", "wait_status", "abort", "due_within", "30"}),
                    "<abort/>", 194},
        // Leaving sections that were never entered keeps the depth at 0: the next section
        // still defers the quit.
        ENDING_CASE{"unmatched_leave",
                    with(ACTING, with({"leave", "leave"}, with(IN_SECTION, {"leave"}))), "<quit/>",
                    0}));

}  // namespace
