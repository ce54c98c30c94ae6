// The crash report of a program that uses the runtime: a fault in a function of its own leaves
// the report in stderr.txt with every section, the fault's name, the faulting thread's stack
// naming that function, the last 50 debug messages, and the process ends with the stated code;
// a handler the program installed for the signal wins. The report stands up to faults where it
// is hard to write: under the loader's lock and the heap's (Linux), in a thread of any kind that
// overflows its stack, with a second fault while it is written, and with a fault or a block in
// the report itself (planted by ZENTU_TEST_FAULT_IN_REPORT). The program is
// tests/tasks/crash_app, run in a scratch slot.
//
// Under AddressSanitizer the program runs with the sanitizer's signal handling off
// (ASAN_OPTIONS handle_segv=0 and the like), so that the faults reach the crash monitor; its
// faulting functions carry no sanitizer checks.
#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <string>
#include <vector>

#include "support/system_helpers.h"
#include "tests/common/machine_setting_for_test.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/spawn.h"
#include "tests/common/test_environment.h"
#include "tests/common/test_support.h"

namespace {

const char* const DIAGNOSTICS_KEY = "SOFTWARE\\Harlowen\\ZENTU Diagnostics";

#ifdef _WIN32
constexpr bool POSIX = false;
#else
constexpr bool POSIX = true;
#endif

// The client's settings of the slot; the authenticator and the proxy password must never show.
const char* const INIT_DATA =
    "<app_init_data>\n"
    "<zentu_dir>/client/data</zentu_dir>\n"
    "<authenticator>secret_authenticator_5791</authenticator>\n"
    "<proxy_info>\n<use_http_proxy/>\n<http_server_name>proxy.invalid</http_server_name>\n"
    "<http_server_port>3128</http_server_port>\n<http_user_name>volunteer</http_user_name>\n"
    "<http_user_passwd>secret_password_2468</http_user_passwd>\n</proxy_info>\n"
    "</app_init_data>\n";

struct RUN {
    int exit_code = -1;
    int end_signal = 0;  // POSIX: the signal that ended the program, 0 when it exited
    std::string out;     // the program's standard output
    std::string report;  // stderr.txt of the slot
};

class CrashSlot {
  public:
    CrashSlot() {
        set_test_environment("ASAN_OPTIONS",
                             "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:"
                             "handle_sigill=0:handle_sigtrap=0:detect_leaks=0");
        write_file_text(dir + "/init_data.xml", INIT_DATA);
    }
    ~CrashSlot() {
        set_test_environment("ZENTU_TEST_FAULT_IN_REPORT", nullptr);
        set_test_environment("GLIBC_TUNABLES", nullptr);
        set_machine_number_for_test(DIAGNOSTICS_KEY, "CaptureMessages",
                                    "ZENTU_DIAGNOSTICS_CAPTUREMESSAGES", nullptr);
        set_machine_number_for_test(DIAGNOSTICS_KEY, "CaptureForegroundWindow",
                                    "ZENTU_DIAGNOSTICS_CAPTUREFOREGROUNDWINDOW", nullptr);
    }

    void capture_messages() {
        const unsigned long on = 1;
        ASSERT_TRUE(set_machine_number_for_test(DIAGNOSTICS_KEY, "CaptureMessages",
                                                "ZENTU_DIAGNOSTICS_CAPTUREMESSAGES", &on));
    }

    RUN run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{built_program("crash_app")};
        argv.insert(argv.end(), args.begin(), args.end());
        SPAWNED_PROCESS proc;
        SPAWN_OPTIONS options;
        options.working_dir = dir;
        options.stdout_path = dir + "/out.txt";
        RUN r;
        if (spawn_process(argv, proc, options) != 0)
            return r;
        const bool ended = wait_process(proc, 240);
        if (!ended) {
            kill_process(proc);
        } else {
            r.exit_code = proc.exit_code;
            r.end_signal = proc.end_signal;
        }
        r.out = read_file_text(dir + "/out.txt");
        r.report = read_file_text(dir + "/stderr.txt");
        // What the program left, so that a hang shows where it stood.
        EXPECT_TRUE(ended) << "crash_app did not end\nstdout:\n"
                           << r.out << "\nstderr.txt:\n"
                           << r.report;
        return r;
    }

    const SCRATCH_DIR scratch{"crash"};
    const std::string& dir = scratch.dir;
};

// The section of the thread whose section holds marker (by default the exception record).
std::string faulting_thread_section(const std::string& report,
                                    const char* marker = "- Unhandled Exception Record -") {
    size_t record = report.find(marker, report.find("*** Dump of thread"));
    if (record == std::string::npos)
        return "";
    size_t start = report.rfind("*** Dump of thread", record);
    size_t end = report.find("*** Dump of thread", record);
    if (end == std::string::npos)
        end = report.find("*** Debug Message Dump", record);
    return report.substr(start, end - start);
}

// The exit code of a death by the fault: POSIX 128 + signal, Windows the exception code.
bool ended_by(const RUN& r, int posix_signal, unsigned windows_code) {
    return POSIX ? r.exit_code == 128 + posix_signal
                 : static_cast<unsigned>(r.exit_code) == windows_code;
}

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The block of each module in the list: its ModLoad line and the indented lines after it.
std::vector<std::string> module_blocks(const std::string& report) {
    std::vector<std::string> blocks;
    for (size_t at = report.find("ModLoad: "); at != std::string::npos;) {
        size_t end = report.find("\nModLoad: ", at);
        size_t gap = report.find("\n\n", at);
        if (end == std::string::npos || (gap != std::string::npos && gap < end))
            end = gap;
        blocks.push_back(report.substr(at, end == std::string::npos ? end : end - at));
        at = end == std::string::npos ? end : report.find("ModLoad: ", end);
    }
    return blocks;
}

// Every section of the report, in order, and its last line.
void expect_every_section(const std::string& report) {
    size_t at = 0;
    for (const char* section :
         {"Runtime Debugger Version 7.2.4", "ModLoad: ", "*** Dump of the Process Statistics: ***",
          "*** Dump of thread ID", "*** Debug Message Dump ****", "Exiting..."}) {
        size_t next = report.find(section, at);
        EXPECT_NE(next, std::string::npos) << section << "\n" << report;
        if (next != std::string::npos)
            at = next;
    }
    EXPECT_EQ(report.find("cut short"), std::string::npos) << report;
}

struct FAULT_CASE {
    const char* fault;
    const char* reason;    // the name in the "Reason:" line
    const char* function;  // the faulting function
    int posix_signal;
    unsigned windows_code;
    const char* windows_skip;  // why the case does not run on Windows, or null
};

void PrintTo(const FAULT_CASE& c, std::ostream* os) {
    *os << c.fault;
}

class CrashReport : public testing::TestWithParam<FAULT_CASE> {};

TEST_P(CrashReport, LeavesEverySectionAndEndsWithTheStatedCode) {
    const FAULT_CASE& c = GetParam();
    if (!POSIX && c.windows_skip)
        GTEST_SKIP() << c.windows_skip;
    CrashSlot slot;
    RUN r = slot.run({"0", c.fault});
    ASSERT_NE(r.out.find(std::string("faulting ") + c.fault), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("no fault"), std::string::npos);
    if (POSIX)
        EXPECT_EQ(r.exit_code, 128 + c.posix_signal) << "death by the same signal";
    else
        EXPECT_EQ(static_cast<unsigned>(r.exit_code), c.windows_code);

    const std::string& report = r.report;
    for (const char* section :
         {"Unhandled Exception Detected...", "Runtime Debugger Version 7.2.4",
          "Dump Timestamp    :", "Data Directory    : /client/data",
          "ModLoad: ", "*** Dump of the Process Statistics: ***", "- I/O Operations Counters -",
          "- Working Set Size -", "*** Dump of thread ID", "- Information -",
          "- Unhandled Exception Record -", "- Registers -", "rip=", "- Callstack -",
          "*** Debug Message Dump ****", "Exiting..."})
        EXPECT_NE(report.find(section), std::string::npos) << section << "\n" << report;
    EXPECT_NE(report.find(std::string("Reason: ") + c.reason), std::string::npos) << report;
    EXPECT_EQ(report.find("*** Foreground Window Data ***"), std::string::npos)
        << "the window section is off by default";

    const std::string faulting = faulting_thread_section(report);
    EXPECT_NE(faulting.find(std::string("!") + c.function), std::string::npos)
        << "the faulting thread's stack names " << c.function << "\n"
        << faulting;
    EXPECT_NE(faulting.find("crash_app.cpp:"), std::string::npos) << "with source lines";

    EXPECT_EQ(report.find("crash_monitor_thread"), std::string::npos)
        << "the monitor thread is not dumped";
    EXPECT_EQ(report.find("secret_authenticator_5791"), std::string::npos);
    EXPECT_EQ(report.find("secret_password_2468"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CrashReport,
    testing::Values(FAULT_CASE{"null_write", "Access Violation", "crash_null_write", 11,
                               0xC0000005u, nullptr},
                    FAULT_CASE{"divide", "Integer Divide by Zero", "crash_divide_by_zero", 8,
                               0xC0000094u, nullptr},
                    // Windows: the monitor turns the C library's abort signal into an exception.
                    FAULT_CASE{"abort", "Abort", "crash_abort", 6, 0x40000015u, nullptr},
                    FAULT_CASE{"overflow_own_thread", "Stack Overflow", "crash_stack_overflow", 11,
                               0xC00000FDu, nullptr},
                    FAULT_CASE{"overflow_timer_thread", "Stack Overflow", "crash_stack_overflow",
                               11, 0xC00000FDu, nullptr},
                    // Threads that never called zentu_setup_thread.
                    FAULT_CASE{"overflow_std_thread", "Stack Overflow", "crash_stack_overflow", 11,
                               0xC00000FDu, nullptr},
                    FAULT_CASE{"overflow_system_thread", "Stack Overflow", "crash_stack_overflow",
                               11, 0xC00000FDu, nullptr}),
    [](const testing::TestParamInfo<FAULT_CASE>& info) { return std::string(info.param.fault); });

// Every fault the crash monitor catches, made for real where the target can: the report, with
// the fault's record, and the end the parent must see. POSIX: a death by the fault's own signal
// (an exit with 128 + its number is not that); the record's code shows the fault was the
// processor's, not a signal sent. Windows: the exit code is the exception code; what the
// processor cannot make under Wine is raised (Wine reports the lowest int divided by -1 as a
// division by zero and a denormal operand as an underflow). Misalignment, invalid handle, array
// bounds, float stack check and integer overflow are the codes the C runtime's filter around
// main would continue. Ctrl+C Exit has no row: Wine's own unhandled-exception filter ends the
// process with code 1 on it before the program's filter is called.
struct CAUGHT_FAULT {
    const char* name;
    const char* fault;   // crash_app's FAULT
    const char* record;  // the exception record's line, from its start; null: the system's text
    unsigned code;       // POSIX: the signal; Windows: the exception code
};

void PrintTo(const CAUGHT_FAULT& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<CAUGHT_FAULT> POSIX_CAUGHT = {
    {"SIGSEGV", "null_write", "Reason: Access Violation (SIGSEGV 11, code 1) at address", 11},
    {"SIGBUS", "bus_error", "Reason: In Page Error (SIGBUS 7, code 2) at address", 7},
    {"SIGILL", "illegal_instruction", "Reason: Illegal Instruction (SIGILL 4, code 2) at address",
     4},
    {"SIGFPE", "divide", "Reason: Integer Divide by Zero (SIGFPE 8, code 1) at address", 8},
    {"SIGABRT", "abort", "Reason: Abort (SIGABRT 6, code -6) at address", 6},
    {"SIGTRAP", "breakpoint", "Reason: Breakpoint Encountered (SIGTRAP 5, code 128) at address", 5},
    {"SIGTRAP_single_step", "single_step",
     "Reason: Single Instruction Executed (SIGTRAP 5, code 2) at address", 5},
};

const std::vector<CAUGHT_FAULT> WINDOWS_CAUGHT = {
    {"GuardPageViolation", "guard_page", "Reason: Guard Page Violation (0x80000001) at",
     0x80000001},
    {"DataTypeMisalignment", "raise:0x80000002", "Reason: Data Type Misalignment (0x80000002) at",
     0x80000002},
    {"Breakpoint", "breakpoint", "Reason: Breakpoint Encountered (0x80000003) at", 0x80000003},
    {"SingleStep", "single_step", "Reason: Single Instruction Executed (0x80000004) at",
     0x80000004},
    {"AccessViolation", "null_write", "Reason: Access Violation (0xc0000005) at", 0xC0000005},
    {"InPageError", "raise:0xC0000006", "Reason: In Page Error (0xc0000006) at", 0xC0000006},
    {"InvalidHandle", "raise:0xC0000008", "Reason: Invalid Handle (0xc0000008) at", 0xC0000008},
    {"IllegalInstruction", "illegal_instruction", "Reason: Illegal Instruction (0xc000001d) at",
     0xC000001D},
    {"NoncontinuableException", "raise:0xC0000025",
     "Reason: Noncontinuable Exception (0xc0000025) at", 0xC0000025},
    {"InvalidDisposition", "raise:0xC0000026", "Reason: Invalid Disposition (0xc0000026) at",
     0xC0000026},
    {"ArrayBoundsExceeded", "raise:0xC000008C", "Reason: Array Bounds Exceeded (0xc000008c) at",
     0xC000008C},
    {"FloatDenormalOperand", "raise:0xC000008D", "Reason: Float Denormal Operand (0xc000008d) at",
     0xC000008D},
    {"FloatDivideByZero", "float_divide_by_zero", "Reason: Divide by Zero (0xc000008e) at",
     0xC000008E},
    {"FloatInexactResult", "float_inexact", "Reason: Float Inexact Result (0xc000008f) at",
     0xC000008F},
    {"FloatInvalidOperation", "float_invalid", "Reason: Float Invalid Operation (0xc0000090) at",
     0xC0000090},
    {"FloatOverflow", "float_overflow", "Reason: Float Overflow (0xc0000091) at", 0xC0000091},
    {"FloatStackCheck", "float_stack_check", "Reason: Float Stack Check (0xc0000092) at",
     0xC0000092},
    {"FloatUnderflow", "float_underflow", "Reason: Float Underflow (0xc0000093) at", 0xC0000093},
    {"IntegerDivideByZero", "divide", "Reason: Integer Divide by Zero (0xc0000094) at", 0xC0000094},
    {"IntegerOverflow", "raise:0xC0000095", "Reason: Integer Overflow (0xc0000095) at", 0xC0000095},
    {"PrivilegedInstruction", "privileged_instruction",
     "Reason: Privileged Instruction (0xc0000096) at", 0xC0000096},
    {"StackOverflow", "overflow_own_thread", "Reason: Stack Overflow (0xc00000fd) at", 0xC00000FD},
    {"CppException", "raise:0xE06D7363", "Reason: Out Of Memory (C++ Exception) (0xe06d7363) at",
     0xE06D7363},
    {"Abort", "abort", "Reason: Abort (0x40000015) at", 0x40000015},
    {"UnknownException", "raise:0xE0000001", "Reason: Unknown exception (0xe0000001) at",
     0xE0000001},
    {"DllNotFound", "raise:0xC0000135", nullptr, 0xC0000135},
    {"EntryPointNotFound", "raise:0xC0000139", nullptr, 0xC0000139},
    {"DllInitFailed", "raise:0xC0000142", nullptr, 0xC0000142},
    {"MissingSystemFile", "raise:0xC0000143", nullptr, 0xC0000143},
    {"DelayLoadDll", "delay_load_dll",
     "Delay Load Failure: Attempting to load 'missing_helper.dll' failed.\n\n", 0xC06D007E},
    {"DelayLoadProcedure", "delay_load_procedure",
     "Delay Load Failure: Attempting to find 'missing_procedure' in 'present_helper.dll' "
     "failed.\n\n",
     0xC06D007F},
};

class CaughtFault : public testing::TestWithParam<CAUGHT_FAULT> {};

TEST_P(CaughtFault, LeavesAReportAndEndsByItsOwnCode) {
    const CAUGHT_FAULT& c = GetParam();
    CrashSlot slot;
    RUN r = slot.run({"0", c.fault});
    ASSERT_NE(r.out.find(std::string("faulting ") + c.fault), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("no fault"), std::string::npos) << r.out;
    if (POSIX) {
        EXPECT_EQ(r.end_signal, int(c.code)) << "exit code " << r.exit_code;
    } else {
        EXPECT_EQ(static_cast<unsigned>(r.exit_code), c.code) << std::hex << r.exit_code;
    }
    std::string record = c.record ? c.record : "";
    if (!c.record) {
        char text[512];
        record = std::string(system_error_text(int(c.code), text, sizeof text)) + "\n\n";
    }
    const std::string& report = r.report;
    const size_t header = report.find("Unhandled Exception Detected...");
    ASSERT_NE(header, std::string::npos) << report;
    const size_t at = report.find("- Unhandled Exception Record -\n" + record, header);
    EXPECT_NE(at, std::string::npos) << record << "\n" << report;
    EXPECT_NE(report.find("Exiting...", at), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(Faults, CaughtFault,
                         testing::ValuesIn(POSIX ? POSIX_CAUGHT : WINDOWS_CAUGHT),
                         [](const testing::TestParamInfo<CAUGHT_FAULT>& info) {
                             return std::string(info.param.name);
                         });

// Each module of the list carries its version information: on Windows the file version from
// the module's version resource, on Linux the soname and the build id from the loaded image.
// The program's build id (Windows: the linker's, from its CodeView record) names its debug file;
// that it is the file's own is checked by the symbolizer's test, which has binutils at hand.
TEST(CrashReportModules, CarryTheirVersionInformation) {
    CrashSlot slot;
    RUN r = slot.run({"0", "null_write"});
    const std::string& report = r.report;
    if (POSIX) {
        const std::regex program(R"(ModLoad: [0-9a-f]{16} [0-9a-f]{16} [^\n]*/crash_app\n)"
                                 R"(    Build ID              : [0-9a-f]{40}\n)");
        EXPECT_TRUE(std::regex_search(report, program)) << report;
        const std::regex libc(R"(ModLoad: [^\n]*/libc\.so\.6\n    Soname                : )"
                              R"(libc\.so\.6\n    Build ID              : [0-9a-f]+\n)");
        EXPECT_TRUE(std::regex_search(report, libc)) << report;
    } else {
        const std::regex kernel32(R"(ModLoad: [^\n]*\\kernel32\.dll \([0-9.]+\) [^\n]*\n)"
                                  R"(    Linked PDB Filename   : [^\n]*\n)"
                                  R"(    File Version          : [^\n]+\n)",
                                  std::regex::icase);
        EXPECT_TRUE(std::regex_search(report, kernel32)) << report;
        const std::regex program(R"(ModLoad: [^\n]*\\crash_app\.exe [^\n]*\n)"
                                 R"(    Linked PDB Filename   : [^\n]*\n)"
                                 R"(    Build ID              : [0-9a-f]{32}\n)");
        EXPECT_TRUE(std::regex_search(report, program)) << report;
    }
}

TEST(CrashReportThreads, AThreadThatBlocksTheContextSignalIsListedWithoutAStack) {
    if (!POSIX)
        GTEST_SKIP() << "Windows stops any thread of the process for its context";
    CrashSlot slot;
    RUN r = slot.run({"0", "null_write_beside_blocker"});
    EXPECT_EQ(r.exit_code, 128 + 11);
    const std::string& report = r.report;
    const std::string unanswered = "(no stack: the thread did not answer the context signal)";
    size_t at = report.find(unanswered);
    ASSERT_NE(at, std::string::npos) << report;
    EXPECT_EQ(report.find(unanswered, at + 1), std::string::npos) << "one such thread";
    EXPECT_NE(faulting_thread_section(report).find("!crash_null_write"), std::string::npos);
    EXPECT_NE(report.find("Exiting..."), std::string::npos) << report;
}

TEST(CrashReportMessages, HoldsTheLast50DebugMessagesOldestFirst) {
    CrashSlot slot;
    slot.capture_messages();
    RUN r = slot.run({"60", "null_write"});
    const std::string& report = r.report;
    size_t dump = report.find("*** Debug Message Dump ****");
    ASSERT_NE(dump, std::string::npos) << report;
    const std::string messages = report.substr(dump);
    size_t last = 0;
    for (int i = 1; i <= 60; i++) {
        const std::string line = "] debug message " + std::to_string(i) + "\n";
        size_t at = messages.find(line);
        if (i <= 10) {
            EXPECT_EQ(at, std::string::npos) << "message " << i << " is beyond the last 50";
            continue;
        }
        ASSERT_NE(at, std::string::npos) << "message " << i << "\n" << messages;
        EXPECT_GT(at, last) << "in the order written";
        last = at;
    }
}

TEST(CrashReportMessages, NoMessagesAreKeptWhenTheSwitchIsOff) {
    CrashSlot slot;
    RUN r = slot.run({"5", "null_write"});
    ASSERT_NE(r.report.find("*** Debug Message Dump ****"), std::string::npos) << r.report;
    EXPECT_EQ(r.report.find("debug message"), std::string::npos) << r.report;
}

// A program that ends without a fault, by returning from main, by exit() or by zentu_finish,
// ends with its own status and writes no report, with the message monitor's listener running
// or not (a listener thread left joinable at the end of the process ended it in std::terminate).
struct CLEAN_END {
    const char* how;  // crash_app's FAULT argument
    bool capture;     // the message monitor runs
};

void PrintTo(const CLEAN_END& c, std::ostream* os) {
    *os << c.how << (c.capture ? " capturing" : "");
}

class CleanEnd : public testing::TestWithParam<CLEAN_END> {};

TEST_P(CleanEnd, KeepsItsStatusAndWritesNoReport) {
    const CLEAN_END& c = GetParam();
    CrashSlot slot;
    if (c.capture)
        slot.capture_messages();
    RUN r = slot.run({"3", c.how});
    EXPECT_NE(r.out.find(std::string("capturing ") + (c.capture ? "1" : "0")), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(std::string("ending by ") + c.how), std::string::npos) << r.out;
    EXPECT_EQ(r.exit_code, 0) << r.report;
    for (const char* text :
         {"Unhandled Exception Detected", "Runtime Debugger", "terminate called"})
        EXPECT_EQ(r.report.find(text), std::string::npos) << text << "\n" << r.report;
}

INSTANTIATE_TEST_SUITE_P(Ends, CleanEnd,
                         testing::Values(CLEAN_END{"return", false}, CLEAN_END{"return", true},
                                         CLEAN_END{"exit", false}, CLEAN_END{"exit", true},
                                         CLEAN_END{"finish", false}, CLEAN_END{"finish", true}),
                         [](const testing::TestParamInfo<CLEAN_END>& info) {
                             return std::string(info.param.how) +
                                    (info.param.capture ? "Capturing" : "");
                         });

// With its switch on, the Windows report ends with the foreground window section (under Wine
// there may be no foreground window: the section then holds empty texts and zero ids); POSIX
// has no window section at all.
TEST(CrashReportWindow, TheSectionIsWrittenOnlyWhereThereAreWindows) {
    CrashSlot slot;
    const unsigned long on = 1;
    ASSERT_TRUE(set_machine_number_for_test(DIAGNOSTICS_KEY, "CaptureForegroundWindow",
                                            "ZENTU_DIAGNOSTICS_CAPTUREFOREGROUNDWINDOW", &on));
    RUN r = slot.run({"0", "null_write"});
    const std::string& report = r.report;
    const size_t messages = report.find("*** Debug Message Dump ****");
    const size_t exiting = report.find("Exiting...");
    ASSERT_NE(messages, std::string::npos) << report;
    ASSERT_NE(exiting, std::string::npos) << report;
    const size_t window = report.find("*** Foreground Window Data ***");
    if (POSIX) {
        EXPECT_EQ(window, std::string::npos) << report;
        return;
    }
    ASSERT_NE(window, std::string::npos) << report;
    EXPECT_GT(window, messages) << "after the debug messages";
    EXPECT_LT(window, exiting) << "before the end";
    size_t at = window;
    for (const char* line : {"\n    Window Name      : ", "\n    Window Class     : ",
                             "\n    Window Process ID: ", "\n    Window Thread ID : "}) {
        size_t next = report.find(line, at);
        EXPECT_NE(next, std::string::npos) << line << "\n" << report.substr(window);
        if (next != std::string::npos)
            at = next;
    }
}

class OwnHandler : public testing::TestWithParam<const char*> {};

TEST_P(OwnHandler, WinsAndNoReportIsWritten) {
    CrashSlot slot;
    RUN r = slot.run({"0", GetParam(), "own_handler"});
    EXPECT_EQ(r.exit_code, 3) << r.out << r.report;
    EXPECT_NE(r.out.find("own handler"), std::string::npos) << r.out;
    EXPECT_EQ(r.report.find("Unhandled Exception Detected"), std::string::npos) << r.report;
    EXPECT_EQ(r.report.find("Runtime Debugger"), std::string::npos) << r.report;
}

INSTANTIATE_TEST_SUITE_P(Faults, OwnHandler, testing::Values("null_write", "divide", "abort"));

// Every thread keeps stack for the handling of a fault, also one the program starts itself
// without zentu_setup_thread: POSIX an alternate signal stack, Windows the stack guarantee. The
// runtime's are 64 KiB; under AddressSanitizer a thread has the sanitizer's own alternate stack
// (some 53 KiB) before the runtime's trampoline runs, and keeps it.
TEST(CrashReportThreads, EveryKindOfThreadKeepsStackForAFault) {
    CrashSlot slot;
    RUN r = slot.run({"0", "fault_stacks"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.report;
    for (const char* kind : {"std::thread", "system thread"}) {
        const std::string line = std::string("fault stack ") + kind + " ";
        size_t at = r.out.find(line);
        ASSERT_NE(at, std::string::npos) << r.out;
        EXPECT_GE(std::stol(r.out.substr(at + line.size())), 32 * 1024) << kind << "\n" << r.out;
    }
}

// Linux: a fault inside a library's constructor, while dlopen holds the loader's lock. Nothing
// of the report is loaded then; the library itself is in the module list and its frames have
// names, and the report ends without giving way anywhere.
TEST(CrashReportLoader, AFaultUnderTheLoadersLockGivesAFullReport) {
    if (!POSIX)
        GTEST_SKIP() << "the loader's lock under a library's constructor is a Linux case";
    CrashSlot slot;
    RUN r = slot.run({"0", "library_constructor"});
    EXPECT_TRUE(ended_by(r, 11, 0)) << r.exit_code;
    const std::string& report = r.report;
    expect_every_section(report);
    EXPECT_EQ(report.find("gave way"), std::string::npos) << report;
    EXPECT_NE(report.find("/libcrash_on_load.so\n"), std::string::npos) << "listed\n" << report;
    const std::string faulting = faulting_thread_section(report);
    for (const char* frame : {"libcrash_on_load.so!crash_in_library_constructor+",
                              "crash_on_load.cpp:", "!dlopen", "crash_app!main+"})
        EXPECT_NE(faulting.find(frame), std::string::npos) << frame << "\n" << faulting;
}

// The modules that the stack walker brought in are marked as its own; the program's and the
// system's are not.
TEST(CrashReportModules, TheWalkersOwnAreMarked) {
    CrashSlot slot;
    RUN r = slot.run({"0", "null_write"});
    const std::string mark = "\n    Loaded For            : the report's stack walker";
    const std::vector<std::string> own =
        POSIX ? std::vector<std::string>{"/libunwind.so.8", "/libdw.so.1", "/libelf.so.1"}
              : std::vector<std::string>{"\\dbghelp.dll"};
    const std::vector<std::string> not_own =
        POSIX ? std::vector<std::string>{"/crash_app", "/libc.so.6", "/libstdc++.so.6"}
              : std::vector<std::string>{"\\crash_app.exe", "\\kernel32.dll", "\\ntdll.dll"};
    const std::vector<std::string> blocks = module_blocks(r.report);
    ASSERT_FALSE(blocks.empty()) << r.report;
    auto block_of = [&](const std::string& name) -> std::string {
        for (const std::string& b : blocks) {
            const std::string line = b.substr(0, b.find('\n'));
            const std::string lower_line = POSIX ? line : lower(line);
            if (lower_line.find(POSIX ? name : lower(name)) != std::string::npos)
                return b;
        }
        return "";
    };
    for (const std::string& name : own) {
        const std::string b = block_of(name);
        ASSERT_FALSE(b.empty()) << name << " is listed\n" << r.report;
        EXPECT_NE(b.find(mark), std::string::npos) << name << "\n" << b;
    }
    for (const std::string& name : not_own) {
        const std::string b = block_of(name);
        ASSERT_FALSE(b.empty()) << name << " is listed\n" << r.report;
        EXPECT_EQ(b.find(mark), std::string::npos) << name << "\n" << b;
    }
}

// Linux: a fault while the heap's lock is held, with one heap for every thread (arena_max=1):
// the report needs no heap where it can do without, gives way where it cannot (demangled names
// and source lines), and still writes every section; the faulting thread's stack names its
// functions from the symbol tables read at set-up.
TEST(CrashReportHeap, AFaultUnderTheHeapsLockGivesEverySection) {
    if (!POSIX)
        GTEST_SKIP() << "the C library's heap lock is a Linux case";
    CrashSlot slot;
    ASSERT_TRUE(set_test_environment("GLIBC_TUNABLES", "glibc.malloc.arena_max=1"));
    RUN r = slot.run({"0", "under_heap_lock"});
    if (r.out.find("no fault under the heap's lock here") != std::string::npos)
        GTEST_SKIP() << "this build's heap is not the C library's (a sanitizer's)";
    EXPECT_TRUE(ended_by(r, 11, 0)) << r.exit_code;
    const std::string& report = r.report;
    expect_every_section(report);
    const std::string faulting = faulting_thread_section(report);
    for (const char* frame : {"crash_app!crash_under_heap_lock+", "libc.so.6!malloc_stats+"})
        EXPECT_NE(faulting.find(frame), std::string::npos) << frame << "\n" << faulting;
}

// A second thread faults while the report is written (the report pauses a second in its header
// to let it): its own section names that fault, its stack shows the frames the thread stands
// in, the signal (exception) frame as such, and walks on into the code that faulted. The
// process ends with the first fault's code.
TEST(CrashReportSecondFault, IsNamedOnItsThreadWithItsSignalFrame) {
    CrashSlot slot;
    ASSERT_TRUE(set_test_environment("ZENTU_TEST_FAULT_IN_REPORT", "pause:header"));
    RUN r = slot.run({"0", "second_fault"});
    EXPECT_TRUE(ended_by(r, 11, 0xC0000005u)) << r.exit_code;
    const std::string& report = r.report;
    expect_every_section(report);
    EXPECT_NE(faulting_thread_section(report).find("!crash_null_write+"), std::string::npos)
        << report;
    const std::string second =
        faulting_thread_section(report, "- Second Fault, met while the report was written -");
    ASSERT_FALSE(second.empty()) << report;
    EXPECT_EQ(second.find("- Unhandled Exception Record -"), std::string::npos) << second;
    const std::string address = POSIX ? "write attempt to address 0x0000000000000010"
                                      : "write attempt to address 0x00000010";
    EXPECT_NE(second.find("Reason: Access Violation"), std::string::npos) << second;
    EXPECT_NE(second.find(address), std::string::npos) << second;
    const size_t frame = second.find(POSIX ? "<signal frame: Access Violation (SIGSEGV 11"
                                           : "<exception frame: Access Violation (0xc0000005)");
    ASSERT_NE(frame, std::string::npos) << second;
    const size_t handler = second.find(POSIX ? "!(anonymous namespace)::fault_handler("
                                             : "!unhandled_exception_filter+");
    EXPECT_LT(handler, frame) << "the handler's frames come first\n" << second;
    const size_t line_after = second.find('\n', frame) + 1;
    EXPECT_EQ(second.find("!crash_second_fault+", line_after), second.find('!', line_after))
        << "then the code that faulted\n"
        << second;
}

// A fault, or a block, planted in a section of the report. A fault ends the report there with
// a line that names the section and the fault; a block gives way after the section's share
// (a thread's walk after its own) and the later sections are written; a block that does not
// give way is ended by the faulting thread at the report's deadline, with a line that names
// the section. The process ends with the first fault's code in every case.
struct REPORT_TROUBLE {
    const char* name;
    const char* plant;               // ZENTU_TEST_FAULT_IN_REPORT
    bool ends;                       // the report reaches "Exiting..."
    std::vector<const char*> lines;  // what stderr.txt must hold, in this order
};

void PrintTo(const REPORT_TROUBLE& c, std::ostream* os) {
    *os << c.name;
}

class CrashReportSafety : public testing::TestWithParam<REPORT_TROUBLE> {};

TEST_P(CrashReportSafety, SaysWhereAndWhyAndEndsWithTheFirstFaultsCode) {
    const REPORT_TROUBLE& c = GetParam();
    CrashSlot slot;
    ASSERT_TRUE(set_test_environment("ZENTU_TEST_FAULT_IN_REPORT", c.plant));
    RUN r = slot.run({"0", "divide"});
    EXPECT_TRUE(ended_by(r, 8, 0xC0000094u)) << "the first fault's code: " << r.exit_code;
    const std::string& report = r.report;
    EXPECT_NE(report.find("Runtime Debugger Version"), std::string::npos) << report;
    EXPECT_EQ(report.find("Exiting...") != std::string::npos, c.ends) << report;
    size_t at = 0;
    for (const char* line : c.lines) {
        size_t next = report.find(line, at);
        EXPECT_NE(next, std::string::npos) << line << "\n" << report;
        if (next != std::string::npos)
            at = next;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Trouble, CrashReportSafety,
    testing::Values(
        REPORT_TROUBLE{"FaultInTheModules",
                       "fault:modules",
                       false,
                       {"Runtime Debugger: the report was cut short in section \"modules\": a "
                        "fault while it was written, Access Violation (",
                        ", terminating application...\n"}},
        REPORT_TROUBLE{"FaultInTheThreads",
                       "fault:threads",
                       false,
                       {"*** Dump of thread ID",
                        "the report was cut short in section \"threads\": a fault while it was "
                        "written, Access Violation ("}},
        REPORT_TROUBLE{
            "BlockInTheStatistics",
            "block:statistics",
            true,
            {"ModLoad: ",
             "*** Section \"statistics\" gave way: not done within its share of 3 s "
             "***\n",
             "*** Dump of thread ID", "!crash_divide_by_zero+", "*** Debug Message Dump ****"}},
        REPORT_TROUBLE{"BlockInTheMessages",
                       "block:messages",
                       true,
                       {"!crash_divide_by_zero+",
                        "*** Section \"messages\" gave way: not done within its share of 5 s "
                        "***\n"}},
        REPORT_TROUBLE{
            "BlockInAThreadsWalk",
            "block:threads",
            true,
            {"- Unhandled Exception Record -",
             "(the walk gave way after 3 s: walked again without source lines)\n",
             "!crash_divide_by_zero+", "*** Dump of thread ID", "*** Debug Message Dump ****"}},
        REPORT_TROUBLE{"StallPastTheDeadline",
                       "stall:threads",
                       false,
                       {"*** Dump of thread ID",
                        "Runtime Debugger: the report was cut short in section \"threads\": it did "
                        "not end within 60 seconds, terminating application...\n"}}),
    [](const testing::TestParamInfo<REPORT_TROUBLE>& info) {
        return std::string(info.param.name);
    });

}  // namespace
