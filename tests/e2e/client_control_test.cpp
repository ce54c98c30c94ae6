// End-to-end client requests: a suspension freezes the task's processes (every process of the
// job for a multi_process task) and a resumption lets them run again; a quit, an abort or a
// lost client ends the wrapper with exit code 0 and leaves no process of the job behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/system_helpers.h"
#include "tests/common/client_log.h"
#include "tests/common/job_slot.h"
#include "tests/common/test_support.h"
#include "tests/common/test_timing.h"
#include "tests/common/wait_until.h"

namespace {

const std::string job_step = job_program("job_step");
const std::string task_tree = job_program("task_tree");
const std::string daemon =
    task_element(job_step, "daemon --spin -1 --pid-file daemon.pid", "<daemon/>");

// The processes of the job: the task tree's root, child and grandchild, and the daemon.
std::vector<int> job_pids(const JOB_SLOT& slot) {
    std::vector<int> pids;
    for (const char* name : {"root.pid", "child.pid", "grandchild.pid", "daemon.pid"})
        pids.push_back(read_pid_file(slot.path(name)));
    return pids;
}

// What a test shows when the job's processes are not all known: the ids read so far, the
// wrapper's stderr.txt and the client's own standard error.
std::string pids_picture(const JOB_SLOT& slot, const JOB_CLIENT& c, const std::vector<int>& pids) {
    std::string out = "pids read:";
    for (int pid : pids)
        out += " " + std::to_string(pid);
    out += "\n--- stderr.txt\n" + slot.read("stderr.txt");
    out += "\n--- client's stderr\n" + read_file_text(c.err_path);
    return out;
}

bool all_known(const std::vector<int>& pids) {
    for (int pid : pids) {
        if (pid == 0)
            return false;
    }
    return true;
}

// Whether the CPU time of every process marked in which has grown past since (a process that is
// not running fails).
bool cpu_grew(const std::vector<int>& pids, const std::vector<bool>& which,
              const std::vector<double>& since) {
    const auto now = process_cpu_seconds(pids);
    for (size_t i = 0; i < pids.size(); i++) {
        if (now[i] < 0 || (which[i] && now[i] <= since[i]))
            return false;
    }
    return true;
}

// The CPU times of the processes marked in which, as one look sees them (-1 for the others).
std::vector<double> cpu_of(const std::vector<int>& pids, const std::vector<bool>& which) {
    auto now = process_cpu_seconds(pids);
    for (size_t i = 0; i < pids.size(); i++) {
        if (!which[i])
            now[i] = -1;
    }
    return now;
}

std::vector<bool> negated(const std::vector<bool>& v) {
    std::vector<bool> out;
    for (bool b : v)
        out.push_back(!b);
    return out;
}

struct SUSPENSION_CASE {
    const char* name;
    bool multi_process;
    std::vector<bool> frozen;  // root, child, grandchild, daemon
};

void PrintTo(const SUSPENSION_CASE& c, std::ostream* os) {
    *os << c.name;
}

struct Suspension : ::testing::TestWithParam<SUSPENSION_CASE> {};

TEST_P(Suspension, FreezesWhileSuspendedAndRunsAgainAfterResume) {
    const SUSPENSION_CASE& sc = GetParam();
    JOB_SLOT slot(std::string("e2e_suspend_") + sc.name);
    slot.write("job.xml",
               job_xml({daemon,
                        task_element(task_tree, ".", sc.multi_process ? "<multi_process/>" : "")}));
    JOB_CLIENT c;
    ASSERT_TRUE(start_job_client(slot, "run", {}, {}, c));
    std::vector<int> pids;
    ASSERT_TRUE(wait_until([&] { return all_known(pids = job_pids(slot)); }, 60))
        << pids_picture(slot, c, pids);
    // Every look below waits for a state: CPU time that has grown since the last look, or CPU
    // time that stands still from one look to the next; none asks for progress within a window.
    const std::vector<bool> all(pids.size(), true);
    const std::vector<bool> others = negated(sc.frozen);
    std::vector<double> seen = process_cpu_seconds(pids);
    ASSERT_TRUE(wait_until([&] { return cpu_grew(pids, all, seen); }, 60))
        << "the processes do not run";

    ASSERT_TRUE(send_control_message(slot, "<suspend/>"));
    std::vector<double> held;
    EXPECT_TRUE(wait_until(
        [&] {
            const auto before = cpu_of(pids, sc.frozen);
            sleep_ms(300);
            return (held = cpu_of(pids, sc.frozen)) == before;
        },
        30))
        << "the suspension never took hold";
    // It stays so over further passes with the request still standing, while the processes that
    // it leaves alone run on.
    seen = process_cpu_seconds(pids);
    EXPECT_TRUE(wait_until([&] { return cpu_grew(pids, others, seen); }, 60))
        << "a process that the suspension leaves alone stopped";
    sleep_ms(2000);
    EXPECT_EQ(cpu_of(pids, sc.frozen), held) << "a suspended process ran";

    ASSERT_TRUE(send_control_message(slot, "<resume/>"));
    seen = process_cpu_seconds(pids);
    EXPECT_TRUE(wait_until([&] { return cpu_grew(pids, all, seen); }, 60))
        << "the processes did not run again";

    ASSERT_TRUE(send_control_message(slot, "<quit/>"));
    finish_job_client(c);
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(c.exit_code, 0) << slot.read("stderr.txt");
}

INSTANTIATE_TEST_SUITE_P(
    Tasks, Suspension,
    ::testing::Values(SUSPENSION_CASE{"plain", false, {true, false, false, false}},
                      SUSPENSION_CASE{"multi_process", true, {true, true, true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

// Seconds spent suspended do not count toward a task's time limit: a task suspended for longer
// than its limit is still there at the resumption, and the limit ends it only after it has run
// on. The task sleeps (no CPU is needed); the limit counts the wrapper's running time.
TEST(TimeLimit, SecondsSpentSuspendedDoNotCount) {
    JOB_SLOT slot("e2e_limit_suspended");
    slot.write("job.xml", job_xml({task_element(job_step, "endless --wait-for never.txt",
                                                xml_element("time_limit", "4")),
                                   task_element(job_step, "after")}));
    JOB_CLIENT c;
    ASSERT_TRUE(start_job_client(slot, "run", {}, {}, c));
    ASSERT_TRUE(wait_until([&] { return journal_has(slot, "endless start"); }, 60));
    ASSERT_TRUE(send_control_message(slot, "<suspend/>"));
    // Nothing may happen here, so a fixed pause serves: twice the limit, suspended.
    sleep_ms(8000);
    const std::string during = slot.read("stderr.txt");
    EXPECT_EQ(during.find("reached time limit"), std::string::npos)
        << "the limit counted suspended seconds:\n"
        << during;
    EXPECT_FALSE(journal_has(slot, "after start"));

    ASSERT_TRUE(send_control_message(slot, "<resume/>"));
    finish_job_client(c);
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(c.exit_code, 0) << slot.read("stderr.txt");
    EXPECT_NE(slot.read("stderr.txt").find("reached time limit 4"), std::string::npos)
        << slot.read("stderr.txt");
    EXPECT_TRUE(journal_has(slot, "after end"));
}

// Every request the runtime records ends the driver's pause at once; the time limit still
// counts wall-clock seconds, not passes: a task limited to 3 s, its driver woken by a stream of
// resume messages, runs its 3 s.
TEST(ClientRequests, EarlyWakeUpsDoNotMoveTheTimeLimitsClock) {
    JOB_SLOT slot("e2e_wakeups");
    slot.write("job.xml",
               job_xml({task_element(job_step, "endless --spin -1 --pid-file endless.pid",
                                     xml_element("time_limit", "3")),
                        task_element(job_step, "after")}));
    JOB_CLIENT c;
    ASSERT_TRUE(start_job_client(slot, "run", {}, {}, c));
    ASSERT_TRUE(wait_until([&] { return read_pid_file(slot.path("endless.pid")) != 0; }, 60));
    const double started = wall_clock_seconds();
    int sent = 0;
    while (!journal_has(slot, "after start") && wall_clock_seconds() - started < 60) {
        if (send_control_message(slot, "<resume/>"))
            sent++;
    }
    const double ran = wall_clock_seconds() - started;
    finish_job_client(c);
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(c.exit_code, 0) << slot.read("stderr.txt");
    EXPECT_GT(sent, 10) << "too few wake-ups to tell";
    EXPECT_GE(ran, 2.5) << "the time limit ended the task early";
}

// One suspension in the client's log: what the client saw of the task at each status report it
// took out after the runtime had taken the suspend, until it sent the resume.
struct SUSPENSION_SEEN {
    double taken_at = 0;              // the control-taken event of the suspend
    std::vector<std::string> states;  // the task-state after each of those reports, in order
};

std::vector<SUSPENSION_SEEN> suspensions_seen(const std::vector<CLIENT_LOG_ROW>& rows) {
    std::vector<SUSPENSION_SEEN> out;
    bool open = false;
    for (size_t i = 0; i < rows.size(); i++) {
        const CLIENT_LOG_ROW& r = rows[i];
        if (r.kind == "control-taken" && r.raw == "<suspend/>") {
            out.push_back({r.elapsed, {}});
            open = true;
        } else if (r.kind == "control-sent") {
            open = false;
        } else if (open && r.kind == "status" && i + 1 < rows.size() &&
                   rows[i + 1].kind == "task-state") {
            out.back().states.push_back(rows[i + 1].raw);
        }
    }
    return out;
}

// A suspend that the runtime has taken from control_in stops the task before the next status
// report goes out, not at the driver's next pass up to a second later. The client holds
// status_out full from before each suspend until the runtime has taken it, so the report that
// meanwhile waits in the runtime goes out on a later timer tick; every report the client takes
// out after the first one that follows the take (which may have been in the slot before it) is
// then one that went out after the take, and the task must be stopped when the client reads
// it. The suspensions fall at every phase of the driver's second, so that a pause which the
// request does not end would let a report out while the task still runs in several of them.
TEST(ClientRequests, ASuspendStopsTheTaskBeforeTheNextReportGoesOut) {
    JOB_SLOT slot("e2e_suspend_order");
    slot.write(
        "job.xml",
        job_xml({task_element(job_step, "endless --wait-for never.txt --pid-file task.pid")}));
    // The task has the client's look period (the first report after the take excepted) to stop.
    const double look = scaled_seconds(0.3);
    const double suspended = std::max(1.0, 4 * look);
    char entry[64];
    std::snprintf(entry, sizeof entry, "%.2f", look);
    std::vector<std::string> args = {"--watch-pid-file", "task.pid", "--status-period", entry};
    // The rounds count from the task's start (its pid file), however long the wrapper took to
    // get there.
    const int rounds = 7;
    double at = 1;
    for (int i = 0; i < rounds; i++, at += suspended + 3.37) {
        for (auto [offset, action] : {std::pair{0.0, "status-hold"}, std::pair{2.5, "suspend"},
                                      std::pair{2.5 + suspended, "resume"}}) {
            std::snprintf(entry, sizeof entry, "task.pid+%.2f:%s", at + offset, action);
            args.insert(args.end(), {"--when-file", entry});
        }
    }
    std::snprintf(entry, sizeof entry, "task.pid+%.2f:quit", at);
    args.insert(args.end(), {"--when-file", entry});
    JOB_CLIENT c = run_job_client(slot, "run", args);
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(c.exit_code, 0) << slot.read("stderr.txt");

    const std::vector<CLIENT_LOG_ROW> rows = read_client_log_rows(c.log_path);
    bool seen_running = false;
    for (const CLIENT_LOG_ROW& r : rows)
        seen_running = seen_running || (r.kind == "task-state" && r.raw == "running");
    EXPECT_TRUE(seen_running) << "the client never saw the task run";
    // A suspension with fewer than two reports taken out while it lasts (a wrapper slow to
    // report on a loaded machine) tells nothing; most must tell.
    int told = 0;
    for (const SUSPENSION_SEEN& seen : suspensions_seen(rows)) {
        if (seen.states.size() < 2 || seen.states[1] == "unknown")
            continue;
        told++;
        char taken[32];
        std::snprintf(taken, sizeof taken, "%.2f", seen.taken_at);
        std::string states;
        for (const std::string& state : seen.states)
            states += " " + state;
        for (size_t i = 1; i < seen.states.size(); i++)
            EXPECT_EQ(seen.states[i], "stopped")
                << "report " << i + 1 << " after the suspend taken at " << taken
                << " s; the task was" << states;
    }
    EXPECT_GE(told, rounds - 3) << "too few suspensions with a report after the take";
}

// The ways the client ends a job early, and how the test brings each about.
struct ENDING_CASE {
    const char* name;
    const char* message;  // put into the control slot once the job runs; null: none
    std::vector<std::string> client_args;
};

void PrintTo(const ENDING_CASE& c, std::ostream* os) {
    *os << c.name;
}

struct ClientEnds : ::testing::TestWithParam<ENDING_CASE> {};

TEST_P(ClientEnds, ExitZeroAndNoProcessOfTheJobLeft) {
    const ENDING_CASE& ec = GetParam();
    JOB_SLOT slot(std::string("e2e_end_") + ec.name);
    const bool orphan = job_platform().orphans_end_with_job;
    slot.write("job.xml", job_xml({daemon, task_element(task_tree, orphan ? ". --orphan" : "."),
                                   task_element(job_step, "never")}));
    JOB_CLIENT c;
    ASSERT_TRUE(start_job_client(slot, "run", ec.client_args, {}, c));
    std::vector<int> pids;
    ASSERT_TRUE(wait_until([&] { return all_known(pids = job_pids(slot)); }, 60))
        << pids_picture(slot, c, pids);
    if (orphan) {
        // The child has left its grandchild an orphan, adopted by the wrapper.
        EXPECT_TRUE(wait_until([&] { return !process_exists(pids[1]); }, 30));
    }
    if (ec.message) {
        ASSERT_TRUE(send_control_message(slot, ec.message));
    }
    finish_job_client(c);
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(c.exit_code, 0) << slot.read("stderr.txt");
    EXPECT_FALSE(slot.exists("zentu_finish_called"));
    EXPECT_FALSE(journal_has(slot, "never start"));
    for (size_t i = 0; i < pids.size(); i++) {
        const int pid = pids[i];
        EXPECT_TRUE(wait_until([&] { return !process_exists(pid); }, 10))
            << "process " << i << " of the job (" << pid << ") is left";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ClientEnds,
    ::testing::Values(
        ENDING_CASE{"quit", "<quit/>", {}}, ENDING_CASE{"abort", "<abort/>", {}},
        // The heartbeats stop once the task's tree runs; the wrapper gives the
        // client up 30 s later.
        ENDING_CASE{"lost_client", nullptr, {"--when-file", "grandchild.pid:heartbeat-stop"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
