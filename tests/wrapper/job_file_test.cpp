// The job-file reader: what each element of job.xml puts into JOB_DESC, the messages for what
// the grammar does not expect, the results of a damaged file, and the file itself.
#include "wrapper/job_file.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "regexp/regexp.h"
#include "support/error_codes.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/spawn.h"
#include "tests/wrapper/wrapper_test_support.h"
#include "xml/text_stream.h"
#include "xml/xml_reader.h"

namespace {

// The parsed fields of a task, one text, so that a table row states all of them.
std::string describe(const TASK& t) {
    // Numbers go through the stream's default format and flags as 0 or 1, so weight 1.0 reads
    // "w=1" and 2.5 reads "w=2.5". An unset text field shows as nothing between "=" and "|". A new
    // field added here changes DEFAULTS and the expected text of the table rows too.
    std::ostringstream s;
    s << "app=" << t.spec.application << "|dir=" << t.spec.exec_dir << "|env=[";
    // The comma goes before each entry but the first: PATH=x and TMP=y give "[PATH=x,TMP=y]", an
    // empty list gives "[]".
    for (size_t i = 0; i < t.spec.setenv.size(); i++)
        s << (i ? "," : "") << t.spec.setenv[i];
    s << "]|in=" << t.spec.stdin_filename << "|out=" << t.spec.stdout_filename
      << "|err=" << t.spec.stderr_filename << "|cmd=" << t.spec.command_line
      << "|ckpt=" << t.spec.checkpoint_filename << "|fd=" << t.spec.fraction_done_filename
      << "|w=" << t.spec.weight << "|d=" << t.spec.daemon << "|mp=" << t.spec.multi_process
      << "|args=" << t.spec.append_cmdline_args << "|tl=" << t.spec.time_limit;
    return s.str();
}

// What describe() gives for a task that no element has changed. It must stay above TASK_CASES: the
// table stores its c_str() during start-up, and objects in one source file are initialised in the
// order of their definition. Being const and living as long as the program, it keeps those
// pointers valid.
const std::string DEFAULTS =
    "app=|dir=|env=[]|in=|out=|err=|cmd=|ckpt=|fd=|w=1|d=0|mp=0|args=0|tl=0";

// The outcome of one parse. The job is kept even when result is an error, so a test can see what
// had been read before the damage.
struct PARSED {
    int result;
    JOB_DESC jd;
    std::string messages;
};

// Parses text held in memory, without job.xml or a slot. The lambda writes through references into
// p, so result and job are filled while stderr_of collects what the parser prints. Without the
// second argument the macros have their default values.
PARSED parse(const std::string& text, const JOB_MACROS& macros = JOB_MACROS{}) {
    PARSED p;
    p.messages = stderr_of([&] {
        TEXT_STREAM in;
        in.attach_text(text.c_str());
        XML_READER xp(&in);
        p.result = parse_job_description(xp, p.jd, macros);
    });
    return p;
}

// One row: the inside of a task element and all that must come of it. Since expected states the
// whole task, a row also fails when an element changes a field it should leave alone.
struct TASK_CASE {
    const char* name;
    const char* task_body;  // between <task> and </task>
    const char* expected;   // describe() of the task
    const char* messages;   // standard error, prefixes as "~"
    bool daemon;            // the task lands in daemons
};

// The rows are parsed with an empty project directory and 4 threads, which the last row relies on:
// "$PROJECT_DIR/w" becomes "./w" and "$NTHREADS" becomes "4", while application and
// stdout_filename keep the macro text as written. A number that does not parse ("heavy", "1x")
// leaves the default without a message; a weight that parses but is out of range leaves it with
// one.
const TASK_CASE TASK_CASES[] = {
    {"defaults", "", DEFAULTS.c_str(), "", false},
    {"every field",
     "<application>app.exe</application><exec_dir>work</exec_dir>"
     "<setenv>A=1</setenv><stdin_filename>in.txt</stdin_filename>"
     "<stdout_filename>out.txt</stdout_filename><stderr_filename>err.txt</stderr_filename>"
     "<command_line>-x 1</command_line><checkpoint_filename>ck</checkpoint_filename>"
     "<fraction_done_filename>fd</fraction_done_filename><weight>2.5</weight>"
     "<multi_process/><append_cmdline_args>1</append_cmdline_args><time_limit>30</time_limit>",
     "app=app.exe|dir=work|env=[A=1]|in=in.txt|out=out.txt|err=err.txt|cmd=-x 1|ckpt=ck|fd=fd|"
     "w=2.5|d=0|mp=1|args=1|tl=30",
     "", false},
    {"daemon written empty", "<daemon/>",
     "app=|dir=|env=[]|in=|out=|err=|cmd=|ckpt=|fd=|w=1|d=1|mp=0|args=0|tl=0", "", true},
    {"daemon 1", "<daemon>1</daemon>",
     "app=|dir=|env=[]|in=|out=|err=|cmd=|ckpt=|fd=|w=1|d=1|mp=0|args=0|tl=0", "", true},
    {"daemon 0", "<daemon>0</daemon><multi_process>0</multi_process>", DEFAULTS.c_str(), "", false},
    {"setenv appends, a text element keeps its later value",
     "<setenv>PATH=x</setenv><setenv>TMP=y</setenv><application>a</application>"
     "<application>b</application>",
     "app=b|dir=|env=[PATH=x,TMP=y]|in=|out=|err=|cmd=|ckpt=|fd=|w=1|d=0|mp=0|args=0|tl=0", "",
     false},
    {"entities and CDATA in values",
     "<application>a&amp;b</application><command_line><![CDATA[<x> &amp;]]></command_line>",
     "app=a&b|dir=|env=[]|in=|out=|err=|cmd=<x> &amp;|ckpt=|fd=|w=1|d=0|mp=0|args=0|tl=0", "",
     false},
    {"bad numbers and booleans leave the defaults",
     "<weight>heavy</weight><time_limit>1x</time_limit><daemon>yes</daemon>", DEFAULTS.c_str(), "",
     false},
    {"negative time limit", "<time_limit>-1</time_limit><weight>0</weight>",
     "app=|dir=|env=[]|in=|out=|err=|cmd=|ckpt=|fd=|w=0|d=0|mp=0|args=0|tl=-1", "", false},
    {"weights not finite or below 0 keep the default",
     "<weight>nan</weight><weight>inf</weight><weight>-2</weight>", DEFAULTS.c_str(),
     "~ TASK::parse(): weight nan is not a finite number of at least 0; 1 kept\n"
     "~ TASK::parse(): weight inf is not a finite number of at least 0; 1 kept\n"
     "~ TASK::parse(): weight -2.000000 is not a finite number of at least 0; 1 kept\n",
     false},
    {"unknown element ignored, its text is the task's",
     "<note>hello</note><application>a</application>",
     "app=a|dir=|env=[]|in=|out=|err=|cmd=|ckpt=|fd=|w=1|d=0|mp=0|args=0|tl=0",
     "~ TASK::parse(): unexpected text hello\n", false},
    {"text in the task", "stray<!-- a comment -->", DEFAULTS.c_str(),
     "~ TASK::parse(): unexpected text stray\n", false},
    {"macros in exec_dir, setenv and command_line only",
     "<application>$PROJECT_DIR/app</application><exec_dir>$PROJECT_DIR/w</exec_dir>"
     "<setenv>N=$NTHREADS</setenv><command_line>-n $NTHREADS -d $PROJECT_DIR</command_line>"
     "<stdout_filename>$NTHREADS</stdout_filename>",
     "app=$PROJECT_DIR/app|dir=./w|env=[N=4]|in=|out=$NTHREADS|err=|cmd=-n 4 -d .|ckpt=|fd=|w=1|"
     "d=0|mp=0|args=0|tl=0",
     "", false},
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of TASK_CASE. Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const TASK_CASE& c, std::ostream* os) {
    *os << c.name;
}

// An empty fixture: it only gives TEST_P its parameter type.
class TaskElement : public testing::TestWithParam<TASK_CASE> {};

// Wraps the row's body in a complete job with one task, then checks the return code, the list the
// task landed in, its fields and the messages.
TEST_P(TaskElement, FillsTheTask) {
    const TASK_CASE& c = GetParam();
    PARSED p = parse(std::string("<?xml version=\"1.0\"?>\n<job_desc>\n<task>") + c.task_body +
                         "</task>\n</job_desc>\n",
                     JOB_MACROS{"", 4});
    ASSERT_EQ(p.result, 0);
    // A daemon goes into its own list instead of the task list; the next check makes sure the
    // other list stayed empty, so a task entered in both would fail.
    const std::vector<TASK>& into = c.daemon ? p.jd.daemons : p.jd.tasks;
    EXPECT_EQ((c.daemon ? p.jd.tasks : p.jd.daemons).size(), 0u);
    // Fatal on purpose: into[0] below would be out of range on an empty list.
    ASSERT_EQ(into.size(), 1u);
    EXPECT_EQ(describe(into[0]), c.expected);
    EXPECT_EQ(p.messages, c.messages);
}

// GoogleTest accepts only letters, digits and underscores in a test name, so the row's name is
// rewritten: "daemon 1" becomes "daemon_1". Names must still differ after that; "daemon 1" and
// "daemon-1" would collide.
INSTANTIATE_TEST_SUITE_P(JobFile, TaskElement, testing::ValuesIn(TASK_CASES),
                         [](const testing::TestParamInfo<TASK_CASE>& info) {
                             std::string n = info.param.name;
                             // The cast matters because isalnum is undefined for a negative char
                             // other than EOF.
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

// Tasks and daemons alternate in the text (t1, d1, t2, d2), so the test shows that splitting them
// into two lists keeps the order within each.
TEST(JobFile, TasksAndDaemonsKeepFileOrder) {
    PARSED p = parse(
        "<job_desc><task><application>t1</application></task>"
        "<task><application>d1</application><daemon/></task>"
        "<task><application>t2</application><weight>3</weight></task>"
        "<task><application>d2</application><daemon>1</daemon></task></job_desc>");
    ASSERT_EQ(p.result, 0);
    ASSERT_EQ(p.jd.tasks.size(), 2u);
    ASSERT_EQ(p.jd.daemons.size(), 2u);
    EXPECT_EQ(p.jd.tasks[0].spec.application, "t1");
    EXPECT_EQ(p.jd.tasks[1].spec.application, "t2");
    EXPECT_EQ(p.jd.tasks[1].spec.weight, 3);
    EXPECT_EQ(p.jd.daemons[0].spec.application, "d1");
    EXPECT_EQ(p.jd.daemons[1].spec.application, "d2");
    // A fresh task starts from the defaults, not from the one before it.
    EXPECT_EQ(p.jd.tasks[1].process_id, 0u);
    EXPECT_TRUE(p.jd.tasks[1].checkpoint_unseen);
    EXPECT_EQ(p.messages, "");
}

// An unknown element is not skipped as a whole: its opening tag, its text and its closing tag each
// get a line. Text is reported without the blanks around it, and CDATA counts as text. A task
// written as an empty element is reported as an unexpected tag and adds no task, so one task
// remains.
TEST(JobFile, UnexpectedTagsAndTextInTheJobAreReportedAndPassedOver) {
    PARSED p = parse(
        "<job_desc>\n  loose words  \n<![CDATA[raw]]><extra>inner</extra>"
        "<task/><task><application>a</application></task></job_desc>");
    ASSERT_EQ(p.result, 0);
    ASSERT_EQ(p.jd.tasks.size(), 1u);
    EXPECT_EQ(p.messages,
              "~ unexpected text in job.xml: loose words\n"
              "~ unexpected text in job.xml: raw\n"
              "~ unexpected tag in job.xml: extra\n"
              "~ unexpected text in job.xml: inner\n"
              "~ unexpected tag in job.xml: /extra\n"
              "~ unexpected tag in job.xml: task/\n");
}

// Repeated elements combine in two ways. Input archives and output patterns pile up over all their
// blocks, while the name of the output archive is a single value that the last one replaces:
// "first.zip" gives way to "out.zip".
TEST(JobFile, ArchiveElements) {
    PARSED p = parse(
        "<job_desc>"
        "<unzip_input><zipfilename>in1.zip</zipfilename>odd<other/>"
        "<zipfilename>in2.zip</zipfilename></unzip_input>"
        "<zip_output><zipfilename>first.zip</zipfilename><filename>^result\\.dat$</filename>"
        "</zip_output>"
        "<unzip_input><zipfilename>in3.zip</zipfilename></unzip_input>"
        "<zip_output><zipfilename>out.zip</zipfilename><filename>out</filename><bad/>"
        "</zip_output></job_desc>");
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.jd.input_archives, (std::vector<std::string>{"in1.zip", "in2.zip", "in3.zip"}));
    EXPECT_EQ(p.jd.output_archive, "out.zip");
    ASSERT_EQ(p.jd.output_patterns.size(), 2u);
    // Plain pointers into patterns that p.jd holds; they are good only while p lives.
    const REGEXP* whole = p.jd.output_patterns[0].get();
    const REGEXP* part = p.jd.output_patterns[1].get();
    // This regexec returns 1 for a match and 0 for none, the reverse of the POSIX function of that
    // name. The pattern with "^" and "$" must cover the whole name, so "result.dat.bak" fails; the
    // plain "out" is found inside "stdout.txt".
    EXPECT_EQ(regexec(whole, "result.dat", 1, nullptr), 1);
    EXPECT_EQ(regexec(whole, "result.dat.bak", 1, nullptr), 0);
    EXPECT_EQ(regexec(part, "stdout.txt", 1, nullptr), 1);
    EXPECT_EQ(regexec(part, "result.dat", 1, nullptr), 0);
    // Within the archive elements stray text is reported as a tag too: "odd" gets the tag message,
    // where the same text directly under job_desc would get the text message.
    EXPECT_EQ(p.messages,
              "~ unexpected tag in job.xml: odd\n"
              "~ unexpected tag in job.xml: other/\n"
              "~ unexpected tag in job.xml: bad/\n");
}

// A text that breaks off or is no job at all, with the number of tasks that are still in the job
// afterwards.
struct BROKEN_CASE {
    const char* text;
    size_t tasks;  // tasks read before the damage
};

// A task enters the job when its closing tag is read: with "</task>" present but the job unclosed
// the count is 1, without it 0. The last row has its "</job_desc>" inside a comment, where it does
// not close the job.
TEST(JobFile, DamagedFilesFailWithTheSyntaxCode) {
    const BROKEN_CASE cases[] = {
        {"", 0},
        {"<job>\n</job>", 0},
        {"just text", 0},
        {"<job_desc><task><application>a</application></task>", 1},
        {"<job_desc><task><application>a</application>", 0},
        {"<job_desc><unzip_input><zipfilename>a</zipfilename>", 0},
        {"<job_desc><zip_output><filename>x</filename>", 0},
        {"<job_desc><task><application>a</application></task><!-- </job_desc> -->", 1},
    };
    for (const BROKEN_CASE& c : cases) {
        PARSED p = parse(c.text);
        EXPECT_EQ(p.result, ERR_XML_PARSE) << c.text;
        EXPECT_EQ(p.jd.tasks.size(), c.tasks) << c.text;
    }
}

// A task without its command line, working directory or an entry of its environment runs
// another command than the job asks for: such a value over its limit refuses the whole file, as
// a file that does not parse. Each value is read as written (escapes decoded, CDATA as it is),
// then with its macros expanded.
TEST(JobFile, AValueOfTheTaskOverItsLimitRefusesTheFile) {
    // 40 bytes, against 12 for "$PROJECT_DIR", so that expansion makes a value longer.
    const std::string project_dir = "projects/a_rather_long_project_directory";
    const std::string full(JOB_VALUE_SIZE, 'x');  // one byte over
    // Fits as written and is too long only once expanded: 8172 + 12 = 8184 bytes before, 8172 + 40
    // = 8212 after. The "A=" of the setenv row adds 2 to both.
    const std::string expands = std::string(JOB_VALUE_SIZE - 20, 'v') + "$PROJECT_DIR";
    std::string escaped;  // 8192 bytes once "&amp;" is decoded
    for (int i = 0; i < JOB_VALUE_SIZE; i++)
        escaped += "&amp;";
    struct CASE {
        const char* element;
        std::string value;
        const char* after;  // what the message says after "longer than 8191 bytes"
    };
    const CASE cases[] = {
        {"command_line", full, ""},
        {"exec_dir", full, ""},
        {"setenv", full, ""},
        {"command_line", "<![CDATA[" + full + "]]>", ""},
        {"command_line", escaped, ""},
        {"command_line", expands, " after macro expansion"},
        {"exec_dir", expands, " after macro expansion"},
        {"setenv", "A=" + expands, " after macro expansion"},
    };
    for (const CASE& c : cases) {
        const std::string element =
            std::string("<") + c.element + ">" + c.value + "</" + c.element + ">";
        // The bad value stands in the second task, after a good one, so a valid start does not
        // save the file.
        PARSED p = parse("<job_desc><task><application>first</application></task><task>" + element +
                             "<application>a</application></task></job_desc>",
                         JOB_MACROS{project_dir, 1});
        EXPECT_EQ(p.result, ERR_XML_PARSE) << c.element << c.after;
        // Compared whole, so the refusal is the single line printed: nothing after the bad value
        // is reported.
        EXPECT_EQ(p.messages, std::string("~ TASK::parse(): value of ") + c.element +
                                  " longer than 8191 bytes" + c.after +
                                  "; the job file is refused\n");
    }
}

// At its limit a value is taken as it is, also when its macros bring it there; an over-long
// pattern of zip_output is left out with a line, and the reading goes on.
TEST(JobFile, AValueAtItsLimitIsTakenAndAnOverlongPatternIsLeftOut) {
    const std::string at_limit(JOB_VALUE_SIZE - 1, 'x');
    const std::string project_dir = "projects/twenty_char";  // 8 bytes longer than its macro
    // Comes out exactly at the limit: 8171 + 12 = 8183 bytes as written, 8171 + 20 = 8191 once
    // expanded.
    const std::string expands =
        std::string(JOB_VALUE_SIZE - 1 - project_dir.size(), 'v') + "$PROJECT_DIR";
    // 256 bytes, one more than a pattern may have.
    const std::string long_pattern(JOB_PATTERN_SIZE, 'p');
    PARSED p =
        parse("<job_desc><task><command_line>" + at_limit + "</command_line><setenv>" + expands +
                  "</setenv><application>a</application></task>" + "<zip_output><filename>" +
                  long_pattern + "</filename><filename>ok</filename></zip_output></job_desc>",
              JOB_MACROS{project_dir, 1});
    ASSERT_EQ(p.result, 0);
    ASSERT_EQ(p.jd.tasks.size(), 1u);
    EXPECT_EQ(p.jd.tasks[0].spec.command_line, at_limit);
    ASSERT_EQ(p.jd.tasks[0].spec.setenv.size(), 1u);
    // The size is enough to show that the macro was expanded and nothing cut off; unexpanded it
    // would be 8183.
    EXPECT_EQ(p.jd.tasks[0].spec.setenv[0].size(), size_t(JOB_VALUE_SIZE - 1));
    EXPECT_EQ(p.jd.tasks[0].spec.application, "a");
    // The pattern left is "ok": an over-long pattern costs only itself, unlike an over-long task
    // value, which refuses the file.
    EXPECT_EQ(p.jd.output_patterns.size(), 1u);
    EXPECT_EQ(p.messages, "~ zip_output: value of filename longer than 255 bytes; ignored\n");
}

// Parses a job with one zip_output pattern; the process ends if it does not compile.
ZENTU_TEST_HELPER(parse_pattern) {
    JOB_DESC jd;
    std::string text = std::string("<job_desc><zip_output><filename>") + argv[1] +
                       "</filename></zip_output></job_desc>";
    TEXT_STREAM in;
    in.attach_text(text.c_str());
    XML_READER xp(&in);
    // The helper's own failure is 3, to keep it apart from the 1 with which the process ends on a
    // pattern that does not compile.
    return parse_job_description(xp, jd, JOB_MACROS{}) == 0 && jd.output_patterns.size() == 1 ? 0
                                                                                              : 3;
}

// Runs the parse in a child process, since a bad pattern ends the process that reads it and would
// take the test program with it.
TEST(JobFile, PatternThatDoesNotCompileEndsTheProcessWithCode1) {
    const SCRATCH_DIR scratch("jobfile_pattern");
    const std::string& dir = scratch.dir;
    REGEXP* re = nullptr;
    // Compiles the same bad pattern here to learn its error code, so the expected message is built
    // from it rather than from a fixed number.
    const int code = re_comp_w(&re, "a(b");
    ASSERT_NE(code, 0);
    ASSERT_EQ(re, nullptr);
    struct RUN {
        const char* pattern;
        int exit_code;
    };
    // The second pattern is the counter-check: the helper exits with 0 for "a(b)", so the 1 comes
    // from the pattern and not from the set-up.
    for (RUN run : {RUN{"a(b", 1}, RUN{"a(b)", 0}}) {
        SPAWNED_PROCESS proc;
        SPAWN_OPTIONS options;
        options.stderr_path = dir + "/stderr.txt";
        ASSERT_EQ(spawn_helper("parse_pattern", {run.pattern}, proc, options), 0);
        ASSERT_TRUE(wait_process(proc, 60));
        EXPECT_EQ(proc.exit_code, run.exit_code) << run.pattern;
        if (run.exit_code == 1) {
            const std::string err = read_text_lines(options.stderr_path);
            // Searched for, not compared whole, so other output may surround it. The line end is
            // part of the search: without it code 1 would also be found in 12.
            EXPECT_NE(err.find("re_comp_w() failed: " + std::to_string(code) + "\n"),
                      std::string::npos)
                << err;
        }
    }
}

// Here job.xml holds only a soft_link element naming the real file; the task found must come from
// that file.
TEST(JobFile, ReadsJobXmlThroughItsSoftLink) {
    SLOT_DIR slot("jobfile_link");
    ASSERT_TRUE(write_file_text("real_job.xml",
                                "<job_desc><task><application>x</application></task></job_desc>"));
    ASSERT_TRUE(write_file_text("job.xml", "<soft_link>real_job.xml</soft_link>\n"));
    JOB_DESC jd;
    EXPECT_EQ(read_job_description(jd, JOB_MACROS{}), 0);
    ASSERT_EQ(jd.tasks.size(), 1u);
    EXPECT_EQ(jd.tasks[0].spec.application, "x");
}

TEST(JobFile, AByteOrderMarkAtTheStartIsPassedOver) {
    SLOT_DIR slot("jobfile_bom");
    // As an editor on Windows saves it: the mark, then CR LF line ends.
    ASSERT_TRUE(write_file_text("job.xml",
                                "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<job_desc>\r\n"
                                "<task><application>x</application></task>\r\n"
                                "</job_desc>\r\n"));
    JOB_DESC jd;
    int r = -1;
    // r is set inside the lambda, so the return code and the messages come from the same call.
    std::string messages = stderr_of([&] { r = read_job_description(jd, JOB_MACROS{}); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(messages, "");
    ASSERT_EQ(jd.tasks.size(), 1u);
    EXPECT_EQ(jd.tasks[0].spec.application, "x");

    // Only a whole mark at the very start is passed over.
    ASSERT_TRUE(write_file_text("job.xml", "\xEF\xBB<job_desc></job_desc>"));
    JOB_DESC other;
    // The messages are dropped here; only the code matters. r still holds 0 from the first read,
    // so the check below needs a real failure.
    stderr_of([&] { r = read_job_description(other, JOB_MACROS{}); });
    EXPECT_EQ(r, ERR_XML_PARSE);
}

// The reader takes a NUL byte for the end of the text it reads: a name would be cut there and
// the file read on after it. A job file that holds one is refused with its line, wherever the
// byte stands.
TEST(JobFile, ANulByteRefusesTheFile) {
    SLOT_DIR slot("jobfile_nul");
    const std::string task = "<task><application>x</application>";
    const struct {
        std::string text;
        int line;
    } cases[] = {
        {"<job_desc>\n" + task + "\n<stdout_filename>out" + std::string(1, '\0') +
             "x.txt</stdout_filename></task>\n</job_desc>\n",
         3},
        {"<job_desc>" + task + "</task></job_desc>\n" + std::string(1, '\0'), 2},
        {std::string(1, '\0') + "<job_desc>" + task + "</task></job_desc>\n", 1},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(write_file_text("job.xml", c.text));
        // The line finder is checked by itself first, then through the message of the reader.
        EXPECT_EQ(job_text_nul_line(c.text), c.line);
        JOB_DESC jd;
        int r = 0;
        const std::string messages = stderr_of([&] { r = read_job_description(jd, JOB_MACROS{}); });
        EXPECT_EQ(r, ERR_XML_PARSE) << c.line;
        EXPECT_EQ(messages, "~ job.xml: a NUL byte on line " + std::to_string(c.line) +
                                "; the job file is refused\n");
        // Holds for the second row too, where a whole job stands before the byte: none of it is
        // taken.
        EXPECT_TRUE(jd.tasks.empty());
    }
    // Lines count from 1, so 0 is free to mean that there is no NUL byte.
    EXPECT_EQ(job_text_nul_line("<job_desc>\n</job_desc>\n"), 0);
}

// A job file that is not there has its own code, ERR_FOPEN, distinct from the syntax code of a
// file that is there but damaged.
TEST(JobFile, MissingJobXmlIsAnOpenFailure) {
    SLOT_DIR slot("jobfile_missing");
    JOB_DESC jd;
    int r = 0;
    std::string messages = stderr_of([&] { r = read_job_description(jd, JOB_MACROS{}); });
    EXPECT_EQ(r, ERR_FOPEN);
    EXPECT_EQ(messages, "~ can't open job file job.xml\n");
}

}  // namespace
