// Diagnostics setup in a slot directory. Setup redirects the streams of the whole process, so
// each test runs a helper process that carries out a short script of diagnostics calls in a
// scratch slot and notes each result in report.txt there.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "processes/thread_list.h"
#include "tests/common/machine_setting_for_test.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/spawn.h"
#include "tests/common/test_support.h"

namespace {

// Each test prepares files in its own scratch slot, runs the diag helper with a list of steps, and
// afterwards compares report.txt, the log files and the exit code. The steps run in order inside
// one process, so what a setup leaves behind carries over to later steps until a shutdown, while
// the next run starts from a new process. Return values travel back only through report.txt,
// because stdout and stderr are themselves under test. The rotation cases drive the same fixture
// from a table, and the abort mark is checked directly in the test program.
const char* const SETUP_KEY = "SOFTWARE\\Harlowen\\ZENTU Setup";

// Opens and closes the report for each line, so lines already noted survive if a later step ends
// the process. Both strings are always passed; a format with a single %s ignores the second.
void note(const char* format, const std::string& a, const std::string& b = {}) {
    if (FILE* f = std::fopen("report.txt", "a")) {
        std::fprintf(f, format, a.c_str(), b.c_str());
        std::fclose(f);
    }
}

// Base 0 accepts both forms the tests use: "0x20" and "32" both give 32. Parsing stops at the
// first character that does not fit, so "50:0" gives 50 and an empty argument gives 0.
int number(const std::string& text) {
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 0));
}

}  // namespace

// Each argument is one step, "name" or "name:argument" (limits take "stdout:stderr").
ZENTU_TEST_HELPER(diag) {
    // Steps are carried out one by one, so an unknown name returns 99 only after the steps before
    // it have taken effect.
    for (int i = 1; i < argc; i++) {
        std::string step = argv[i];
        std::string op = step.substr(0, step.find(':'));
        // Only the first colon separates name from argument; "limits:0:50" leaves "0:50", which
        // the limits step splits again.
        std::string arg =
            step.find(':') == std::string::npos ? "" : step.substr(step.find(':') + 1);
        if (op == "setup")
            note("setup=%s\n", std::to_string(diagnostics_setup(number(arg), "stdout", "stderr")));
        else if (op == "app")
            note("setup=%s\n", std::to_string(diagnostics_setup_application(number(arg))));
        else if (op == "gfx")
            note("setup=%s\n", std::to_string(diagnostics_setup_graphics(number(arg))));
        else if (op == "shutdown")
            note("shutdown=%s\n", std::to_string(diagnostics_shutdown()));
        else if (op == "err")
            std::fprintf(stderr, "%s\n", arg.c_str());
        else if (op == "out")
            std::printf("%s\n", arg.c_str());
        else if (op == "limits")
            diagnostics_set_size_limits(number(arg), number(arg.substr(arg.find(':') + 1)));
        else if (op == "count_err")
            diagnostics_count_stderr_bytes(number(arg));
        else if (op == "rotate")
            note("rotate=%s\n", std::to_string(diagnostics_rotate_logs()));
        else if (op == "flag")
            note("flag=%s\n", std::to_string(diagnostics_flag_set(number(arg))));
        else if (op == "query") {
            note("is_setup=%s\n", std::to_string(diagnostics_is_setup()));
            note("client_dir=%s\n", diagnostics_client_dir());
            note("install_dir=%s\n", diagnostics_install_dir());
            note("symbol_store=%s\n", diagnostics_symbol_store());
            // With no proxy address the line still ends in a blank after the number, and the
            // expected texts below include it.
            note("proxy=%s %s\n", std::to_string(diagnostics_proxy_enabled()),
                 diagnostics_proxy_address());
        } else if (op == "install_dir")
            set_machine_setting_for_test(SETUP_KEY, "INSTALLDIR", "ZENTU_SETUP_INSTALLDIR",
                                         arg.empty() ? nullptr : arg.c_str());
        else if (op == "refresh_threads")
            note("refresh=%s\n", std::to_string(diagnostics_refresh_thread_list()));
        else if (op == "count_threads")
            note("threads=%s\n", thread_list_size() ? "some" : "none");
        else if (op == "descriptors")
            note("descriptors=%s %s\n", std::to_string(fileno(stdout)),
                 std::to_string(fileno(stderr)));
        else if (op == "invalid")
            report_invalid_parameter("len > 0", "copy_name", "names.c", 42);
        else
            return 99;
    }
    return 0;
}

namespace {

class DiagnosticsSlot : public testing::Test {
  protected:
    const SCRATCH_DIR scratch{"diag_slot"};
    const std::string& slot = scratch.dir;

    std::string path(const std::string& name) const { return slot + "/" + name; }
    // The streams are text streams: on Windows their lines end in CR LF.
    std::string file(const std::string& name) const {
        std::string text = read_file_text(path(name));
        std::erase(text, '\r');
        return text;
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }
    // ASSERT_TRUE needs a void function and returns from this one only; the calling test carries
    // on after a failed write.
    void put(const std::string& name, const std::string& text) const {
        ASSERT_TRUE(write_file_text(path(name), text));
    }

    // Runs the steps in the slot; the helper's own console stderr goes to console.txt.
    int run(const std::vector<std::string>& steps) const {
        SPAWNED_PROCESS p;
        // The negative results -1000 (not started) and -1001 (killed after the wait ran out) keep
        // these failures apart from the helper's own codes, 0 and 99.
        SPAWN_OPTIONS o;
        o.working_dir = slot;
        o.stderr_path = path("console.txt");
        if (spawn_helper("diag", steps, p, o) != 0)
            return -1000;
        if (!wait_process(p, 120)) {
            kill_process(p);
            return -1001;
        }
        return p.exit_code;
    }
};

}  // namespace

TEST_F(DiagnosticsSlot, ApplicationSetupAppendsStderrAndLeavesStdoutAlone) {
    put("stderr.txt", "old line\n");
    // 0x227 contains neither 0x1000 nor 0x40. The first is nevertheless reported as set (4096), so
    // the application setup adds it itself; the second stays 0, and stdout is not redirected.
    ASSERT_EQ(run({"app:0x227", "err:first line", "err:second line", "out:to the console",
                   "flag:0x1000", "flag:0x0040"}),
              0);
    EXPECT_EQ(file("report.txt"), "setup=0\nflag=4096\nflag=0\n");
    EXPECT_EQ(file("stderr.txt"), "old line\nfirst line\nsecond line\n");
    EXPECT_FALSE(exists("stderr.old"));
    EXPECT_FALSE(exists("stdout.txt"));
    EXPECT_EQ(file("console.txt"), "");
}

TEST_F(DiagnosticsSlot, ConflictingFlagsAndSecondSetupAreRefused) {
    put("stdout.txt", "stale\n");
    // 0xA0 joins 0x80 with 0x20, and 0x140 joins 0x100 with 0x40: append and overwrite for the
    // same stream. The shutdowns in between make sure that the second -178 comes from the flags
    // and not from an earlier setup. 0x1020 is refused because 0x120 is already in force, and the
    // flag queries show that the refused flags replaced nothing.
    ASSERT_EQ(run({"setup:0xA0", "shutdown", "setup:0x140", "shutdown", "err:not redirected",
                   "setup:0x120", "setup:0x1020", "flag:0x1000", "flag:0x100", "err:to file",
                   "out:fresh"}),
              0);
    EXPECT_EQ(file("report.txt"),
              "setup=-178\nshutdown=0\nsetup=-178\nshutdown=0\nsetup=0\nsetup=-178\nflag=0\n"
              "flag=256\n");
    EXPECT_EQ(file("console.txt"), "not redirected\n");
    EXPECT_EQ(file("stderr.txt"), "to file\n");
    EXPECT_EQ(file("stdout.txt"), "fresh\n");  // overwritten
}

TEST_F(DiagnosticsSlot, ShutdownFreesTheThreadListAndAllowsSetupAgain) {
    // The list is counted on both sides of the shutdown, and only as "some" or "none", since the
    // number of threads is not fixed.
    ASSERT_EQ(run({"setup:0x20", "refresh_threads", "count_threads", "shutdown", "count_threads",
                   "setup:0x20", "query"}),
              0);
    std::string report = file("report.txt");
    EXPECT_EQ(report.substr(0, report.find("client_dir")),
              "setup=0\nrefresh=0\nthreads=some\nshutdown=0\nthreads=none\nsetup=0\nis_setup=1\n");
}

TEST_F(DiagnosticsSlot, ArchiveFlagsKeepOldCopies) {
    put("stderr.txt", "E1\n");
    put("stdout.txt", "O1\n");
    // 0x78 is 0x60, append for both streams, plus the two archive bits 0x08 and 0x10. The old copy
    // is taken before anything new is written, so it holds E1 alone while stderr.txt goes on to E1
    // and E2.
    ASSERT_EQ(run({"setup:0x78", "err:E2", "out:O2", "descriptors"}), 0);
    // Children that inherit descriptors 1 and 2 write into the files as well.
    EXPECT_EQ(file("report.txt"), "setup=0\ndescriptors=1 2\n");
    EXPECT_EQ(file("stderr.old"), "E1\n");
    EXPECT_EQ(file("stdout.old"), "O1\n");
    EXPECT_EQ(file("stderr.txt"), "E1\nE2\n");
    EXPECT_EQ(file("stdout.txt"), "O1\nO2\n");
}

TEST_F(DiagnosticsSlot, GraphicsSetupUsesItsOwnFiles) {
    // 0x60 lacks 0x1000, yet the flag query gives 4096: the graphics setup adds that bit too.
    ASSERT_EQ(run({"gfx:0x60", "err:e", "out:o", "flag:0x1000"}), 0);
    EXPECT_EQ(file("stderrgfx.txt"), "e\n");
    EXPECT_EQ(file("stdoutgfx.txt"), "o\n");
    EXPECT_FALSE(exists("stderr.txt"));
    EXPECT_EQ(file("report.txt"), "setup=0\nflag=4096\n");
}

TEST_F(DiagnosticsSlot, StreamThatCannotBeReopenedFailsSetup) {
    // A directory under the log's name cannot be opened for writing, which makes the reopening
    // fail.
    std::filesystem::create_directory(path("stderr.txt"));
    ASSERT_EQ(run({"setup:0x20", "setup:0x20", "query"}), 0);
    std::string report = file("report.txt");
    // The failed setup still counts as set up: the second attempt gets -178, the code for a
    // repeated setup, and not -108 again.
    EXPECT_EQ(report.substr(0, report.find("client_dir")), "setup=-108\nsetup=-178\nis_setup=1\n");
}

TEST_F(DiagnosticsSlot, InvalidParameterReportsThenBreaks) {
    ASSERT_NE(run({"app:0x227", "err:before", "invalid", "err:never written"}), 0);
    const std::string err = file("stderr.txt");
    const std::string lines =
        "before\n"
        "ERROR: Invalid parameter detected in function copy_name. File: names.c Line: 42\n"
        "ERROR: Expression: len > 0\n";
    // Only the beginning is compared exactly; the crash report after it is searched for fixed
    // phrases, starting behind these lines.
    EXPECT_EQ(err.substr(0, lines.size()), lines);
    // The breakpoint is the crash monitor's: its report follows, and the process ends there.
    EXPECT_NE(err.find("Reason: Breakpoint Encountered", lines.size()), std::string::npos) << err;
    EXPECT_NE(err.find("Exiting..."), std::string::npos) << err;
    EXPECT_EQ(err.find("never written"), std::string::npos) << err;
}

TEST_F(DiagnosticsSlot, ClientSettingsAndInstallDirectoryAreRead) {
    put("init_data.xml",
        "<app_init_data>\n<zentu_dir>/var/lib/zentu</zentu_dir>\n<symstore>sym</symstore>\n"
        "<use_http_proxy/>\n<http_server_name>proxy</http_server_name>\n"
        "<http_server_port>0x50</http_server_port>\n</app_init_data>\n");
    // The install directory has to be in place before the setup that reads it. The last step
    // passes null for the setting, after the query has noted the values. The port is written as
    // 0x50 and comes back as 80.
    ASSERT_EQ(run({"install_dir:/opt/zentu setup", "app:0x227", "query", "install_dir:"}), 0);
    EXPECT_EQ(file("report.txt"),
              "setup=0\nis_setup=1\nclient_dir=/var/lib/zentu\ninstall_dir=/opt/zentu setup\n"
              "symbol_store=sym\nproxy=1 proxy:80\n");
}

TEST_F(DiagnosticsSlot, SettingsAreNotReadWithoutClientApplicationFlag) {
    put("init_data.xml", "<zentu_dir>/var/lib/zentu</zentu_dir>\n");
    // 0x20 lacks 0x1000, so the first query finds everything empty although init_data.xml is
    // there. After the shutdown the application setup adds the bit and the same file is read; the
    // install directory stays empty because its setting was given null before that.
    ASSERT_EQ(run({"install_dir:/opt/zentu", "setup:0x20", "query", "install_dir:", "shutdown",
                   "app:0x20", "query"}),
              0);
    EXPECT_EQ(file("report.txt"),
              "setup=0\nis_setup=1\nclient_dir=\ninstall_dir=\nsymbol_store=\nproxy=0 \n"
              "shutdown=0\nsetup=0\nis_setup=1\nclient_dir=/var/lib/zentu\ninstall_dir=\n"
              "symbol_store=\nproxy=0 \n");
}

namespace {

struct RotationCase {
    const char* name;
    int flags;
    const char* stream;  // "stderr" or "stdout"
    size_t old_size;     // bytes in the file before setup
    int limit;           // for that stream; 0 keeps the default of 2 MiB
    int counted;         // bytes the trace writer adds to the stderr count
    bool rotated;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in place of the raw
// bytes of the struct.
void PrintTo(const RotationCase& c, std::ostream* os) {
    *os << c.name;
}

// Rotation needs a size strictly above the limit: 50 bytes against 50 stay, and one counted trace
// byte makes 51 and rotates. With 0x80 even 1000 counted bytes against a limit of 10 leave the
// file alone.
const RotationCase rotation_cases[] = {
    {"over_limit", 0x20, "stderr", 100, 50, 0, true},
    {"exactly_at_limit", 0x20, "stderr", 50, 50, 0, false},
    {"trace_bytes_count", 0x20, "stderr", 50, 50, 1, true},
    {"default_limit", 0x20, "stderr", 100, 0, 0, false},
    {"overwrite_never_rotates", 0x80, "stderr", 0, 10, 1000, false},
    {"stdout_over_limit", 0x40, "stdout", 100, 50, 0, true},
};

class Rotation : public DiagnosticsSlot, public testing::WithParamInterface<RotationCase> {};

}  // namespace

TEST_P(Rotation, CopiesToOldAndStartsAfresh) {
    const RotationCase& c = GetParam();
    bool is_err = std::strcmp(c.stream, "stderr") == 0;
    std::string txt = std::string(c.stream) + ".txt";
    std::string old = std::string(c.stream) + ".old";
    std::string before(c.old_size, 'b');
    if (c.old_size)
        put(txt, before);
    // The limits step takes stdout first, so a stderr limit of 50 becomes "0:50" and a stdout
    // limit of 50 becomes "50:0"; the other stream keeps its default.
    std::string limits = is_err ? "0:" + std::to_string(c.limit) : std::to_string(c.limit) + ":0";
    ASSERT_EQ(run({"setup:" + std::to_string(c.flags), "limits:" + limits,
                   "count_err:" + std::to_string(c.counted), "rotate",
                   (is_err ? "err:after" : "out:after")}),
              0);
    // Rotating returns 0 whether or not a file was moved on, so only the files themselves can tell
    // the cases apart.
    EXPECT_EQ(file("report.txt"), "setup=0\nrotate=0\n");
    if (c.rotated) {
        EXPECT_EQ(file(old), before);
        EXPECT_EQ(file(txt), "after\n");
    } else {
        EXPECT_FALSE(exists(old));
        // 0x180 covers both overwrite bits, 0x80 and 0x100; with either one the earlier content is
        // gone after setup, otherwise the new line follows it.
        EXPECT_EQ(file(txt), (c.flags & 0x180 ? "" : before) + "after\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Rotation, testing::ValuesIn(rotation_cases),
                         [](const testing::TestParamInfo<RotationCase>& info) {
                             // The case names become part of the test names, so they must be
                             // unique and made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// Runs without a helper, so the first expectation holds only while nothing earlier in this process
// has set the mark.
TEST(DiagnosticsAbort, MarkIsKept) {
    EXPECT_EQ(diagnostics_was_aborted(), 0);
    EXPECT_EQ(diagnostics_mark_aborted(), 0);
    EXPECT_NE(diagnostics_was_aborted(), 0);
}
