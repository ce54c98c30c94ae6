// The runtime's life in a real application process: standalone mode, the message prefix of its
// lines in stderr.txt, status reports on request, finishing with its final report and marker,
// the temporary exit (with and without a client), the busy slot lock, a slot that cannot hold
// stderr.txt and checkpoint timing.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>

#include "files/file_system.h"
#include "runtime/runtime.h"
#include "tests/common/test_environment.h"
#include "tests/runtime/runtime_slot.h"

namespace {

std::string prefix_pattern(int pid) {
    return "\\d\\d:\\d\\d:\\d\\d \\(" + std::to_string(pid) + "\\):";
}

bool has_line(const std::string& text, const std::string& pattern) {
    return std::regex_search(text, std::regex("(^|\n)" + pattern + "\n"));
}

TEST(RuntimePrefix, LocalTimeAndProcessIdCutToTheBuffer) {
    char buffer[ZENTU_PREFIX_SIZE];
    zentu_time_prefix(buffer, sizeof buffer);
    EXPECT_TRUE(std::regex_match(buffer, std::regex(prefix_pattern(current_process_id()))))
        << buffer;

    char small[6];
    std::memset(small, 'x', sizeof small);
    zentu_time_prefix(small, sizeof small);
    EXPECT_EQ(std::string(small), std::string(buffer).substr(0, 5));
}

TEST(RuntimeVersionMarker, TextIsInTheProgramFile) {
    const std::string program = read_file_text(built_program("runtime_app"));
    ASSERT_FALSE(program.empty());
    EXPECT_NE(program.find("API_VERSION_7.2.4"), std::string::npos);
}

// Without init_data.xml the runtime runs standalone; finishing with 0 leaves the marker, any
// other status none; the lock file goes away either way.
struct FINISH_CASE {
    int status;
    bool marker;
};

void PrintTo(const FINISH_CASE& c, std::ostream* os) {
    *os << "status " << c.status;
}

class RuntimeStandalone : public testing::TestWithParam<FINISH_CASE> {};

TEST_P(RuntimeStandalone, RunsWithoutClientAndFinishes) {
    const FINISH_CASE c = GetParam();
    RUNTIME_SLOT slot("standalone");
    ASSERT_TRUE(slot.start({"init", "interval", "send_status", "1", "2", "0.5", "mark", "held",
                            "wait_file", "go", "finish", std::to_string(c.status)}));
    ASSERT_TRUE(slot.wait_output("mark held"));
    EXPECT_EQ(file_exists(slot.path("zentu_lockfile").c_str()), 1);
    ASSERT_TRUE(write_file_text(slot.path("go"), ""));
    EXPECT_EQ(slot.wait_exit(), c.status);

    const std::string out = slot.output();
    EXPECT_NE(out.find("init 0\nstandalone 1\ninterval 300\nsend_status 0\n"), std::string::npos)
        << out;
    const std::string err = slot.stderr_text();
    const std::string prefix = prefix_pattern(slot.app.pid);
    EXPECT_TRUE(has_line(err, prefix + " Can't open init data file - running in standalone mode"))
        << err;
    EXPECT_TRUE(has_line(err, prefix + " called zentu_finish")) << err;
    EXPECT_EQ(file_exists(slot.path("zentu_finish_called").c_str()), c.marker ? 1 : 0);
    if (c.marker) {
        EXPECT_EQ(read_file_text(slot.path("zentu_finish_called")), "");
    }
    EXPECT_EQ(file_exists(slot.path("zentu_lockfile").c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(Statuses, RuntimeStandalone,
                         testing::Values(FINISH_CASE{0, true}, FINISH_CASE{5, false}));

TEST(RuntimeStandaloneInitData, UnreadableFileRunsStandaloneWithDefaults) {
    RUNTIME_SLOT slot("bad_init_data");
    ASSERT_TRUE(write_file_text(slot.path("init_data.xml"), "<not_init_data/>\n"));
    ASSERT_TRUE(slot.start({"init", "interval", "exit", "0"}));
    EXPECT_EQ(slot.wait_exit(), 0);
    EXPECT_NE(slot.output().find("init 0\nstandalone 1\ninterval 300\n"), std::string::npos)
        << slot.output();
    EXPECT_TRUE(has_line(
        slot.stderr_text(),
        prefix_pattern(slot.app.pid) + " Can't parse init data file - running in standalone mode"))
        << slot.stderr_text();
}

// A temporary exit ends with 0 under a client, which reads the marker, and with 75 without one,
// so that a batch system starts the program again later; the marker is written either way.
struct TEMPORARY_EXIT_CASE {
    const char* name;
    bool client;  // the slot has the client's segment and init_data.xml
    int exit_code;
};

void PrintTo(const TEMPORARY_EXIT_CASE& c, std::ostream* os) {
    *os << c.name;
}

class RuntimeTemporaryExit : public testing::TestWithParam<TEMPORARY_EXIT_CASE> {};

TEST_P(RuntimeTemporaryExit, MarkerHoldsDelayAndReason) {
    const TEMPORARY_EXIT_CASE c = GetParam();
    RUNTIME_SLOT slot("temp_exit");
    APP_INIT_DATA aid;
    if (c.client) {
        ASSERT_TRUE(slot.prepare_client(aid, true));
    }
    ASSERT_TRUE(
        slot.start({"init", "exit_temp", "600", "Waiting to acquire lock", "mark", "after"}));
    EXPECT_EQ(slot.wait_exit(), c.exit_code);
    EXPECT_EQ(without_cr(read_file_text(slot.path("zentu_temporary_exit"))),
              "600\nWaiting to acquire lock\n");
    EXPECT_EQ(slot.output().find("mark after"), std::string::npos);
    EXPECT_EQ(file_exists(slot.path("zentu_lockfile").c_str()), 0);
}

class RuntimeSlotLock : public testing::TestWithParam<TEMPORARY_EXIT_CASE> {};

TEST_P(RuntimeSlotLock, HeldByAnotherProcessLeadsToTemporaryExit) {
    const TEMPORARY_EXIT_CASE c = GetParam();
    RUNTIME_SLOT slot("lock");
    APP_INIT_DATA aid;
    if (c.client) {
        ASSERT_TRUE(slot.prepare_client(aid, true));
    }
    FILE_LOCKER other_holder;
    ASSERT_EQ(other_holder.acquire(slot.path("zentu_lockfile").c_str()), 0);
    ASSERT_TRUE(set_test_environment("ZENTU_TEST_LOCK_WAIT_SECONDS", "1"));
    const bool started = slot.start({"init", "mark", "after"});
    set_test_environment("ZENTU_TEST_LOCK_WAIT_SECONDS", nullptr);
    ASSERT_TRUE(started);
    EXPECT_EQ(slot.wait_exit(), c.exit_code);

    EXPECT_EQ(without_cr(read_file_text(slot.path("zentu_temporary_exit"))),
              "600\nWaiting to acquire lock\n");
    EXPECT_EQ(slot.output().find("mark after"), std::string::npos);
    const std::string err = slot.stderr_text();
    const std::string prefix = prefix_pattern(slot.app.pid);
    EXPECT_TRUE(has_line(err, prefix + " Can't acquire lockfile \\(-?\\d+\\) - waiting 1s")) << err;
    EXPECT_TRUE(has_line(err, prefix + " Can't acquire lockfile \\(-?\\d+\\) - exiting")) << err;
    EXPECT_TRUE(has_line(err, prefix + " Error: .+")) << err;
    // The holder's file is its own: the exiting application must not delete it.
    EXPECT_EQ(file_exists(slot.path("zentu_lockfile").c_str()), 1);
}

const TEMPORARY_EXIT_CASE TEMPORARY_EXIT_CASES[] = {{"Standalone", false, 75},
                                                    {"UnderAClient", true, 0}};
std::string case_name(const testing::TestParamInfo<TEMPORARY_EXIT_CASE>& info) {
    return info.param.name;
}
INSTANTIATE_TEST_SUITE_P(Slots, RuntimeTemporaryExit, testing::ValuesIn(TEMPORARY_EXIT_CASES),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Slots, RuntimeSlotLock, testing::ValuesIn(TEMPORARY_EXIT_CASES),
                         case_name);

// A slot that cannot hold stderr.txt: the initialisation gives the redirection's error back and
// says why on the standard error that the application was started with, and takes nothing of
// the slot; what the application calls next finds no segment that was never attached and
// sends nothing.
TEST(RuntimeStart, StreamsThatCannotBeRedirectedAreToldWhereTheApplicationStarted) {
    RUNTIME_SLOT slot("stderr_dir");
    APP_INIT_DATA aid;
    ASSERT_TRUE(slot.prepare_client(aid, true));
    ASSERT_TRUE(std::filesystem::create_directory(slot.path("stderr.txt")));
    const std::string started_err = slot.path("started_err.txt");
    ASSERT_TRUE(slot.start({"init", "send_status", "1", "2", "0.5", "mark", "after"}, started_err));
    EXPECT_EQ(slot.wait_exit(), 0);
    EXPECT_NE(slot.output().find("init -108\n"), std::string::npos) << slot.output();
    EXPECT_NE(slot.output().find("send_status -103\nmark after\n"), std::string::npos)
        << slot.output();
    const std::string err = without_cr(read_file_text(started_err));
    EXPECT_TRUE(has_line(err, prefix_pattern(slot.app.pid) +
                                  " Can't redirect the standard streams into stderr.txt: .+"))
        << err;
    EXPECT_EQ(file_exists(slot.path("zentu_lockfile").c_str()), 0);
}

// Attached: reports on request carry the fraction as given and find the slot full when the
// client has not read it; the final report of zentu_finish carries the runtime's CPU time and
// the mapped fraction 1.
TEST(RuntimeStatusReports, OnRequestThenFinalReport) {
    RUNTIME_SLOT slot("reports");
    APP_INIT_DATA aid;
    aid.wu_cpu_time = 100;
    aid.fraction_done_start = 0.2;
    aid.fraction_done_end = 0.6;
    snprintf(aid.wu_name, sizeof aid.wu_name, "%s", "wu_of_test");
    ASSERT_TRUE(slot.prepare_client(aid, true));
    ASSERT_TRUE(
        slot.start({"opt", "auto_status=0", "init", "init_data", "send_status", "1", "2", "0.5",
                    "send_status", "3", "4", "0.5", "wait_file", "go", "finish", "0"}));
    ASSERT_TRUE(slot.wait_output("send_status 0\nsend_status -103\n")) << slot.output();
    EXPECT_NE(slot.output().find("standalone 0\ninit_data wu_name=wu_of_test checkpoint_period=0"),
              std::string::npos)
        << slot.output();
    EXPECT_EQ(slot.wait_message(&SHM_SEGMENT::status_out, "<current_cpu_time>"),
              "<current_cpu_time>1.000000e+00</current_cpu_time>\n"
              "<checkpoint_cpu_time>2.000000e+00</checkpoint_cpu_time>\n"
              "<fraction_done>5.000000e-01</fraction_done>\n");

    ASSERT_TRUE(write_file_text(slot.path("go"), ""));
    const std::string final_report =
        slot.wait_message(&SHM_SEGMENT::status_out, "<current_cpu_time>");
    double cpu = 0, checkpoint_cpu = 0;
    ASSERT_EQ(std::sscanf(final_report.c_str(),
                          "<current_cpu_time>%lf</current_cpu_time>\n"
                          "<checkpoint_cpu_time>%lf</checkpoint_cpu_time>",
                          &cpu, &checkpoint_cpu),
              2)
        << final_report;
    EXPECT_GE(cpu, 100);
    EXPECT_EQ(checkpoint_cpu, 100);
    EXPECT_NE(final_report.find("<fraction_done>6.000000e-01</fraction_done>\n"), std::string::npos)
        << final_report;
    EXPECT_EQ(slot.wait_exit(), 0);
    EXPECT_EQ(file_exists(slot.path("zentu_finish_called").c_str()), 1);
}

// A report on request with every part: the process id of another program and the byte
// counters follow the three figures.
TEST(RuntimeStatusReports, ExtendedReportCarriesOtherPidAndByteCounters) {
    RUNTIME_SLOT slot("reports_ex");
    APP_INIT_DATA aid;
    ASSERT_TRUE(slot.prepare_client(aid, true));
    const std::vector<std::string> full = {"12.5", "10", "0.25", "4321", "1000", "2500.5"};
    const std::vector<std::string> bare = {"1", "0", "0", "0", "0", "0"};
    std::vector<std::string> steps = {"opt", "auto_status=0", "init", "send_status_ex"};
    steps.insert(steps.end(), full.begin(), full.end());
    steps.insert(steps.end(), {"wait_file", "go", "send_status_ex"});
    steps.insert(steps.end(), bare.begin(), bare.end());
    steps.insert(steps.end(), {"wait_file", "go2", "exit", "0"});
    ASSERT_TRUE(slot.start(steps));
    EXPECT_EQ(slot.wait_message(&SHM_SEGMENT::status_out, "<current_cpu_time>"),
              "<current_cpu_time>1.250000e+01</current_cpu_time>\n"
              "<checkpoint_cpu_time>1.000000e+01</checkpoint_cpu_time>\n"
              "<fraction_done>2.500000e-01</fraction_done>\n"
              "<other_pid>4321</other_pid>\n"
              "<bytes_sent>1000.000000</bytes_sent>\n"
              "<bytes_received>2500.500000</bytes_received>\n");
    // Zero for the id and the counters leaves them out.
    ASSERT_TRUE(write_file_text(slot.path("go"), ""));
    EXPECT_EQ(slot.wait_message(&SHM_SEGMENT::status_out, "<current_cpu_time>"),
              "<current_cpu_time>1.000000e+00</current_cpu_time>\n"
              "<checkpoint_cpu_time>0.000000e+00</checkpoint_cpu_time>\n"
              "<fraction_done>0.000000e+00</fraction_done>\n");
    ASSERT_TRUE(write_file_text(slot.path("go2"), ""));
    EXPECT_EQ(slot.wait_exit(), 0);
    EXPECT_NE(slot.output().find("send_status_ex 0\nsend_status_ex 0\n"), std::string::npos)
        << slot.output();
}

// The timer's own reports: the network wish while it stands, and the byte counters that the
// application set, in every report until it changes them.
TEST(RuntimeStatusReports, TimerReportsCarryTheNetworkWishAndTheByteCounters) {
    RUNTIME_SLOT slot("network");
    APP_INIT_DATA aid;
    ASSERT_TRUE(slot.prepare_client(aid, true));
    ASSERT_TRUE(
        slot.start({"init", "network_bytes", "1000", "2000", "want_network", "mark", "wanted",
                    "wait_file", "go", "release_network", "wait_file", "go2", "exit", "0"}));
    ASSERT_TRUE(slot.wait_output("mark wanted\n")) << slot.output();
    const std::string wanted = slot.wait_message(&SHM_SEGMENT::status_out, "<want_network>");
    EXPECT_NE(wanted.find("<want_network>1</want_network>\n"), std::string::npos) << wanted;
    EXPECT_NE(wanted.find("<bytes_sent>1000.000000</bytes_sent>\n"
                          "<bytes_received>2000.000000</bytes_received>\n"),
              std::string::npos)
        << wanted;
    ASSERT_TRUE(write_file_text(slot.path("go"), ""));
    ASSERT_TRUE(slot.wait_output("release_network 0\n")) << slot.output();
    // A report taken out of the slot may be older than the release; the next ones are not.
    std::string released;
    EXPECT_TRUE(wait_until(
        [&] {
            released = slot.wait_message(&SHM_SEGMENT::status_out, "<current_cpu_time>", 5);
            return !released.empty() && released.find("<want_network>") == std::string::npos;
        },
        30))
        << "the wish stands in every report: " << released;
    EXPECT_NE(released.find("<bytes_sent>1000.000000</bytes_sent>\n"
                            "<bytes_received>2000.000000</bytes_received>\n"),
              std::string::npos)
        << released;
    ASSERT_TRUE(write_file_text(slot.path("go2"), ""));
    EXPECT_EQ(slot.wait_exit(), 0);
}

// The runtime's figures after a known sequence of calls: the fraction done as last set (-1
// before), the reported CPU time (the init data's until a checkpoint, then that plus the
// process's own), and the running time, which stands still while the client has the
// application suspended.
TEST(RuntimeValues, FractionReportedCpuAndElapsedAfterKnownCalls) {
    RUNTIME_SLOT slot("values");
    APP_INIT_DATA aid;
    aid.wu_cpu_time = 50;
    ASSERT_TRUE(slot.prepare_client(aid, true));
    ASSERT_TRUE(slot.start({"opt",
                            "auto_status=0",
                            "opt",
                            "act_on_control=0",
                            "opt",
                            "keep_main_priority=1",
                            "init",
                            "values",
                            "fraction",
                            "0.25",
                            "values",
                            "burn",
                            "0.3",
                            "checkpoint_done",
                            "values",
                            "wait_file",
                            "go1",
                            "values",
                            "wait_status",
                            "suspended",
                            "values",
                            "wait_file",
                            "go2",
                            "values",
                            "wait_clear",
                            "suspended",
                            "wait_file",
                            "go3",
                            "values",
                            "exit",
                            "0"}));
    struct VALUES {
        double fraction = 0, reported = 0, own = 0, elapsed = 0;
        int rc = -1;
    };
    auto values = [&](size_t n) {
        std::vector<VALUES> all;
        const std::string out = slot.output();
        for (size_t at = out.find("values "); at != std::string::npos;
             at = out.find("values ", at + 1)) {
            VALUES v;
            if (std::sscanf(out.c_str() + at,
                            "values fraction=%lf reported_cpu=%lf (%d) own_cpu=%lf elapsed=%lf",
                            &v.fraction, &v.reported, &v.rc, &v.own, &v.elapsed) == 5)
                all.push_back(v);
        }
        return all.size() >= n ? all : std::vector<VALUES>{};
    };
    auto wait_values = [&](size_t n) {
        std::vector<VALUES> v;
        EXPECT_TRUE(wait_until([&] { return !(v = values(n)).empty(); }, 60)) << slot.output();
        return v;
    };
    std::vector<VALUES> v = wait_values(3);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].fraction, -1);
    EXPECT_EQ(v[0].reported, 50);
    EXPECT_EQ(v[0].rc, 0);
    EXPECT_EQ(v[1].fraction, 0.25);
    EXPECT_EQ(v[1].reported, 50);
    // The checkpoint records the init data's CPU time plus the process's own at that moment.
    EXPECT_EQ(v[2].fraction, 0.25);
    EXPECT_GT(v[2].reported, 50);
    EXPECT_LE(v[2].reported, 50 + v[2].own + 0.001);
    EXPECT_GE(v[2].reported, 50 + v[2].own - 0.05);

    // Running time: it grows while the application runs (by the timer's ticks, which a busy
    // machine may delay, so by at least a third of the wall time, and never by more).
    const double before = v[2].elapsed;
    const double wall_began = wall_clock_seconds();
    sleep_ms(1500);
    ASSERT_TRUE(write_file_text(slot.path("go1"), ""));
    v = wait_values(4);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_GE(v[3].elapsed, before + 0.5);
    EXPECT_LE(v[3].elapsed, before + (wall_clock_seconds() - wall_began) + 0.2);

    // Suspended: it stands still across more than a second.
    ASSERT_TRUE(slot.send(&SHM_SEGMENT::control_in, "<suspend/>"));
    v = wait_values(5);
    ASSERT_EQ(v.size(), 5u);
    sleep_ms(1500);
    ASSERT_TRUE(write_file_text(slot.path("go2"), ""));
    v = wait_values(6);
    ASSERT_EQ(v.size(), 6u);
    EXPECT_LE(v[5].elapsed, v[4].elapsed + 0.1) << "running time counted while suspended";

    // Resumed: it grows again.
    ASSERT_TRUE(slot.send(&SHM_SEGMENT::control_in, "<resume/>"));
    ASSERT_TRUE(slot.wait_output("suspended=0")) << slot.output();
    sleep_ms(1500);
    ASSERT_TRUE(write_file_text(slot.path("go3"), ""));
    v = wait_values(7);
    ASSERT_EQ(v.size(), 7u);
    EXPECT_GE(v[6].elapsed, v[5].elapsed + 0.5);
    EXPECT_EQ(slot.wait_exit(), 0);
}

// A byte counter too long for its line is left out; the message stays whole.
TEST(RuntimeStatusReports, ByteCounterTooLongIsLeftOut) {
    RUNTIME_SLOT slot("counters");
    APP_INIT_DATA aid;
    ASSERT_TRUE(slot.prepare_client(aid, true));
    ASSERT_TRUE(slot.start({"opt", "auto_status=0", "init", "send_status_ex", "1", "2", "0.5", "7",
                            "1e300", "42", "wait_file", "go", "exit", "0"}));
    EXPECT_EQ(slot.wait_message(&SHM_SEGMENT::status_out, "<current_cpu_time>"),
              "<current_cpu_time>1.000000e+00</current_cpu_time>\n"
              "<checkpoint_cpu_time>2.000000e+00</checkpoint_cpu_time>\n"
              "<fraction_done>5.000000e-01</fraction_done>\n"
              "<other_pid>7</other_pid>\n"
              "<bytes_received>42.000000</bytes_received>\n");
    ASSERT_TRUE(write_file_text(slot.path("go"), ""));
    EXPECT_EQ(slot.wait_exit(), 0);
}

// The effective checkpoint period and when a checkpoint falls due.
struct CHECKPOINT_CASE {
    double checkpoint_period;  // of the init data
    int min_period;            // the application's minimum, 0: not set
    int interval;              // expected effective period
    double wait;               // seconds to wait for a due checkpoint
    int due;                   // expected
};

void PrintTo(const CHECKPOINT_CASE& c, std::ostream* os) {
    *os << "period " << c.checkpoint_period << " min " << c.min_period;
}

class RuntimeCheckpoints : public testing::TestWithParam<CHECKPOINT_CASE> {};

TEST_P(RuntimeCheckpoints, PeriodAndDueCheckpoint) {
    const CHECKPOINT_CASE c = GetParam();
    RUNTIME_SLOT slot("checkpoint");
    APP_INIT_DATA aid;
    aid.checkpoint_period = c.checkpoint_period;
    ASSERT_TRUE(slot.write_init_data(aid));
    std::vector<std::string> steps{"init"};
    if (c.min_period)
        steps.insert(steps.end(), {"min_period", std::to_string(c.min_period)});
    steps.insert(steps.end(), {"interval", "due_within", std::to_string(c.wait), "exit", "0"});
    ASSERT_TRUE(slot.start(steps));
    EXPECT_EQ(slot.wait_exit(), 0);
    const std::string out = slot.output();
    EXPECT_NE(out.find("interval " + std::to_string(c.interval) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("due " + std::to_string(c.due) + "\n"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Periods, RuntimeCheckpoints,
    testing::Values(CHECKPOINT_CASE{0, 0, 300, 0, 0}, CHECKPOINT_CASE{600, 900, 900, 0, 0},
                    CHECKPOINT_CASE{600, 0, 600, 0, 0}, CHECKPOINT_CASE{2, 0, 2, 20, 1},
                    // The minimum raises the running countdown of 2 s to an hour.
                    CHECKPOINT_CASE{2, 3600, 3600, 5, 0}));

}  // namespace
