// The job driver's task loop against a client played by the test: a suspension that the runtime
// recorded while no task was running is acted on at the first pass of the next task, before the
// task can get on with its work.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/file_system.h"
#include "processes/process_table.h"
#include "runtime/runtime.h"
#include "tests/common/job_slot.h"
#include "tests/common/wait_until.h"
#include "tests/runtime/runtime_slot.h"
#include "wrapper/client_link.h"
#include "wrapper/job_driver.h"

namespace {

// The wrapper's start-up in the slot (the working directory), except that between linking to
// the client and running the tasks it waits until the runtime has recorded a suspension. Marker
// files tell the test how far it got.
ZENTU_TEST_HELPER(driver_after_suspension) {
    static char name[] = "zentu_wrapper";
    static char* args[] = {name, nullptr};
    JOB_RUN run;
    run.argc = 1;
    run.argv = args;
    init_client_link();
    zentu_copy_init_data(run.init_data);
    read_job_or_finish(run);
    restore_progress(run);
    write_file_text("linked", "");
    RUNTIME_STATUS status{};
    wait_until([&] { return zentu_read_status(status) != 0 || status.suspended; }, 120);
    // Whole or not at all: the test reads the text as soon as it sees the file.
    write_file_whole("recorded", status.suspended ? "1" : "0");
    run_tasks(run);
    finish_job(run);
}

TEST(JobDriver, SuspensionRecordedWhileNoTaskRunsHoldsTheNextTaskFromItsFirstPass) {
    RUNTIME_SLOT slot("driver_first_pass");
    APP_INIT_DATA aid;
    ASSERT_TRUE(slot.prepare_client(aid, true));
    // A task that needs 0.2 s of CPU time: it ends long before a second pass unless the first
    // pass stops it.
    ASSERT_TRUE(write_file_text(
        slot.path("job.xml"), job_xml({task_element(job_program("job_step"), "one --burn 0.2")})));
    SPAWNED_PROCESS driver;
    SPAWN_OPTIONS options;
    options.working_dir = slot.dir;
    options.stdout_path = slot.path("driver_out.txt");
    options.stderr_path = slot.path("driver_err.txt");
    ASSERT_EQ(spawn_helper("driver_after_suspension", {}, driver, options), 0);
    auto exists = [&](const char* name) { return file_exists(slot.path(name).c_str()) != 0; };
    ASSERT_TRUE(wait_until([&] { return exists("linked"); }, 60));
    ASSERT_TRUE(slot.send(&SHM_SEGMENT::control_in, "<suspend/>"));
    ASSERT_TRUE(wait_until([&] { return exists("recorded"); }, 120));
    ASSERT_EQ(read_file_text(slot.path("recorded")), "1");

    PROCESS_ID_LIST tasks;
    ASSERT_TRUE(wait_until(
        [&] {
            get_process_descendants(driver.pid, tasks);
            return !tasks.empty();
        },
        60))
        << "the task was not started";
    // Held from the start: it never gets to its end, and its CPU time stands still.
    sleep_ms(1500);
    const std::vector<double> held = process_cpu_seconds({tasks[0]});
    sleep_ms(1500);
    EXPECT_EQ(process_cpu_seconds({tasks[0]}), held) << "the task ran while suspended";
    EXPECT_EQ(read_file_text(slot.path("journal.txt")).find("one end"), std::string::npos)
        << "the task ran to its end while suspended";

    ASSERT_TRUE(slot.send(&SHM_SEGMENT::control_in, "<resume/>"));
    ASSERT_TRUE(wait_process(driver, 120));
    EXPECT_EQ(driver.exit_code, 0) << read_file_text(slot.path("stderr.txt"));
    EXPECT_NE(read_file_text(slot.path("journal.txt")).find("one end"), std::string::npos)
        << read_file_text(slot.path("journal.txt"));
}

}  // namespace
