// Fuzz target: read_job_description on a job.xml written from the input into a scratch slot.
// A job file whose zip_output names a pattern that does not compile ends the wrapper with exit
// code 1 by design; such inputs are passed over here (every "<filename" of the input is tried
// as the reader would read it), as is a job.xml that is a soft link to another file. Whatever
// else the file holds, the read ends with 0 or -112, and each task keeps the grammar's bounds.
#include <unistd.h>

#include <cstring>
#include <string>

#include "regexp/regexp.h"
#include "support/error_codes.h"
#include "tests/fuzz/fuzz_support.h"
#include "wrapper/job_file.h"
#include "wrapper/task.h"
#include "xml/text_stream.h"
#include "xml/xml_reader.h"

namespace {

// True when some "<filename" of the text, read as a typed value from there, is a pattern that
// does not compile.
bool has_bad_pattern(const std::string& text) {
    for (size_t at = text.find("<filename"); at != std::string::npos;
         at = text.find("<filename", at + 1)) {
        TEXT_STREAM in;
        in.attach_text(text.c_str() + at);
        XML_READER xp(&in);
        char pattern[JOB_PATTERN_SIZE] = "";
        if (xp.read_tag() || !xp.got_tag || !xp.read_chars("filename", pattern, sizeof pattern))
            continue;
        REGEXP* re = nullptr;
        int c = re_comp_w(&re, pattern);
        std::free(re);
        if (c != 0)
            return true;
    }
    return false;
}

bool is_soft_link(const std::string& text) {
    return text.substr(0, text.find('\n')).find("soft_link") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_CHECK(chdir(fuzz_scratch_dir().c_str()) == 0, "cannot enter the scratch directory");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text = fuzz_text(data, size);
    if (is_soft_link(text) || has_bad_pattern(text))
        return -1;
    FUZZ_CHECK(fuzz_write_file(JOB_FILE_NAME, text), "cannot write job.xml");
    JOB_DESC jd;
    int r = read_job_description(jd, JOB_MACROS{});
    FUZZ_CHECK(r == 0 || r == ERR_XML_PARSE, "read_job_description gave %d", r);
    for (const auto* list : {&jd.tasks, &jd.daemons}) {
        for (const TASK& t : *list) {
            FUZZ_CHECK(t.spec.daemon == (list == &jd.daemons), "task in the wrong list");
            for (const std::string* s : {&t.spec.exec_dir, &t.spec.command_line})
                FUZZ_CHECK(s->size() < static_cast<size_t>(JOB_VALUE_SIZE), "value of %zu bytes",
                           s->size());
            for (const std::string& s : t.spec.setenv)
                FUZZ_CHECK(s.size() < static_cast<size_t>(JOB_VALUE_SIZE), "setenv of %zu bytes",
                           s.size());
            FUZZ_CHECK(t.process_id == 0 && !t.is_suspended, "task state set by parsing");
        }
    }
    for (const auto& re : jd.output_patterns)
        FUZZ_CHECK(re != nullptr && re_nsubexp(re.get()) >= 1, "pattern kept without a program");
    return 0;
}
