// Tests of the reach of suspension, termination and the daemon operations over process trees:
// a plain task freezes alone, a multi_process task with everything below the wrapper; ending a
// task ends its whole tree, an orphaned grandchild included; daemons end by themselves only.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "processes/process_table.h"
#include "support/system_helpers.h"
#include "tests/common/job_slot.h"
#include "tests/common/spawn.h"
#include "tests/common/wait_until.h"
#include "tests/wrapper/task_fixture.h"
#include "wrapper/task_launch.h"
#include "wrapper/task_process.h"

namespace {

// User plus kernel seconds of each process, from one snapshot; -1 for one not running.
std::vector<double> cpu_of(const std::vector<int>& pids) {
    PROCESS_TABLE table;
    build_process_table(table);
    std::vector<double> cpu;
    for (int pid : pids) {
        auto it = table.find(pid);
        cpu.push_back(it == table.end() ? -1 : it->second.user_time + it->second.kernel_time);
    }
    return cpu;
}

// Whether every listed process gains at least 0.05 CPU seconds within the deadline.
bool all_advance(const std::vector<int>& pids) {
    const std::vector<double> start = cpu_of(pids);
    std::vector<bool> moved(pids.size(), false);
    return wait_until(
        [&] {
            const std::vector<double> now = cpu_of(pids);
            bool all = true;
            for (size_t i = 0; i < pids.size(); i++) {
                moved[i] = moved[i] || (start[i] >= 0 && now[i] > start[i] + 0.05);
                all = all && moved[i];
            }
            return all;
        },
        120);
}

// Whether none of the listed processes gains more than 0.03 CPU seconds over two seconds of
// wall time (the span is the property looked at, so it is slept).
bool all_stand_still(const std::vector<int>& pids) {
    sleep_seconds(0.2);  // a stop that is on its way when the thread is running
    const std::vector<double> start = cpu_of(pids);
    sleep_seconds(2.0);
    const std::vector<double> now = cpu_of(pids);
    bool still = true;
    for (size_t i = 0; i < pids.size(); i++) {
        still = still && start[i] >= 0 && now[i] - start[i] < 0.03;
        if (now[i] - start[i] >= 0.03)
            ADD_FAILURE() << "process " << pids[i] << " ran " << now[i] - start[i] << " s";
    }
    return still;
}

class TaskTree : public TaskFixture {
  protected:
    // Launches task_tree into its own directory; the ids of root, child and grandchild.
    std::vector<int> launch_tree(TASK& task, bool orphan = false) {
        tree_dir = dir + "/tree";
        make_dir(tree_dir.c_str());
        task = make_task("task_tree", "\"" + tree_dir + "\"" + (orphan ? " --orphan" : ""));
        if (launch(task) != 0)
            return {};
        return {tree_pid(tree_dir, "root"), tree_pid(tree_dir, "child"),
                tree_pid(tree_dir, "grandchild")};
    }

    std::string tree_dir;
};

TEST_F(TaskTree, PlainTaskSuspensionFreezesOnlyTheTasksOwnProcess) {
    TASK task;
    const std::vector<int> tree = launch_tree(task);
    ASSERT_EQ(tree.size(), 3u);
    ASSERT_TRUE(all_advance(tree));
    task.suspend();
    EXPECT_TRUE(task.is_suspended);
    EXPECT_TRUE(all_stand_still({tree[0]}));
    EXPECT_TRUE(all_advance({tree[1], tree[2]}));
    task.resume();
    EXPECT_FALSE(task.is_suspended);
    EXPECT_TRUE(all_advance({tree[0]}));
}

TEST_F(TaskTree, MultiProcessSuspensionFreezesEveryProcessBelowTheWrapper) {
    TASK daemon = make_task("task_spin", "-1");
    ASSERT_EQ(launch(daemon), 0);
    TASK task;
    const std::vector<int> tree = launch_tree(task);
    ASSERT_EQ(tree.size(), 3u);
    task.spec.multi_process = true;
    std::vector<int> all = tree;
    all.push_back(int(daemon.process_id));
    ASSERT_TRUE(all_advance(all));
    task.suspend();
    EXPECT_TRUE(all_stand_still(all));
    task.resume();
    EXPECT_TRUE(all_advance(all));
}

TEST_F(TaskTree, TreeCpuIsARunningMaximumOverTheTasksTree) {
    TASK task;
    const std::vector<int> tree = launch_tree(task);
    ASSERT_EQ(tree.size(), 3u);
    ASSERT_TRUE(all_advance(tree));
    // The tree stands still while the two are read, so that no growth between the reads can
    // stand in for a share left out; a process stopped late can only add to the sample, which
    // is read second.
    task.spec.multi_process = true;
    task.suspend();
    const std::vector<double> parts = cpu_of(tree);
    const double sample = task.cpu_seconds();
    EXPECT_GT(parts[2], 0);
    // The grandchild's share counts too (the slack covers the order of the sum alone).
    EXPECT_GE(sample + 1e-9, parts[0] + parts[1] + parts[2]);
    task.resume();
    task.terminate();
    ASSERT_TRUE(wait_until([&] { return !process_exists(tree[0]); }, 60));
    EXPECT_GE(task.cpu_seconds(), sample);  // the ended tree takes nothing back
}

// Programs that start helpers from a thread pool: a child started by a thread other than the
// main one is the task's as much as any other, found, counted and stopped with it.
TEST_F(TaskTree, AChildThatASecondThreadStartedBelongsToTheTasksTree) {
    tree_dir = dir + "/tree";
    make_dir(tree_dir.c_str());
    TASK task = make_task("task_tree", "\"" + tree_dir + "\" --thread");
    task.spec.multi_process = true;
    ASSERT_EQ(launch(task), 0);
    const int worker = tree_pid(tree_dir, "worker");
    ASSERT_GT(worker, 0);
    PROCESS_ID_LIST below;
    get_process_descendants(int32_t(task.process_id), below);
    const bool listed = std::find(below.begin(), below.end(), worker) != below.end();
    EXPECT_TRUE(listed) << "the task's tree misses the child of its second thread";
    ASSERT_TRUE(wait_until([&] { return cpu_of({worker})[0] > 0.5; }, 120));
    // Stopped while the two are read, as in the test of the tree's CPU above; the root burns
    // nothing, so a sample that leaves the child out falls far short of its share.
    task.suspend();
    const double part = cpu_of({worker})[0];
    const double sample = task.cpu_seconds();
    EXPECT_GE(sample + 1e-9, part) << "the child's CPU is not the task's";
    EXPECT_TRUE(all_stand_still({worker})) << "the suspension left the child running";
    task.resume();
    EXPECT_TRUE(all_advance({worker}));
}

TEST_F(TaskTree, OrphanThatStillRunsCountsInTheTasksCpu) {
    TASK task;
    const std::vector<int> tree = launch_tree(task, true);
    ASSERT_EQ(tree.size(), 3u);
    ASSERT_TRUE(wait_until([&] { return !process_exists(tree[1]); }, 60));  // the child left
    ASSERT_TRUE(wait_until([&] { return cpu_of({tree[2]})[0] > 0.5; }, 120));
    // Read before the sample: both burners only gain meanwhile.
    const std::vector<double> parts = cpu_of({tree[0], tree[2]});
    EXPECT_GE(task.cpu_seconds(), parts[0] + parts[1]) << "the orphan's CPU is not the task's";
}

TEST_F(TaskTree, OrphanLeftByAnEarlierTaskCountsOnlyFromTheNextTasksLaunch) {
    TASK first;
    const std::vector<int> tree = launch_tree(first, true);
    ASSERT_EQ(tree.size(), 3u);
    ASSERT_TRUE(wait_until([&] { return !process_exists(tree[1]); }, 60));
    ASSERT_TRUE(wait_until([&] { return cpu_of({tree[2]})[0] > 1.0; }, 120));
    terminate_processes({tree[0]});  // the first task ends, its orphan burns on
    ASSERT_GE(finish(first), 0);
    ASSERT_TRUE(process_exists(tree[2]));
    TASK next = make_task("task_spin", "-1");
    ASSERT_EQ(launch(next), 0);
    // What the orphan used before the launch was the first task's; a moment after the launch
    // the next task holds next to nothing.
    EXPECT_LT(next.cpu_seconds(), 0.5);
    if (!wrapper_become_subreaper())
        return;  // Windows: the orphan stays in the first task's job object
    // Adopted by the wrapper, it counts for the task that runs from then on.
    const double at_launch = cpu_of({tree[2]})[0];
    ASSERT_TRUE(wait_until([&] { return cpu_of({tree[2]})[0] > at_launch + 0.5; }, 120));
    EXPECT_GT(next.cpu_seconds(), 0.5) << "the orphan's CPU since the launch is the task's";
}

TEST_F(TaskTree, TerminateEndsTheWholeTreeWithAnOrphanedGrandchild) {
    TASK task;
    const std::vector<int> tree = launch_tree(task, true);
    ASSERT_EQ(tree.size(), 3u);
    ASSERT_TRUE(wait_until([&] { return !process_exists(tree[1]); }, 60));  // the child left
    ASSERT_TRUE(process_exists(tree[2]));
    task.terminate();
    EXPECT_TRUE(
        wait_until([&] { return !process_exists(tree[0]) && !process_exists(tree[2]); }, 60));
    int status = -1;
    EXPECT_TRUE(wait_until([&] { return task.check_exit(status); }, 60));
    if (!job_platform().orphans_adopted)
        return;  // Windows: no zombies, no adoption
    // The orphan, adopted by the wrapper, is collected too: no zombie of it stays. Where the
    // platform adopts orphans, failing to become their parent is a failure of its own.
    EXPECT_TRUE(wrapper_become_subreaper()) << "the wrapper did not become the orphans' parent";
    EXPECT_TRUE(wait_until(
        [&] {
            task.check_exit(status);
            return !std::filesystem::exists("/proc/" + std::to_string(tree[2]));
        },
        60));
}

TEST_F(TaskTree, TerminateLeavesTheDaemonsAndWhatTheyStarted) {
    // The daemon is a tree whose child leaves an orphan, as the task's does.
    const std::string daemon_dir = dir + "/daemon";
    make_dir(daemon_dir.c_str());
    std::vector<TASK> daemons = {make_task("task_tree", "\"" + daemon_dir + "\" --orphan")};
    daemons[0].spec.daemon = true;
    ASSERT_EQ(start_daemons(daemons, 1, wrapper_argv(), ""), 0);
    const int daemon_root = tree_pid(daemon_dir, "root");
    const int daemon_orphan = tree_pid(daemon_dir, "grandchild");
    TASK task;
    const std::vector<int> tree = launch_tree(task, true);
    ASSERT_EQ(tree.size(), 3u);
    ASSERT_TRUE(wait_until([&] { return !process_exists(tree[1]); }, 60));  // the child left
    task.terminate();
    EXPECT_FALSE(process_exists(tree[0]));
    EXPECT_FALSE(process_exists(tree[2])) << "the task's orphan outlived it";
    EXPECT_TRUE(process_exists(daemon_root));
    EXPECT_TRUE(process_exists(daemon_orphan));
}

// A task's orphan that left the task's process group and session before its parent ended
// belongs to the task all the same (on POSIX through what the walks saw of its tree, on Windows
// through the task's job object); a daemon's orphan that did the same is the daemon's.
TEST_F(TaskTree, TerminateEndsAnOrphanThatLeftTheTasksGroupAndLeavesTheDaemons) {
    const std::string daemon_dir = dir + "/daemon";
    make_dir(daemon_dir.c_str());
    std::vector<TASK> daemons = {
        make_task("task_tree", "\"" + daemon_dir + "\" --orphan --setsid")};
    daemons[0].spec.daemon = true;
    ASSERT_EQ(start_daemons(daemons, 1, wrapper_argv(), ""), 0);
    const int daemon_root = tree_pid(daemon_dir, "root");
    const int daemon_child = tree_pid(daemon_dir, "child");
    const int daemon_orphan = tree_pid(daemon_dir, "grandchild");
    tree_dir = dir + "/tree";
    make_dir(tree_dir.c_str());
    TASK task = make_task("task_tree", "\"" + tree_dir + "\" --orphan --setsid");
    ASSERT_EQ(launch(task), 0);
    const std::vector<int> tree = {tree_pid(tree_dir, "root"), tree_pid(tree_dir, "child"),
                                   tree_pid(tree_dir, "grandchild")};
    // A pass of the driver while the grandchild is still below its parent: the walk sees it.
    task.cpu_seconds();
    for (const std::string& d : {tree_dir, daemon_dir})
        ASSERT_TRUE(write_file_text(d + "/release", "go\n"));
    ASSERT_TRUE(
        wait_until([&] { return !process_exists(tree[1]) && !process_exists(daemon_child); }, 60));
    ASSERT_TRUE(process_exists(tree[2]));
    task.cpu_seconds();  // the time limit samples the tree before it ends it
    task.terminate();
    EXPECT_TRUE(wait_until([&] { return !process_exists(tree[0]); }, 60));
    EXPECT_TRUE(wait_until([&] { return !process_exists(tree[2]); }, 60))
        << "the task's orphan outlived it";
    EXPECT_TRUE(process_exists(daemon_root));
    EXPECT_TRUE(process_exists(daemon_orphan)) << "the task's end took a daemon's orphan";
}

TEST_F(TaskTree, ATaskMayStartAChildOutsideItsJobObject) {
    if (wrapper_become_subreaper())
        GTEST_SKIP() << "job objects are Windows'";
    TASK task = make_task("job_step", "parent --breakaway outside");
    ASSERT_EQ(launch(task), 0);
    EXPECT_EQ(finish(task), 0);
    const std::string journal = read_file_text(dir + "/journal.txt");
    EXPECT_NE(journal.find("parent breakaway ok"), std::string::npos) << journal;
    // The child is the task's own business; it ends by itself.
    EXPECT_TRUE(wait_until(
        [&] {
            return read_file_text(dir + "/journal.txt").find("outside end") != std::string::npos;
        },
        60));
}

TEST_F(TaskTree, AProcessWhoseMainThreadEndedRunsUntilItsLastThreadIsEnded) {
    TASK task = make_task("task_lone_threads", "\"" + dir + "/lone.pid\"");
    task.spec.multi_process = true;
    ASSERT_EQ(launch(task), 0);
    const int pid = tree_pid(dir, "lone");
    ASSERT_EQ(pid, int(task.process_id));
    // Its threads run on: the snapshot holds it and its CPU grows.
    ASSERT_TRUE(all_advance({pid}));
    task.suspend();
    EXPECT_TRUE(all_stand_still({pid}));
    task.resume();
    task.terminate();
    int status = -1;
    EXPECT_TRUE(wait_until([&] { return task.check_exit(status); }, 60));
    EXPECT_FALSE(process_exists(pid));
}

TEST_F(TaskTree, StopDaemonsEndsTheDaemonsButNotWhatTheyStarted) {
    std::vector<TASK> daemons(2);
    tree_dir = dir + "/tree";
    make_dir(tree_dir.c_str());
    daemons[0] = make_task("task_tree", "\"" + tree_dir + "\"");
    daemons[1] = make_task("task_spin", "-1");
    ASSERT_EQ(start_daemons(daemons, 1, wrapper_argv(), ""), 0);
    const int root = tree_pid(tree_dir, "root"), child = tree_pid(tree_dir, "child");
    ASSERT_GT(child, 0);
    const int spin = int(daemons[1].process_id);
    EXPECT_TRUE(process_exists(spin));
    stop_daemons(daemons);
    EXPECT_TRUE(wait_until([&] { return !process_exists(root) && !process_exists(spin); }, 60));
    EXPECT_TRUE(process_exists(child));
    stop_daemons(daemons);  // again: nothing left to end
    EXPECT_TRUE(process_exists(child));
}

TEST_F(TaskTree, DaemonThatEndedByItselfIsPassedOver) {
    std::vector<TASK> daemons = {make_task("task_exit", "0"), make_task("task_spin", "-1")};
    ASSERT_EQ(start_daemons(daemons, 1, wrapper_argv(), ""), 0);
    const int quick = int(daemons[0].process_id), spin = int(daemons[1].process_id);
    ASSERT_TRUE(wait_until([&] { return !process_exists(quick); }, 60));
    stop_daemons(daemons);
    EXPECT_TRUE(wait_until([&] { return !process_exists(spin); }, 60));
}

TEST_F(TaskTree, FailedDaemonLaunchStopsTheLoop) {
    ASSERT_TRUE(write_file_text(dir + "/data.exe", "no program\n"));
    std::vector<TASK> daemons = {make_task("task_spin", "-1"), make_task("task_spin", "-1"),
                                 make_task("task_spin", "-1")};
    daemons[1].spec.application = "data.exe";
    int rc = 0;
    const std::string messages =
        stderr_of([&] { rc = start_daemons(daemons, 1, wrapper_argv(), ""); });
    EXPECT_EQ(rc, -148);
    EXPECT_NE(messages.find("can't run app: "), std::string::npos) << messages;
    EXPECT_NE(daemons[0].process_id, 0u);
    EXPECT_EQ(daemons[1].process_id, 0u);
    EXPECT_EQ(daemons[2].process_id, 0u);
    stop_daemons(daemons);
    EXPECT_TRUE(wait_until([&] { return !process_exists(int(daemons[0].process_id)); }, 60));
}

}  // namespace
