// Tests of the task launch and wait: the arguments, environment, working directory and standard
// streams a task gets, the descriptors it does not get, launch failures, exit statuses, the time
// limit, the CPU time at a task's end, and the wait for a task's end. The tasks are the programs
// of tests/tasks.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "processes/process_table.h"
#include "tests/common/spawn.h"
#include "tests/common/test_environment.h"
#include "tests/common/test_support.h"
#include "tests/common/test_task_priority.h"
#include "tests/common/wait_until.h"
#include "tests/wrapper/task_fixture.h"
#include "wrapper/task_launch.h"
#include "wrapper/task_os.h"
#include "wrapper/task_process.h"

namespace {

// The lines of a task_env report that begin with key and a blank, without the key.
std::vector<std::string> report_values(const std::string& report, const std::string& key) {
    std::vector<std::string> values;
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        // A search from position 0 can match only at the start of the line, and the blank keeps a
        // longer key with the same beginning out. For the key "arg", the line "arg 2 b c" gives "2
        // b c".
        if (line.rfind(key + " ", 0) == 0)
            values.push_back(line.substr(key.size() + 1));
    }
    return values;
}

// Gives these tests their own suite name on the shared fixture. The fixture makes a scratch
// directory the working directory, so plain names such as "report.txt" land there, and its
// TearDown ends tasks that a test leaves running.
class TaskLaunch : public TaskFixture {};

TEST_F(TaskLaunch, ChildGetsSplitArgumentsExactEnvironmentAndWorkingDirectory) {
    const std::string work = dir + "/work";
    ASSERT_EQ(make_dir(work.c_str()), 0);
    TASK task = make_task("task_env", "\"" + dir + "/report.txt\" \"b c\" 'd e' f");
    task.spec.exec_dir = work;
    task.spec.setenv = {"ZENTU_A=1", "ZENTU_B=two words"};
    ASSERT_EQ(launch(task), 0);
    EXPECT_EQ(finish(task), 0);

    const std::string report = read_file_text(dir + "/report.txt");
    std::vector<std::string> args = report_values(report, "arg");
    ASSERT_GE(args.size(), 2u);
    args.erase(args.begin());  // the program name
#ifdef _WIN32
    // The C runtime splits the command; single quotes do not group there.
    const std::vector<std::string> expected = {"1 " + dir + "/report.txt", "2 b c", "3 'd", "4 e'",
                                               "5 f"};
#else
    const std::vector<std::string> expected = {"1 " + dir + "/report.txt", "2 b c", "3 d e", "4 f"};
#endif
    EXPECT_EQ(args, expected);
    std::vector<std::string> env = report_values(report, "env");
#ifdef _WIN32
    // Wine adds its own variables to every process it starts; Windows adds none.
    std::erase_if(env, [](const std::string& e) {
        return e.rfind("WINE", 0) == 0 || e.rfind("SystemDrive=", 0) == 0 ||
               e.rfind("SystemRoot=", 0) == 0;
    });
#endif
    EXPECT_EQ(env, (std::vector<std::string>{"ZENTU_A=1", "ZENTU_B=two words"}));
    const std::vector<std::string> cwd = report_values(report, "cwd");
    ASSERT_EQ(cwd.size(), 1u);
    EXPECT_TRUE(std::filesystem::equivalent(cwd[0], work)) << cwd[0];
}

TEST_F(TaskLaunch, EmptySetenvPassesTheWrappersEnvironment) {
    TASK task = make_task("task_env", "report.txt");
    ASSERT_EQ(launch(task), 0);
    EXPECT_EQ(finish(task), 0);
    const std::vector<std::string> env = report_values(read_file_text("report.txt"), "env");
    // One variable that the test process can be expected to have is proof enough of inheritance;
    // Windows commonly spells it "Path".
    bool has_path = false;
    for (const std::string& e : env)
        has_path = has_path || e.rfind("PATH=", 0) == 0 || e.rfind("Path=", 0) == 0;
    EXPECT_TRUE(has_path) << env.size() << " entries";
}

// A stream file that the wrapper writes to while the task runs keeps both writers' lines: the
// task's writes land at the end, not over what was added after the launch.
TEST_F(TaskLaunch, StreamsGoToTheirFilesThroughSoftLinksAndAppend) {
    ASSERT_TRUE(write_file_text("in.txt", "hello"));
    ASSERT_TRUE(write_file_text("in_link", "<soft_link>in.txt</soft_link>\n"));
    ASSERT_TRUE(write_file_text("err_link", "<soft_link>err.txt</soft_link>\n"));
    ASSERT_TRUE(write_file_text("out.txt", "old\n"));
    ASSERT_TRUE(write_file_text("err.txt", "old\n"));
    TASK task = make_task("task_env", "report.txt --go=go --stdin");
    task.spec.stdin_filename = "in_link";
    task.spec.stdout_filename = "out.txt";
    task.spec.stderr_filename = "err_link";
    ASSERT_EQ(launch(task), 0);
    ASSERT_TRUE(wait_until([] { return file_exists("report.txt") != 0; }, 60));
    for (const char* name : {"out.txt", "err.txt"}) {
        FILE* f = std::fopen(name, "ab");
        ASSERT_NE(f, nullptr);
        std::fputs("after launch\n", f);
        std::fclose(f);
    }
    ASSERT_TRUE(write_file_text("go", ""));
    EXPECT_EQ(finish(task), 0);
    EXPECT_EQ(read_text_lines("out.txt"), "old\nafter launch\nin:hello\n");
    EXPECT_EQ(read_text_lines("err.txt"), "old\nafter launch\nerr:task_env\n");
}

TEST_F(TaskLaunch, WithoutStreamNamesOnlyStandardErrorIsAppendedToStderrTxt) {
    ASSERT_TRUE(write_file_text("stderr.txt", "wrapper line\n"));
    TASK task = make_task("task_env", "report.txt");
    ASSERT_EQ(launch(task), 0);
    EXPECT_EQ(finish(task), 0);
    // The wrapper's line survives in front, so the default file is opened for appending, like the
    // named files in the test above.
    EXPECT_EQ(read_text_lines("stderr.txt"), "wrapper line\nerr:task_env\n");
    EXPECT_TRUE(file_exists("report.txt"));
}

TEST_F(TaskLaunch, AnOpenFileOfTheWrapperDoesNotReachTheTask) {
    FILE* held = std::fopen("held.txt", "w");  // inheritable: no close-on-exec, no "N"
    ASSERT_NE(held, nullptr);
    TASK task = make_task("task_env", "report.txt --go=go");
    ASSERT_EQ(launch(task), 0);
    ASSERT_TRUE(wait_until([] { return file_exists("report.txt") != 0; }, 60));
    // The wrapper's own handle has to go first, so that a copy in the task is the one thing left
    // that could block the deletion. The order matters: the deletion is tried before "go" is
    // written, while the task still runs, because its end would release a copy and hide it.
    std::fclose(held);
    // A copy of the handle in the task would keep the file from being deleted on Windows.
    EXPECT_EQ(delete_once("held.txt"), 0);
    EXPECT_EQ(report_values(read_file_text("report.txt"), "fd"), std::vector<std::string>{});
    ASSERT_TRUE(write_file_text("go", ""));
    EXPECT_EQ(finish(task), 0);
}

TEST_F(TaskLaunch, BatchFileRunsThroughTheCommandInterpreter) {
#ifndef _WIN32
    GTEST_SKIP() << "batch files are a Windows form";
#endif
    ASSERT_TRUE(write_file_text("run.bat", "@echo off\r\necho ran %1> bat_out.txt\r\n"));
    TASK task;
    task.spec.application = "run.bat";
    task.spec.command_line = "arg1";
    ASSERT_EQ(launch(task), 0);
    EXPECT_EQ(finish(task), 0);
    EXPECT_EQ(read_text_lines("bat_out.txt"), "ran arg1\n");
}

// The project directory replaces everything up to and including the first $PROJECT_DIR.
TEST_F(TaskLaunch, ApplicationPathFromProjectDirOrSoftLink) {
    EXPECT_EQ(task_app_path("$PROJECT_DIR/bin/app.exe", "projects/x"), "projects/x/bin/app.exe");
    EXPECT_EQ(task_app_path("abc$PROJECT_DIR/app", "projects/x"), "projects/x/app");
    EXPECT_EQ(task_app_path("$PROJECT_DIR/app", ""), "/app");
    ASSERT_TRUE(write_file_text("app.exe", "<soft_link>../real/app.exe</soft_link>\n"));
    EXPECT_EQ(task_app_path("app.exe", ""), "../real/app.exe");
    EXPECT_EQ(task_app_path("plain.exe", ""), "plain.exe");
    std::string path = "projects/x/bin/app.exe";
    to_backslashes(path);
    EXPECT_EQ(path, "projects\\x\\bin\\app.exe");
}

TEST_F(TaskLaunch, AppendedArgumentsIncludeNthreads) {
    TASK task = make_task("task_env", "report.txt a");
    task.spec.append_cmdline_args = true;
    char name[] = "zentu_wrapper", opt[] = "--nthreads", two[] = "2", x[] = "-x";
    char* argv[] = {name, opt, two, x, nullptr};
    ASSERT_EQ(task.launch(4, argv, ""), 0);
    EXPECT_EQ(task.launched_command_line, "report.txt a --nthreads 2 -x");
    EXPECT_EQ(task.spec.command_line, "report.txt a");
    EXPECT_EQ(finish(task), 0);
    std::vector<std::string> args = report_values(read_file_text("report.txt"), "arg");
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(args[5], "5 -x");
}

// The priority is read from the system as soon as the process exists: an idle-priority task
// beside other load may not run at all, and nothing here waits for it to.
TEST_F(TaskLaunch, TaskRunsAtTheLowestPriority) {
    REAL_TASK_PRIORITY real;
    // The task is left spinning and no exit is awaited, so it is still there when its priority is
    // read; the fixture's TearDown ends it.
    TASK task = make_task("task_spin", "-1");
    ASSERT_EQ(launch(task), 0);
    EXPECT_STREQ(priority_seen_text(priority_of_process(int(task.process_id))), "idle");
    PROCESS_TABLE table;
    build_process_table(table);
    // A second look at the same priority, through the process table. The entry's presence is
    // asserted first, so that the flag below is read from what the table build found.
    ASSERT_EQ(table.count(int32_t(task.process_id)), 1u);
    EXPECT_TRUE(table[int32_t(task.process_id)].low_priority);
}

TEST_F(TaskLaunch, TestSwitchStartsTheTaskAtTheNormalPriority) {
    // The variable has to be in place before the launch, since the priority is chosen as the task
    // starts.
    ASSERT_TRUE(set_test_environment("ZENTU_TEST_TASK_PRIORITY", "normal"));
    TASK task = make_task("task_spin", "-1");
    ASSERT_EQ(launch(task), 0);
    EXPECT_STREQ(priority_seen_text(priority_of_process(int(task.process_id))), "normal");
}

TEST_F(TaskLaunch, LaunchDeletesTheFractionDoneFileOfAnEarlierRun) {
    ASSERT_TRUE(write_file_text("fraction_done", "0.9\n"));
    TASK task = make_task("task_exit", "0");
    task.spec.fraction_done_filename = "fraction_done";
    ASSERT_EQ(launch(task), 0);
    EXPECT_FALSE(file_exists("fraction_done"));
    EXPECT_EQ(finish(task), 0);
}

// A launch that fails although the named executable exists. An empty exec_dir leaves the working
// directory as it is. A missing executable is a different matter, since it ends the whole wrapper;
// a helper process tests that further down.
struct FailureCase {
    const char* what;
    bool data_file;  // the application is a file that is no program
    const char* exec_dir;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// the type. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.what;
}

class LaunchFailure : public TaskFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LaunchFailure, GivesMinus148AndItsMessagesAndNoProcess) {
    const FailureCase& c = GetParam();
    ASSERT_TRUE(write_file_text("data.exe", "this is no program\n"));
    TASK task = make_task("task_exit", "0");
    if (c.data_file)
        task.spec.application = "data.exe";
    task.spec.exec_dir = c.exec_dir;
    std::string app_path = task.spec.application;
#ifdef _WIN32
    to_backslashes(app_path);
#endif
    int rc = 0;
    const std::string messages = stderr_of([&] { rc = launch(task); });
    EXPECT_EQ(rc, -148);
    EXPECT_EQ(task.process_id, 0u);
    EXPECT_NE(messages.find("can't run app: "), std::string::npos) << messages;
    EXPECT_NE(messages.find("Error: app_path is '" + app_path + "'\n"), std::string::npos);
    EXPECT_NE(messages.find("Error: command is '\"" + app_path + "\" 0'\n"), std::string::npos);
    EXPECT_NE(messages.find("Error: exec_dir is '" + std::string(c.exec_dir) + "'\n"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, LaunchFailure,
                         ::testing::Values(FailureCase{"DataFile", true, ""},
                                           FailureCase{"MissingExecDir", false, "no_such_dir"}),
                         [](const auto& info) { return std::string(info.param.what); });

// Launches a daemon (the program argv[1]) and writes its id to daemon.pid, then a task whose
// executable is missing.
ZENTU_TEST_HELPER(launch_missing) {
    std::vector<TASK> daemons(1);
    daemons[0].spec.application = argv[1];
    daemons[0].spec.command_line = "-1";
    char name[] = "zentu_wrapper";
    char* wrapper_argv[] = {name, nullptr};
    if (start_daemons(daemons, 1, wrapper_argv, "") != 0)
        return 3;
    write_file_text("daemon.pid", std::to_string(daemons[0].process_id));
    TASK task;
    task.spec.application = "no_such_app";
    task.launch(1, wrapper_argv, "");
    return 4;  // not reached: the launch ends the process
}

TEST_F(TaskLaunch, MissingExecutableEndsTheWrapperWithCode1AndItsDaemons) {
    SPAWNED_PROCESS helper;
    SPAWN_OPTIONS options;
    // The helper writes daemon.pid under a bare name, so its working directory decides where the
    // test finds the file.
    options.working_dir = dir;
    options.stderr_path = dir + "/helper_err.txt";
    ASSERT_EQ(spawn_helper("launch_missing", {program("task_spin")}, helper, options), 0);
    ASSERT_TRUE(wait_process(helper, 120));
    EXPECT_EQ(helper.exit_code, 1);
    EXPECT_NE(read_text_lines(dir + "/helper_err.txt").find("application no_such_app missing\n"),
              std::string::npos);
    const int daemon = std::atoi(read_file_text(dir + "/daemon.pid").c_str());
    // atoi gives 0 for a missing or empty file; without this check the wait below would ask about
    // a process that is not the daemon.
    ASSERT_GT(daemon, 0);
    EXPECT_TRUE(wait_until([&] { return !process_exists(daemon); }, 60));
}

// A program of tests/tasks, its arguments, and the status that check_exit must report for it. The
// crash row differs by platform because the systems report a crash in different ways.
struct ExitCase {
    const char* what;
    const char* program;
    const char* args;
    int status;
};

void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << c.what;
}

class ExitStatus : public TaskFixture, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitStatus, IsTheExitCodeOrTheSignalAndStaysTheSame) {
    TASK task = make_task(GetParam().program, GetParam().args);
    ASSERT_EQ(launch(task), 0);
    EXPECT_EQ(finish(task), GetParam().status);
    // Reset so that the second call has to deliver the status itself. A POSIX parent can collect a
    // child's status just once, so the task must remember it for later calls.
    int again = -1;
    EXPECT_TRUE(task.check_exit(again));
    EXPECT_EQ(again, GetParam().status);
}

// On POSIX a death by signal becomes 128 plus the signal number, so SIGSEGV, which is 11, gives
// 139. On Windows the exception code is the exit code, and 0xc0000005 as an int is -1073741819, so
// a negative status is a valid one.
INSTANTIATE_TEST_SUITE_P(Cases, ExitStatus,
                         ::testing::Values(ExitCase{"Zero", "task_exit", "0", 0},
                                           ExitCase{"Three", "task_exit", "3", 3},
#ifdef _WIN32
                                           // The value of a running process, as an exit code.
                                           ExitCase{"StillActiveCode", "task_exit", "259", 259},
                                           ExitCase{"Crash", "task_crash", "", int(0xc0000005)}
#else
                                           ExitCase{"Crash", "task_crash", "", 128 + 11}
#endif
                                           ),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(TaskExitReport, StatusIsWrittenInHexWithThePrefix) {
    const std::string text = stderr_of([] {
        report_task_exit_status(3);
        report_task_exit_status(int(0xc0000005));
    });
    // The status is printed as an unsigned number without padding: 3 stays "0x3", and the negative
    // int shows its eight hex digits without a sign.
    EXPECT_EQ(text, "~ app exit status: 0x3\n~ app exit status: 0xc0000005\n");
}

// time_limit and run_seconds are written straight into the task, and ends tells whether the next
// check_exit must end it.
struct LimitCase {
    const char* what;
    double time_limit;
    double run_seconds;
    bool ends;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.what;
}

class TimeLimit : public TaskFixture, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(TimeLimit, EndsTheTaskAsFinishedOnlyWhenRunSecondsPassIt) {
    const LimitCase& c = GetParam();
    TASK task = make_task("task_spin", "-1");
    ASSERT_EQ(launch(task), 0);
    task.spec.time_limit = c.time_limit;
    task.run_seconds = c.run_seconds;
    const int pid = int(task.process_id);
    int status = -1;
    bool ended = false;
    const std::string text = stderr_of([&] { ended = task.check_exit(status); });
    EXPECT_EQ(ended, c.ends);
    if (c.ends) {
        EXPECT_EQ(status, 0);
        char expected[1024];
        std::snprintf(expected, sizeof expected, "~ task %s reached time limit %.0f\n",
                      task.spec.application.c_str(), c.time_limit);
        EXPECT_EQ(text, expected);
        EXPECT_TRUE(wait_until([&] { return !process_exists(pid); }, 60));
    } else {
        EXPECT_EQ(text, "");
        EXPECT_TRUE(process_exists(pid));
    }
}

// The comparison is strict: at 10 of 10 seconds the task goes on, at 11 it ends. A limit of 0
// means no limit, even after 1000 seconds, while -1 is a real limit that 0 seconds already
// exceeds.
INSTANTIATE_TEST_SUITE_P(Cases, TimeLimit,
                         ::testing::Values(LimitCase{"Exceeded", 1, 2, true},
                                           LimitCase{"Reached", 10, 10, false},
                                           LimitCase{"EleventhPass", 10, 11, true},
                                           LimitCase{"Negative", -1, 0, true},
                                           LimitCase{"None", 0, 1000, false}),
                         [](const auto& info) { return std::string(info.param.what); });

// The task's work is counted in CPU time, so that the test needs 0.2 CPU-seconds whatever the
// machine's load.
TEST_F(TaskLaunch, CpuSecondsAtTheEndComeFromTheSystemAndNeverFallBelowASample) {
    TASK task = make_task("task_spin", "0.2");
    ASSERT_EQ(launch(task), 0);
    double sample = 0;
    // The sample is taken while the task runs, and the lambda leaves the value that passed 0.05 in
    // sample. It is the lower bound for the figure recorded at the end.
    ASSERT_TRUE(wait_until([&] { return (sample = task.cpu_seconds()) > 0.05; }, 120));
    EXPECT_EQ(finish(task), 0);
    EXPECT_GE(task.exit_cpu_seconds, sample);
    EXPECT_GE(task.cpu_seconds(), task.exit_cpu_seconds);
#ifdef _WIN32
    // Wine keeps GetProcessTimes of another process near 0: only the sample bound holds there.
#else
    EXPECT_GE(task.exit_cpu_seconds, 0.2);
    // The room above 0.2 allows for starting and ending the program, yet work counted twice would
    // come to about 0.4 and fail.
    EXPECT_LT(task.exit_cpu_seconds, 0.35);
#endif
}

TEST_F(TaskLaunch, WaitEndsWithTheTaskOrTheTimeout) {
    TASK none;
    EXPECT_TRUE(os_wait_task_exit(none, 1));
    TASK spin = make_task("task_spin", "-1");
    ASSERT_EQ(launch(spin), 0);
    EXPECT_FALSE(os_wait_task_exit(spin, 0.2));
    int status = -1;
    EXPECT_FALSE(spin.check_exit(status));
    TASK quick = make_task("task_exit", "5");
    ASSERT_EQ(launch(quick), 0);
    EXPECT_TRUE(wait_until([&] { return os_wait_task_exit(quick, 1); }, 60));
    EXPECT_TRUE(quick.check_exit(status));
    EXPECT_EQ(status, 5);
    EXPECT_TRUE(os_wait_task_exit(quick, 1));  // also once collected
}

}  // namespace
