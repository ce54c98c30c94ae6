// The wrapper's open handles (descriptors on POSIX) stay constant across many short tasks: a
// standalone job of ZENTU_HANDLE_TASKS tasks (the build's short form by default; by hand
// 1,000) is sampled while it runs, and the fewest handles seen over its last tenth must not
// exceed the fewest seen over its second tenth (a leak of one handle per task would add
// hundreds). The fewest, because the launch of a task opens a few for a moment; the end of
// the job, when everything closes, is left out. Counted are the handles of the wrapper's
// process of the job (on POSIX the child of the guard that the started process stays as).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/handle_count.h"
#include "tests/common/job_slot.h"
#include "tests/common/spawn.h"
#include "tests/common/test_support.h"

namespace {

TEST(HandleCount, StaysConstantAcrossManyShortTasks) {
    const char* env = std::getenv("ZENTU_HANDLE_TASKS");
    const int tasks = env && *env ? std::atoi(env) : ZENTU_HANDLE_SHORT_TASKS;
    JOB_SLOT slot("handle_count");
    std::vector<std::string> elements(tasks, task_element(job_program("task_exit"), "0"));
    ASSERT_TRUE(slot.write("job.xml", job_xml(elements)));
    SPAWNED_PROCESS wrapper;
    SPAWN_OPTIONS options;
    options.working_dir = slot.slot;
    ASSERT_EQ(spawn_process({built_program("zentu_wrapper")}, wrapper, options), 0);
    int early = -1, late = -1, samples = 0;
    while (!wait_process(wrapper, 0.02)) {
        int done = 0;
        double cpu = 0;
        if (std::sscanf(slot.read("wrapper_checkpoint.txt").c_str(), "%d %lf", &done, &cpu) != 2)
            continue;
        const int job = wrapper_job_process(wrapper.pid);
        const int handles = job < 0 ? -1 : process_handle_count(job);
        if (handles < 0)
            continue;
        samples++;
        if (done >= tasks / 10 && done < tasks / 5)
            early = early < 0 ? handles : std::min(early, handles);
        if (done >= tasks * 9 / 10 && done < tasks)
            late = late < 0 ? handles : std::min(late, handles);
    }
    EXPECT_EQ(wrapper.exit_code, 0);
    std::printf(
        "handles: %d tasks, %d samples; fewest open %d over the second tenth, %d over the "
        "last\n",
        tasks, samples, early, late);
    // A running process always holds some handles; Wine's GetProcessHandleCount gives 0.
    if (early == 0 && late == 0)
        GTEST_SKIP() << "the platform does not count the handles of a process";
    ASSERT_GE(early, 0) << "no sample in the second tenth";
    ASSERT_GE(late, 0) << "no sample in the last tenth";
    EXPECT_LE(late, early);
}

}  // namespace
