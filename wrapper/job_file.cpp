// The job-file reader: read_job_description, the walk over job.xml by the table of its elements
// (wrapper/job_elements.h), and the messages for what it refuses or does not expect.
#include "wrapper/job_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/file_system.h"
#include "runtime/init_data.h"
#include "runtime/runtime.h"
#include "support/error_codes.h"
#include "wrapper/job_log.h"
#include "wrapper/waiting_file.h"
#include "xml/text_stream.h"
#include "xml/xml_reader.h"

namespace {

// What the messages about the values of an element of place begin with.
const char* message_prefix(JOB_PLACE place) {
    switch (place) {
        case IN_TASK:
            return "TASK::parse()";
        case IN_UNZIP_INPUT:
            return "unzip_input";
        case IN_ZIP_OUTPUT:
            return "zip_output";
        case IN_JOB_DESC:
            break;
    }
    return "job.xml";
}

std::string number_text(double d) {
    if (std::isnan(d))
        return "nan";
    if (std::isinf(d))
        return d < 0 ? "-inf" : "inf";
    return std::to_string(d);
}

// The message for a value that a rule refused, ending in what becomes of it; a value that its
// kind refused (and one taken) is passed over without a word. kept is the member's value, which the
// refusal leaves as it was.
void tell_refusal(const JOB_ELEMENT& e, const JOB_VALUE& v, double kept) {
    const char* where = message_prefix(e.place);
    const char* outcome = job_value_refuses_file(e, v) ? "the job file is refused" : "ignored";
    switch (v.result) {
        case JOB_READ_TOO_LONG:
            job_log("%s: value of %s longer than %d bytes; %s\n", where, e.name, e.limit - 1,
                    outcome);
            break;
        case JOB_READ_TOO_LONG_EXPANDED:
            job_log("%s: value of %s longer than %d bytes after macro expansion; %s\n", where,
                    e.name, e.limit - 1, outcome);
            break;
        case JOB_READ_OUT_OF_RANGE:
            job_log("%s: %s %s is not a finite number of at least 0; %g kept\n", where, e.name,
                    number_text(v.number).c_str(), kept);
            break;
        case JOB_READ_BAD_PATTERN:
            std::fprintf(stderr, "re_comp_w() failed: %d\n", v.pattern_code);
            // Through the runtime's exit: the job is read with the runtime started.
            runtime_exit(1);
        case JOB_READ_TAKEN:
        case JOB_READ_MALFORMED:
            break;
    }
}

const char* end_tag(JOB_PLACE place) {
    return place == IN_UNZIP_INPUT ? "/unzip_input" : "/zip_output";
}

// job_text_nul_line of the rest of f; f is left where it was.
int nul_line_of_file(FILE* f) {
    const long at = std::ftell(f);
    std::string text;
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
        text.append(block, n);
    std::fseek(f, at, SEEK_SET);
    return job_text_nul_line(text);
}

}  // namespace

int job_text_nul_line(std::string_view text) {
    const size_t at = text.find('\0');
    if (at == std::string_view::npos)
        return 0;
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n'));
}

void skip_byte_order_mark(FILE* f) {
    // Editors on Windows begin a UTF-8 file with EF BB BF; the reader would take it for text
    // before the root element.
    unsigned char head[3];
    size_t n = std::fread(head, 1, sizeof head, f);
    if (n == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF)
        return;
    std::rewind(f);
}

int read_task_spec(XML_READER& xp, TASK_SPEC& spec, const JOB_MACROS& macros) {
    for (;;) {
        if (xp.read_tag())
            return ERR_XML_PARSE;
        if (!xp.got_tag) {
            job_log("TASK::parse(): unexpected text %s\n", xp.current_tag);
            continue;
        }
        if (std::strcmp(xp.current_tag, "/task") == 0)
            return 0;
        // Any other element is passed over without a message; what it holds is read on as
        // part of the task.
        const JOB_ELEMENT* e = find_job_element(IN_TASK, xp.current_tag);
        if (!e)
            continue;
        const JOB_VALUE v = read_task_element(xp, *e, macros, spec);
        const auto* number = std::get_if<double TASK_SPEC::*>(&e->member);
        tell_refusal(*e, v, number ? spec.**number : 0);
        if (job_value_refuses_file(*e, v))
            return ERR_XML_PARSE;
    }
}

int read_archive_spec(XML_READER& xp, JOB_PLACE place, JOB_DESC& jd) {
    for (;;) {
        if (xp.read_tag())
            return ERR_XML_PARSE;
        if (xp.got_tag && std::strcmp(xp.current_tag, end_tag(place)) == 0)
            return 0;
        // Text, another element and a value that its kind refused are all "unexpected tags".
        const JOB_ELEMENT* e = xp.got_tag ? find_job_element(place, xp.current_tag) : nullptr;
        if (e) {
            const JOB_VALUE v = read_archive_element(xp, *e, jd);
            tell_refusal(*e, v, 0);
            if (v.result != JOB_READ_MALFORMED)
                continue;
        }
        job_log("unexpected tag in job.xml: %s\n", xp.current_tag);
    }
}

int parse_job_description(XML_READER& xp, JOB_DESC& jd, const JOB_MACROS& macros) {
    if (!xp.expect_start("job_desc"))
        return ERR_XML_PARSE;
    for (;;) {
        if (xp.read_tag())
            return ERR_XML_PARSE;
        if (!xp.got_tag) {
            job_log("unexpected text in job.xml: %s\n", xp.current_tag);
            continue;
        }
        if (std::strcmp(xp.current_tag, "/job_desc") == 0)
            return 0;
        const JOB_ELEMENT* e = find_job_element(IN_JOB_DESC, xp.current_tag);
        if (!e) {
            job_log("unexpected tag in job.xml: %s\n", xp.current_tag);
            continue;
        }
        const JOB_PLACE place = std::get<JOB_PLACE>(e->member);
        if (place == IN_TASK) {
            TASK task;
            if (int rc = read_task_spec(xp, task.spec, macros))
                return rc;
            (task.spec.daemon ? jd.daemons : jd.tasks).push_back(task);
        } else {
            read_archive_spec(xp, place, jd);
        }
    }
}

int read_job_description(JOB_DESC& jd, const JOB_MACROS& macros) {
    char path[1024];
    zentu_follow_soft_link(JOB_FILE_NAME, path, sizeof path);
    if (refuse_waiting_file("job file", path))
        return ERR_FOPEN;
    FILE* f = open_with_retry(path, "r");
    if (!f) {
        job_log("can't open job file %s\n", path);
        return ERR_FOPEN;
    }
    skip_byte_order_mark(f);
    if (const int line = nul_line_of_file(f)) {
        job_log("job.xml: a NUL byte on line %d; the job file is refused\n", line);
        std::fclose(f);
        return ERR_XML_PARSE;
    }
    TEXT_STREAM in;
    in.attach_file(f);
    XML_READER xp(&in);
    int r = parse_job_description(xp, jd, macros);
    std::fclose(f);
    return r;
}
