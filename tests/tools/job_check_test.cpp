// The job-file checker over a table of broken job files: each finding at its line with its
// kind and text, the verdict the wrapper's own reader gives to the same text, every element of
// the wrapper's table with a good and a bad value through both, the checks of the applications
// against the slot, and the checker as a command.
#include "tools/zentu_mini_client/job_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "support/error_codes.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/spawn.h"
#include "tests/common/test_support.h"
#include "tests/wrapper/wrapper_test_support.h"
#include "tools/zentu_mini_client/client_os.h"
#include "wrapper/job_elements.h"
#include "wrapper/job_file.h"
#include "xml/text_stream.h"
#include "xml/xml_reader.h"

namespace {

// One finding the checker must report for a job text. The line and the error flag are compared
// exactly, while text is only searched for inside the finding, so a row can quote just the part
// that matters to it.
struct EXPECTED_FINDING {
    int line;
    bool error;
    const char* text;  // a part of the finding's text
};

// One row shared by two tests: the first holds findings and readable against the checker, the
// second holds readable against the wrapper's reader. A row added here therefore has to be true of
// both.
struct CHECK_CASE {
    const char* what;
    std::string job;
    // The test compares the count before the entries, so a finding the checker adds without a
    // match here fails the row, and an empty list means the job must bring none.
    std::vector<EXPECTED_FINDING> findings;  // all of them, in order
    bool readable;                           // the wrapper reads it to </job_desc>
};

// Written on one line without a line break; the test of the command wraps it in a job_desc to get
// a job file with no findings.
const char* ok_task = "<task><application>app</application></task>";

std::vector<CHECK_CASE> check_cases() {
    return {
        {"clean",
         "<job_desc>\n<task>\n<application>app</application>\n</task>\n</job_desc>\n",
         {},
         true},
        {"misspelled application",
         "<job_desc>\n<task>\n  <aplication>/bin/echo</aplication>\n</task>\n</job_desc>\n",
         {{2, true, "has no <application>"},
          {3, false, "unknown element <aplication> in <task> (did you mean <application>?)"}},
         true},
        {"misspelled stream name",
         "<job_desc>\n<task>\n<application>app</application>\n<stdout_file>o</stdout_file>\n"
         "</task>\n</job_desc>\n",
         {{4, false, "(did you mean <stdout_filename>?)"}},
         true},
        {"values that do not parse",
         "<job_desc>\n<task>\n<application>app</application>\n<weight>heavy</weight>\n"
         "<daemon>yes</daemon>\n<time_limit>-5</time_limit>\n<weight>2</weight>\n"
         "<weight>-2</weight>\n<end_grace_seconds>30</end_grace_seconds>\n</task>\n"
         "</job_desc>\n",
         {{4, false,
           "the value \"heavy\" of <weight> is not a number; the wrapper passes it over and the "
           "task keeps 1"},
          {5, false, "the value \"yes\" of <daemon> is not a whole number"},
          {6, false, "<time_limit> is negative (-5)"},
          {8, false,
           "the value \"-2\" of <weight> is not a finite number of at least 0; the wrapper says "
           "so and the task keeps 2"}},
         true},
        {"unknown element and text at the top",
         "<job_desc>\nstray words\n<tsk><application>a</application></tsk>\n<task/>\n"
         "</job_desc>\n",
         {{2, false,
           "text outside the elements: \"stray words\"; the wrapper says \"unexpected text\" and "
           "goes on"},
          {3, false, "unknown element <tsk> in <job_desc> (did you mean <task>?)"},
          {4, false, "<task/> holds nothing; the wrapper says \"unexpected tag\" and goes on"}},
         true},
        {"text in a task",
         "<job_desc>\n<task><application>app</application>\nloose\n</task>\n</job_desc>\n",
         {{3, false,
           "text in <task> outside its elements: \"loose\"; the wrapper says \"unexpected "
           "text\" and goes on"}},
         true},
        {"text in an archive",
         "<job_desc>\n<unzip_input>\nin.zip\n</unzip_input>\n</job_desc>\n",
         {{3, false,
           "text in <unzip_input>: \"in.zip\"; the wrapper says \"unexpected tag\" and goes on"}},
         true},
        {"archives",
         "<job_desc>\n<zip_output>\n<zipfilename>out.zip</zipfilename>\n<filename>(a</filename>\n"
         "<filname>x</filname>\n</zip_output>\n<unzip_input><zipfilenme>i</zipfilenme></"
         "unzip_input>\n"
         "<unzip_input>\n<zipfilename>in.zip<x/></zipfilename>\n</unzip_input>\n</job_desc>\n",
         {{4, true, "the pattern \"(a\" of <filename> does not compile"},
          {5, false, "unknown element <filname> in <zip_output> (did you mean <filename>?)"},
          {7, false, "unknown element <zipfilenme> in <unzip_input> (did you mean <zipfilename>?)"},
          {9, false,
           "the value \"in.zip\" of <zipfilename> does not end with its end tag; the wrapper "
           "says \"unexpected tag\" and goes on"}},
         true},
        {"wrong root",
         "<?xml version=\"1.0\"?>\n<job>\n</job>\n",
         {{2, true, "the first element is <job>, not <job_desc>"}},
         false},
        {"empty file", "", {{1, true, "no <job_desc> element"}}, false},
        {"unclosed task",
         "<job_desc>\n<task>\n<application>app</application>\n\n",
         {{4, true, "the file ends inside an element opened on line 2"}},
         false},
        {"unclosed root",
         "<job_desc>\n<task><application>app</application></task>\n",
         {{2, true, "the file ends before </job_desc>"}},
         false},
        {"a command line over its limit",
         "<job_desc>\n<task>\n<application>app</application>\n<command_line>" +
             std::string(JOB_VALUE_SIZE, 'x') + "</command_line>\n</task>\n</job_desc>\n",
         {{4, true,
           "of <command_line> is longer than 8191 bytes; the wrapper refuses the job file "
           "(\"can't parse job file: -112\")"}},
         false},
        {"a NUL byte in a name",
         "<job_desc>\n<task>\n<application>app</application>\n<stdout_filename>out" +
             std::string(1, '\0') + "x.txt</stdout_filename>\n</task>\n</job_desc>\n",
         {{4, true, "a NUL byte: no value can hold it, and the wrapper refuses the job file"}},
         false},
        {"names a platform cannot open",
         "<job_desc>\n<task>\n<application>app</application>\n"
         "<stdout_filename>con.log</stdout_filename>\n<stderr_filename>err|1</stderr_filename>\n"
         "<stdin_filename>NUL</stdin_filename>\n<checkpoint_filename>/dev/null"
         "</checkpoint_filename>\n</task>\n<zip_output><zipfilename>out*.zip</zipfilename>"
         "</zip_output>\n</job_desc>\n",
         {{4, false,
           "the value \"con.log\" of <stdout_filename> cannot be opened as a file everywhere the "
           "wrapper runs: \"con.log\" names a device on Windows; there the task starts without "
           "that stream"},
          {5, false, "Windows takes no '|' in a file name"},
          {9, false, "Windows takes no '*' in a file name; there the archive is not written"}},
         true},
        {"byte-order mark and CR LF",
         "\xEF\xBB\xBF<job_desc>\r\n<task>\r\n<application>app</application>\r\n<weigth>2</weigth>"
         "\r\n</task>\r\n</job_desc>\r\n",
         {{4, false, "(did you mean <weight>?)"}},
         true},
    };
}

}  // namespace

// Runs the checker alone, over the text in memory. An error does not by itself make a job
// unreadable: the row without an application has an error and is still read to its end.
TEST(JobCheck, BrokenJobFilesAreReportedLineByLine) {
    for (const auto& c : check_cases()) {
        // The default slot lists no names, and the clean row shows that an application called app
        // then brings no finding. The checks against a slot have a test of their own below.
        JOB_CHECK check = check_job_text(c.job, CHECK_SLOT{});
        // This has to be an ASSERT, since the loop below indexes check.findings by the length of
        // the expected list. It also ends the whole test, so the rows after a wrong count are not
        // run.
        ASSERT_EQ(check.findings.size(), c.findings.size()) << c.what << "\n"
                                                            << job_check_report("job.xml", check);
        for (size_t i = 0; i < c.findings.size(); ++i) {
            const JOB_FINDING& got = check.findings[i];
            EXPECT_EQ(got.line, c.findings[i].line) << c.what << ": " << got.text;
            EXPECT_EQ(got.error, c.findings[i].error) << c.what << ": " << got.text;
            // Only a part of the text is asked for, so the wording around the quoted part may
            // change without touching the table.
            EXPECT_NE(got.text.find(c.findings[i].text), std::string::npos)
                << c.what << ": " << got.text;
        }
        EXPECT_EQ(check.readable, c.readable) << c.what;
    }
}

// Keeps the readable column honest: the same job texts go through read_job_description, and its
// result must be 0 exactly where the row says readable. The checker does not run here.
TEST(JobCheck, TheVerdictIsTheWrappersOwnReaders) {
    // Declared outside the loop, so the one directory serves all rows and job.xml is written anew
    // for each.
    SLOT_DIR slot("job_check_verdict");
    for (const auto& c : check_cases()) {
        // This drops the row about archives, whose readable flag is thus held against the checker
        // only. The pattern "(a" is tried on the wrapper in a process of its own in the test over
        // the element table.
        if (c.job.find("(a") != std::string::npos)
            continue;  // the wrapper's reader ends the process on that pattern
        // read_job_description is given no path, so the job has to be on disk under the relative
        // name job.xml before the call.
        ASSERT_TRUE(write_file_text("job.xml", c.job));
        JOB_DESC jd;
        int result = 0;
        // The captured messages are dropped, as only the result counts here; their exact text is
        // compared in the test over the element table.
        stderr_of([&] { result = read_job_description(jd, JOB_MACROS{}); });
        EXPECT_EQ(result == 0, c.readable) << c.what;
    }
}

// Each platform's rules for a name held against both: the characters and the device names that
// Windows refuses, a part too long for either; the null devices of both are no finding.
TEST(JobCheck, NamesThatAPlatformCannotOpenAreWarnedAbout) {
    struct CASE {
        std::string name;
        const char* reason;  // a part of the finding; empty: none
    } cases[] = {
        {"out.txt", ""},
        {"sub/dir/out.txt", ""},
        {"C:\\work\\out.txt", ""},
        {"NUL", ""},
        {"nul", ""},
        {"/dev/null", ""},
        {"console.txt", ""},
        {"COM0", ""},
        {"CON", "\"CON\" names a device on Windows"},
        {"Aux.log", "\"Aux.log\" names a device on Windows"},
        {"logs/com1", "\"com1\" names a device on Windows"},
        {"LPT9.txt", "\"LPT9.txt\" names a device on Windows"},
        {"nul.txt", "\"nul.txt\" names a device on Windows"},
        {"a?b", "Windows takes no '?'"},
        {"a&lt;b", "Windows takes no '<'"},
        {"a&gt;b", "Windows takes no '>'"},
        {"a&quot;b", "Windows takes no '\"'"},
        {"out:stream", "Windows takes no ':'"},
        {"tab\there", "Windows takes no control character (code 9)"},
        {"dir/" + std::string(256, 'n'), "longer than 255 bytes"},
    };
    for (const CASE& c : cases) {
        // The name goes into the XML as it stands, which is why the rows write <, > and the quote
        // as entities. The reasons hold the plain characters, so the checker must judge the
        // decoded value.
        const JOB_CHECK check =
            check_job_text("<job_desc><task><application>app</application><stdout_filename>" +
                               c.name + "</stdout_filename></task></job_desc>",
                           CHECK_SLOT{});
        if (!*c.reason) {
            EXPECT_TRUE(check.findings.empty()) << job_check_report(c.name, check);
            continue;
        }
        // Exactly one finding: a bad name must not be reported twice, for instance once for the
        // whole path and once for its part.
        ASSERT_EQ(check.findings.size(), 1u) << job_check_report(c.name, check);
        // A name that cannot be opened is a warning, since the wrapper still reads the job file
        // and the task is only left without that stream.
        EXPECT_FALSE(check.findings[0].error);
        EXPECT_NE(check.findings[0].text.find(c.reason), std::string::npos)
            << check.findings[0].text;
    }
}

// The launch limit: on Linux the arguments and the environment with a pointer each against
// sysconf(_SC_ARG_MAX), on Windows the command line against 32,767 characters. A task over
// the limit of either kind is an error that names this machine's limit.
TEST(JobCheck, ATaskOverThisMachinesLaunchLimitIsReported) {
    // The suffix of executables is empty on platforms other than Windows, so a non-empty one tells
    // which of the two limits applies to the expectations below.
    const bool windows = *os_executable_suffix() != 0;
    std::string why;
    const std::vector<std::string> small = {"app", "-x", "1"};
    EXPECT_TRUE(os_launch_fits(small, "\"app\" -x 1", &small, why)) << why;
    // The environment is passed by pointer and may be null; a small command must fit in that case
    // too.
    EXPECT_TRUE(os_launch_fits(small, "\"app\" -x 1", nullptr, why)) << why;
    // 8 MiB of environment: four times the usual limit of a Linux machine (a quarter of its
    // 8 MiB stack), and nothing to Windows.
    const std::vector<std::string> big_environment(80000, "NAME=" + std::string(100, 'v'));
    // Each entry is 105 characters and its end byte, so 80,000 of them come to 8,480,000 bytes,
    // just over 8 MiB, before 8 bytes of pointer for each on a 64-bit machine. The call must fail
    // on Linux and succeed on Windows, where only the command line is measured.
    EXPECT_EQ(os_launch_fits(small, "\"app\" -x 1", &big_environment, why), windows) << why;
    // The quoted name and its space add 6 characters, which makes 32,773 against the 32,767 of
    // Windows. Elsewhere the arguments are taken from the list, which stays small, so the long
    // command string must not count.
    const std::string long_command = "\"app\" " + std::string(32767, 'x');
    EXPECT_EQ(os_launch_fits(small, long_command, &small, why), !windows) << why;

    // Through the checker, a task that takes both: always over the limit.
    std::string job =
        "<job_desc>\n<task>\n<application>/" + std::string(32767, 'a') + "</application>\n";
    for (int i = 0; i < 80000; i++)
        job += "<setenv>NAME=" + std::string(100, 'v') + "</setenv>";
    job += "\n</task>\n</job_desc>\n";
    const JOB_CHECK check = check_job_text(job, CHECK_SLOT{});
    // Only findings about the launch are collected, so others about this oversized task do not
    // disturb the test. There must be exactly one, even where the task exceeds the limit in more
    // than one way.
    std::vector<JOB_FINDING> launch;
    for (const JOB_FINDING& f : check.findings) {
        if (f.text.find("cannot be started on this machine") != std::string::npos)
            launch.push_back(f);
    }
    // The report is cut to 2,000 characters, because a job of more than 8 MB could otherwise flood
    // the output of a failure.
    ASSERT_EQ(launch.size(), 1u) << job_check_report("job.xml", check).substr(0, 2000);
    EXPECT_TRUE(launch[0].error);
    EXPECT_EQ(launch[0].line, 2);
    // The finding has to name the limit that was really applied: the fixed number on Windows, the
    // sysconf name elsewhere.
    EXPECT_NE(launch[0].text.find(windows ? "32767" : "sysconf(_SC_ARG_MAX)"), std::string::npos)
        << launch[0].text;
    EXPECT_NE(launch[0].text.find("The limit of the machine that runs the job may differ"),
              std::string::npos);
}

namespace {

constexpr int ELEMENT_LINE = 4;  // the line of the element under test in element_job
// Its 40 characters are longer than the 12 of $PROJECT_DIR, so expanding the macro lengthens a
// value. element_cases depends on that to push a value over its limit only after expansion.
constexpr const char* LONG_PROJECT_DIR = "projects/a_rather_long_project_directory";

// A job file with element alone on line 4, in the element its row stands in (a task beside an
// application of its own).
std::string element_job(const JOB_ELEMENT& e, const std::string& element) {
    // Each layout puts three line breaks before the element, with blank lines where the
    // surroundings need fewer, so that it lands on ELEMENT_LINE in all four places. A change to
    // one of these texts must keep that count. With an empty element the same text serves as the
    // baseline.
    switch (e.place) {
        case IN_JOB_DESC:
            return "<job_desc>\n\n\n" + element + "\n</job_desc>\n";
        case IN_TASK:
            return "<job_desc>\n<task>\n<application>app</application>\n" + element +
                   "\n</task>\n</job_desc>\n";
        case IN_UNZIP_INPUT:
            return "<job_desc>\n<unzip_input>\n\n" + element + "\n</unzip_input>\n</job_desc>\n";
        case IN_ZIP_OUTPUT:
            return "<job_desc>\n<zip_output>\n\n" + element + "\n</zip_output>\n</job_desc>\n";
    }
    // Reached only for a place that none of the cases names.
    return "";
}

// What e's member holds after the wrapper read a job of element_job, as one text; for a group,
// the number of tasks it gave.
std::string member_text(const JOB_ELEMENT& e, const JOB_DESC& jd) {
    // A group has no value of its own to print. For the task group the count covers tasks and
    // daemons together; the archive groups give an empty text, so for them only the messages and
    // findings tell the cases apart.
    if (e.kind == JOB_GROUP)
        return e.place == IN_JOB_DESC && std::get<JOB_PLACE>(e.member) == IN_TASK
                   ? std::to_string(jd.tasks.size() + jd.daemons.size())
                   : "";
    // A job of element_job has at most one task, which may stand in either list, so the first
    // entry of whichever list is filled is the one under test. Without a task the default
    // TASK_SPEC is used, which is also what an element directly in job_desc gets.
    const TASK_SPEC spec = !jd.daemons.empty() ? jd.daemons[0].spec
                           : !jd.tasks.empty() ? jd.tasks[0].spec
                                               : TASK_SPEC{};
    auto join = [](const std::vector<std::string>& list) {
        std::string text;
        for (const std::string& item : list)
            text += (text.empty() ? "" : ",") + item;
        return text;
    };
    // get_if yields a pointer to the pointer to member, hence the two stars: one follows get_if's
    // result, the other belongs to the .* operator that picks the member out of spec. The branches
    // below work the same way.
    if (auto text = std::get_if<std::string TASK_SPEC::*>(&e.member))
        return spec.**text;
    if (auto list = std::get_if<std::vector<std::string> TASK_SPEC::*>(&e.member))
        return join(spec.**list);
    // %g prints without trailing zeros, so 2.5 gives "2.5" and 1 gives "1", the form in which the
    // wrapper's message names the value it keeps.
    if (auto number = std::get_if<double TASK_SPEC::*>(&e.member)) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", spec.**number);
        return buf;
    }
    if (auto flag = std::get_if<bool TASK_SPEC::*>(&e.member))
        return spec.**flag ? "1" : "0";
    if (auto text = std::get_if<std::string JOB_DESC::*>(&e.member))
        return jd.**text;
    // The last kind left over. std::get throws std::bad_variant_access if the variant holds
    // something else, so a new type of member needs its own branch above this line.
    return join(jd.*std::get<std::vector<std::string> JOB_DESC::*>(e.member));
}

// The rows of element_cases fill these fields by position and leave the rest to the defaults, so a
// new field belongs at the end. result is set by name after the row is built.
struct ELEMENT_CASE {
    std::string element;   // the element as written on its line
    std::string quoted;    // what the checker's one finding quotes; empty: no finding
    bool error = false;    // the finding is an error
    std::string messages;  // what the wrapper says, its time-stamp prefixes as "~"
    int exit_code = 0;     // the wrapper's reader ends the process with this code
    std::string member;    // member_text after the read
    int result = 0;        // what the wrapper's reader returns: -112 for a value that refuses
                           // the file, which the checker then calls unreadable
};

// A good value and each bad value of e's kind and rule, with both verdicts: the wrapper's and
// the checker's. The wrapper's texts stay as they have always been.
std::vector<ELEMENT_CASE> element_cases(const JOB_ELEMENT& e, const JOB_DESC& without) {
    const std::string name = e.name;
    // What the member holds when the element is absent. A value that is passed over must leave
    // exactly this behind, so it serves as the expected member of the bad cases.
    const std::string kept = member_text(e, without);
    const std::string prefix = e.place == IN_TASK ? "TASK::parse()" : "zip_output";
    // The messages name the longest value that fits, one less than the table's limit: with a limit
    // of 8192 they say 8191.
    const std::string limit = std::to_string(e.limit - 1);
    auto valued = [&](const std::string& value) {
        return "<" + name + ">" + value + "</" + name + ">";
    };
    std::vector<ELEMENT_CASE> cases;
    switch (e.kind) {
        case JOB_GROUP: {
            // Of the groups only the task needs content to be good: it gets an application and
            // raises the count to 1, while an archive may be an empty pair of tags. The
            // self-closed form is an unexpected tag for all groups and leaves the count as it was.
            const bool task = std::get<JOB_PLACE>(e.member) == IN_TASK;
            cases.push_back({valued(task ? "<application>a</application>" : ""), "", false, "", 0,
                             task ? "1" : ""});
            cases.push_back({"<" + name + "/>", "<" + name + "/>", false,
                             "~ unexpected tag in job.xml: " + name + "/\n", 0, kept});
            break;
        }
        case JOB_TEXT:
        case JOB_CHARS:
            cases.push_back({valued("good"), "", false, "", 0, "good"});
            // A tag inside the value spoils it. In a task the wrapper passes over it without a
            // word; in an archive it reports twice, first the element's name and then its end tag.
            // The checker quotes the text before the inner tag in both places.
            cases.push_back({valued("bad<x/>"), "\"bad\"", false,
                             e.place == IN_TASK
                                 ? ""
                                 : "~ unexpected tag in job.xml: " + name +
                                       "\n~ unexpected tag in job.xml: /" + name + "\n",
                             0, kept});
            // Over its limit a value of the task refuses the whole file; a pattern of
            // zip_output is left out alone.
            if (e.kind == JOB_CHARS) {
                // The rule decides the outcome: where macros are expanded, an overlong value
                // refuses the file and is an error; otherwise it is a warning and the file is read
                // on.
                const bool refuses = e.rule == JOB_RULE_MACROS;
                const std::string outcome = refuses ? "the job file is refused" : "ignored";
                // A value of e.limit bytes is the shortest that is too long. The checker quotes
                // long values by their first 57 characters and three dots, 60 in all.
                ELEMENT_CASE over{valued(std::string(e.limit, 'x')),
                                  "\"" + std::string(57, 'x') + "...\"",
                                  refuses,
                                  "~ " + prefix + ": value of " + name + " longer than " + limit +
                                      " bytes; " + outcome + "\n",
                                  0,
                                  kept};
                over.result = refuses ? ERR_XML_PARSE : 0;
                cases.push_back(over);
            }
            if (e.rule == JOB_RULE_MACROS) {
                // Fits as written and is too long once expanded. With a limit of 8192 it is 8172 +
                // 12 = 8184 bytes in the file, within 8191, but 8172 + 40 = 8212 after
                // $PROJECT_DIR is replaced by LONG_PROJECT_DIR. This proves that the checker
                // measures the expanded value too.
                const std::string value = std::string(e.limit - 20, 'v') + "$PROJECT_DIR";
                ELEMENT_CASE over{valued(value),
                                  "\"" + std::string(57, 'v') + "...\"",
                                  true,
                                  "~ " + prefix + ": value of " + name + " longer than " + limit +
                                      " bytes after macro expansion; the job file is refused\n",
                                  0,
                                  kept};
                over.result = ERR_XML_PARSE;
                cases.push_back(over);
            }
            // The exit code of 1 says that the wrapper's reader ends the process on this pattern;
            // it also makes the test run the case in a child process. Only the start of the
            // message is given, as what follows comes from the pattern compiler.
            if (e.rule == JOB_RULE_PATTERN)
                cases.push_back({valued("(a"), "\"(a\"", true, "re_comp_w() failed: ", 1, kept});
            break;
        case JOB_NUMBER:
            cases.push_back({valued("2.5"), "", false, "", 0, "2.5"});
            cases.push_back({valued("heavy"), "\"heavy\"", false, "", 0, kept});
            cases.push_back({"<" + name + "/>", "<" + name + "/>", false, "", 0, kept});
            // A share parses as a number first and is then refused for its range, so unlike
            // "heavy" it brings a message. The wrapper prints the value with six decimals,
            // -2.000000, while the checker quotes it as written, -2.
            if (e.rule == JOB_RULE_SHARE) {
                for (const char* value : {"-2", "nan", "inf"}) {
                    const std::string shown = value[0] == '-' ? "-2.000000" : value;
                    cases.push_back({valued(value), "\"" + std::string(value) + "\"", false,
                                     "~ " + prefix + ": " + name + " " + shown +
                                         " is not a finite number of at least 0; " + kept +
                                         " kept\n",
                                     0, kept});
                }
            }
            break;
        case JOB_FLAG:
            cases.push_back({valued("1"), "", false, "", 0, "1"});
            // The bare tag sets a flag just as the value 1 does, but an empty pair of tags does
            // not: that leaves the flag as it was and is reported as an empty element.
            cases.push_back({"<" + name + "/>", "", false, "", 0, "1"});
            cases.push_back({valued("yes"), "\"yes\"", false, "", 0, kept});
            cases.push_back({valued(""), "an empty <" + name + ">", false, "", 0, kept});
            break;
    }
    return cases;
}

// The wrapper's reader over a job file: its result and what it said, or, in a process of its
// own, the exit code of a reader that ends the process.
struct WRAPPER_VERDICT {
    // Which fields are filled depends on where the reader ran. In this process exit_code stays 0
    // and jd holds what was read; in a child the exit code is set and jd stays at its defaults, as
    // it cannot come back from there.
    int exit_code = 0;
    std::string messages;
    JOB_DESC jd;
};

// Gives the reader the project directory that the checker gets through its slot, so both expand
// $PROJECT_DIR to the same length and their verdicts can be compared.
int parse_with_long_project_dir(const std::string& text, JOB_DESC& jd) {
    TEXT_STREAM in;
    in.attach_text(text.c_str());
    XML_READER xp(&in);
    return parse_job_description(xp, jd, JOB_MACROS{LONG_PROJECT_DIR, 1});
}

// The body of the child process, with the path of the job file as its argument. A parse that
// returns an error exits with 3, which keeps it apart from the 1 of a reader that ends the process
// itself.
ZENTU_TEST_HELPER(parse_job_file) {
    JOB_DESC jd;
    return parse_with_long_project_dir(read_file_text(argv[1]), jd) == 0 ? 0 : 3;
}

WRAPPER_VERDICT wrapper_verdict(const std::string& job, bool ends_process, int result = 0) {
    WRAPPER_VERDICT verdict;
    if (!ends_process) {
        // Starts at -1, which is neither success nor the expected refusal, so a call that never
        // stored its result cannot pass for a good one.
        int got = -1;
        verdict.messages = stderr_of([&] { got = parse_with_long_project_dir(job, verdict.jd); });
        // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
        // function that returns a verdict.
        EXPECT_EQ(got, result) << job;
        return verdict;
    }
    // Must live until the end of the function: the child reads job.xml from it, and its stderr is
    // read back only after the child has ended.
    const SCRATCH_DIR scratch("job_element");
    EXPECT_TRUE(write_file_text(scratch.path("job.xml"), job));
    SPAWNED_PROCESS proc;
    SPAWN_OPTIONS options;
    options.stderr_path = scratch.path("stderr.txt");
    EXPECT_EQ(spawn_helper("parse_job_file", {scratch.path("job.xml")}, proc, options), 0);
    EXPECT_TRUE(wait_process(proc, 60));
    verdict.exit_code = proc.exit_code;
    verdict.messages = read_text_lines(options.stderr_path);
    return verdict;
}

}  // namespace

// Driven by the wrapper's own table, so an element added there is tested without a change here as
// long as its kind, rule and place are known to element_cases and element_job.
TEST(JobCheck, EveryElementOfTheTableHasOneVerdictFromTheWrapperAndTheChecker) {
    CHECK_SLOT slot;
    // The same directory as parse_with_long_project_dir uses; with another one the case that grows
    // over its limit by expansion could differ between the two sides.
    slot.project_dir = LONG_PROJECT_DIR;
    for (const JOB_ELEMENT& e : job_elements()) {
        const JOB_DESC without = wrapper_verdict(element_job(e, ""), false).jd;
        const std::vector<ELEMENT_CASE> cases = element_cases(e, without);
        // At least a good and a bad value. A kind that the switch in element_cases does not handle
        // gives an empty list and fails here instead of passing untested.
        ASSERT_GE(cases.size(), 2u) << e.name;
        for (const ELEMENT_CASE& c : cases) {
            const std::string job = element_job(e, c.element);
            // Cases with an exit code go to a child process, since the reader would otherwise end
            // the test program with them.
            const WRAPPER_VERDICT wrapper = wrapper_verdict(job, c.exit_code != 0, c.result);
            EXPECT_EQ(wrapper.exit_code, c.exit_code) << job;
            if (c.exit_code != 0) {
                EXPECT_NE(wrapper.messages.find(c.messages), std::string::npos) << wrapper.messages;
            } else {
                // Compared in full, so an additional message fails as well, and the cases that
                // list none prove that the wrapper is silent.
                EXPECT_EQ(wrapper.messages, c.messages) << job;
                // After a refusal the member is not compared, because the job description of a
                // refused file is not meant to be used.
                if (c.result == 0) {
                    EXPECT_EQ(member_text(e, wrapper.jd), c.member) << job;
                }
            }

            const JOB_CHECK check = check_job_text(job, slot);
            // This follows result and not exit_code: for the pattern that ends the wrapper the
            // checker reports an error and still calls the file readable.
            EXPECT_EQ(check.readable, c.result == 0) << job;
            std::vector<JOB_FINDING> findings;
            for (const JOB_FINDING& f : check.findings) {
                if (f.line == ELEMENT_LINE)
                    findings.push_back(f);
            }
            EXPECT_EQ(check.findings.size(), findings.size()) << job_check_report(job, check);
            if (c.quoted.empty()) {
                EXPECT_TRUE(findings.empty()) << job_check_report(job, check);
                continue;
            }
            ASSERT_EQ(findings.size(), 1u) << job_check_report(job, check);
            EXPECT_EQ(findings[0].error, c.error) << findings[0].text;
            EXPECT_NE(findings[0].text.find(c.quoted), std::string::npos) << findings[0].text;
            // Searched without the closing bracket, so that both the plain tag and the self-closed
            // form match.
            EXPECT_NE(findings[0].text.find("<" + std::string(e.name)), std::string::npos)
                << findings[0].text;
        }
    }
}

// Each row is a whole task checked against one fixed slot. A row with text but 0 errors expects a
// warning, which is how the stream that names no file of the slot is treated.
TEST(JobCheck, ApplicationsAreHeldAgainstWhatTheSlotWillHold) {
    const SCRATCH_DIR scratch("job_check");
    const std::string& dir = scratch.dir;
    // The one file in the project directory. The rows with tool and missing differ only in whether
    // the file exists on disk.
    ASSERT_TRUE(write_file_text(dir + "/tool", "x"));
    CHECK_SLOT slot;
    // Set together with the names, so that an application outside them becomes an error; the tests
    // above use a default slot and get no such finding.
    slot.known = true;
    slot.names = {"worker", "input.txt", "gmx.exe"};
    slot.project_dir = dir;
    // Set by hand so that the hint for gmx, which exists only as gmx.exe, comes out the same on
    // every platform.
    slot.executable_suffix = ".exe";
    struct CASE {
        std::string task;
        int errors;
        const char* text;  // a part of the one finding; empty: none
    } cases[] = {
        {"<application>worker</application>", 0, ""},
        {"<application>gmx</application>", 1, "(did you mean gmx.exe?"},
        {"<application>python3</application>", 1, "PATH is not searched"},
        {"<application>bin/worker</application>", 1, "by their own names"},
        {"<application>$PROJECT_DIR/tool</application>", 0, ""},
        {"<application>$PROJECT_DIR/missing</application>", 1, "in --project-dir"},
        {"<application>" + dir + "/tool</application>", 0, ""},
        {"<application>worker</application><stdin_filename>in.txt</stdin_filename>", 0,
         "no standard input"},
        {"<application>worker</application><stdin_filename>input.txt</stdin_filename>", 0, ""},
    };
    for (const auto& c : cases) {
        JOB_CHECK check = check_job_text("<job_desc><task>" + c.task + "</task></job_desc>", slot);
        EXPECT_EQ(check.errors(), c.errors) << c.task << "\n" << job_check_report("j", check);
        if (*c.text) {
            ASSERT_EQ(check.findings.size(), 1u) << c.task;
            EXPECT_NE(check.findings[0].text.find(c.text), std::string::npos)
                << check.findings[0].text;
        } else {
            EXPECT_TRUE(check.findings.empty()) << c.task << "\n" << job_check_report("j", check);
        }
    }
    // An input archive may bring the application: a warning, not an error.
    JOB_CHECK archive = check_job_text(
        "<job_desc><unzip_input><zipfilename>in.zip</zipfilename></unzip_input>"
        "<task><application>python3</application></task></job_desc>",
        slot);
    // The same python3 is an error in the table above; the archive in front of the task is all
    // that turns it into a warning.
    EXPECT_EQ(archive.errors(), 0);
    EXPECT_EQ(archive.warnings(), 1);
}

// A hint is given for a few letters left out or swapped and for a name cut short, such as
// stdout_file, which lacks the last four letters. An empty result means that no name is near
// enough, and a wrong hint would be worse than none.
TEST(JobCheck, NearestNameFindsTyposAndShortenedNames) {
    std::vector<std::string> known = {"stdout_filename", "stderr_filename", "stdin_filename",
                                      "weight", "application"};
    EXPECT_EQ(nearest_name("stdout_file", known), "stdout_filename");
    EXPECT_EQ(nearest_name("stderr_filenme", known), "stderr_filename");
    EXPECT_EQ(nearest_name("wieght", known), "weight");
    EXPECT_EQ(nearest_name("app", known), "");  // too short to be sure
    EXPECT_EQ(nearest_name("priority", known), "");
}

// Runs the built program and pins its exit codes: 0 for an accepted job file, 1 for one with
// errors, 2 for one that cannot be read. The good file is used twice and fails only when the file
// handed over with --file is not the application it names.
TEST(JobCheck, TheCommandReportsAndExitsByTheVerdict) {
    const SCRATCH_DIR scratch("job_check_cmd");
    const std::string& dir = scratch.dir;
    std::string bad = dir + "/bad.xml", good = dir + "/good.xml";
    ASSERT_TRUE(write_file_text(bad,
                                "<job_desc>\n<task>\n<aplication>x</aplication>\n</task>\n"
                                "</job_desc>\n"));
    ASSERT_TRUE(write_file_text(good, std::string("<job_desc>") + ok_task + "</job_desc>"));
    ASSERT_TRUE(write_file_text(dir + "/app", "x"));
    struct CASE {
        std::vector<std::string> args;
        int exit_code;
        const char* says;
    } cases[] = {
        {{"--check", bad}, 1, "bad.xml:3: warning: unknown element <aplication>"},
        {{"--check", good, "--file", dir + "/app"}, 0, "the wrapper accepts this job file"},
        {{"--check", good, "--file", bad}, 1, "application app: the slot will hold no file"},
        {{"--check", dir + "/none.xml"}, 2, "cannot read it"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = c.args;
        // The program's path has to come first, as argv[0]; the rows hold only the arguments after
        // it.
        argv.insert(argv.begin(), built_program("zentu_mini_client"));
        SPAWNED_PROCESS proc;
        SPAWN_OPTIONS so;
        so.stdout_path = dir + "/out.txt";
        so.stderr_path = dir + "/err.txt";
        ASSERT_EQ(spawn_process(argv, proc, so), 0);
        ASSERT_TRUE(wait_process(proc, 120));
        // Both streams are joined, so the rows need not say whether a text is a report on stdout
        // or a complaint on stderr. They are read before the next row reuses the same two paths.
        std::string said = read_file_text(so.stdout_path) + read_file_text(so.stderr_path);
        EXPECT_EQ(proc.exit_code, c.exit_code) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
}
