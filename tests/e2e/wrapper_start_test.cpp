// End-to-end starts that cannot go on: a slot that cannot hold stderr.txt, a start step of the
// runtime that fails (by the tests' switch, or for real under an address-space limit), and a
// second wrapper in a slot that another one holds. None of them runs a task or changes the job's
// files; each ends the way that tells its starter what to do next.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/common/job_slot.h"
#include "tests/common/limited_command.h"
#include "tests/common/test_environment.h"
#include "tests/common/test_support.h"
#include "tests/common/wait_until.h"

namespace {

const std::string job_step = job_program("job_step");
constexpr int EXIT_TEMPFAIL = 75;  // a temporary exit without a client

// One task that journals its start and, with an output archive, a first start that lists the
// slot and writes a zero checkpoint: all of it is what a start that cannot go on must not do.
std::string one_step_job(const std::string& args) {
    return job_xml({task_element(job_step, args + " --write out_one.txt"),
                    xml_element("zip_output", xml_element("zipfilename", "out.zip") +
                                                  xml_element("filename", "^out_"))});
}

int journal_count(const JOB_SLOT& slot, const std::string& prefix) {
    int count = 0;
    for (const auto& line : slot.lines("journal.txt"))
        count += line.rfind(prefix, 0) == 0;
    return count;
}

// Nothing of the job was touched: no task ran, no first start was recorded.
void expect_job_untouched(const JOB_SLOT& slot) {
    EXPECT_FALSE(slot.exists("journal.txt")) << slot.read("journal.txt");
    EXPECT_FALSE(slot.exists("wrapper_checkpoint.txt"));
    EXPECT_FALSE(slot.exists("initial_file_list"));
    EXPECT_FALSE(slot.exists("zentu_finish_called"));
}

// The wrapper started by itself in the slot, as a batch system starts it.
struct STANDALONE_RUN {
    SPAWNED_PROCESS proc;
    std::string err_path;  // its own standard error

    // A test that fails half way leaves no wrapper behind (on POSIX its guard, whose end ends
    // the wrapper and the job).
    ~STANDALONE_RUN() {
        if (proc.pid && !proc.reaped)
            kill_process(proc);
    }
};

bool start_standalone(const JOB_SLOT& slot, const std::string& run, STANDALONE_RUN& r,
                      const std::vector<std::string>& command = {}) {
    SPAWN_OPTIONS options;
    options.working_dir = slot.slot;
    options.stdout_path = slot.dir + "/" + run + ".out";
    options.stderr_path = r.err_path = slot.dir + "/" + run + ".err";
    std::vector<std::string> argv = command;
    if (argv.empty())
        argv = {built_program("zentu_wrapper")};
    return spawn_process(argv, r.proc, options) == 0;
}

int run_standalone(const JOB_SLOT& slot, const std::string& run,
                   const std::vector<std::string>& command = {}) {
    STANDALONE_RUN r;
    if (!start_standalone(slot, run, r, command))
        return -1000;
    if (!wait_process(r.proc, JOB_RUN_DEADLINE)) {
        kill_process(r.proc);
        return -1001;
    }
    return r.proc.exit_code;
}

// ---- A slot that cannot hold stderr.txt ----

struct STDERR_CASE {
    const char* name;
    bool directory;  // a directory of that name; else a read-only file
};

void PrintTo(const STDERR_CASE& c, std::ostream* os) {
    *os << c.name;
}

class WrapperStartStderr : public testing::TestWithParam<STDERR_CASE> {};

// Exit code 1 and the reason on the standard error that the wrapper was started with; nothing
// else of the slot is touched. A read-only file binds only a user whom file modes bind: as root
// the wrapper runs as an unprivileged user, in a slot that user may write.
TEST_P(WrapperStartStderr, SlotThatCannotHoldItEndsWithTheReason) {
    const STDERR_CASE c = GetParam();
    JOB_SLOT slot("e2e_start_stderr");
    slot.write("job.xml", one_step_job("one"));
    const std::string path = slot.path("stderr.txt");
    const std::vector<std::string> wrapper = {built_program("zentu_wrapper")};
    std::vector<std::string> command = wrapper;
    if (c.directory) {
        ASSERT_TRUE(std::filesystem::create_directory(path));
    } else {
        std::string why_not;
        command = command_as_unprivileged_user(wrapper, why_not);
        if (command.empty())
            GTEST_SKIP() << why_not;
        namespace fs = std::filesystem;
        fs::permissions(slot.slot, fs::perms::all, fs::perm_options::add);
        ASSERT_TRUE(slot.write("stderr.txt", "before\n"));
        fs::permissions(path,
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        FILE* f = command == wrapper ? std::fopen(path.c_str(), "a") : nullptr;
        if (f) {
            std::fclose(f);
            GTEST_SKIP() << "this user writes a read-only file anyway (Wine run by root)";
        }
    }
    STANDALONE_RUN run;
    ASSERT_TRUE(start_standalone(slot, "run", run, command));
    ASSERT_TRUE(wait_process(run.proc, JOB_RUN_DEADLINE));
    EXPECT_EQ(run.proc.exit_code, 1);
    const std::string err = read_file_text(run.err_path);
    EXPECT_NE(err.find("Can't redirect the standard streams into stderr.txt: "), std::string::npos)
        << err;
    expect_job_untouched(slot);
    EXPECT_FALSE(slot.exists("zentu_lockfile"));
    EXPECT_FALSE(slot.exists("zentu_temporary_exit"));
    if (!c.directory) {
        EXPECT_EQ(slot.read("stderr.txt"), "before\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Slots, WrapperStartStderr,
                         testing::Values(STDERR_CASE{"Directory", true},
                                         STDERR_CASE{"ReadOnlyFile", false}),
                         [](const testing::TestParamInfo<STDERR_CASE>& info) {
                             return std::string(info.param.name);
                         });

// The mini client shares its standard error with the wrapper: the reason shows there, and its
// summary points to it.
TEST(WrapperStart, MiniClientShowsWhyTheSlotCannotHoldStderr) {
    JOB_SLOT slot("e2e_start_stderr_client");
    slot.write("job.xml", one_step_job("one"));
    ASSERT_TRUE(std::filesystem::create_directory(slot.path("stderr.txt")));
    JOB_CLIENT client = run_job_client(slot, "run");
    ASSERT_TRUE(client.ended);
    EXPECT_EQ(client.exit_code, 1);
    const std::string err = read_file_text(client.err_path);
    EXPECT_NE(err.find("Can't redirect the standard streams into stderr.txt: "), std::string::npos)
        << err;
    EXPECT_NE(err.find("a slot that cannot hold stderr.txt"), std::string::npos) << err;
    expect_job_untouched(slot);
}

// ---- A start step that fails ----

struct STEP_CASE {
    const char* name;
    const char* step;  // ZENTU_TEST_RUNTIME_FAIL_AT
    bool client;       // under the mini client; else standalone
    const char* line;  // what stderr.txt says of it
    int delay;         // the marker's first line
};

void PrintTo(const STEP_CASE& c, std::ostream* os) {
    *os << c.name;
}

class WrapperStartStep : public testing::TestWithParam<STEP_CASE> {};

// The temporary exit before any task: 0 and the marker under a client, 75 and the marker
// without one, and nothing of the job touched.
TEST_P(WrapperStartStep, FailureEndsWithTheTemporaryExitBeforeAnyTask) {
    const STEP_CASE c = GetParam();
    JOB_SLOT slot("e2e_start_step");
    slot.write("job.xml", one_step_job("one"));
    ASSERT_TRUE(set_test_environment("ZENTU_TEST_RUNTIME_FAIL_AT", c.step));
    int code = -1;
    if (c.client) {
        JOB_CLIENT client = run_job_client(slot, "run");
        EXPECT_TRUE(client.ended);
        code = client.exit_code;
    } else {
        code = run_standalone(slot, "run");
    }
    set_test_environment("ZENTU_TEST_RUNTIME_FAIL_AT", nullptr);
    EXPECT_EQ(code, c.client ? 0 : EXIT_TEMPFAIL);
    const std::vector<std::string> marker = slot.lines("zentu_temporary_exit");
    ASSERT_EQ(marker.size(), 2u) << slot.read("zentu_temporary_exit");
    EXPECT_EQ(marker[0], std::to_string(c.delay));
    const std::string err = slot.read("stderr.txt");
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    EXPECT_EQ(err.find("wrapper: starting"), std::string::npos) << err;
    expect_job_untouched(slot);
    EXPECT_FALSE(slot.exists("zentu_lockfile"));
}

const STEP_CASE STEP_CASES[] = {
    {"LockUnderAClient", "lock", true, "Can't acquire lockfile", 600},
    {"LockStandalone", "lock", false, "Can't acquire lockfile", 600},
    {"InitDataUnderAClient", "init_data", true, "Can't open init data file: ", 300},
    {"SegmentUnderAClient", "segment", true, "Can't set up shared mem: ", 300},
    {"TimerUnderAClient", "timer", true, "Can't start the timer thread: ", 300},
    {"TimerStandalone", "timer", false, "Can't start the timer thread: ", 300},
};

INSTANTIATE_TEST_SUITE_P(Steps, WrapperStartStep, testing::ValuesIn(STEP_CASES),
                         [](const testing::TestParamInfo<STEP_CASE>& info) {
                             return std::string(info.param.name);
                         });

// The real shortage: under an address-space limit the system refuses the timer thread (its
// stack). From a generous limit down, the first run that meets the refusal ends with the
// temporary exit before the task.
TEST(WrapperStart, TimerThreadThatTheSystemRefusesEndsWithTheTemporaryExit) {
    std::string why_not;
    if (command_under_limit('v', 1, {"x"}, why_not).empty())
        GTEST_SKIP() << why_not;
    bool refused = false;
    for (long kb = 48000; kb >= 12000 && !refused; kb -= 2000) {
        JOB_SLOT slot("e2e_start_vlimit");
        slot.write("job.xml", one_step_job("one"));
        const int code = run_standalone(
            slot, "run", command_under_limit('v', kb, {built_program("zentu_wrapper")}, why_not));
        const std::string err = slot.read("stderr.txt");
        refused = err.find("start_timer_thread(): CreateThread() failed") != std::string::npos;
        if (!refused)
            continue;
        EXPECT_NE(err.find("Can't start the timer thread: "), std::string::npos) << err;
        EXPECT_EQ(code, EXIT_TEMPFAIL) << kb << " KB: " << err;
        EXPECT_TRUE(slot.exists("zentu_temporary_exit")) << kb << " KB: " << err;
        expect_job_untouched(slot);
    }
    EXPECT_TRUE(refused) << "no limit made the system refuse the timer thread";
}

// ---- A second wrapper in a held slot ----

// The slot's files and their contents, but for those that a wrapper that finds the slot held
// may write: its stderr.txt, the temporary-exit marker and the lock file.
std::map<std::string, std::string> job_files(const JOB_SLOT& slot) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(slot.slot, ec)) {
        const std::string name = entry.path().filename().string();
        if (name != "stderr.txt" && name != "zentu_temporary_exit" && name != "zentu_lockfile")
            files[name] = slot.read(name);
    }
    return files;
}

// While the first runs its task, the second waits out its one wait for the lock and ends with
// the temporary exit: it reads and changes nothing of the job, and the task runs once.
TEST(WrapperSlotLock, SecondWrapperBesideARunningOneChangesNothing) {
    JOB_SLOT slot("e2e_second_running");
    slot.write("job.xml", one_step_job("one --wait-for go"));
    STANDALONE_RUN first;
    ASSERT_TRUE(start_standalone(slot, "first", first));
    ASSERT_TRUE(wait_until([&] { return journal_has(slot, "one start"); }, 60))
        << slot.read("stderr.txt");
    const std::map<std::string, std::string> before = job_files(slot);

    ASSERT_TRUE(set_test_environment("ZENTU_TEST_LOCK_WAIT_SECONDS", "1"));
    const int second = run_standalone(slot, "second");
    set_test_environment("ZENTU_TEST_LOCK_WAIT_SECONDS", nullptr);
    EXPECT_EQ(second, EXIT_TEMPFAIL) << slot.read("stderr.txt");
    EXPECT_EQ(slot.lines("zentu_temporary_exit"),
              (std::vector<std::string>{"600", "Waiting to acquire lock"}));
    EXPECT_EQ(job_files(slot), before);

    ASSERT_TRUE(slot.write("go", ""));
    ASSERT_TRUE(wait_process(first.proc, JOB_RUN_DEADLINE));
    EXPECT_EQ(first.proc.exit_code, 0) << slot.read("stderr.txt");
    EXPECT_TRUE(slot.exists("zentu_finish_called"));
    EXPECT_EQ(journal_count(slot, "one start"), 1);
}

// While the first ends, the second waits for the lock; once it has it, it reads the job as the
// first left it, finished, and runs nothing again.
TEST(WrapperSlotLock, SecondWrapperThatGetsTheSlotAfterTheFirstEndsRunsNoTaskAgain) {
    JOB_SLOT slot("e2e_second_ending");
    slot.write("job.xml", one_step_job("one --wait-for go"));
    STANDALONE_RUN first;
    ASSERT_TRUE(start_standalone(slot, "first", first));
    ASSERT_TRUE(wait_until([&] { return journal_has(slot, "one start"); }, 60))
        << slot.read("stderr.txt");

    ASSERT_TRUE(set_test_environment("ZENTU_TEST_LOCK_WAIT_SECONDS", "10"));
    STANDALONE_RUN second;
    const bool started = start_standalone(slot, "second", second);
    set_test_environment("ZENTU_TEST_LOCK_WAIT_SECONDS", nullptr);
    ASSERT_TRUE(started);
    // Only the second says so; the first holds the lock.
    ASSERT_TRUE(wait_until(
        [&] { return slot.read("stderr.txt").find("Can't acquire lockfile") != std::string::npos; },
        60))
        << slot.read("stderr.txt");

    ASSERT_TRUE(slot.write("go", ""));
    ASSERT_TRUE(wait_process(first.proc, JOB_RUN_DEADLINE));
    EXPECT_EQ(first.proc.exit_code, 0) << slot.read("stderr.txt");
    ASSERT_TRUE(wait_process(second.proc, JOB_RUN_DEADLINE));
    EXPECT_EQ(second.proc.exit_code, 0) << slot.read("stderr.txt");
    EXPECT_EQ(journal_count(slot, "one start"), 1) << slot.read("journal.txt");
    EXPECT_TRUE(slot.exists("zentu_finish_called"));
}

}  // namespace
