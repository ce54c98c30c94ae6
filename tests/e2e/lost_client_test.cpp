// End-to-end: a client lost while the wrapper's driver thread is held in a call that never
// returns (the test's block point) still ends the wrapper and every process of its job, within
// a bounded time after the runtime's message, which is written once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/system_helpers.h"
#include "tests/common/job_slot.h"
#include "tests/common/test_environment.h"
#include "tests/common/test_support.h"
#include "tests/common/test_timing.h"
#include "tests/common/wait_until.h"

namespace {

// Stands in for the client's process, whose id the init data gives.
ZENTU_TEST_HELPER(client_stand_in) {
    sleep_ms(300 * 1000);
    return 0;
}

const std::string job_step = job_program("job_step");
const std::string task_tree = job_program("task_tree");

// The processes of the job: the task tree's root, child and grandchild, and the daemon.
std::vector<int> job_pids(const JOB_SLOT& slot) {
    std::vector<int> pids;
    for (const char* name : {"root.pid", "child.pid", "grandchild.pid", "daemon.pid"})
        pids.push_back(read_pid_file(slot.path(name)));
    return pids;
}

bool all_known(const std::vector<int>& pids) {
    for (int pid : pids) {
        if (pid == 0)
            return false;
    }
    return true;
}

// How often line stands in text, whose lines may end in CR LF (Windows).
size_t count_of(std::string text, const std::string& line) {
    std::erase(text, '\r');
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        n++;
    return n;
}

struct LOSS_CASE {
    const char* name;
    const char* message;  // the runtime's line for this loss
    bool client_process;  // the client's process ends (else its heartbeats stop)
};

void PrintTo(const LOSS_CASE& c, std::ostream* os) {
    *os << c.name;
}

struct LostClient : ::testing::TestWithParam<LOSS_CASE> {};

TEST_P(LostClient, EndsTheJobWhileTheDriverIsBlocked) {
    const LOSS_CASE& lc = GetParam();
    JOB_SLOT slot(std::string("e2e_lost_") + lc.name);
    const bool orphan = job_platform().orphans_end_with_job;
    const std::string daemon =
        task_element(job_step, "daemon --spin -1 --pid-file daemon.pid", "<daemon/>");
    slot.write("job.xml", job_xml({daemon, task_element(task_tree, orphan ? ". --orphan" : "."),
                                   task_element(job_step, "never")}));
    SPAWNED_PROCESS client_process;
    std::vector<std::string> client_args;
    if (lc.client_process) {
        ASSERT_EQ(spawn_helper("client_stand_in", {}, client_process), 0);
        client_args = {"--client-pid", std::to_string(client_process.pid)};
    } else {
        client_args = {"--when-file", "grandchild.pid:heartbeat-stop"};
    }
    // The driver stops for good once the task runs: only the runtime's threads go on.
    ASSERT_TRUE(set_test_environment("ZENTU_TEST_BLOCK_AT", "launched"));
    JOB_CLIENT c;
    const bool started = start_job_client(slot, "run", client_args, {}, c);
    ASSERT_TRUE(set_test_environment("ZENTU_TEST_BLOCK_AT", nullptr));
    ASSERT_TRUE(started);
    std::vector<int> pids;
    ASSERT_TRUE(wait_until([&] { return all_known(pids = job_pids(slot)); }, 60))
        << slot.read("stderr.txt");
    ASSERT_TRUE(wait_until(
        [&] { return slot.read("stderr.txt").find("test block point") != std::string::npos; }, 30));
    if (lc.client_process)
        kill_process(client_process);
    // The loss is seen within 10 s (the process) or 31 s (the heartbeats); the runtime then
    // gives the driver 5 s, and the end of the job's processes takes at most 5 s more.
    finish_job_client(c, lc.client_process ? 40 : 70);
    const std::string err = slot.read("stderr.txt");
    ASSERT_TRUE(c.ended) << err;
    EXPECT_EQ(c.exit_code, 0) << err;
    EXPECT_EQ(count_of(err, lc.message), 1u) << err;
    EXPECT_EQ(count_of(err, "timer handler: client dead, exiting\n"), 1u) << err;
    EXPECT_EQ(count_of(err, "ending now\n"), 1u) << err;
    EXPECT_FALSE(slot.exists("zentu_finish_called"));
    EXPECT_FALSE(journal_has(slot, "never start"));
    for (size_t i = 0; i < pids.size(); i++) {
        const int pid = pids[i];
        EXPECT_TRUE(wait_until([&] { return !process_exists(pid); }, 10))
            << "process " << i << " of the job (" << pid << ") is left";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Losses, LostClient,
    ::testing::Values(LOSS_CASE{"process_gone", "ZENTU client no longer exists - exiting\n", true},
                      LOSS_CASE{"heartbeats_stop",
                                "No heartbeat from client for 30 sec - exiting\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
