// The job-file checker over a table of broken job files: each finding at its line with its
// kind and text, the verdict the wrapper's own reader gives to the same text, the checks of the
// applications against the slot, and the checker as a command.
#include "tools/zentu_mini_client/job_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/scratch_dir.h"
#include "tests/common/spawn.h"
#include "tests/common/test_support.h"
#include "tests/wrapper/wrapper_test_support.h"
#include "wrapper/job_file.h"
#include "xml/text_stream.h"
#include "xml/xml_reader.h"

namespace {

struct EXPECTED_FINDING {
    int line;
    bool error;
    const char* text;  // a part of the finding's text
};

struct CHECK_CASE {
    const char* what;
    const char* job;
    std::vector<EXPECTED_FINDING> findings;  // all of them, in order
    bool readable;                           // the wrapper reads it to </job_desc>
};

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
         "<daemon>yes</daemon>\n<time_limit>-5</time_limit>\n</task>\n</job_desc>\n",
         {{4, false, "<weight> is not a number; the wrapper passes it over and the task keeps 1"},
          {5, false, "<daemon> is not 0, 1 or empty"},
          {6, false, "<time_limit> is negative"}},
         true},
        {"unknown element and text at the top",
         "<job_desc>\nstray words\n<tsk><application>a</application></tsk>\n</job_desc>\n",
         {{2, false,
           "text outside the elements: \"stray words\"; the wrapper says \"unexpected text\" and "
           "goes on"},
          {3, false, "unknown element <tsk> in <job_desc> (did you mean <task>?)"}},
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
         "</job_desc>\n",
         {{4, true, "the pattern \"(a\" does not compile"},
          {5, false, "unknown element <filname> in <zip_output> (did you mean <filename>?)"},
          {7, false,
           "unknown element <zipfilenme> in <unzip_input> (did you mean <zipfilename>?)"}},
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
        {"byte-order mark and CR LF",
         "\xEF\xBB\xBF<job_desc>\r\n<task>\r\n<application>app</application>\r\n<weigth>2</weigth>"
         "\r\n</task>\r\n</job_desc>\r\n",
         {{4, false, "(did you mean <weight>?)"}},
         true},
    };
}

}  // namespace

TEST(JobCheck, BrokenJobFilesAreReportedLineByLine) {
    for (const auto& c : check_cases()) {
        JOB_CHECK check = check_job_text(c.job, CHECK_SLOT{});
        ASSERT_EQ(check.findings.size(), c.findings.size()) << c.what << "\n"
                                                            << job_check_report("job.xml", check);
        for (size_t i = 0; i < c.findings.size(); ++i) {
            const JOB_FINDING& got = check.findings[i];
            EXPECT_EQ(got.line, c.findings[i].line) << c.what << ": " << got.text;
            EXPECT_EQ(got.error, c.findings[i].error) << c.what << ": " << got.text;
            EXPECT_NE(got.text.find(c.findings[i].text), std::string::npos)
                << c.what << ": " << got.text;
        }
        EXPECT_EQ(check.readable, c.readable) << c.what;
    }
}

TEST(JobCheck, TheVerdictIsTheWrappersOwnReaders) {
    for (const auto& c : check_cases()) {
        std::string text = c.job;
        if (text.find("(a") != std::string::npos)
            continue;  // the wrapper's reader ends the process on that pattern
        if (text.rfind("\xEF\xBB\xBF", 0) == 0)
            text = text.substr(3);  // read_job_description passes the mark over before this
        JOB_DESC jd;
        int result = 0;
        stderr_of([&] {
            TEXT_STREAM in;
            in.attach_text(text.c_str());
            XML_READER xp(&in);
            result = parse_job_description(xp, jd);
        });
        EXPECT_EQ(result == 0, c.readable) << c.what;
    }
}

TEST(JobCheck, ApplicationsAreHeldAgainstWhatTheSlotWillHold) {
    const SCRATCH_DIR scratch("job_check");
    const std::string& dir = scratch.dir;
    ASSERT_TRUE(write_file_text(dir + "/tool", "x"));
    CHECK_SLOT slot;
    slot.known = true;
    slot.names = {"worker", "input.txt", "gmx.exe"};
    slot.project_dir = dir;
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
    EXPECT_EQ(archive.errors(), 0);
    EXPECT_EQ(archive.warnings(), 1);
}

TEST(JobCheck, NearestNameFindsTyposAndShortenedNames) {
    std::vector<std::string> known = {"stdout_filename", "stderr_filename", "stdin_filename",
                                      "weight", "application"};
    EXPECT_EQ(nearest_name("stdout_file", known), "stdout_filename");
    EXPECT_EQ(nearest_name("stderr_filenme", known), "stderr_filename");
    EXPECT_EQ(nearest_name("wieght", known), "weight");
    EXPECT_EQ(nearest_name("app", known), "");  // too short to be sure
    EXPECT_EQ(nearest_name("priority", known), "");
}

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
        argv.insert(argv.begin(), built_program("zentu_mini_client"));
        SPAWNED_PROCESS proc;
        SPAWN_OPTIONS so;
        so.stdout_path = dir + "/out.txt";
        so.stderr_path = dir + "/err.txt";
        ASSERT_EQ(spawn_process(argv, proc, so), 0);
        ASSERT_TRUE(wait_process(proc, 120));
        std::string said = read_file_text(so.stdout_path) + read_file_text(so.stderr_path);
        EXPECT_EQ(proc.exit_code, c.exit_code) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
}
