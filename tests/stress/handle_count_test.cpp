// The wrapper's open handles (descriptors on POSIX) stay constant across many short tasks: a
// standalone job of ZENTU_HANDLE_TASKS tasks (the build's short form by default; by hand
// 1,000). A job of short tasks runs faster than a sampler can look, so four tasks of its
// second tenth and four of its last tenth are gates that hold the wrapper until its handles
// have been counted; the fewest seen at the late gates must not exceed the fewest seen at the
// early ones (a leak of one handle per task would add hundreds). The fewest of a few looks at
// each gate, because a pass of the wrapper opens one for a moment. Counted are the handles of
// the wrapper's process of the job (on POSIX the child of the guard that the started process
// stays as).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/common/handle_count.h"
#include "tests/common/job_slot.h"
#include "tests/common/spawn.h"
#include "tests/common/test_support.h"
#include "tests/common/wait_until.h"

namespace {

constexpr int GATES = 4;  // gates in each of the two tenths
constexpr double GATE_SECONDS = 120;

// The fewest handles of the wrapper's process of the job over a few looks; -1 when none could
// be read.
int fewest_handles(int wrapper_pid) {
    int fewest = -1;
    for (int look = 0; look < 5; look++) {
        const int job = wrapper_job_process(wrapper_pid);
        const int handles = job < 0 ? -1 : process_handle_count(job);
        if (handles >= 0)
            fewest = fewest < 0 ? handles : std::min(fewest, handles);
        sleep_ms(20);
    }
    return fewest;
}

TEST(HandleCount, StaysConstantAcrossManyShortTasks) {
    const char* env = std::getenv("ZENTU_HANDLE_TASKS");
    const int tasks = env && *env ? std::atoi(env) : ZENTU_HANDLE_SHORT_TASKS;
    ASSERT_GE(tasks, 20);
    std::map<int, bool> gates;  // task index → a gate of the last tenth
    for (int i = 0; i < GATES; i++) {
        gates[tasks / 10 + i * (tasks / 10) / GATES] = false;
        gates[tasks * 9 / 10 + i * (tasks / 10) / GATES] = true;
    }
    JOB_SLOT slot("handle_count");
    std::vector<std::string> elements(tasks, task_element(job_program("task_exit"), "0"));
    for (const auto& [index, late] : gates) {
        const std::string n = std::to_string(index);
        elements[index] = task_element(job_program("job_step"),
                                       "G" + n + " --pid-file gate_" + n + " --wait-for go_" + n);
    }
    ASSERT_TRUE(slot.write("job.xml", job_xml(elements)));
    SPAWNED_PROCESS wrapper;
    SPAWN_OPTIONS options;
    options.working_dir = slot.slot;
    ASSERT_EQ(spawn_process({built_program("zentu_wrapper")}, wrapper, options), 0);
    int early = -1, late = -1;
    for (const auto& [index, is_late] : gates) {
        const std::string n = std::to_string(index);
        ASSERT_TRUE(wait_until([&] { return slot.exists("gate_" + n); }, GATE_SECONDS))
            << "gate " << n << " did not start";
        const int handles = fewest_handles(wrapper.pid);
        int& seen = is_late ? late : early;
        if (handles >= 0)
            seen = seen < 0 ? handles : std::min(seen, handles);
        ASSERT_TRUE(slot.write("go_" + n, "go\n"));
    }
    EXPECT_TRUE(wait_process(wrapper, GATE_SECONDS));
    EXPECT_EQ(wrapper.exit_code, 0);
    std::printf(
        "handles: %d tasks; fewest open %d at the gates of the second tenth, %d at those "
        "of the last\n",
        tasks, early, late);
    // A running process always holds some handles; Wine's GetProcessHandleCount gives 0.
    if (early == 0 && late == 0)
        GTEST_SKIP() << "the platform does not count the handles of a process";
    ASSERT_GE(early, 0) << "no count at the gates of the second tenth";
    ASSERT_GE(late, 0) << "no count at the gates of the last tenth";
    EXPECT_LE(late, early);
}

}  // namespace
