// End-to-end runs of whole jobs: the wrapper in a slot under the mini client runs its tasks in
// order, reports the weighted fraction done and the CPU time, records its progress after every
// task, and ends each way a job can end with the exit code and message the client relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "files/file_system.h"
#include "processes/process_table.h"
#include "tests/common/job_slot.h"
#include "tests/common/test_support.h"
#include "tests/common/test_timing.h"
#include "tests/common/wait_until.h"

namespace {

const std::string job_step = job_program("job_step");

std::string step(const std::string& args, const std::string& more = "") {
    return task_element(job_step, args, more);
}

// A step that writes 0.5 into its fraction-done file, uses 0.1 s of CPU time, and then touches
// its checkpoint file until the test writes NAME_go.
std::string progress_step(const std::string& name, double weight) {
    const std::string fd = name + "_fd.txt", ck = name + "_ck.txt";
    return step(name + " --fraction " + fd + " 0.5 --checkpoint " + ck + " --burn 0.1 --wait-for " +
                    name + "_go",
                xml_element("weight", std::to_string(weight)) +
                    xml_element("fraction_done_filename", fd) +
                    xml_element("checkpoint_filename", ck));
}

bool has_line_containing(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& line : lines) {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

bool reported_fraction(const JOB_CLIENT& c, double fraction) {
    for (const auto& row : c.status) {
        if (std::abs(row.fraction - fraction) < 1e-6)
            return true;
    }
    return false;
}

// "NAME start N CPU" of the journal: the checkpoint line as the step saw it at its start.
bool start_line(const JOB_SLOT& slot, const std::string& name, int& n, double& cpu) {
    for (const auto& line : slot.lines("journal.txt")) {
        if (line.rfind(name + " start ", 0) == 0)
            return std::sscanf(line.c_str() + name.size() + 7, "%d %lf", &n, &cpu) == 2;
    }
    return false;
}

double own_cpu_of_steps(const JOB_SLOT& slot) {
    double sum = 0;
    for (const auto& line : slot.lines("journal.txt")) {
        const size_t at = line.find(" end ");
        if (at != std::string::npos)
            sum += std::atof(line.c_str() + at + 5);
    }
    return sum;
}

TEST(JobRun, ThreeWeightedTasksReportProgressAndCheckpointAfterEachTask) {
    JOB_SLOT slot("e2e_three");
    slot.write("job.xml", job_xml({progress_step("step1", 1), progress_step("step2", 2),
                                   progress_step("step3", 1)}));
    JOB_CLIENT c;
    ASSERT_TRUE(start_job_client(slot, "run", {}, {}, c));
    // Each step holds at 0.5 until the client has read that fraction of the whole job.
    for (const auto& [name, fraction] :
         {std::pair{"step1", 0.125}, {"step2", 0.5}, {"step3", 0.875}}) {
        EXPECT_TRUE(wait_until([&] { return fraction_reported(c, fraction); }, 60))
            << "fraction done " << fraction << " of " << name << " never reported";
        slot.write(std::string(name) + "_go", "");
    }
    finish_job_client(c);
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(c.exit_code, 0) << slot.read("stderr.txt");
    EXPECT_TRUE(slot.exists("zentu_finish_called"));

    // Each step saw the checkpoint of the steps before it.
    int n1 = -1, n2 = -1, n3 = -1;
    double c1 = 0, c2 = 0, c3 = 0;
    EXPECT_TRUE(has_line_containing(slot.lines("journal.txt"), "step1 start none"));
    ASSERT_TRUE(start_line(slot, "step2", n2, c2));
    ASSERT_TRUE(start_line(slot, "step3", n3, c3));
    EXPECT_EQ(n2, 1);
    EXPECT_EQ(n3, 2);
    ASSERT_EQ(std::sscanf(slot.read("wrapper_checkpoint.txt").c_str(), "%d %lf", &n1, &c1), 2);
    EXPECT_EQ(n1, 3);
    EXPECT_GT(c2, 0);
    EXPECT_GE(c3, c2);
    EXPECT_GE(c1, c3);
    const double own = own_cpu_of_steps(slot);
    EXPECT_LE(c1, own + 0.5);
    if (job_platform().exit_cpu_from_os) {
        EXPECT_GE(c1, own * 0.9) << "the CPU time of each task counts whole";
    }

    // Fraction done: weights 1, 2, 1 with each step at 0.5 for a while, and each step's end.
    for (double f : {0.125, 0.25, 0.5, 0.75, 0.875, 1.0})
        EXPECT_TRUE(reported_fraction(c, f)) << "fraction done " << f << " never reported";
    ASSERT_GE(c.status.size(), 2u);
    // The last report is the runtime's own at the finish: the job done, with the job's CPU time
    // (not the wrapper process's).
    const STATUS_ROW& last = c.status.back();
    EXPECT_EQ(last.fraction, 1.0);
    EXPECT_NEAR(last.cpu, c1, c1 * 0.01) << "the final report's CPU time is not the job's";
    EXPECT_NEAR(last.checkpoint_cpu, c1, c1 * 0.01);
    for (size_t i = 1; i < c.status.size(); i++) {
        EXPECT_GE(c.status[i].fraction, c.status[i - 1].fraction) << "report " << i;
        EXPECT_GE(c.status[i].cpu, c.status[i - 1].cpu) << "report " << i;
        EXPECT_GE(c.status[i].checkpoint_cpu, c.status[i - 1].checkpoint_cpu) << "report " << i;
        EXPECT_GE(c.status[i].cpu + 1e-6, c.status[i].checkpoint_cpu) << "report " << i;
    }
    // The reports of step 3 carry at least the checkpoint it started from, none more than the
    // final one (a report sent while the client has not read the last is dropped).
    double reported = 0;
    for (size_t i = 0; i + 1 < c.status.size(); i++)
        reported = std::max(reported, c.status[i].checkpoint_cpu);
    EXPECT_GE(reported, c3 - 1e-3);
    EXPECT_LE(reported, c1 + 1e-3);
}

// The reports at a task's end and at the job's end come right after others, while a client that
// looks once a second has not read those yet: they wait for it and are never dropped.
TEST(JobRun, LastReportOfFastJobSaysDone) {
    const int runs = 20;
    int done = 0;
    for (int run = 0; run < runs; run++) {
        JOB_SLOT slot("e2e_fast_" + std::to_string(run));
        slot.write("job.xml", job_xml({step("a"), step("b")}));
        JOB_CLIENT c = run_job_client(slot, "run", {"--status-period", "1"});
        ASSERT_TRUE(c.ended);
        ASSERT_EQ(c.exit_code, 0) << slot.read("stderr.txt");
        if (!c.status.empty() && c.status.back().fraction == 1.0)
            done++;
    }
    EXPECT_EQ(done, runs) << "runs whose last report said fraction done 1";
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// While wrapper_checkpoint.txt cannot be replaced (a directory is in the way here; on Windows a
// reader holding it open does the same), the loop goes on: each new line waits in the temporary
// file, stderr.txt says so once, and the next pass after the way is clear puts the line in place.
TEST(JobRun, CheckpointThatCannotBeReplacedWaitsForALaterPass) {
    JOB_SLOT slot("e2e_ckpt_blocked");
    slot.write("job.xml", job_xml({step("a --spin -1 --checkpoint ck.txt",
                                        xml_element("checkpoint_filename", "ck.txt"))}));
    ASSERT_EQ(make_dir(slot.path("wrapper_checkpoint.txt").c_str()), 0);
    JOB_CLIENT c;
    ASSERT_TRUE(start_job_client(slot, "run", {}, {}, c));
    const std::string told = "can't replace wrapper_checkpoint.txt";
    ASSERT_TRUE(
        wait_until([&] { return slot.read("stderr.txt").find(told) != std::string::npos; }, 60))
        << slot.read("stderr.txt");
    std::string waiting;
    ASSERT_TRUE(wait_until(
        [&] { return (waiting = slot.read("wrapper_checkpoint.txt.temp")).rfind("0 ", 0) == 0; },
        30));
    // Later checkpoints wait in their turn.
    ASSERT_TRUE(wait_until(
        [&] {
            const std::string now = slot.read("wrapper_checkpoint.txt.temp");
            return now.rfind("0 ", 0) == 0 && now != waiting;
        },
        30));
    // The blocked stretch, over many passes, is told once. It is counted before the way is
    // cleared: on Windows the test's own reads of the file put in place make a later rename
    // fail, which is a stretch of its own and rightly told again.
    EXPECT_EQ(count_of(slot.read("stderr.txt"), told), 1u) << slot.read("stderr.txt");
    std::filesystem::remove(slot.path("wrapper_checkpoint.txt"));
    EXPECT_TRUE(
        wait_until([&] { return slot.read("wrapper_checkpoint.txt").rfind("0 ", 0) == 0; }, 30));
    ASSERT_TRUE(send_control_message(slot, "<quit/>"));
    finish_job_client(c);
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(c.exit_code, 0);
}

TEST(JobRun, TaskReachingItsTimeLimitCountsAsFinished) {
    JOB_SLOT slot("e2e_limit");
    slot.write("job.xml", job_xml({step("endless --spin -1", xml_element("time_limit", "2")),
                                   step("after --spin 0")}));
    JOB_CLIENT c = run_job_client(slot, "run");
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(c.exit_code, 0);
    EXPECT_TRUE(has_line_containing(slot.lines("stderr.txt"), "reached time limit 2"));
    EXPECT_FALSE(journal_has(slot, "endless end"));
    EXPECT_TRUE(journal_has(slot, "after end"));
    EXPECT_EQ(slot.read("wrapper_checkpoint.txt").substr(0, 2), "2 ");
}

TEST(JobRun, TimeLimitEndsTheTasksOwnTreeWithItsCpuAndLeavesTheDaemon) {
    // The task is a tree of three busy processes; the daemon runs for the whole job.
    JOB_SLOT slot("e2e_limit_tree");
    slot.write("job.xml",
               job_xml({step("daemon --spin -1 --pid-file daemon.pid", "<daemon/>"),
                        task_element(job_program("task_tree"), ".", xml_element("time_limit", "3")),
                        step("after --spin 2")}));
    JOB_CLIENT c;
    ASSERT_TRUE(start_job_client(slot, "run", {}, {}, c));
    std::vector<int> tree;
    int daemon = 0;
    ASSERT_TRUE(wait_until(
        [&] {
            tree.clear();
            for (const char* name : {"root.pid", "child.pid", "grandchild.pid"})
                tree.push_back(read_pid_file(slot.path(name)));
            daemon = read_pid_file(slot.path("daemon.pid"));
            return tree[0] && tree[1] && tree[2] && daemon;
        },
        60));
    // What the tree has used as last seen whole is about what it used in all (it runs on a
    // little between the wrapper's last sample and its end; a count without the children
    // would be a third of it).
    double seen = 0;
    EXPECT_TRUE(wait_until(
        [&] {
            if (journal_has(slot, "after start"))
                return true;
            const std::vector<double> cpu = process_cpu_seconds(tree);
            if (cpu[0] >= 0 && cpu[1] >= 0 && cpu[2] >= 0)
                seen = std::max(seen, cpu[0] + cpu[1] + cpu[2]);
            return false;
        },
        120));
    EXPECT_GT(seen, 0);
    for (int pid : tree)
        EXPECT_FALSE(process_exists(pid)) << "process " << pid << " outlived the time limit";
    EXPECT_TRUE(process_exists(daemon)) << "the time limit ended the daemon";
    finish_job_client(c);
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(c.exit_code, 0) << slot.read("stderr.txt");
    int n = 0;
    double cpu = 0;
    ASSERT_TRUE(start_line(slot, "after", n, cpu)) << slot.read("journal.txt");
    EXPECT_EQ(n, 1);
    EXPECT_GE(cpu, 0.9 * seen) << "the task's CPU left out its children's";
    EXPECT_TRUE(wait_until([&] { return !process_exists(daemon); }, 10));
}

TEST(JobRun, TimeLimitEndsTheTasksOrphanThatLeftItsGroupAndLeavesTheDaemon) {
    // In the task and in the daemon, a grandchild leaves the process group and session and its
    // parent then ends, so that it comes to the wrapper; only the grandchild uses CPU.
    JOB_SLOT slot("e2e_limit_orphan");
    ASSERT_EQ(make_dir(slot.path("daemon").c_str()), 0);
    const std::string tree = job_program("task_tree");
    slot.write("job.xml", job_xml({task_element(tree, "daemon --orphan --setsid", "<daemon/>"),
                                   task_element(tree, ". --orphan --setsid",
                                                xml_element("time_limit", scaled_seconds_text(20))),
                                   step("after --wait-for after.go")}));
    JOB_CLIENT c;
    ASSERT_TRUE(start_job_client(slot, "run", {}, {}, c));
    std::vector<int> pids;
    ASSERT_TRUE(wait_until(
        [&] {
            pids.clear();
            for (const char* name : {"root.pid", "child.pid", "grandchild.pid", "daemon/root.pid",
                                     "daemon/grandchild.pid"})
                pids.push_back(read_pid_file(slot.path(name)));
            return std::find(pids.begin(), pids.end(), 0) == pids.end();
        },
        60));
    // A report with the grandchild's CPU: the wrapper's walk has seen it below the task.
    ASSERT_TRUE(wait_until(
        [&] {
            for (const STATUS_ROW& row : status_rows_so_far(c)) {
                if (row.cpu >= 0.3)
                    return true;
            }
            return false;
        },
        120));
    slot.write("release", "go\n");
    slot.write("daemon/release", "go\n");
    ASSERT_TRUE(wait_until([&] { return !process_exists(pids[1]); }, 60));
    ASSERT_TRUE(process_exists(pids[0])) << "the time limit came before the orphan was made";
    EXPECT_TRUE(wait_until([&] { return journal_has(slot, "after start"); }, 120));
    EXPECT_FALSE(process_exists(pids[0]));
    EXPECT_FALSE(process_exists(pids[2])) << "the task's orphan outlived its time limit";
    EXPECT_TRUE(process_exists(pids[3])) << "the time limit ended the daemon";
    EXPECT_TRUE(process_exists(pids[4])) << "the time limit ended the daemon's orphan";
    slot.write("after.go", "go\n");
    finish_job_client(c);
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(c.exit_code, 0) << slot.read("stderr.txt");
    for (int pid : pids)
        EXPECT_TRUE(wait_until([&] { return !process_exists(pid); }, 10)) << pid << " is left";
}

TEST(JobRun, NoProcessOfTheJobOutlivesItsEnd) {
    // The daemon is a tree of three processes: stopping the daemon ends only its root, so the
    // child and grandchild it started are left for the end of the job to end.
    JOB_SLOT slot("e2e_leftovers");
    slot.write("job.xml", job_xml({task_element(job_program("task_tree"), ".", "<daemon/>"),
                                   step("one --wait-for grandchild.pid")}));
    JOB_CLIENT c = run_job_client(slot, "run");
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(c.exit_code, 0);
    EXPECT_TRUE(slot.exists("zentu_finish_called"));
    for (const char* name : {"root.pid", "child.pid", "grandchild.pid"}) {
        const int pid = read_pid_file(slot.path(name));
        ASSERT_NE(pid, 0) << name << " not written, though the task waited for it";
        EXPECT_TRUE(wait_until([&] { return !process_exists(pid); }, 10))
            << "daemon process " << name << " (" << pid << ") outlived the job";
    }
}

TEST(JobRun, StandaloneWithoutInitDataRunsToTheEnd) {
    JOB_SLOT slot("e2e_standalone");
    slot.write("job.xml", job_xml({step("one --spin 0"), step("two --spin 0")}));
    SPAWNED_PROCESS wrapper;
    SPAWN_OPTIONS options;
    options.working_dir = slot.slot;
    options.stderr_path = slot.dir + "/wrapper.err";
    ASSERT_EQ(spawn_process({job_program("zentu_wrapper")}, wrapper, options), 0);
    ASSERT_TRUE(wait_process(wrapper, JOB_RUN_DEADLINE));
    EXPECT_EQ(wrapper.exit_code, 0);
    EXPECT_TRUE(journal_has(slot, "two end"));
    EXPECT_EQ(slot.read("wrapper_checkpoint.txt").substr(0, 2), "2 ");
    EXPECT_TRUE(slot.exists("zentu_finish_called"));
    EXPECT_TRUE(has_line_containing(slot.lines("stderr.txt"), "wrapper: starting"));
}

// What the wrapper says while it reads its command line and job.xml goes to stderr.txt, where
// the project sees it, never only to the error stream it inherited (which a client drops).
TEST(JobRun, MessagesOfReadingTheJobReachStderrTxt) {
    struct {
        const char* name;
        std::string job;
        int exit_code;
        std::vector<std::string> messages;
    } cases[] = {
        {"read",
         job_xml({step("one --spin 0", xml_element("weight", "nan"))}),
         0,
         {"--nthreads without a value", "weight nan is not a finite number"}},
        {"refused", "<job_desc>\n<task>\n", -112, {"can't parse job file: -112"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JOB_SLOT slot(std::string("e2e_early_messages_") + c.name);
        slot.write("job.xml", c.job);
        SPAWNED_PROCESS wrapper;
        SPAWN_OPTIONS options;
        options.working_dir = slot.slot;
        options.stderr_path = slot.dir + "/wrapper.err";
        ASSERT_EQ(spawn_process({job_program("zentu_wrapper"), "--nthreads"}, wrapper, options), 0);
        ASSERT_TRUE(wait_process(wrapper, JOB_RUN_DEADLINE));
        EXPECT_EQ(wrapper.exit_code, exit_code_seen(c.exit_code));
        const std::string inherited = read_file_text(slot.dir + "/wrapper.err");
        for (const std::string& m : c.messages) {
            EXPECT_TRUE(has_line_containing(slot.lines("stderr.txt"), m))
                << m << "\nstderr.txt:\n"
                << slot.read("stderr.txt");
            EXPECT_EQ(inherited.find(m), std::string::npos) << inherited;
        }
    }
}

// Jobs that end early: the exit code the client sees and the message that says why.
struct EARLY_END {
    const char* name;
    std::string job;         // job.xml; DAEMON stands for the daemon's program
    std::string checkpoint;  // wrapper_checkpoint.txt before the start; empty: none
    int exit_code;           // as the wrapper gives it
    std::string message;     // a line of stderr.txt or of the wrapper's own error stream
    bool finish_marker;      // zentu_finish_called written
    std::string not_run;     // a task that must not start
    bool daemon_started;     // the wrapper started the job's daemon
};

void PrintTo(const EARLY_END& e, std::ostream* os) {
    *os << e.name;
}

// The daemon of these jobs is a copy of job_step under a name of its own in the slot, so that a
// process of it left behind is found by that name, whether or not it got as far as writing its
// id: the job may end before the daemon has run at all.
struct DAEMON_COPY {
    std::string program;  // as job.xml names it, relative to the slot
    std::string image;    // the name its process shows in the process table
};

DAEMON_COPY copy_daemon(const JOB_SLOT& slot) {
    const std::string from = built_program("job_step");
    const std::string exe = from.ends_with(".exe") ? ".exe" : "";
    const std::string tail = slot.dir.substr(slot.dir.size() - 8);
    DAEMON_COPY d{"zd" + tail + exe, "zd" + tail + exe};
    std::error_code ec;
    std::filesystem::copy_file(from, slot.path(d.program), ec);
    EXPECT_FALSE(ec) << ec.message();
    return d;
}

PROCESS_ID_LIST processes_with_image(const std::string& image) {
    PROCESS_TABLE table;
    build_process_table(table);
    PROCESS_ID_LIST pids;
    for (const auto& [pid, record] : table) {
        if (image == record.image_name)
            pids.push_back(pid);
    }
    return pids;
}

struct JobEnd : ::testing::TestWithParam<EARLY_END> {};

TEST_P(JobEnd, ExitCodeAndMessage) {
    const EARLY_END& e = GetParam();
    JOB_SLOT slot(std::string("e2e_end_") + e.name);
    const DAEMON_COPY daemon = copy_daemon(slot);
    if (!e.job.empty()) {
        std::string job = e.job;
        for (size_t at; (at = job.find("DAEMON")) != std::string::npos;)
            job.replace(at, 6, daemon.program);
        slot.write("job.xml", job);
    }
    if (!e.checkpoint.empty())
        slot.write("wrapper_checkpoint.txt", e.checkpoint);
    JOB_CLIENT c = run_job_client(slot, "run");
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(c.exit_code, exit_code_seen(e.exit_code));
    auto lines = slot.lines("stderr.txt");
    const std::string err = read_file_text(c.err_path);
    EXPECT_TRUE(has_line_containing(lines, e.message) || err.find(e.message) != std::string::npos)
        << "no message \"" << e.message << "\"\nstderr.txt:\n"
        << slot.read("stderr.txt") << "\nwrapper's error stream:\n"
        << err;
    EXPECT_EQ(slot.exists("zentu_finish_called"), e.finish_marker);
    EXPECT_FALSE(slot.exists("zentu_lockfile")) << "the slot lock file stayed";
    EXPECT_FALSE(journal_has(slot, e.not_run + " start")) << e.not_run << " was started";
    // A daemon of the job never outlives it.
    EXPECT_EQ(has_line_containing(lines, "running " + daemon.program), e.daemon_started)
        << slot.read("stderr.txt");
    EXPECT_TRUE(wait_until([&] { return processes_with_image(daemon.image).empty(); }, 10))
        << "the daemon " << daemon.image << " outlived the job";
    terminate_processes(processes_with_image(daemon.image));
}

// The daemon writes its id at its start; a task that waits for it makes sure that the daemon
// ran before the job ends.
const std::string daemon =
    task_element("DAEMON", "daemon --spin -1 --pid-file daemon.pid", "<daemon/>");

INSTANTIATE_TEST_SUITE_P(
    Ways, JobEnd,
    ::testing::Values(
        EARLY_END{"task_failed",
                  job_xml({daemon, step("fails --wait-for daemon.pid --exit 3"), step("never")}),
                  "", 195, "app exit status: 0x3", false, "never", true},
        EARLY_END{"missing_executable", job_xml({daemon, task_element("no_such_program", "x")}), "",
                  1, "application no_such_program missing", false, "never", true},
        // A file that exists but is no program: the process cannot be created.
        EARLY_END{"launch_failed", job_xml({daemon, task_element("job.xml", "x")}), "", -148,
                  "can't run app:", false, "never", true},
        EARLY_END{"bad_job_file",
                  "<job_desc>\n" + daemon + "<task>\n" + xml_element("application", job_step), "",
                  -112, "can't parse job file: -112", false, "daemon", false},
        EARLY_END{"no_job_file", "", "", -108, "can't parse job file: -108", false, "never", false},
        EARLY_END{"checkpoint_too_large", job_xml({step("a"), step("b")}), "3 120.5\n", 1,
                  "Checkpoint file: ntasks_completed too large: 3 > 2", false, "a", false},
        EARLY_END{"checkpoint_all_done", job_xml({daemon, step("a"), step("b")}), "2 120.5\n", 0,
                  "wrapper: starting", true, "a", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
