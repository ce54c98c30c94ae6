// End-to-end custody of the job's processes: however the wrapper dies (killed hard by the
// client, or killed by something else while the client waits), no process of its job runs on,
// and a wrapper started again in the same slot never runs a task beside a live copy of it, also
// when its guard died with it and the next wrapper has to end what the first one left, which it
// finds in the slot's record of the job's processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "processes/process_table.h"
#include "runtime/runtime.h"
#include "tests/common/interrupt.h"
#include "tests/common/job_slot.h"
#include "tests/common/spawn.h"
#include "tests/common/test_environment.h"
#include "tests/common/test_support.h"
#include "tests/common/wait_until.h"
#include "wrapper/process_record.h"

namespace {

const std::string job_step = job_program("job_step");

// The process that the mini client started: the wrapper as the client knows it.
int started_wrapper(int client_pid) {
    PROCESS_TABLE table;
    build_process_table(table);
    for (const auto& [pid, record] : table) {
        if (record.parent_pid == client_pid && pid != client_pid)
            return pid;
    }
    return 0;
}

// How often needle stands in text.
int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

// Waits until each named pid file of the slot holds a process id. pids gets what was read, in
// the order of names (0 for a file not yet written), also when the wait runs out.
bool wait_for_pid_files(const JOB_SLOT& slot, const std::vector<std::string>& names,
                        std::vector<int>& pids) {
    return wait_until(
        [&] {
            pids.clear();
            for (const std::string& name : names)
                pids.push_back(read_pid_file(slot.path(name)));
            return std::find(pids.begin(), pids.end(), 0) == pids.end();
        },
        60);
}

// The process ids that the slot's record of the job's processes names, in its order.
std::vector<int> recorded_pids(const JOB_SLOT& slot) {
    std::vector<int> pids;
    for (const std::string& line : slot.lines(PROCESS_RECORD_FILE))
        pids.push_back(std::atoi(line.c_str()));
    return pids;
}

bool recorded(const std::vector<int>& record, int pid) {
    return std::find(record.begin(), record.end(), pid) != record.end();
}

// Kills the guard (the process the client started) and the wrapper below it in the same
// instant. Both are stopped first, so that neither sees the other die: the tasks and the
// daemons, which lead process groups of their own, run on with no parent of the job.
bool kill_guard_with_wrapper(int client_pid) {
    const int guard = started_wrapper(client_pid);
    const int wrapper = guard ? started_wrapper(guard) : 0;
    if (wrapper == 0)
        return false;
    suspend_resume_process_threads({guard, wrapper}, 0, false, false);
    terminate_processes({guard, wrapper});
    return true;
}

// How the first run dies.
enum class DEATH {
    client_kills,  // the test kills the started wrapper hard
    task_kills,    // the task kills its parent, the wrapper itself
    both_at_once,  // POSIX: the test kills the guard and the wrapper in the same instant
};

struct DEATH_CASE {
    const char* name;
    DEATH death;
};

void PrintTo(const DEATH_CASE& c, std::ostream* os) {
    *os << c.name;
}

struct WrapperDeath : ::testing::TestWithParam<DEATH_CASE> {
    void SetUp() override { set_test_environment("ZENTU_TEST_LOCK_WAIT_SECONDS", "2"); }
    void TearDown() override { set_test_environment("ZENTU_TEST_LOCK_WAIT_SECONDS", nullptr); }
};

TEST_P(WrapperDeath, NothingOfTheJobRunsOnAndTheRestartRunsTheTaskAlone) {
    const DEATH_CASE& dc = GetParam();
    if (dc.death == DEATH::both_at_once && !job_platform().orphans_adopted)
        GTEST_SKIP() << "no guard beside the wrapper: its job objects end with it";
    JOB_SLOT slot(std::string("e2e_custody_") + dc.name);
    // The daemon is a tree of three; the task spins (for ever, or until it kills its parent)
    // on its first start and briefly on the second.
    const std::string first = dc.death != DEATH::task_kills
                                  ? "--endless-first"
                                  : "--spin 1 --wait-for grandchild.pid --kill-parent-first";
    slot.write("job.xml",
               job_xml({task_element(job_program("task_tree"), ".", "<daemon/>"),
                        task_element(job_step,
                                     "work " + first + " --pid-file work.pid --alone work.lock")}));
    JOB_CLIENT c;
    ASSERT_TRUE(start_job_client(slot, "run1", {}, {}, c));
    std::vector<int> pids;
    ASSERT_TRUE(
        wait_for_pid_files(slot, {"work.pid", "root.pid", "child.pid", "grandchild.pid"}, pids))
        << slot.read("stderr.txt");
    int orphaned = 0;  // what runs the job once its guard, the started process, is killed
    int killed = 0;    // the started process, when the test kills it alone
    if (dc.death == DEATH::client_kills) {
        killed = started_wrapper(c.proc.pid);
        ASSERT_NE(killed, 0);
        orphaned = started_wrapper(killed);
        terminate_processes({killed});
    } else if (dc.death == DEATH::both_at_once) {
        // The daemon's first process dies with the wrapper, and the restart finds what it
        // started through the record alone, which a pass writes once a second: a process made
        // in the last second before such a death is not in it yet.
        EXPECT_TRUE(wait_until(
            [&] {
                const std::vector<int> record = recorded_pids(slot);
                return std::all_of(pids.begin(), pids.end(),
                                   [&](int pid) { return recorded(record, pid); });
            },
            10))
            << "the record does not name every process of the job";
        ASSERT_TRUE(kill_guard_with_wrapper(c.proc.pid));
    }
    finish_job_client(c);
    ASSERT_TRUE(c.ended);
    EXPECT_FALSE(slot.exists("zentu_finish_called"));
    // The client sees the guard's death at once; the process that ran the job holds the slot
    // until it has ended its job by itself, and a client started before that is rightly
    // refused the slot.
    if (orphaned) {
        EXPECT_TRUE(wait_until([&] { return !process_exists(orphaned); }, 10))
            << "the wrapper (" << orphaned << ") runs on after its guard's death";
    }
    // The first process of the task and of the daemon dies with the wrapper, also when nothing
    // of the job is left to end it (the restart's scan ends what they started).
    for (size_t i = 0; i < 2; i++) {
        const int pid = pids[i];
        EXPECT_TRUE(wait_until([&] { return !process_exists(pid); }, 10))
            << "the first process of the " << (i == 0 ? "task" : "daemon") << " (" << pid
            << ") runs on after the wrapper's death";
    }
    // The task ended by the wrapper's death neither failed nor finished; a wrapper that found
    // its guard gone (POSIX: Windows has no guard) says so once.
    const std::string err = slot.read("stderr.txt");
    EXPECT_EQ(err.find("app exit status"), std::string::npos) << err;
    EXPECT_EQ(err.find("called zentu_finish"), std::string::npos) << err;
    if (orphaned && job_platform().orphans_adopted) {
        const std::string gone = "wrapper: its guard (process " + std::to_string(killed) +
                                 ") is gone; ending the job's processes and exiting\n";
        EXPECT_EQ(count_of(err, gone), 1) << err;
    }

    // Started again at once: the task's second start waits for nothing of the first run.
    JOB_CLIENT again;
    ASSERT_TRUE(start_job_client(slot, "run2", {}, {}, again));
    for (size_t i = 0; i < pids.size(); i++) {
        const int pid = pids[i];
        EXPECT_TRUE(wait_until([&] { return !process_exists(pid); }, 10))
            << "process " << i << " of the first run (" << pid << ") is left";
    }
    finish_job_client(again);
    ASSERT_TRUE(again.ended);
    EXPECT_EQ(again.exit_code, 0) << slot.read("stderr.txt") << read_file_text(again.err_path);
    EXPECT_FALSE(journal_has(slot, "work beside")) << slot.read("journal.txt");
    EXPECT_TRUE(journal_has(slot, "work end"));
}

INSTANTIATE_TEST_SUITE_P(Ways, WrapperDeath,
                         ::testing::Values(DEATH_CASE{"killed_by_the_client", DEATH::client_kills},
                                           DEATH_CASE{"killed_under_the_client", DEATH::task_kills},
                                           DEATH_CASE{"guard_killed_with_it", DEATH::both_at_once}),
                         [](const auto& info) { return std::string(info.param.name); });

// Processes of a test that may outlive it when it fails; ended when the test ends.
struct LEFT_RUNNING {
    PROCESS_ID_LIST pids;
    ~LEFT_RUNNING() {
        PROCESS_ID_LIST live;
        for (int32_t pid : pids)
            if (process_exists(pid))
                live.push_back(pid);
        terminate_processes(live);
    }
};

// The slot's record of the job's processes (POSIX), which a wrapper started again in the slot
// reads when the guard died with the one before: the grandchild of task_tree --orphan --setsid
// has left the task's group and session and its parent has ended, so it outlives the wrapper
// however the task was launched, and only the record can name it.
struct ProcessRecord : ::testing::Test {
    void SetUp() override {
        if (!job_platform().orphans_adopted)
            GTEST_SKIP() << "no record on Windows: the job objects end the tree with the wrapper "
                            "however it dies (killed_by_the_client shows it)";
    }
};

TEST_F(ProcessRecord, TheRestartEndsTheOrphanThatTheRecordNames) {
    JOB_SLOT slot("e2e_record_restart");
    slot.write("job.xml", job_xml({task_element(job_program("task_tree"), ". --orphan --setsid")}));
    // Released from the start, the child ends once the grandchild runs, so the wrapper mostly
    // finds the grandchild as its own orphan, not below the task.
    slot.write("release", "go\n");
    JOB_CLIENT c;
    ASSERT_TRUE(start_job_client(slot, "run1", {}, {}, c));
    std::vector<int> pids;
    ASSERT_TRUE(wait_for_pid_files(slot, {"root.pid", "child.pid", "grandchild.pid"}, pids))
        << slot.read("stderr.txt");
    const LEFT_RUNNING left{{pids.begin(), pids.end()}};
    const int task = pids[0], child = pids[1], orphan = pids[2];
    ASSERT_TRUE(wait_until([&] { return !process_exists(child); }, 30));
    // While the job runs, the record names the task and its orphan, now the wrapper's child.
    EXPECT_TRUE(wait_until(
        [&] {
            const std::vector<int> record = recorded_pids(slot);
            return recorded(record, task) && recorded(record, orphan);
        },
        30))
        << slot.read(PROCESS_RECORD_FILE);
    ASSERT_TRUE(kill_guard_with_wrapper(c.proc.pid));
    finish_job_client(c);
    ASSERT_TRUE(c.ended);
    ASSERT_TRUE(process_exists(orphan)) << "the orphan did not outlive the wrapper";

    JOB_CLIENT again;
    ASSERT_TRUE(start_job_client(slot, "run2", {}, {}, again));
    EXPECT_TRUE(wait_until([&] { return !process_exists(orphan); }, 30))
        << "the restart left the orphan that the record named running";
    EXPECT_NE(slot.read("stderr.txt").find("that an earlier wrapper of this slot left running"),
              std::string::npos)
        << slot.read("stderr.txt");
    EXPECT_TRUE(send_control_message(slot, "<quit/>"));
    finish_job_client(again);
    ASSERT_TRUE(again.ended);
    EXPECT_EQ(again.exit_code, 0) << slot.read("stderr.txt") << read_file_text(again.err_path);
}

// Written anew to leave out the processes that have ended, the record still names every live
// one: the daemon, which the wrapper records only at its launch, and the task, after a hundred
// short-lived processes of the task, each named while it ran, have come and gone.
TEST_F(ProcessRecord, AnEndedEntryDoesNotDisplaceALiveOne) {
    constexpr int WAVES = 4, COPIES = 25;
    JOB_SLOT slot("e2e_record_rewrite");
    slot.write(
        "job.xml",
        job_xml({task_element(job_step, "daemon --wait-for never.txt --pid-file daemon.pid",
                              "<daemon/>"),
                 task_element(job_step, "work --pid-file work.pid --burst " +
                                            std::to_string(WAVES) + " " + std::to_string(COPIES) +
                                            " " + PROCESS_RECORD_FILE + " --spin -1")}));
    JOB_CLIENT c;
    ASSERT_TRUE(start_job_client(slot, "run", {}, {}, c));
    std::vector<int> pids;
    ASSERT_TRUE(wait_for_pid_files(slot, {"daemon.pid", "work.pid"}, pids))
        << slot.read("stderr.txt");
    const int daemon = pids[0], work = pids[1];
    ASSERT_TRUE(wait_until([&] { return journal_has(slot, "work burst done"); }, 120))
        << slot.read("journal.txt");
    EXPECT_FALSE(journal_has(slot, "work-burst unlisted")) << "the record missed a live process";
    const std::vector<int> record = recorded_pids(slot);
    EXPECT_TRUE(recorded(record, daemon)) << slot.read(PROCESS_RECORD_FILE);
    EXPECT_TRUE(recorded(record, work)) << slot.read(PROCESS_RECORD_FILE);
    EXPECT_LT(record.size(), size_t(WAVES * COPIES)) << "the ended processes were never left out";
    ASSERT_TRUE(send_control_message(slot, "<quit/>"));
    finish_job_client(c);
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(c.exit_code, 0) << slot.read("stderr.txt");
    EXPECT_FALSE(slot.exists(PROCESS_RECORD_FILE)) << "the job's end left its record";
}

// A child that a task starts outside its job object is the task's own business, not a process
// of the job: the job's end leaves it running.
TEST(Breakaway, AChildStartedOutsideTheTasksJobObjectOutlivesTheJob) {
    if (job_platform().orphans_adopted)
        GTEST_SKIP() << "job objects are Windows'";
    JOB_SLOT slot("e2e_breakaway");
    slot.write("job.xml",
               job_xml({task_element(job_step,
                                     "work --breakaway \"outside --pid-file outside.pid "
                                     "--wait-for outside.go\" --spin -1 --pid-file work.pid")}));
    JOB_CLIENT c;
    ASSERT_TRUE(start_job_client(slot, "run", {}, {}, c));
    std::vector<int> pids;
    ASSERT_TRUE(wait_for_pid_files(slot, {"work.pid", "outside.pid"}, pids))
        << slot.read("stderr.txt");
    const int work = pids[0], outside = pids[1];
    ASSERT_TRUE(send_control_message(slot, "<quit/>"));
    finish_job_client(c);
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(c.exit_code, 0) << slot.read("stderr.txt");
    EXPECT_TRUE(wait_until([&] { return !process_exists(work); }, 10));
    EXPECT_TRUE(process_exists(outside)) << "the job's end took the task's breakaway child";
    slot.write("outside.go", "go\n");
    EXPECT_TRUE(wait_until([&] { return journal_has(slot, "outside end"); }, 60))
        << slot.read("journal.txt");
    terminate_processes({outside});  // in case it did not end by itself
}

// A wrapper that ends between creating a task's process and knowing it (ended hard at the
// test-only point "created"; on Windows the process is then suspended) leaves nothing of it:
// not a task that went on to run (its pid in pids.txt), nor one that never ran, which Windows
// still lists with the wrapper as its creator.
TEST(Custody, AWrapperEndedRightAfterCreatingATaskLeavesNothingOfIt) {
    JOB_SLOT slot("e2e_custody_created");
    ASSERT_TRUE(slot.write("job.xml",
                           job_xml({task_element(job_step, "work --spin -1 --alone work.lock")})));
    ASSERT_TRUE(set_test_environment("ZENTU_TEST_STOP_AT", "created"));
    SPAWNED_PROCESS wrapper;
    SPAWN_OPTIONS options;
    options.working_dir = slot.slot;
    // Nothing of the job may hold this test's own streams, or CTest would wait for it.
    options.stdout_path = slot.path("wrapper_out.txt");
    options.stderr_path = slot.path("wrapper_err.txt");
    const int started = spawn_process({built_program("zentu_wrapper")}, wrapper, options);
    ASSERT_TRUE(set_test_environment("ZENTU_TEST_STOP_AT", nullptr));
    ASSERT_EQ(started, 0);
    ASSERT_TRUE(wait_process(wrapper, 120));
    EXPECT_NE(wrapper.exit_code, 0);
    auto left = [&] {
        PROCESS_ID_LIST pids;
        for (const std::string& line : slot.lines("pids.txt"))
            if (process_exists(std::atoi(line.c_str())))
                pids.push_back(std::atoi(line.c_str()));
        PROCESS_TABLE table;
        build_process_table(table);
        for (const auto& [pid, record] : table)
            if (record.parent_pid == wrapper.pid &&
                std::string(record.image_name).rfind("job_step", 0) == 0)
                pids.push_back(pid);
        return pids;
    };
    EXPECT_TRUE(wait_until([&] { return left().empty(); }, 10));
    const PROCESS_ID_LIST pids = left();
    EXPECT_TRUE(pids.empty()) << pids.size() << " processes of the task left";
    terminate_processes(pids);
}

struct SIGNAL_CASE {
    const char* name;
    END_REQUEST request;
};

void PrintTo(const SIGNAL_CASE& c, std::ostream* os) {
    *os << c.name;
}

struct EndRequest : ::testing::TestWithParam<SIGNAL_CASE> {};

// The system's request to end the wrapper is a quit: the job's processes end, the wrapper
// exits with 0 through the runtime (the slot lock goes), and the task is not counted.
TEST_P(EndRequest, CountsAsAQuit) {
    if (!can_request_termination())
        GTEST_SKIP() << "the platform's request needs a console";
    JOB_SLOT slot(std::string("e2e_request_") + GetParam().name);
    slot.write(
        "job.xml",
        job_xml({task_element(job_step, "daemon --spin -1 --pid-file daemon.pid", "<daemon/>"),
                 task_element(job_step, "work --spin -1 --pid-file work.pid")}));
    JOB_CLIENT c;
    ASSERT_TRUE(start_job_client(slot, "run", {}, {}, c));
    std::vector<int> pids;
    ASSERT_TRUE(wait_for_pid_files(slot, {"work.pid", "daemon.pid"}, pids))
        << slot.read("stderr.txt");
    const int work = pids[0], daemon = pids[1];
    SPAWNED_PROCESS wrapper;
    wrapper.pid = started_wrapper(c.proc.pid);
    ASSERT_NE(wrapper.pid, 0);
    ASSERT_EQ(request_termination(wrapper, GetParam().request), 0);
    finish_job_client(c);
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(c.exit_code, 0) << slot.read("stderr.txt");
    EXPECT_FALSE(slot.exists("zentu_lockfile"));
    EXPECT_FALSE(slot.exists("zentu_finish_called"));
    EXPECT_FALSE(slot.exists("wrapper_checkpoint.txt"));
    for (int pid : {work, daemon})
        EXPECT_TRUE(wait_until([&] { return !process_exists(pid); }, 10)) << pid << " is left";
}

// The wrapper without a client in the slot, started by the test as a batch script starts it.
bool start_standalone_wrapper(const JOB_SLOT& slot, const std::string& run,
                              SPAWNED_PROCESS& wrapper) {
    SPAWN_OPTIONS options;
    options.working_dir = slot.slot;
    options.stdout_path = slot.dir + "/" + run + ".out";
    options.stderr_path = slot.dir + "/" + run + ".err";
    return spawn_process({built_program("zentu_wrapper")}, wrapper, options) == 0;
}

// Without a client the same request leaves the job for a later start, and only the exit code
// can say so: 75 (try again later), by which a batch system requeues it. Started again, the job
// goes on with its unfinished task and ends with 0.
TEST_P(EndRequest, WithoutAClientExitsToBeStartedAgain) {
    if (!can_request_termination())
        GTEST_SKIP() << "the platform's request needs a console (under Wine: "
                        "StandaloneQuit.Exits75ThenTheJobEndsWith0)";
    JOB_SLOT slot(std::string("e2e_standalone_request_") + GetParam().name);
    slot.write(
        "job.xml",
        job_xml({task_element(job_step, "daemon --spin -1 --pid-file daemon.pid", "<daemon/>"),
                 task_element(job_step, "one --spin 0"),
                 task_element(job_step, "two --pid-file two.pid --wait-for go")}));
    SPAWNED_PROCESS first;
    ASSERT_TRUE(start_standalone_wrapper(slot, "run1", first));
    std::vector<int> pids;
    ASSERT_TRUE(wait_for_pid_files(slot, {"two.pid", "daemon.pid"}, pids))
        << slot.read("stderr.txt");
    // To the process the test started, the job's guard, which passes it on to the wrapper.
    ASSERT_EQ(request_termination(first, GetParam().request), 0);
    ASSERT_TRUE(wait_process(first, JOB_RUN_DEADLINE));
    EXPECT_EQ(first.exit_code, ZENTU_EXIT_TEMPFAIL) << slot.read("stderr.txt");
    EXPECT_FALSE(slot.exists("zentu_finish_called"));
    EXPECT_EQ(slot.read("wrapper_checkpoint.txt").substr(0, 2), "1 ");
    for (int pid : pids)
        EXPECT_TRUE(wait_until([&] { return !process_exists(pid); }, 10)) << pid << " is left";

    slot.write("go", "go\n");
    SPAWNED_PROCESS second;
    ASSERT_TRUE(start_standalone_wrapper(slot, "run2", second));
    ASSERT_TRUE(wait_process(second, JOB_RUN_DEADLINE));
    EXPECT_EQ(second.exit_code, 0) << slot.read("stderr.txt");
    EXPECT_TRUE(slot.exists("zentu_finish_called"));
    EXPECT_TRUE(journal_has(slot, "two end"));
    const std::vector<std::string> journal = slot.lines("journal.txt");
    EXPECT_EQ(
        std::count_if(journal.begin(), journal.end(),
                      [](const std::string& line) { return line.rfind("one start", 0) == 0; }),
        1)
        << "the finished task ran again";
}

INSTANTIATE_TEST_SUITE_P(Signals, EndRequest,
                         ::testing::Values(SIGNAL_CASE{"terminate", END_REQUEST::terminate},
                                           SIGNAL_CASE{"interrupt", END_REQUEST::interrupt},
                                           SIGNAL_CASE{"hang_up", END_REQUEST::hang_up}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
