// End-to-end: a FIFO among the files that the wrapper opens by name (the application, job.xml,
// a stream, an archive, the file a soft-link file leads to, a task's fraction-done and
// checkpoint files) is refused with a line that names it, and the wrapper goes on or ends as for
// a file it cannot open, never waiting on it; /dev/null as a stream is opened as any file.
// POSIX only: Windows has no FIFOs in its file system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/job_slot.h"
#include "tests/common/named_pipe.h"
#include "tests/common/test_support.h"
#include "tests/common/wait_until.h"

namespace {

const std::string job_step = job_program("job_step");

// A task that runs about two seconds of poll passes and leaves a.pid once it has started.
std::string spin_task(const std::string& more) {
    return task_element(job_step, "a --spin 2 --pid-file a.pid", more);
}

struct WAITING_CASE {
    const char* name;
    std::vector<std::string> elements;  // of job.xml; empty: job.xml itself is the FIFO
    const char* fifo;                   // the FIFO's name in the slot
    bool after_start;                   // made once the task runs (the launch deletes the file)
    const char* refused;                // the line that names it; null: nothing is refused
    int exit_code;                      // the wrapper's, as its parent sees it
};

void PrintTo(const WAITING_CASE& c, std::ostream* os) {
    *os << c.name;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

struct WaitingFile : ::testing::TestWithParam<WAITING_CASE> {};

TEST_P(WaitingFile, RefusedByNameNeverWaitedOn) {
    const WAITING_CASE& wc = GetParam();
    JOB_SLOT slot(std::string("e2e_fifo_") + wc.name);
    if (!make_named_pipe(slot.dir + "/probe.fifo"))
        GTEST_SKIP() << "no FIFOs in this platform's file system";
    if (!wc.after_start) {
        ASSERT_TRUE(make_named_pipe(slot.path(wc.fifo)));
    }
    // A soft-link file that leads to the FIFO.
    slot.write("in.link", "<soft_link>in.fifo</soft_link>\n");
    if (!wc.elements.empty())
        slot.write("job.xml", job_xml(wc.elements));
    JOB_CLIENT c;
    ASSERT_TRUE(start_job_client(slot, "run", {}, {}, c));
    if (wc.after_start) {
        ASSERT_TRUE(wait_until([&] { return read_pid_file(slot.path("a.pid")) != 0; }, 60))
            << slot.read("stderr.txt");
        ASSERT_TRUE(make_named_pipe(slot.path(wc.fifo)));
    }
    finish_job_client(c, 60);
    const std::string err = slot.read("stderr.txt");
    ASSERT_TRUE(c.ended) << err;
    EXPECT_EQ(c.exit_code, wc.exit_code) << err;
    if (wc.refused)
        EXPECT_EQ(count_of(err, wc.refused), 1u) << err;
    else
        EXPECT_EQ(err.find("refused"), std::string::npos) << err;
}

const char* const FIFO_LINE = " is a FIFO: refused, as its open could wait for good\n";

std::string refused(const char* what, const char* name) {
    return std::string(what) + " " + name + FIFO_LINE;
}

// The lines live as long as the test program: the table keeps pointers to them.
const std::string APPLICATION = refused("application", "app.fifo");
const std::string JOB_FILE = refused("job file", "job.xml");
const std::string STDIN = refused("stdin_filename", "in.fifo");
const std::string STDOUT = refused("stdout_filename", "out.fifo");
const std::string STDERR = refused("stderr_filename", "err.fifo");
const std::string INPUT_ARCHIVE = refused("input archive", "in.zip");
const std::string OUTPUT_ARCHIVE = refused("output archive", "out.zip");
const std::string FRACTION = refused("fraction_done_filename", "fraction.fifo");
const std::string CHECKPOINT = refused("checkpoint_filename", "checkpoint.fifo");

INSTANTIATE_TEST_SUITE_P(
    Kinds, WaitingFile,
    ::testing::Values(
        WAITING_CASE{"application",
                     {task_element("app.fifo", "")},
                     "app.fifo",
                     false,
                     APPLICATION.c_str(),
                     exit_code_seen(-148)},
        WAITING_CASE{"job_file", {}, "job.xml", false, JOB_FILE.c_str(), exit_code_seen(-108)},
        WAITING_CASE{"stdin",
                     {spin_task(xml_element("stdin_filename", "in.fifo"))},
                     "in.fifo",
                     false,
                     STDIN.c_str(),
                     0},
        // The soft-link file is read; the FIFO it leads to is refused.
        WAITING_CASE{"stdin_through_soft_link",
                     {spin_task(xml_element("stdin_filename", "in.link"))},
                     "in.fifo",
                     false,
                     STDIN.c_str(),
                     0},
        WAITING_CASE{"stdout",
                     {spin_task(xml_element("stdout_filename", "out.fifo"))},
                     "out.fifo",
                     false,
                     STDOUT.c_str(),
                     0},
        WAITING_CASE{"stderr",
                     {spin_task(xml_element("stderr_filename", "err.fifo"))},
                     "err.fifo",
                     false,
                     STDERR.c_str(),
                     0},
        WAITING_CASE{"stdout_dev_null",
                     {spin_task(xml_element("stdout_filename", "/dev/null"))},
                     "unused.fifo",
                     false,
                     nullptr,
                     0},
        WAITING_CASE{
            "input_archive",
            {xml_element("unzip_input", xml_element("zipfilename", "in.zip")), spin_task("")},
            "in.zip",
            false,
            INPUT_ARCHIVE.c_str(),
            1},
        WAITING_CASE{
            "output_archive",
            {spin_task(""), xml_element("zip_output", xml_element("zipfilename", "out.zip") +
                                                          xml_element("filename", "^a"))},
            "out.zip",
            false,
            OUTPUT_ARCHIVE.c_str(),
            1},
        // Told once, though every poll pass looks at the file.
        WAITING_CASE{"fraction_done",
                     {spin_task(xml_element("fraction_done_filename", "fraction.fifo"))},
                     "fraction.fifo",
                     true,
                     FRACTION.c_str(),
                     0},
        WAITING_CASE{"checkpoint",
                     {spin_task(xml_element("checkpoint_filename", "checkpoint.fifo"))},
                     "checkpoint.fifo",
                     true,
                     CHECKPOINT.c_str(),
                     0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
