// Failures around the job that end it say why: each keeps its own line as it always was, and the
// reason follows it (the system's text of the error, the sizes of an entry stated wrong, the
// patterns that matched nothing). The wrapper runs under the mini client in a fresh slot.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "archive/zip_fs.h"
#include "tests/archive/hostile_archives.h"
#include "tests/common/job_slot.h"
#include "tests/wrapper/staging_test_util.h"

namespace {

const std::string job_step = job_program("job_step");

// A name too long for any file system, though the archive may hold it.
const std::string LONG_NAME = std::string(300, 'n') + ".txt";

struct REASON_CASE {
    const char* name;
    std::function<bool(const JOB_SLOT&)> prepare;  // false: the platform lacks the case
    std::string job_tail;                          // elements of job.xml after the task
    std::string application;                       // the task's application
    std::string line;                              // the message as it always was
    std::string reason;                            // what follows it, right after its text
    // Where the reason ends in the system's text of an error, the text before that: the
    // system's text is checked exactly on POSIX, on Windows only for the form "TEXT (0xCODE)"
    // (the message tables' wording is the system's own). Null for a reason of the wrapper's.
    const char* system_text_lead;
};

void PrintTo(const REASON_CASE& c, std::ostream* os) {
    *os << c.name;
}

// Both error streams of the run, with LF line ends (stderr.txt has CR LF on Windows).
std::string messages(const JOB_SLOT& slot, const JOB_CLIENT& c) {
    std::string text = read_file_text(c.err_path) + slot.read("stderr.txt");
    std::string lf;
    for (char ch : text) {
        if (ch != '\r')
            lf += ch;
    }
    return lf;
}

bool windows_paths() {
    return std::string(zf_separators()).find('\\') != std::string::npos;
}

// A system text as system_error_text gives it: something, then " (0x" and hex digits and ")".
bool looks_like_system_text(const std::string& text) {
    const size_t at = text.rfind(" (0x");
    if (at == std::string::npos || at == 0 || text.back() != ')')
        return false;
    const std::string digits = text.substr(at + 4, text.size() - at - 5);
    return !digits.empty() && digits.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class FailureReason : public ::testing::TestWithParam<REASON_CASE> {};

TEST_P(FailureReason, FollowsTheMessageItAlwaysGave) {
    const REASON_CASE& c = GetParam();
    JOB_SLOT slot(std::string("e2e_reason_") + c.name);
    if (!c.prepare(slot))
        GTEST_SKIP() << "the platform has no such case";
    const std::string application = c.application.empty() ? job_step : c.application;
    ASSERT_TRUE(slot.write(
        "job.xml", job_xml({task_element(application, "one --write out.txt"), c.job_tail})));
    JOB_CLIENT client = run_job_client(slot, "run");
    ASSERT_TRUE(client.ended);
    EXPECT_EQ(client.exit_code, 1);
    const std::string said = messages(slot, client);
    const size_t at = said.find(c.line);
    ASSERT_NE(at, std::string::npos) << "no \"" << c.line << "\" in\n" << said;
    if (c.system_text_lead && windows_paths()) {
        const std::string lead = c.system_text_lead;
        const size_t from = at + c.line.size();
        const std::string after = said.substr(from, said.find('\n', from) - from);
        ASSERT_EQ(after.rfind(lead, 0), 0u) << "\"" << after << "\" in\n" << said;
        EXPECT_TRUE(looks_like_system_text(after.substr(lead.size()))) << "\"" << after << "\" in\n"
                                                                       << said;
    } else {
        EXPECT_NE(said.find(c.line + c.reason), std::string::npos)
            << "no \"" << c.reason << "\" after \"" << c.line << "\" in\n"
            << said;
    }
}

// The reasons on POSIX are strerror's texts with the code in the Windows form.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailureReason,
    ::testing::Values(
        REASON_CASE{"unpacked_name_too_long",
                    [](const JOB_SLOT& s) {
                        return write_raw_archive(s.path("in.zip"), {{LONG_NAME, "long"}});
                    },
                    xml_element("unzip_input", xml_element("zipfilename", "in.zip")), "",
                    "error:  cannot create " + LONG_NAME, ": File name too long (0x24)", ": "},
        REASON_CASE{"entry_size_stated_wrong",
                    [](const JOB_SLOT& s) {
                        return write_file_text(s.path("in.zip"),
                                               wrong_size_archive("in.txt", "hello", 9));
                    },
                    xml_element("unzip_input", xml_element("zipfilename", "in.zip")), "",
                    "in.txt                  bad CRC 3610a686  (should be 3610a686)",
                    ", size 5  (should be 9)", nullptr},
        REASON_CASE{"nothing_matches_zip_output", [](const JOB_SLOT&) { return true; },
                    xml_element("zip_output", xml_element("zipfilename", "result.zip") +
                                                  xml_element("filename", "^no_such_file$") +
                                                  xml_element("filename", "\\.dat$")),
                    "", "zentu_zip() failed: 12",
                    "\nzip_output: no file of the slot matches any of the patterns "
                    "\"^no_such_file$\", \"\\.dat$\" (files there at the job's first start do "
                    "not count)",
                    nullptr},
        // Soft links of the file system: a POSIX case.
        REASON_CASE{"application_in_a_soft_link_loop",
                    [](const JOB_SLOT& s) {
                        std::error_code ec;
                        std::filesystem::create_symlink("app", s.path("app"), ec);
                        return !ec && !windows_paths();
                    },
                    "", "app", "application app missing\n",
                    "  reason: Too many levels of symbolic links (0x28)", "  reason: "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
