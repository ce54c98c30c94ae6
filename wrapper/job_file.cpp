// The job-file reader: read_job_description, read_task_spec and the two archive elements.
#include "wrapper/job_file.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "regexp/regexp.h"
#include "runtime/init_data.h"
#include "support/error_codes.h"
#include "wrapper/job_log.h"
#include "wrapper/macros.h"
#include "xml/text_stream.h"
#include "xml/xml_reader.h"

namespace {

// After a typed parser refused the element name: when it refused the value for its length,
// says so, skips the rest of the element so that its end tag is not read as one of the
// enclosing element, and returns true.
bool refuse_long_value(XML_READER& xp, const char* where, const char* name, int size) {
    if (!xp.value_too_long)
        return false;
    job_log("%s: value of %s longer than %d bytes; ignored\n", where, name, size - 1);
    xp.skip_element(name, false, "");
    return true;
}

// A text value of at most size - 1 bytes with its macros expanded into buf, for the task
// fields read with a fixed buffer. False when the element is another one or its value was
// refused; the other typed parsers then pass it over by its name.
bool read_expanded(XML_READER& xp, const char* name, char* buf, int size,
                   const JOB_MACROS& macros) {
    if (!xp.read_chars(name, buf, size)) {
        if (std::strcmp(xp.current_tag, name) == 0)
            refuse_long_value(xp, "TASK::parse()", name, size);
        return false;
    }
    if (expand_macros(buf, size, macros)) {
        job_log(
            "TASK::parse(): value of %s longer than %d bytes after macro expansion; "
            "ignored\n",
            name, size - 1);
        return false;
    }
    return true;
}

}  // namespace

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
    std::vector<char> buf(JOB_VALUE_SIZE);
    for (;;) {
        if (xp.read_tag())
            return ERR_XML_PARSE;
        if (!xp.got_tag) {
            job_log("TASK::parse(): unexpected text %s\n", xp.current_tag);
            continue;
        }
        if (std::strcmp(xp.current_tag, "/task") == 0)
            return 0;
        if (xp.read_string("application", spec.application))
            continue;
        if (read_expanded(xp, "exec_dir", buf.data(), JOB_VALUE_SIZE, macros)) {
            spec.exec_dir = buf.data();
            continue;
        }
        if (read_expanded(xp, "setenv", buf.data(), JOB_VALUE_SIZE, macros)) {
            spec.setenv.push_back(buf.data());
            continue;
        }
        if (xp.read_string("stdin_filename", spec.stdin_filename))
            continue;
        if (xp.read_string("stdout_filename", spec.stdout_filename))
            continue;
        if (xp.read_string("stderr_filename", spec.stderr_filename))
            continue;
        if (read_expanded(xp, "command_line", buf.data(), JOB_VALUE_SIZE, macros)) {
            spec.command_line = buf.data();
            continue;
        }
        if (xp.read_string("checkpoint_filename", spec.checkpoint_filename))
            continue;
        if (xp.read_string("fraction_done_filename", spec.fraction_done_filename))
            continue;
        double w;
        if (xp.read_double("weight", w)) {
            // A weight that is not a finite number of at least 0 would make every fraction
            // done of the job meaningless.
            if (std::isfinite(w) && w >= 0)
                spec.weight = w;
            else
                job_log(
                    "TASK::parse(): weight %s is not a finite number of at least 0; "
                    "%g kept\n",
                    std::isnan(w)   ? "nan"
                    : std::isinf(w) ? (w < 0 ? "-inf" : "inf")
                                    : std::to_string(w).c_str(),
                    spec.weight);
            continue;
        }
        if (xp.read_bool("daemon", spec.daemon))
            continue;
        if (xp.read_bool("multi_process", spec.multi_process))
            continue;
        if (xp.read_bool("append_cmdline_args", spec.append_cmdline_args))
            continue;
        if (xp.read_double("time_limit", spec.time_limit))
            continue;
        if (xp.read_double("end_grace_seconds", spec.end_grace_seconds))
            continue;
        // Any other element is passed over without a message; what it holds is read on as
        // part of the task.
    }
}

int read_unzip_input(XML_READER& xp, JOB_DESC& jd) {
    std::string name;
    for (;;) {
        if (xp.read_tag())
            return ERR_XML_PARSE;
        if (xp.got_tag && std::strcmp(xp.current_tag, "/unzip_input") == 0)
            return 0;
        if (xp.got_tag && xp.read_string("zipfilename", name)) {
            jd.input_archives.push_back(name);
            continue;
        }
        job_log("unexpected tag in job.xml: %s\n", xp.current_tag);
    }
}

int read_zip_output(XML_READER& xp, JOB_DESC& jd) {
    char pattern[JOB_PATTERN_SIZE] = "";
    for (;;) {
        if (xp.read_tag())
            return ERR_XML_PARSE;
        if (xp.got_tag && std::strcmp(xp.current_tag, "/zip_output") == 0)
            return 0;
        if (xp.got_tag && xp.read_string("zipfilename", jd.output_archive))
            continue;
        if (xp.got_tag && xp.read_chars("filename", pattern, sizeof pattern)) {
            REGEXP* re = nullptr;
            int c = re_comp_w(&re, pattern);
            if (c) {
                std::fprintf(stderr, "re_comp_w() failed: %d\n", c);
                std::exit(1);
            }
            jd.output_patterns.emplace_back(re);
            jd.output_pattern_texts.emplace_back(pattern);
            continue;
        }
        if (xp.got_tag && std::strcmp(xp.current_tag, "filename") == 0 &&
            refuse_long_value(xp, "zip_output", "filename", sizeof pattern))
            continue;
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
        if (std::strcmp(xp.current_tag, "task") == 0) {
            TASK task;
            if (read_task_spec(xp, task.spec, macros) == 0)
                (task.spec.daemon ? jd.daemons : jd.tasks).push_back(task);
            continue;
        }
        if (std::strcmp(xp.current_tag, "unzip_input") == 0) {
            read_unzip_input(xp, jd);
            continue;
        }
        if (std::strcmp(xp.current_tag, "zip_output") == 0) {
            read_zip_output(xp, jd);
            continue;
        }
        job_log("unexpected tag in job.xml: %s\n", xp.current_tag);
    }
}

int read_job_description(JOB_DESC& jd, const JOB_MACROS& macros) {
    char path[1024];
    zentu_follow_soft_link(JOB_FILE_NAME, path, sizeof path);
    FILE* f = open_with_retry(path, "r");
    if (!f) {
        job_log("can't open job file %s\n", path);
        return ERR_FOPEN;
    }
    skip_byte_order_mark(f);
    TEXT_STREAM in;
    in.attach_file(f);
    XML_READER xp(&in);
    int r = parse_job_description(xp, jd, macros);
    std::fclose(f);
    return r;
}
