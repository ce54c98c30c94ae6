// The wrapper's own crash: made to fault (ZENTU_TEST_FAULT_AT) once its daemon and task run, it
// leaves the crash report in stderr.txt of the slot, with the fault in the wrapper's own
// function, ends with the stated code (the access violation's code; POSIX: death by SIGSEGV),
// and no process of its job outlives it.
//
// Under AddressSanitizer the wrapper runs with the sanitizer's signal handling off, so that the
// fault reaches the crash monitor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processes/process_table.h"
#include "tests/common/job_slot.h"
#include "tests/common/spawn.h"
#include "tests/common/test_environment.h"
#include "tests/common/test_support.h"
#include "tests/common/wait_until.h"

namespace {

#ifdef _WIN32
constexpr int ACCESS_VIOLATION_EXIT = static_cast<int>(0xC0000005u);
#else
constexpr int ACCESS_VIOLATION_EXIT = 128 + 11;
#endif

const std::string job_step = job_program("job_step");
const std::string task_tree = job_program("task_tree");

std::vector<int> job_pids(const JOB_SLOT& slot) {
    std::vector<int> pids;
    for (const char* name : {"root.pid", "child.pid", "grandchild.pid", "daemon.pid"})
        pids.push_back(read_pid_file(slot.path(name)));
    return pids;
}

bool none_alive(const JOB_SLOT& slot) {
    for (int pid : job_pids(slot)) {
        if (pid > 0 && process_exists(pid))
            return false;
    }
    return true;
}

// The test leaves nothing behind, whatever the wrapper did.
void end_survivors(const JOB_SLOT& slot) {
    PROCESS_ID_LIST alive;
    for (int pid : job_pids(slot)) {
        if (pid > 0 && process_exists(pid))
            alive.push_back(pid);
    }
    if (!alive.empty())
        terminate_processes(alive);
}

struct FaultSwitch {
    FaultSwitch() {
        set_test_environment("ZENTU_TEST_FAULT_AT", "launched");
        set_test_environment("ASAN_OPTIONS",
                             "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:"
                             "handle_sigill=0:handle_sigtrap=0:detect_leaks=0");
    }
    ~FaultSwitch() { set_test_environment("ZENTU_TEST_FAULT_AT", nullptr); }
};

TEST(WrapperCrash, LeavesAReportEndsWithTheStatedCodeAndLeavesNoProcessOfItsJob) {
    JOB_SLOT slot("e2e_wrapper_crash");
    slot.write(
        "job.xml",
        job_xml({task_element(job_step, "daemon --spin -1 --pid-file daemon.pid", "<daemon/>"),
                 task_element(task_tree, ".")}));
    FaultSwitch fault;
    JOB_CLIENT c = run_job_client(slot, "run");
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(c.exit_code, exit_code_seen(ACCESS_VIOLATION_EXIT)) << read_file_text(c.err_path);

    const std::string report = slot.read("stderr.txt");
    for (const char* part : {"test fault point launched:1 reached", "Unhandled Exception Detected",
                             "Reason: Access Violation", "*** Dump of the Process Statistics: ***",
                             "- Callstack -", "*** Debug Message Dump ****", "Exiting..."})
        EXPECT_NE(report.find(part), std::string::npos) << part << "\n" << report;
    EXPECT_NE(report.find("wrapper_test_fault"), std::string::npos) << report;

    EXPECT_TRUE(wait_until([&] { return none_alive(slot); }, 30))
        << "processes of the job outlive the wrapper";
    end_survivors(slot);
}

}  // namespace
