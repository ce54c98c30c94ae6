// Process information and control: the tree walks on small made-up tables, and descendants,
// suspension, termination and tree CPU time on trees of real helper processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "processes/process_table.h"
#include "support/system_helpers.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/spawn.h"
#include "tests/common/test_support.h"
#include "tests/common/wait_until.h"

#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "processes/posix/proc_stat.h"
#include "processes/posix/process_tree.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// The helper's own CPU seconds, read by the file system layer's clock rather than by the
// process snapshot under test.
double own_cpu_seconds() {
    double seconds = 0;
    process_cpu_time(current_process_handle(), seconds);
    return seconds;
}

bool file_exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

void write_file_atomically(const std::string& path, const std::string& text) {
    write_file_text(path + ".tmp", text);
    std::error_code ec;
    std::filesystem::rename(path + ".tmp", path, ec);
}

// Burns CPU until `seconds` more of it are used, or for ever when seconds < 0; gives up
// after two minutes of wall time so that no helper outlives a broken test for long.
void burn(double seconds) {
    const double start = own_cpu_seconds();
    const auto give_up = Clock::now() + std::chrono::minutes(2);
    volatile unsigned long long sink = 0;
    while (Clock::now() < give_up) {
        for (int i = 0; i < 200000; i++)
            sink = sink + static_cast<unsigned long long>(i);
        if (seconds >= 0 && own_cpu_seconds() - start >= seconds)
            return;
    }
}

void idle_for_two_minutes() {
    for (int i = 0; i < 1200; i++)
        sleep_ms(100);
}

// Splits "a(c(d))b(e)" into {{"a","c(d)"},{"b","e"}}.
std::vector<std::pair<std::string, std::string>> split_shape(const std::string& shape) {
    std::vector<std::pair<std::string, std::string>> nodes;
    size_t i = 0;
    while (i < shape.size()) {
        size_t name_end = shape.find_first_of("()", i);
        std::string name = shape.substr(i, name_end == std::string::npos ? name_end : name_end - i);
        std::string sub;
        i = name_end;
        if (i != std::string::npos && shape[i] == '(') {
            int depth = 1;
            size_t j = i + 1;
            while (j < shape.size() && depth > 0) {
                depth += shape[j] == '(' ? 1 : shape[j] == ')' ? -1 : 0;
                j++;
            }
            sub = shape.substr(i + 1, j - i - 2);
            i = j;
        }
        nodes.push_back({name, sub});
        if (i == std::string::npos)
            break;
    }
    return nodes;
}

std::string plain_name(const std::string& name) {
    return name[0] == '!' ? name.substr(1) : name;
}

int read_pid_file(const std::string& dir, const std::string& name) {
    std::string text = read_file_text(dir + "/" + name + ".pid");
    return text.empty() ? 0 : std::atoi(text.c_str());
}

}  // namespace

// One node of a helper tree: tree DIR NAME SHAPE ACTION. The node starts the children that SHAPE
// names, waits until each has written its pid file, then writes DIR/NAME.pid. A node whose
// name begins with '!' exits then (its children become orphans); others do ACTION: "sleep",
// "burn" (for ever) or "burnN" (wait for DIR/go, burn N CPU seconds, write DIR/NAME.done).
ZENTU_TEST_HELPER(tree) {
    if (argc < 5)
        return 2;
    const std::string dir = argv[1], name = argv[2], shape = argv[3], action = argv[4];
    std::vector<std::pair<std::string, SPAWNED_PROCESS>> kids;
    for (const auto& [child, sub] : split_shape(shape)) {
        SPAWNED_PROCESS p;
        if (spawn_helper("tree", {dir, child, sub, action}, p) != 0)
            return 3;
        kids.push_back({child, p});
    }
    for (auto& [child, p] : kids) {
        if (!wait_until([&] { return read_pid_file(dir, plain_name(child)) != 0; }, 120))
            return 4;
        if (child[0] == '!')
            wait_process(p, 120);
    }
    write_file_atomically(dir + "/" + plain_name(name) + ".pid",
                          std::to_string(current_process_id()));
    if (name[0] == '!')
        return 0;
    if (action == "burn") {
        burn(-1);
    } else if (action.rfind("burn", 0) == 0) {
        if (!wait_until([&] { return file_exists(dir + "/go"); }, 120))
            return 5;
        burn(std::atof(action.c_str() + 4));
        write_file_atomically(dir + "/" + name + ".done", "done");
        idle_for_two_minutes();
    } else {
        idle_for_two_minutes();
    }
    return 0;
}

// ---- tree walks on made-up tables ----

namespace {

PROCESS_TABLE make_table(const std::vector<std::pair<int32_t, int32_t>>& pid_parent) {
    PROCESS_TABLE table;
    for (auto [pid, parent] : pid_parent) {
        PROCESS_RECORD r;
        r.pid = pid;
        r.parent_pid = parent;
        table.try_emplace(pid, r);
    }
    link_process_children(table);
    return table;
}

}  // namespace

TEST(ProcessTree, DescendantsInDepthFirstPreOrder) {
    struct CASE {
        const char* what;
        std::vector<std::pair<int32_t, int32_t>> pid_parent;
        int32_t start;
        PROCESS_ID_LIST expected;
    };
    const CASE cases[] = {
        {"children 20 and 10, 10 has 30", {{1, 0}, {20, 1}, {10, 1}, {30, 10}}, 1, {10, 30, 20}},
        {"the idle process is its own child", {{0, 0}, {4, 0}, {8, 4}}, 0, {0, 4, 8}},
        {"an absent parent links nowhere", {{1, 0}, {5, 1}, {9, 7}}, 1, {5}},
        {"a process not in the table", {{1, 0}, {5, 1}}, 42, {}},
        {"a cycle through a recycled id", {{3, 5}, {5, 3}, {6, 5}}, 3, {5, 3, 6}},
    };
    for (const CASE& c : cases) {
        PROCESS_TABLE table = make_table(c.pid_parent);
        PROCESS_ID_LIST out = {99};  // appended to, not replaced
        find_descendants(table, c.start, out);
        PROCESS_ID_LIST expected = {99};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(out, expected) << c.what;
    }
}

TEST(ProcessTree, OwnDescendantsNeverHoldTheCaller) {
    // 3 started 5; 3's creator has exited and its id went to 5's child.
    PROCESS_TABLE table = make_table({{3, 5}, {5, 3}, {6, 5}});
    PROCESS_ID_LIST out = {99};
    find_own_descendants(table, 3, out);
    EXPECT_EQ(out, (PROCESS_ID_LIST{5, 6}));
}

TEST(ProcessTree, AProcessOlderThanTheOneItsParentIdNamesIsNotItsChild) {
    // 7 was started by a process 4 that has ended; the id 4 went to a newer process, which
    // started 8. Creation times of 0 (POSIX) link as the ids say.
    struct RECORD {
        int32_t pid, parent;
        int64_t created;
    };
    struct CASE {
        const char* what;
        std::vector<RECORD> records;
        PROCESS_ID_LIST below_4;
    };
    const CASE cases[] = {
        {"an orphan of an earlier 4", {{4, 1, 500}, {7, 4, 100}, {8, 4, 600}}, {8}},
        {"created in the same tick", {{4, 1, 500}, {7, 4, 500}}, {7}},
        {"no creation times", {{4, 1, 0}, {7, 4, 0}, {8, 4, 0}}, {7, 8}},
    };
    for (const CASE& c : cases) {
        PROCESS_TABLE table;
        for (const RECORD& r : c.records) {
            PROCESS_RECORD record;
            record.pid = r.pid;
            record.parent_pid = r.parent;
            record.created = r.created;
            table.try_emplace(r.pid, record);
        }
        link_process_children(table);
        PROCESS_ID_LIST out;
        find_own_descendants(table, 4, out);
        EXPECT_EQ(out, c.below_4) << c.what;
    }
}

TEST(ProcessTree, ApplicationTotalsSumCpuAndTakeLargestMemory) {
    // 1 -> {2, 3}, 2 -> {4}; 9 is foreign.
    PROCESS_TABLE table = make_table({{1, 0}, {2, 1}, {3, 1}, {4, 2}, {9, 0}});
    auto set = [&](int32_t pid, double cpu, double mem) {
        table[pid].user_time = cpu;
        table[pid].kernel_time = cpu / 2;
        table[pid].working_set_bytes = mem;
        table[pid].pagefile_bytes = mem * 2;
    };
    set(1, 1.0, 100);
    set(2, 2.0, 300);
    set(3, 4.0, 50);
    set(4, 8.0, 200);
    set(9, 16.0, 1000);
    std::strcpy(table[9].image_name, "gfx.exe");

    PROCESS_RECORD totals;
    totals.pid = 1;
    collect_application_usage(totals, nullptr, table, "GFX.exe");
    EXPECT_DOUBLE_EQ(totals.user_time, 15.0);
    EXPECT_DOUBLE_EQ(totals.kernel_time, 7.5);
    EXPECT_DOUBLE_EQ(totals.working_set_bytes, 300);
    EXPECT_DOUBLE_EQ(totals.pagefile_bytes, 600);
    for (int32_t pid : {1, 2, 3, 4})
        EXPECT_TRUE(table[pid].belongs_to_client && table[pid].visited) << pid;
    EXPECT_FALSE(table[9].belongs_to_client) << "the graphics name is compared case-sensitively";

    collect_application_usage(totals, nullptr, table, "gfx.exe");
    EXPECT_TRUE(table[9].belongs_to_client);
    EXPECT_FALSE(table[9].visited);
}

TEST(ProcessTree, FurtherProcessesOfTheApplicationAreSummed) {
    PROCESS_TABLE table = make_table({{1, 0}, {2, 0}, {3, 2}, {4, 0}});
    for (auto& [pid, r] : table) {
        r.user_time = pid;
        r.working_set_bytes = 10.0 * pid;
    }
    table[3].working_set_bytes = 50;
    PROCESS_RECORD totals;
    totals.pid = 1;
    PROCESS_ID_LIST others = {2};
    collect_application_usage(totals, &others, table, nullptr);
    EXPECT_DOUBLE_EQ(totals.user_time, 1 + 2 + 3);
    // The group's main processes are summed (10 + 20); a descendant raises the sum to its own.
    EXPECT_DOUBLE_EQ(totals.working_set_bytes, 50);
    EXPECT_FALSE(table[4].belongs_to_client);
}

TEST(ProcessTree, AccumulationStopsAtAnAlreadyVisitedChild) {
    PROCESS_TABLE table = make_table({{1, 0}, {2, 1}, {3, 1}, {4, 1}});
    for (auto& [pid, r] : table)
        r.user_time = 1.0;
    table[3].visited = true;
    PROCESS_RECORD totals;
    accumulate_child_usage(totals, table, table[1]);
    EXPECT_DOUBLE_EQ(totals.user_time, 1.0) << "only child 2 is added";
    EXPECT_FALSE(table[4].visited);
    EXPECT_FALSE(table[4].belongs_to_client);
}

TEST(ProcessTree, ForeignTotalsLeaveOutTheClientIdleAndLowPriorityProcesses) {
    PROCESS_TABLE table = make_table({{0, 0}, {4, 0}, {8, 0}, {12, 0}, {16, 0}, {20, 0}, {24, 0}});
    for (auto& [pid, r] : table) {
        r.user_time = 1.0;
        r.kernel_time = 0.5;
        r.working_set_bytes = 100;
    }
    table[8].belongs_to_client = true;
    table[12].low_priority = true;
    std::strcpy(table[16].image_name, "VBoxSVC.exe");
    std::strcpy(table[20].image_name, "VBoxXPCOMIPCD");
    std::strcpy(table[24].image_name, "vboxsvc.exe");  // the names are case-sensitive
    PROCESS_RECORD totals;
    totals.user_time = 99;
    collect_foreign_usage(totals, table);
    EXPECT_DOUBLE_EQ(totals.user_time, 2.0) << "processes 4 and 24";
    EXPECT_DOUBLE_EQ(totals.kernel_time, 1.0);
    EXPECT_DOUBLE_EQ(totals.working_set_bytes, 200);
}

TEST(ProcessTree, ClientProcessesByIdOrProductWord) {
    struct CASE {
        int32_t pid;
        const char* name;
        bool expected;
    };
    const CASE cases[] = {
        {5, "ZENTU.EXE", true},
        {5, "my_zentu_app.exe", true},
        {5, "ZeNtUwrapper", true},
        {5, "zent.exe", false},
        {5, "", false},
        {77, "", true},
        {5, "xzentxuzentu", true},
    };
    for (const CASE& c : cases) {
        PROCESS_RECORD r;
        r.pid = c.pid;
        std::strcpy(r.image_name, c.name);
        EXPECT_EQ(record_belongs_to_client(r, 77), c.expected) << c.name;
    }
}

TEST(ProcessTable, SnapshotHoldsTheCallerMarkedAsClient) {
    PROCESS_TABLE table;
    ASSERT_EQ(build_process_table(table), 0);
    auto self = table.find(current_process_id());
    ASSERT_NE(self, table.end());
    EXPECT_TRUE(self->second.belongs_to_client);
    EXPECT_NE(self->second.image_name[0], '\0');
    EXPECT_GT(self->second.working_set_bytes, 0);
#ifdef _WIN32
    // The creation times that tell a reused creator id from a process's real parent.
    EXPECT_GT(self->second.created, 0);
#endif
    for (const auto& [pid, r] : table) {
        EXPECT_TRUE(std::is_sorted(r.children.begin(), r.children.end()));
        for (int32_t child : r.children)
            EXPECT_EQ(table.at(child).parent_pid, pid);
    }
}

// ---- trees of real processes ----

class ProcessTreeTest : public testing::Test {
  protected:
    void SetUp() override {
        adopts_orphans_ = become_child_subreaper();
        ASSERT_FALSE(dir_.empty());
    }

    void TearDown() override {
        // Whatever a failed test left running: the tree below us and every node it named.
        terminate_own_descendants();
        PROCESS_ID_LIST named;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            if (entry.path().extension() == ".pid")
                named.push_back(std::atoi(read_file_text(entry.path().string()).c_str()));
        }
        terminate_processes(named);
        for (auto& p : roots_)
            kill_process(p);
        std::vector<REAPED_CHILD> reaped;
        reap_adopted_children({}, reaped);
    }

    // Starts a tree and waits until every node has written its pid file.
    int start_tree(const std::string& shape, const std::string& action) {
        SPAWNED_PROCESS p;
        if (spawn_helper("tree", {dir_, "root", shape, action}, p) != 0)
            return 0;
        roots_.push_back(p);
        int pid = 0;
        wait_until([&] { return (pid = read_pid_file(dir_, "root")) != 0; }, 120);
        return pid;
    }

    int pid_of(const std::string& name) { return read_pid_file(dir_, name); }

    // The user plus kernel seconds of one process from a snapshot; -1 when it is not there.
    static double snapshot_cpu(int pid) {
        PROCESS_TABLE table;
        build_process_table(table);
        auto it = table.find(pid);
        return it == table.end() ? -1 : it->second.user_time + it->second.kernel_time;
    }

    static bool all_gone(const std::vector<int>& pids) {
        return std::none_of(pids.begin(), pids.end(), process_exists);
    }

    // Every listed burner stops: its snapshot CPU time stands still for two seconds.
    static void expect_stopped(const std::vector<int>& pids) {
        std::vector<double> before;
        // Give the stop a moment to take hold: wait until two readings agree.
        ASSERT_TRUE(wait_until(
            [&] {
                std::vector<double> a, b;
                for (int pid : pids)
                    a.push_back(snapshot_cpu(pid));
                sleep_ms(200);
                for (int pid : pids)
                    b.push_back(snapshot_cpu(pid));
                before = b;
                return a == b;
            },
            10));
        for (size_t i = 0; i < pids.size(); i++)
            ASSERT_GE(before[i], 0) << "process " << pids[i] << " is not running";
        sleep_ms(2000);
        for (size_t i = 0; i < pids.size(); i++)
            EXPECT_NEAR(snapshot_cpu(pids[i]), before[i], 0.02) << "process " << pids[i];
    }

    // Every listed burner runs: its CPU time advances by half a second.
    static void expect_running(const std::vector<int>& pids) {
        for (int pid : pids) {
            double start = snapshot_cpu(pid);
            ASSERT_GE(start, 0) << "process " << pid << " is not running";
            EXPECT_TRUE(wait_until([&] { return snapshot_cpu(pid) >= start + 0.5; }, 30))
                << "process " << pid << " makes no progress";
        }
    }

    const SCRATCH_DIR scratch_{"proctree"};
    const std::string& dir_ = scratch_.dir;
    bool adopts_orphans_ = false;
    std::vector<SPAWNED_PROCESS> roots_;
};

TEST_F(ProcessTreeTest, DescendantsOfARealTree) {
    int root = start_tree("a(c(d))b(e)", "sleep");
    ASSERT_NE(root, 0);
    int a = pid_of("a"), b = pid_of("b"), c = pid_of("c"), d = pid_of("d"), e = pid_of("e");
    PROCESS_ID_LIST expected =
        a < b ? PROCESS_ID_LIST{a, c, d, b, e} : PROCESS_ID_LIST{b, e, a, c, d};
    PROCESS_ID_LIST out = {1, 2, 3};
    get_process_descendants(root, out);
    EXPECT_EQ(out, expected);

    PROCESS_ID_LIST own;
    get_process_descendants(current_process_id(), own);
    expected.insert(expected.begin(), root);
    EXPECT_EQ(own, expected);
}

TEST_F(ProcessTreeTest, OrphanedGrandchildLeavesItsGrandparentsTree) {
    int root = start_tree("!m(leaf)", "sleep");
    ASSERT_NE(root, 0);
    int leaf = pid_of("leaf");
    ASSERT_TRUE(wait_until([&] { return !process_exists(pid_of("m")); }, 30));
    ASSERT_TRUE(process_exists(leaf));

    PROCESS_ID_LIST below_root, below_us;
    get_process_descendants(root, below_root);
    EXPECT_EQ(below_root, PROCESS_ID_LIST{}) << "its parent has exited";
    get_process_descendants(current_process_id(), below_us);
    bool adopted = std::find(below_us.begin(), below_us.end(), leaf) != below_us.end();
    // Where the system re-parents orphans to a subreaper, the orphan stays below the caller.
    EXPECT_EQ(adopted, adopts_orphans_);

    terminate_own_descendants();
    if (!adopts_orphans_)
        terminate_processes({leaf});
    EXPECT_TRUE(wait_until([&] { return all_gone({root, leaf}); }, 30));
}

TEST_F(ProcessTreeTest, TerminatingOwnDescendantsLeavesNoneOfTheTree) {
    int root = start_tree("a(c)b", "sleep");
    ASSERT_NE(root, 0);
    std::vector<int> tree = {root, pid_of("a"), pid_of("b"), pid_of("c")};
    terminate_own_descendants();
    EXPECT_TRUE(wait_until([&] { return all_gone(tree); }, 30));
    ASSERT_TRUE(wait_process(roots_[0], 30));

    // The orphans that died below us are collected; our own child is left to its waiter.
    int reaped = 0;
    std::vector<REAPED_CHILD> collected;
    const int expected = adopts_orphans_ ? 3 : 0;
    wait_until([&] { return (reaped += reap_adopted_children({root}, collected)) >= expected; },
               30);
    EXPECT_EQ(reaped, expected);
    EXPECT_EQ(collected.size(), size_t(reaped));
    PROCESS_ID_LIST left;
    get_process_descendants(current_process_id(), left);
    EXPECT_EQ(left, PROCESS_ID_LIST{});
}

TEST_F(ProcessTreeTest, TerminatesOnlyTheListedProcesses) {
    int root = start_tree("a()b", "sleep");
    ASSERT_NE(root, 0);
    int a = pid_of("a"), b = pid_of("b");
    terminate_processes({a});
    EXPECT_TRUE(wait_until([&] { return !process_exists(a); }, 30));
    EXPECT_TRUE(process_exists(b));
    EXPECT_TRUE(process_exists(root));
}

TEST_F(ProcessTreeTest, SuspensionStopsABurnerAndResumptionRestartsIt) {
    int root = start_tree("", "burn");
    ASSERT_NE(root, 0);
    expect_running({root});
    suspend_resume_single_process(root, false);
    expect_stopped({root});
    suspend_resume_single_process(root, true);
    expect_running({root});
}

TEST_F(ProcessTreeTest, SuspendingOwnDescendantsStopsTheWholeTree) {
    int root = start_tree("a(c)", "burn");
    ASSERT_NE(root, 0);
    std::vector<int> tree = {root, pid_of("a"), pid_of("c")};
    suspend_resume_own_descendants(false);
    expect_stopped(tree);
    suspend_resume_own_descendants(true);
    expect_running(tree);
}

TEST_F(ProcessTreeTest, TwoSuspensionsOfAnotherProcessNeedTwoResumptions) {
#ifndef _WIN32
    GTEST_SKIP() << "Linux stops another process as a whole and keeps no count";
#endif
    int root = start_tree("", "burn");
    ASSERT_NE(root, 0);
    suspend_resume_single_process(root, false);
    suspend_resume_single_process(root, false);
    suspend_resume_single_process(root, true);
    expect_stopped({root});
    suspend_resume_single_process(root, true);
    expect_running({root});
}

TEST_F(ProcessTreeTest, TreeCpuSecondsAddsUpTheWholeTree) {
    const double each = 1.0;
    int root = start_tree("a(c)b", "burn1.0");
    ASSERT_NE(root, 0);
    const double before = tree_cpu_seconds(root);
    ASSERT_TRUE(write_file_text(dir_ + "/go", "go"));
    for (const char* name : {"root", "a", "b", "c"}) {
        ASSERT_TRUE(wait_until([&] { return file_exists(dir_ + "/" + name + ".done"); }, 120))
            << name;
    }
    const double burned = tree_cpu_seconds(root) - before;
    EXPECT_NEAR(burned, 4 * each, 0.05 * 4 * each);
    // Found from the root down, the tree holds the same.
    double walked = 0;
    if (walk_tree_cpu_seconds(root, walked)) {
        EXPECT_NEAR(walked, tree_cpu_seconds(root), 0.03);
    } else {
        EXPECT_FALSE(tree_walk_available());
    }
}

#ifndef _WIN32
// A children list longer than a page of /proc comes in more than one read: every child is
// listed, when the list is read first and when its kept file is read again, and through the
// list of another process's threads too.
TEST(ProcessTree, ChildrenListsLongerThanAPage) {
    if (!tree_walk_available())
        GTEST_SKIP() << "the kernel has no children files";
    // Children that end when the pipe's write end, held here, closes.
    int hold[2];
    ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, hold[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char cat[] = "cat";
    char* argv[] = {cat, nullptr};
    PROCESS_ID_LIST started;
    size_t list_bytes = 0;
    constexpr size_t WANTED = 6144;  // a page and a half of "id " lines
    while (list_bytes < WANTED && started.size() < 3000) {
        pid_t pid = 0;
        if (posix_spawn(&pid, "/bin/cat", &actions, nullptr, argv, environ) != 0)
            break;
        started.push_back(pid);
        list_bytes += std::to_string(pid).size() + 1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(hold[0]);
    const bool enough = list_bytes >= WANTED;
    std::sort(started.begin(), started.end());
    PROCESS_ID_LIST first, again, by_threads;
    EXPECT_TRUE(list_own_children(first));
    EXPECT_TRUE(list_own_children(again));
    EXPECT_TRUE(list_children(current_process_id(), by_threads));
    close(hold[1]);
    for (pid_t pid : started)
        waitpid(pid, nullptr, 0);
    ASSERT_TRUE(enough) << "only " << started.size() << " children could be started";
    for (const PROCESS_ID_LIST* listed : {&first, &again, &by_threads}) {
        PROCESS_ID_LIST missing;
        std::set_difference(started.begin(), started.end(), listed->begin(), listed->end(),
                            std::back_inserter(missing));
        EXPECT_TRUE(missing.empty()) << missing.size() << " of " << started.size()
                                     << " children not listed, the first " << missing[0];
    }
}
#endif

#ifndef _WIN32
// Ends its main thread while another thread waits for DIR/go; writes DIR/ready first.
ZENTU_TEST_HELPER(lone_thread) {
    if (argc < 2)
        return 2;
    static std::string dir;
    dir = argv[1];
    pthread_t waiter;
    auto wait_for_go = [](void*) -> void* {
        wait_until([] { return file_exists(dir + "/go"); }, 120);
        return nullptr;
    };
    if (pthread_create(&waiter, nullptr, wait_for_go, nullptr) != 0)
        return 3;
    write_file_text(dir + "/ready", "ready");
    pthread_exit(nullptr);
}

// A process has ended once no thread of it lives: not while its main thread alone has ended
// (it shows Z), but as soon as the last one has, collected or not.
TEST(ProcessTree, AProcessHasEndedOnlyWhenNoThreadLives) {
    const std::string dir = make_scratch_dir("lone_thread");
    SPAWNED_PROCESS p;
    ASSERT_EQ(spawn_helper("lone_thread", {dir}, p), 0);
    ASSERT_TRUE(wait_until([&] { return file_exists(dir + "/ready"); }, 60));
    EXPECT_FALSE(process_has_ended(p.pid));
    const std::string stat = "/proc/" + std::to_string(p.pid) + "/stat";
    PROC_STAT st;
    ASSERT_TRUE(
        wait_until([&] { return read_proc_stat(stat.c_str(), st) && st.state == 'Z'; }, 60));
    EXPECT_FALSE(process_has_ended(p.pid));
    EXPECT_FALSE(process_has_ended(p.pid, &st));
    ASSERT_TRUE(write_file_text(dir + "/go", "go"));
    EXPECT_TRUE(wait_until([&] { return process_has_ended(p.pid); }, 60));
    siginfo_t info = {};
    EXPECT_EQ(waitid(P_PID, id_t(p.pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(info.si_pid, p.pid) << "not waitable yet";
    ASSERT_TRUE(wait_process(p, 60));
    EXPECT_TRUE(process_has_ended(p.pid));
    remove_scratch_dir(dir);
}
#endif

TEST_F(ProcessTreeTest, ProcessThatIsNotRunning) {
    SPAWNED_PROCESS p;
    ASSERT_EQ(spawn_helper("tree", {dir_, "!gone", "", "sleep"}, p), 0);
    ASSERT_TRUE(wait_process(p, 60));
    PROCESS_ID_LIST out = {7};
    get_process_descendants(p.pid, out);
    EXPECT_EQ(out, PROCESS_ID_LIST{});
    EXPECT_EQ(tree_cpu_seconds(p.pid), 0);
    suspend_resume_single_process(p.pid, false);
    suspend_resume_single_process(p.pid, true);
    terminate_processes({p.pid});
    // An empty list still walks the thread snapshot and touches nothing.
    EXPECT_EQ(suspend_resume_process_threads({}, 0, false, false), 0);
}
