// End-to-end runs of zentu_mini_client with the slot_peer task as the application: the log
// records what the program reports and what the client sends, when; exit codes and marker files
// are reported and passed on; restarts; the slot's files; and the segment is gone after every
// run, a crash of the program included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "runtime/init_data.h"
#include "runtime/shm_segment.h"
#include "tests/common/client_log.h"
#include "tests/common/interrupt.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/spawn.h"
#include "tests/common/test_environment.h"
#include "tests/common/test_support.h"
#include "tests/common/test_timing.h"
#include "tests/common/wait_until.h"
#include "tools/zentu_mini_client/client_os.h"
#include "xml/xml_text.h"

namespace {

// Longest wait for one client before the test kills it. It lies far above what the runs below ask
// for; the slowest schedules last well under half a minute, so reaching it means that the client
// hangs.
constexpr double RUN_DEADLINE = 120;  // seconds; Wine starts each process slowly

// What one client run left behind. The defaults are also what run_argv() returns when the client
// could not be started; no test expects exit code -1, so such a run cannot pass for a good one.
struct CLIENT_RUN {
    bool ended = false;
    int exit_code = -1;
    std::string err;
    std::vector<CLIENT_LOG_ROW> log;

    // Returns copies, so an index into the result is good only within its own statement unless the
    // rows are kept in a variable. Check the size before taking element 0.
    std::vector<CLIENT_LOG_ROW> rows(const std::string& kind) const {
        return client_log_rows_of(log, kind);
    }
    // The result is null when no such message was logged, so the tests assert on it before they
    // read a field through it.
    const CLIENT_LOG_ROW* sent(const std::string& message) const {
        return client_log_sent(log, message);
    }
};

// GoogleTest builds a new fixture for each test, so tests share no files. Runs within one test do
// share the slot, the log, the echo file and the captured output, and each CLIENT_RUN holds its
// own copy of what finish() read.
struct MiniClientRun : ::testing::Test {
    // Must stay the first member: dir refers into it, and the paths below are built from dir in
    // the order of declaration.
    const SCRATCH_DIR scratch{"miniclient"};
    const std::string& dir = scratch.dir;
    // Only a path: no test makes this directory before it gives it to the client with --slot.
    // Tests that need a slot without history remove it and let the next run make it again.
    std::string slot = dir + "/slot";
    std::string log_path = dir + "/log.tsv";
    // The peer writes it only when a test passes --echo, so echo() and echoed() are of use only
    // after such a run.
    std::string echo_path = dir + "/echo.txt";

    // Runs the client with its options, then "--", the peer and the peer's arguments.
    CLIENT_RUN run(std::vector<std::string> client_args, std::vector<std::string> peer_args) {
        // Everything before "--" is read by the client and everything after it belongs to the
        // program, so the order of these pieces matters. Tests that want no log file, or another
        // program than the peer, build their own command line and call run_argv().
        std::vector<std::string> argv = {built_program("zentu_mini_client"), "--log", log_path};
        argv.insert(argv.end(), client_args.begin(), client_args.end());
        argv.push_back("--");
        argv.push_back(built_program("slot_peer"));
        argv.insert(argv.end(), peer_args.begin(), peer_args.end());
        return run_argv(argv);
    }

    // Runs a complete command line to its end: start, wait up to RUN_DEADLINE, kill if still
    // alive, then collect the results through finish(). It blocks, so a test that must act while
    // the client runs has to start the process itself.
    CLIENT_RUN run_argv(const std::vector<std::string>& argv) {
        SPAWNED_PROCESS proc;
        SPAWN_OPTIONS so;
        // The same two files serve each run, and tests count on finding the latest run's text
        // alone in them, for instance when they count the retry notes in err.
        so.stdout_path = dir + "/out.txt";
        so.stderr_path = dir + "/err.txt";
        CLIENT_RUN r;
        // ASSERT macros return without a value and so cannot be used in a function that returns
        // one; the failure is recorded by hand and the default result goes back to the test.
        if (spawn_process(argv, proc, so) != 0) {
            ADD_FAILURE() << "cannot start " << argv[0];
            return r;
        }
        // A client past the deadline is killed before the results are read, so that it does not
        // live on into the next run; its log and error text are still collected to help explain
        // the failure.
        r.ended = wait_process(proc, RUN_DEADLINE);
        if (!r.ended)
            kill_process(proc);
        EXPECT_TRUE(r.ended) << "the client did not end";
        finish(r, proc);
        return r;
    }

    // Call it only once the process has ended or been killed, since the exit code and the files
    // are final only then. Rows that cannot be parsed fail the test instead of being dropped
    // silently. After a run without --log the log rows mean nothing, and such tests look only at
    // the exit code and the captured output.
    void finish(CLIENT_RUN& r, const SPAWNED_PROCESS& proc) {
        r.exit_code = proc.exit_code;
        r.err = read_file_text(dir + "/err.txt");
        std::vector<std::string> bad;
        r.log = read_client_log_rows(log_path, &bad);
        for (const auto& line : bad)
            ADD_FAILURE() << "log line without its seven columns: " << line;
    }

    // The peer's record of what it received: (seconds, slot, message) rows.
    std::vector<std::vector<std::string>> echo() const {
        // One row for each line of the file, cut at the tabs and in the order of writing. The
        // number of fields is not checked here, so callers test for three before they use an
        // index.
        std::vector<std::vector<std::string>> rows;
        for (const auto& line : text_lines(read_file_text(echo_path)))
            rows.push_back(split_text(line, '\t'));
        return rows;
    }

    // The messages of one slot, in the order the peer took them. A line
    // "1.2<tab>control_in<tab><quit/>" gives "<quit/>" for control_in and nothing for the other
    // slots.
    std::vector<std::string> echoed(const std::string& slot_name) const {
        std::vector<std::string> out;
        for (const auto& row : echo())
            if (row.size() == 3 && row[1] == slot_name)
                out.push_back(row[2]);
        return out;
    }

    // Reads the init data the client wrote into the slot, so the slot must still be there. A file
    // that is missing or does not parse is recorded as a failure, and the caller gets the
    // structure as far as it was filled.
    APP_INIT_DATA slot_init_data() const {
        APP_INIT_DATA aid;
        FILE* f = std::fopen((slot + "/init_data.xml").c_str(), "rb");
        EXPECT_NE(f, nullptr);
        if (f) {
            EXPECT_EQ(parse_init_data_file(f, aid), 0);
            std::fclose(f);
        }
        return aid;
    }

    // Takes the segment's name from the slot's init data and expects that attaching to it fails.
    // Only the name now in that file is checked, so a test with several runs calls this after each
    // run it wants covered, and before it removes the slot.
    void expect_segment_gone() const {
        APP_INIT_DATA aid = slot_init_data();
        // With an empty name the lookup would be for "shm_" alone, find nothing and pass without
        // having checked anything.
        ASSERT_NE(aid.comm_obj_name[0], 0);
        void* address = nullptr;
        std::string name = std::string("shm_") + aid.comm_obj_name;
        SHM_MAPPING* m = shm_attach(name.c_str(), &address);
        EXPECT_EQ(m, nullptr) << name << " is still there";
        // A segment that is still there was attached by the check itself, so it is let go again
        // here.
        if (m)
            shm_detach(m, address);
    }
};

}  // namespace

TEST_F(MiniClientRun, ScheduledMessagesArriveInOrderAndTheLogRecordsThem) {
    // The program runs for five seconds, past the last message at 3.5. Two messages are due at 3,
    // which checks that equal times keep the order of the options.
    CLIENT_RUN r = run({"--slot", slot, "--at", "1:suspend", "--at", "2.5:resume", "--at",
                        "3:reread", "--at", "3:network", "--at", "3.5:trickle-down"},
                       {"--run", "5", "--echo", echo_path, "--finish"});
    EXPECT_EQ(r.exit_code, 0) << r.err;

    struct EXPECTED {
        const char* message;
        double at;
    } expected[] = {{"<suspend/>", 1},
                    {"<resume/>", 2.5},
                    {"<reread_app_info/>", 3},
                    {"<network_available/>", 3},
                    {"<have_trickle_down/>", 3.5}};
    // Each message must be logged no earlier than it is due, less than the scaled three seconds
    // late, and not before its predecessor. Equal times pass, since the two messages due at 3 may
    // go out together.
    double previous = 0;
    for (const auto& e : expected) {
        const CLIENT_LOG_ROW* row = r.sent(e.message);
        ASSERT_NE(row, nullptr) << e.message;
        EXPECT_GE(row->elapsed, e.at) << e.message;
        EXPECT_LT(row->elapsed, e.at + scaled_seconds(3)) << e.message;
        EXPECT_GE(row->elapsed, previous) << e.message;
        previous = row->elapsed;
    }
    // The row that records a suspend already shows the new state, and the row of a resume shows it
    // cleared. The pointers were checked in the loop above.
    EXPECT_TRUE(r.sent("<suspend/>")->suspended);
    EXPECT_FALSE(r.sent("<resume/>")->suspended);
    // Only four of the five messages are here, because the trickle-down notice travels in a slot
    // of its own.
    EXPECT_EQ(echoed("control_in"),
              (std::vector<std::string>{"<suspend/>", "<resume/>", "<reread_app_info/>",
                                        "<network_available/>"}));
    EXPECT_EQ(echoed("trickle_down_in"), std::vector<std::string>{"<have_trickle_down/>"});
    EXPECT_FALSE(echoed("heartbeat_in").empty());

    // Status reports carry their values; those logged between suspend and resume show the flag.
    ASSERT_GE(r.rows("status").size(), 3u);
    // Replays the log in order, keeping the state that the control messages so far imply, and
    // compares each status row with it. seen_suspended makes sure that at least one report fell
    // between suspend and resume; without it the comparison could pass on unsuspended rows alone.
    bool suspended = false, seen_suspended = false;
    for (const auto& row : r.log) {
        if (row.kind == "control-sent" && row.raw == "<suspend/>")
            suspended = true;
        if (row.kind == "control-sent" && row.raw == "<resume/>")
            suspended = false;
        if (row.kind != "status")
            continue;
        EXPECT_TRUE(row.has_cpu) << row.raw;
        EXPECT_TRUE(row.has_fraction) << row.raw;
        EXPECT_NE(row.raw.find("<current_cpu_time>"), std::string::npos);
        EXPECT_EQ(row.suspended, suspended) << row.elapsed;
        seen_suspended = seen_suspended || row.suspended;
    }
    EXPECT_TRUE(seen_suspended);

    auto exits = r.rows("exit");
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].raw, "0 job done");
    ASSERT_EQ(r.rows("marker").size(), 1u);
    EXPECT_EQ(r.rows("marker")[0].raw, "zentu_finish_called");
    EXPECT_NE(r.err.find("exit code    0: job done"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("last status  fraction done"), std::string::npos) << r.err;
    expect_segment_gone();
}

TEST_F(MiniClientRun, AMessageWaitsWhileItsSlotIsFull) {
    // The peer leaves control_in alone for its first three seconds, so the resume, due as soon
    // as the suspend is in the slot, cannot follow it until the peer has taken it.
    CLIENT_RUN r = run({"--slot", slot, "--on", "start:suspend", "--on",
                        "control-sent=<suspend/>:resume", "--on", "control-taken=<resume/>:quit"},
                       {"--deaf", "3", "--echo", echo_path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The options form a chain: the start triggers the suspend, its sending triggers the resume,
    // and the taking of the resume triggers the quit that ends the peer.
    ASSERT_NE(r.sent("<suspend/>"), nullptr);
    ASSERT_NE(r.sent("<resume/>"), nullptr);
    const auto taken = r.rows("control-taken");
    ASSERT_GE(taken.size(), 1u);
    EXPECT_EQ(taken[0].raw, "<suspend/>");
    // The bound is half a second below the peer's three, so a small difference between the
    // client's clock and the peer's does not fail the test.
    EXPECT_GE(taken[0].elapsed, 2.5) << "taken while the peer was deaf";
    // Equal times are allowed: the client may see the slot empty and fill it again at the same
    // logged moment.
    EXPECT_GE(r.sent("<resume/>")->elapsed, taken[0].elapsed);
    EXPECT_EQ(echoed("control_in"),
              (std::vector<std::string>{"<suspend/>", "<resume/>", "<quit/>"}));
}

// The client sees the program take a control message from control_in, and a status hold keeps
// status_out unread until then.
TEST_F(MiniClientRun, StatusHoldLastsUntilTheControlMessageIsTaken) {
    // The quit waits for a report taken out after the hold (the peer's CPU time is its age).
    CLIENT_RUN r = run({"--slot", slot, "--on", "start:status-hold", "--on", "start:suspend",
                        "--on", "control-taken=<suspend/>+0.1cpu:quit"},
                       {"--deaf", "3", "--echo", echo_path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_NE(r.sent("<suspend/>"), nullptr);
    const auto holds = r.rows("status-hold");
    const auto taken = r.rows("control-taken");
    ASSERT_EQ(holds.size(), 1u);
    ASSERT_GE(taken.size(), 1u);
    EXPECT_EQ(taken[0].raw, "<suspend/>");
    EXPECT_GE(taken[0].elapsed, 2.5) << "taken while the peer was deaf";
    // Without this flag a client that never read status again after the hold would pass, since the
    // loop only looks for reports that came too early.
    bool after = false;
    for (const auto& row : r.rows("status")) {
        // Both ends are open. With a hold at 0.1 and the message taken at 3.2, a status at 1.0
        // fails, while one at 3.2 is accepted and counts as the first after the hold.
        EXPECT_FALSE(row.elapsed > holds[0].elapsed && row.elapsed < taken[0].elapsed)
            << "status taken out during the hold at " << row.elapsed;
        after = after || row.elapsed >= taken[0].elapsed;
    }
    EXPECT_TRUE(after) << "no status after the hold";
}

TEST_F(MiniClientRun, InitDataCarriesTheOptions) {
    std::string init = dir + "/given_init_data.xml";
    // The file disagrees with the options on purpose: the period of 999 must give way to 45 and
    // the stale segment name to a new one, while app_name, which no option sets, must come through
    // unchanged.
    ASSERT_TRUE(write_file_text(init,
                                "<app_init_data>\n<app_name>given_app</app_name>\n"
                                "<comm_obj_name>stale</comm_obj_name>\n"
                                "<checkpoint_period>999</checkpoint_period>\n"
                                "</app_init_data>\n"));
    CLIENT_RUN r =
        run({"--slot", slot, "--init-data", init, "--nthreads", "3", "--checkpoint-period", "45",
             "--wu-cpu-time", "7.5", "--fraction-done-range", "0.2:0.6", "--client-pid", "4711"},
            {"--run", "0"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    APP_INIT_DATA aid = slot_init_data();
    EXPECT_STREQ(aid.app_name, "given_app");
    EXPECT_DOUBLE_EQ(aid.ncpus, 3);
    EXPECT_DOUBLE_EQ(aid.checkpoint_period, 45);
    EXPECT_DOUBLE_EQ(aid.wu_cpu_time, 7.5);
    EXPECT_DOUBLE_EQ(aid.fraction_done_start, 0.2);
    EXPECT_DOUBLE_EQ(aid.fraction_done_end, 0.6);
    EXPECT_EQ(aid.client_pid, 4711);
    // Copied out because aid is filled again from the second run below, and the two names are then
    // compared.
    std::string name = aid.comm_obj_name;
    EXPECT_NE(name, "stale");
    EXPECT_FALSE(name.empty());

    // Every run has a name of its own; without a range the whole of 0 to 1 is given.
    CLIENT_RUN again = run({"--slot", slot}, {"--run", "0"});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    aid = slot_init_data();
    EXPECT_NE(std::string(aid.comm_obj_name), name);
    // The second run uses the same slot without the options, so these defaults also show that
    // nothing of the first run's init data, such as its range of 0.2 to 0.6, has stayed behind.
    EXPECT_DOUBLE_EQ(aid.fraction_done_start, 0);
    EXPECT_DOUBLE_EQ(aid.fraction_done_end, 1);
    EXPECT_EQ(aid.client_pid, 0);
}

TEST_F(MiniClientRun, ExitCodesAndMarkersAreReportedAndPassedOn) {
    // Exit code 0 appears with three meanings, told apart by the marker files: a finish marker is
    // a finished job, a temporary-exit marker asks for a restart, and no marker means that the
    // program just ended.
    struct CASE {
        std::vector<std::string> peer;
        int exit_code;
        const char* meaning;
        const char* markers;
    } cases[] = {
        {{"--finish"}, 0, "job done", "zentu_finish_called"},
        {{"--exit", "195"}, 195, "task failed", "none"},
        {{"--exit", "1"}, 1, "checkpoint mismatch or configuration error", "none"},
        {{"--exit", "194"}, 194, "aborted", "none"},
        {{"--temporary-exit", "600", "Waiting to acquire lock"},
         0,
         "temporary exit, restart in 600 s: Waiting to acquire lock",
         "zentu_temporary_exit (600 s: Waiting to acquire lock)"},
        {{}, 0, "ended without finishing", "none"},
    };
    // All cases use one slot, and their order matters: a case that expects "none" after one that
    // left a marker shows that the client clears old markers before a start. The first and the
    // fifth case leave such markers.
    for (const auto& c : cases) {
        std::vector<std::string> peer = c.peer;
        // Put in front so that the options of the case, with the values that follow them, stay
        // together at the end.
        peer.insert(peer.begin(), {"--run", "0.5"});
        CLIENT_RUN r = run({"--slot", slot}, peer);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.meaning << "\n" << r.err;
        EXPECT_NE(r.err.find(std::string("exit code    ") + std::to_string(c.exit_code) + ": " +
                             c.meaning),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(std::string("markers      ") + c.markers), std::string::npos) << r.err;
        auto exits = r.rows("exit");
        ASSERT_EQ(exits.size(), 1u) << c.meaning;
        // A result of 0 from find() means that the row begins with this text; anything after it is
        // left open.
        EXPECT_EQ(exits[0].raw.find(std::to_string(c.exit_code) + " " + c.meaning), 0u)
            << exits[0].raw;
        expect_segment_gone();
    }
}

TEST_F(MiniClientRun, SegmentIsRemovedAfterTheProgramCrashes) {
    CLIENT_RUN r = run({"--slot", slot}, {"--run", "1", "--crash"});
    // How a crash shows in the exit code depends on the platform, so the test asks only that it is
    // not 0.
    EXPECT_NE(r.exit_code, 0) << r.err;
    ASSERT_EQ(r.rows("exit").size(), 1u);
    EXPECT_NE(r.rows("exit")[0].raw, "0 job done");
    EXPECT_FALSE(r.rows("status").empty());  // it ran and reported before it crashed
    expect_segment_gone();
}

TEST_F(MiniClientRun, QuitOrTemporaryExitStartsTheProgramAgainInTheSameSlot) {
    // A quit after the first report ends the first start; the second runs to its finish.
    CLIENT_RUN r = run({"--slot", slot, "--restart", "3", "--on", "status:quit"},
                       {"--run", "3", "--finish", "--echo", echo_path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The peer's count of its starts, kept in the slot, must agree with the start rows in the log.
    // One restart out of the three allowed is used, as the second start finishes the job.
    EXPECT_EQ(read_file_text(slot + "/peer_runs.txt"), "2\n");
    EXPECT_EQ(r.rows("start").size(), 2u);
    EXPECT_EQ(r.rows("restart").size(), 1u);
    ASSERT_EQ(r.rows("exit").size(), 2u);
    EXPECT_EQ(r.rows("exit")[0].raw.find("0 ended without finishing"), 0u);
    EXPECT_EQ(r.rows("exit")[1].raw, "0 job done");
    EXPECT_NE(r.err.find("(2 starts)"), std::string::npos) << r.err;
    // One quit in the echo shows that the status rule fires once for the whole run and not once
    // for each start; a second quit would also have ended the second start before its finish.
    EXPECT_EQ(echoed("control_in"), std::vector<std::string>{"<quit/>"});

    // Two temporary exits, then a finish: the markers of each start are its own.
    remove_scratch_dir(slot);
    // Removing the slot reset the peer's count, so the 3 expected below is two temporary exits
    // plus the start that finishes. The two waits of 60 s would alone use up RUN_DEADLINE, so the
    // run can pass only if the client does not sit them out in full.
    r = run({"--slot", slot, "--restart", "5"},
            {"--temporary-exit", "60", "busy", "--temporary-exit-runs", "2", "--run", "0.5",
             "--finish"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file_text(slot + "/peer_runs.txt"), "3\n");
    ASSERT_EQ(r.rows("exit").size(), 3u);
    EXPECT_EQ(r.rows("exit")[0].raw, "0 temporary exit, restart in 60 s: busy");
    EXPECT_EQ(r.rows("exit")[2].raw, "0 job done");
    // The job ended with a finish, so a marker found here would be left over from an earlier
    // start.
    EXPECT_FALSE(file_exists((slot + "/zentu_temporary_exit").c_str()));
    expect_segment_gone();

    // Without --restart the client stops after the first temporary exit.
    remove_scratch_dir(slot);
    r = run({"--slot", slot}, {"--temporary-exit", "60", "busy"});
    // A temporary exit by itself is no reason to start again; only --restart allows it.
    EXPECT_EQ(r.rows("start").size(), 1u);
}

TEST_F(MiniClientRun, HeartbeatsStopAndStartAndCarryTheWorkingSetSizes) {
    // Four seconds without heartbeats once the peer has taken some; it ends on the quit, after
    // it has taken the heartbeats that follow.
    CLIENT_RUN r = run(
        {"--slot", slot, "--wss", "1000", "--max-wss", "2000", "--on", "status:2:heartbeat-stop",
         "--on", "heartbeat=stopped+4:heartbeat-start", "--on", "heartbeat=started+2.5:quit"},
        {"--echo", echo_path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto hb = r.rows("heartbeat");
    // Only the changes are logged, one row for the stop and one for the start, not each heartbeat
    // sent. The heartbeats themselves are counted from the peer's echo below.
    ASSERT_EQ(hb.size(), 2u);
    EXPECT_EQ(hb[0].raw, "stopped");
    EXPECT_EQ(hb[1].raw, "started");

    std::vector<double> times;
    // The times come from the peer, so they show when heartbeats arrived and not when the client
    // meant to send them. Each one must carry both sizes given on the command line.
    for (const auto& row : echo()) {
        if (row.size() == 3 && row[1] == "heartbeat_in") {
            times.push_back(std::atof(row[0].c_str()));
            EXPECT_NE(row[2].find("<heartbeat/>"), std::string::npos) << row[2];
            EXPECT_NE(row[2].find("<wss>1000"), std::string::npos) << row[2];
            EXPECT_NE(row[2].find("<max_wss>2000"), std::string::npos) << row[2];
        }
    }
    // Once a second, but four seconds with none: a gap that a heartbeat after the start ends.
    ASSERT_GE(times.size(), 3u);
    // The longest distance between neighbours. Arrivals at 1, 2 and 6.3 give 1 and 4.3, so 4.3
    // counts. The limit of 2.5 lies between the usual second and the four seconds of silence,
    // which leaves room for delay on both sides.
    double longest = 0;
    for (size_t i = 1; i < times.size(); ++i)
        longest = std::max(longest, times[i] - times[i - 1]);
    EXPECT_GE(longest, 2.5);
}

TEST_F(MiniClientRun, GraphicsTrickleUpAndUploadsAreShownAndAnswered) {
    // The answer follows the request; the quit comes once the peer has had time to take it.
    CLIENT_RUN r = run({"--slot", slot, "--on", "upload-request:upload-status", "--on",
                        "control-sent=<upload_file_status/>+0.5:quit"},
                       {"--graphics", "http://localhost:8080/", "--trickle-up", "--upload",
                        "out.dat", "--echo", echo_path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(r.rows("graphics").size(), 1u);
    EXPECT_EQ(r.rows("graphics")[0].raw,
              "<web_graphics_url>http://localhost:8080/</web_graphics_url>");
    ASSERT_EQ(r.rows("trickle").size(), 1u);
    EXPECT_NE(r.rows("trickle")[0].raw.find("<have_new_trickle_up/>"), std::string::npos);
    ASSERT_EQ(r.rows("trickle-file").size(), 1u);
    // The text holds a backslash and an n, not a line break: the log writes a newline in a message
    // as these two characters so that each event stays on one line.
    EXPECT_EQ(r.rows("trickle-file")[0].raw, "<variety>progress</variety>\\nhalfway");
    ASSERT_EQ(r.rows("upload-request").size(), 1u);
    EXPECT_EQ(r.rows("upload-request")[0].raw, "out.dat");
    // The answer has two parts: this file, named after the requested file, and the message that
    // tells the program to look for it. The message goes through trickle_down_in, although the log
    // and the --on rule call it control-sent.
    EXPECT_EQ(read_file_text(slot + "/zentu_ufs_out.dat"), "<status>0</status>\n");
    EXPECT_EQ(echoed("trickle_down_in"), std::vector<std::string>{"<upload_file_status/>"});
}

TEST_F(MiniClientRun, FilesAreCopiedAndLinkedIntoTheSlot) {
    std::string project = dir + "/project";
    ASSERT_EQ(make_dir(project.c_str()), 0);
    ASSERT_TRUE(write_file_text(project + "/input.dat", "payload"));
    ASSERT_TRUE(write_file_text(project + "/job.xml", "<job_desc/>"));
    CLIENT_RUN r = run({"--slot", slot, "--project-dir", project, "--file", project + "/job.xml",
                        "--link", project + "/input.dat"},
                       {"--run", "0"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file_text(slot + "/job.xml"), "<job_desc/>");
    // A linked file is not a link of the file system but a small text file in the slot whose
    // soft_link tag names the target; --file, in contrast, puts the content itself there.
    std::string link = read_file_text(slot + "/input.dat");
    std::string target;
    ASSERT_TRUE(find_tag_text(link.c_str(), "<soft_link>", target)) << link;
    // The target is opened from the test's own working directory, so the path in the tag has to
    // work from outside the slot too.
    EXPECT_EQ(read_file_text(target), "payload");
    EXPECT_EQ(slot_init_data().project_dir, os_absolute_path(project));
}

TEST_F(MiniClientRun, BadInputsStopBeforeAnythingRuns) {
    // Two files with the same base name in different directories. Both would become job.xml in the
    // slot, so the client has to refuse the second.
    std::string a = dir + "/a";
    ASSERT_EQ(make_dir(a.c_str()), 0);
    ASSERT_TRUE(write_file_text(a + "/job.xml", "x"));
    ASSERT_TRUE(write_file_text(dir + "/job.xml", "y"));
    // Code 2 stands for bad arguments, found before the client tries to start "x"; 127, as in a
    // shell, for a program that cannot be started. That case comes last so that the slot's init
    // data, which the segment check reads afterwards, is from its run.
    struct CASE {
        std::vector<std::string> args;
        int exit_code;
        const char* message;
    } cases[] = {
        {{"--at", "soon:quit", "--", "x"}, 2, "not a number of seconds"},
        {{"--slot", slot, "--file", dir + "/missing", "--", "x"}, 2, "no such file"},
        {{"--slot", slot, "--file", a + "/job.xml", "--file", dir + "/job.xml", "--", "x"},
         2,
         "already named job.xml"},
        {{"--slot", slot, "--project-dir", dir + "/nowhere", "--", "x"}, 2, "no such directory"},
        {{"--slot", slot, "--", dir + "/no_such_program"}, 127, "cannot start the program"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = c.args;
        argv.insert(argv.begin(), built_program("zentu_mini_client"));
        CLIENT_RUN r = run_argv(argv);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // The program that could not be started leaves no segment behind.
    expect_segment_gone();

    CLIENT_RUN help = run_argv({built_program("zentu_mini_client"), "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(read_file_text(dir + "/out.txt").find("usage: zentu_mini_client"), std::string::npos);
}

// Wine now and then fails a start on a loaded machine with an internal error before the program
// has run; ZENTU_TEST_START_FAILURES plays that failure. The client tries such a start once more,
// says so and lists it in the retry log; a second failure is the start's failure, and no other
// failure is tried again.
TEST_F(MiniClientRun, AStartThatWineFailedIsTriedOnceMore) {
    // No program called x is needed: the name is built only to see whether programs here carry the
    // Windows suffix.
    if (!built_program("x").ends_with(".exe"))
        GTEST_SKIP() << "that start failure is Windows'";
    const std::string retries = dir + "/retries.log";
    const char* outer = std::getenv("ZENTU_WINE_RETRY_LOG");
    // Copied at once, because the pointer from getenv() may no longer be valid after the variable
    // is set below.
    const std::string outer_log = outer ? outer : "";
    ASSERT_TRUE(set_test_environment("ZENTU_WINE_RETRY_LOG", retries.c_str()));
    // One failure is cured by the second try; two use up the single retry and end in 127; a
    // program that does not exist ends in 127 with no retry at all.
    struct CASE {
        const char* failures;
        std::string program;
        int exit_code;
        size_t retried;
    } cases[] = {
        {"1", built_program("slot_peer"), 0, 1},
        {"2", built_program("slot_peer"), 127, 1},
        {"0", dir + "/no_such_program", 127, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.failures) + " failures of " + c.program);
        // Each case starts without a retry log, so the lines counted below are its own.
        std::remove(retries.c_str());
        ASSERT_TRUE(set_test_environment("ZENTU_TEST_START_FAILURES", c.failures));
        CLIENT_RUN r = run_argv({built_program("zentu_mini_client"), "--log", log_path, "--slot",
                                 slot, "--", c.program, "--run", "0"});
        // Taken back right after the run and before the checks, so that the staged failure reaches
        // no later start.
        ASSERT_TRUE(set_test_environment("ZENTU_TEST_START_FAILURES", nullptr));
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        size_t notes = 0;
        // Counts the notes by searching on from one character past the start of the last match;
        // the loop ends when find() returns npos.
        for (size_t at = 0; (at = r.err.find("; trying once more", at)) != std::string::npos; ++at)
            ++notes;
        EXPECT_EQ(notes, c.retried) << r.err;
        const std::vector<std::string> lines = text_lines(read_file_text(retries));
        ASSERT_EQ(lines.size(), c.retried) << read_file_text(retries);
        if (c.retried) {
            EXPECT_NE(lines[0].find("slot_peer"), std::string::npos) << lines[0];
        }
        if (c.exit_code != 0) {
            EXPECT_NE(r.err.find("cannot start the program"), std::string::npos) << r.err;
        }
    }
    // Puts back the value found at the start. An empty value and an unset one are treated alike:
    // both end up unset.
    EXPECT_TRUE(set_test_environment("ZENTU_WINE_RETRY_LOG",
                                     outer_log.empty() ? nullptr : outer_log.c_str()));
}

TEST_F(MiniClientRun, TemporarySlotIsRemovedUnlessKept) {
    // Neither run gets --slot, so the client makes a directory of its own, and the test learns its
    // path only from the summary on standard error.
    for (bool keep : {false, true}) {
        std::vector<std::string> args;
        if (keep)
            args.push_back("--keep-slot");
        CLIENT_RUN r = run(args, {"--run", "0", "--finish"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        size_t at = r.err.find("  slot         ");
        ASSERT_NE(at, std::string::npos) << r.err;
        // The label searched for is 15 characters long: two spaces, "slot" and nine spaces. The
        // path is the rest of that line, with " (removed)" after it when the directory was
        // deleted.
        std::string path = text_lines(r.err.substr(at + 15))[0];
        if (keep) {
            EXPECT_TRUE(file_exists((path + "/zentu_finish_called").c_str())) << path;
            // With --keep-slot the client leaves the directory in place, so the test has to remove
            // it.
            remove_scratch_dir(path);
        } else {
            // " (removed)" has ten characters. The size is checked first because it is unsigned:
            // with a shorter path, size() - 10 would wrap around to a huge number.
            ASSERT_GE(path.size(), 10u);
            EXPECT_EQ(path.substr(path.size() - 10), " (removed)");
            EXPECT_FALSE(file_exists(path.substr(0, path.size() - 10).c_str())) << path;
        }
    }
}

TEST_F(MiniClientRun, TimeLimitForwardsQuitAndGivesCode124) {
    CLIENT_RUN r = run({"--slot", slot, "--timeout", "2"}, {"--echo", echo_path});
    // The same code the timeout command gives, although the program itself ended in an orderly way
    // after the quit.
    EXPECT_EQ(r.exit_code, 124) << r.err;
    ASSERT_EQ(r.rows("timeout").size(), 1u);
    EXPECT_GE(r.rows("timeout")[0].elapsed, 2);
    EXPECT_EQ(echoed("control_in"), std::vector<std::string>{"<quit/>"});
    EXPECT_TRUE(r.rows("kill").empty());  // the peer obeyed the quit
    expect_segment_gone();
}

TEST_F(MiniClientRun, AProgramThatIgnoresTheQuitIsKilledAfterTheGraceTime) {
    // The peer stays deaf for 60 s, so it cannot take the quit in time. The limit passes at 1 s
    // and the kill may come from 2.5 s on, long before the peer would listen.
    CLIENT_RUN r = run({"--slot", slot, "--timeout", "1", "--grace", "1.5"}, {"--deaf", "60"});
    EXPECT_EQ(r.exit_code, 124) << r.err;
    ASSERT_EQ(r.rows("timeout").size(), 1u);
    ASSERT_EQ(r.rows("kill").size(), 1u);
    EXPECT_GE(r.rows("kill")[0].elapsed - r.rows("timeout")[0].elapsed, 1.5);
    ASSERT_EQ(r.rows("exit").size(), 1u);
    // Searched for anywhere in the row, because the exit code in front of it depends on how the
    // platform reports a killed process.
    EXPECT_NE(r.rows("exit")[0].raw.find(" killed by the client"), std::string::npos)
        << r.rows("exit")[0].raw;
    EXPECT_NE(r.err.find("killed by the client; timed out after"), std::string::npos) << r.err;
    expect_segment_gone();
}

TEST_F(MiniClientRun, WithoutALogFileTheEventsGoToStandardOutput) {
    CLIENT_RUN r =
        run_argv({built_program("zentu_mini_client"), "--slot", slot, "--log-format", "jsonl", "--",
                  built_program("slot_peer"), "--run", "1.5", "--finish"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto lines = text_lines(read_file_text(dir + "/out.txt"));
    ASSERT_GE(lines.size(), 3u);
    // Each line must begin with the elapsed field, so any other text the client or the program
    // wrote to standard output would fail here.
    for (const auto& line : lines)
        EXPECT_EQ(line.rfind("{\"elapsed\":", 0), 0u) << line;
    EXPECT_NE(lines.front().find("\"event\":\"start\""), std::string::npos) << lines.front();
    EXPECT_NE(read_file_text(dir + "/out.txt").find("\"event\":\"status\""), std::string::npos);
    // The marker row closes the log, after the exit row, since the markers are looked at once the
    // program has ended.
    EXPECT_NE(lines.back().find("\"event\":\"marker\""), std::string::npos) << lines.back();
    // The summary is for the user, on standard error.
    EXPECT_NE(r.err.find("exit code    0: job done"), std::string::npos) << r.err;
}

TEST_F(MiniClientRun, TerminationRequestForwardsQuitAndRemovesTheSegment) {
    if (!can_request_termination())
        GTEST_SKIP() << "no termination request can be sent to a process on this platform";
    // Started here and not through run_argv(), which returns only after the client has ended: the
    // request has to arrive while the client is running.
    std::vector<std::string> argv = {
        built_program("zentu_mini_client"), "--log",  log_path, "--slot", slot, "--",
        built_program("slot_peer"),         "--echo", echo_path};
    SPAWNED_PROCESS proc;
    SPAWN_OPTIONS so;
    so.stdout_path = dir + "/out.txt";
    so.stderr_path = dir + "/err.txt";
    ASSERT_EQ(spawn_process(argv, proc, so), 0);
    // Once the peer reports, the program runs under the client.
    EXPECT_TRUE(wait_until(
        [&] { return read_file_text(log_path).find("\tstatus\t") != std::string::npos; }, 60))
        << "the peer never reported";
    // The request goes to the client alone; the peer learns of it only through the quit that the
    // client passes on, which the echo confirms below.
    EXPECT_EQ(request_termination(proc), 0);
    CLIENT_RUN r;
    r.ended = wait_process(proc, RUN_DEADLINE);
    if (!r.ended)
        kill_process(proc);
    ASSERT_TRUE(r.ended);
    // Fills in the exit code, error text and log just as run_argv() does, so the checks below read
    // the same kind of result.
    finish(r, proc);
    // As a shell reads a program that the termination request ended, so that "&& next" stops.
    EXPECT_EQ(r.exit_code, 128 + 15) << r.err;
    EXPECT_EQ(r.rows("interrupt").size(), 1u);
    EXPECT_EQ(echoed("control_in"), std::vector<std::string>{"<quit/>"});
    expect_segment_gone();
}
