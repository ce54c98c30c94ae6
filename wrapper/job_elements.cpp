// The table of job.xml's elements and the reading of one value by its row
// (wrapper/job_elements.h).
#include "wrapper/job_elements.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "regexp/regexp.h"
#include "xml/xml_reader.h"

namespace {

// clang-format off
constexpr JOB_ELEMENT JOB_ELEMENTS[] = {
    // place         name                      kind        limit             rule
    //  without                                 member
    {IN_JOB_DESC,    "task",                   JOB_GROUP,  0,                JOB_RULE_NONE,
     "no task",                                 IN_TASK},
    {IN_JOB_DESC,    "unzip_input",            JOB_GROUP,  0,                JOB_RULE_NONE,
     "no input archive",                        IN_UNZIP_INPUT},
    {IN_JOB_DESC,    "zip_output",             JOB_GROUP,  0,                JOB_RULE_NONE,
     "no output archive",                       IN_ZIP_OUTPUT},

    {IN_TASK,        "application",            JOB_TEXT,   XML_STRING_SIZE,  JOB_RULE_NONE,
     "none",                                    &TASK_SPEC::application},
    {IN_TASK,        "exec_dir",               JOB_CHARS,  JOB_VALUE_SIZE,   JOB_RULE_MACROS,
     "the slot directory",                      &TASK_SPEC::exec_dir},
    {IN_TASK,        "setenv",                 JOB_CHARS,  JOB_VALUE_SIZE,   JOB_RULE_MACROS,
     "the wrapper's environment",               &TASK_SPEC::setenv},
    {IN_TASK,        "stdin_filename",         JOB_TEXT,   XML_STRING_SIZE,  JOB_RULE_NONE,
     "none",                                    &TASK_SPEC::stdin_filename},
    {IN_TASK,        "stdout_filename",        JOB_TEXT,   XML_STRING_SIZE,  JOB_RULE_NONE,
     "none",                                    &TASK_SPEC::stdout_filename},
    {IN_TASK,        "stderr_filename",        JOB_TEXT,   XML_STRING_SIZE,  JOB_RULE_NONE,
     "stderr.txt",                              &TASK_SPEC::stderr_filename},
    {IN_TASK,        "command_line",           JOB_CHARS,  JOB_VALUE_SIZE,   JOB_RULE_MACROS,
     "empty",                                   &TASK_SPEC::command_line},
    {IN_TASK,        "checkpoint_filename",    JOB_TEXT,   XML_STRING_SIZE,  JOB_RULE_NONE,
     "none",                                    &TASK_SPEC::checkpoint_filename},
    {IN_TASK,        "fraction_done_filename", JOB_TEXT,   XML_STRING_SIZE,  JOB_RULE_NONE,
     "none",                                    &TASK_SPEC::fraction_done_filename},
    {IN_TASK,        "weight",                 JOB_NUMBER, XML_VALUE_SIZE,   JOB_RULE_SHARE,
     "1",                                       &TASK_SPEC::weight},
    {IN_TASK,        "daemon",                 JOB_FLAG,   XML_VALUE_SIZE,   JOB_RULE_NONE,
     "0",                                       &TASK_SPEC::daemon},
    {IN_TASK,        "multi_process",          JOB_FLAG,   XML_VALUE_SIZE,   JOB_RULE_NONE,
     "0",                                       &TASK_SPEC::multi_process},
    {IN_TASK,        "append_cmdline_args",    JOB_FLAG,   XML_VALUE_SIZE,   JOB_RULE_NONE,
     "0",                                       &TASK_SPEC::append_cmdline_args},
    {IN_TASK,        "time_limit",             JOB_NUMBER, XML_VALUE_SIZE,   JOB_RULE_NONE,
     "0, no limit",                             &TASK_SPEC::time_limit},
    {IN_TASK,        "end_grace_seconds",      JOB_NUMBER, XML_VALUE_SIZE,   JOB_RULE_NONE,
     "0, ended at once",                        &TASK_SPEC::end_grace_seconds},

    {IN_UNZIP_INPUT, "zipfilename",            JOB_TEXT,   XML_STRING_SIZE,  JOB_RULE_NONE,
     "no input archive",                        &JOB_DESC::input_archives},
    {IN_ZIP_OUTPUT,  "zipfilename",            JOB_TEXT,   XML_STRING_SIZE,  JOB_RULE_NONE,
     "no output archive",                       &JOB_DESC::output_archive},
    {IN_ZIP_OUTPUT,  "filename",               JOB_CHARS,  JOB_PATTERN_SIZE, JOB_RULE_PATTERN,
     "no pattern",                              &JOB_DESC::output_pattern_texts},
};
// clang-format on

// A row whose member does not suit its place and kind would make read_task_element or
// read_archive_element take the wrong member: the table is checked as it is compiled.
template <class MEMBER>
constexpr bool fills(const JOB_ELEMENT& e) {
    // The row's member is a std::variant, and the type of the initialiser in the table picks the
    // alternative it holds. A row given &TASK_SPEC::weight, for example, holds a double
    // TASK_SPEC::*.
    return std::holds_alternative<MEMBER>(e.member);
}

// Checks one row against what the two readers below do with it: where the row may stand, the type
// of its member and the rules its kind can carry out.
constexpr bool row_is_whole(const JOB_ELEMENT& e) {
    const bool task = e.place == IN_TASK;
    const bool archive = e.place == IN_UNZIP_INPUT || e.place == IN_ZIP_OUTPUT;
    // The member must belong to the struct that the row's reader fills, TASK_SPEC for a task and
    // JOB_DESC for an archive, as one string or a list of strings. Rows of other kinds do not use
    // the result.
    const bool text =
        task ? fills<std::string TASK_SPEC::*>(e) || fills<std::vector<std::string> TASK_SPEC::*>(e)
             : fills<std::string JOB_DESC::*>(e) || fills<std::vector<std::string> JOB_DESC::*>(e);
    switch (e.kind) {
        case JOB_GROUP:
            // A group stores no value. In place of a member it names the place in which its child
            // elements are looked up.
            return e.place == IN_JOB_DESC && fills<JOB_PLACE>(e);
        case JOB_NUMBER:
            return task && fills<double TASK_SPEC::*>(e) &&
                   (e.rule == JOB_RULE_NONE || e.rule == JOB_RULE_SHARE);
        case JOB_FLAG:
            return task && e.rule == JOB_RULE_NONE && fills<bool TASK_SPEC::*>(e);
        case JOB_TEXT:
        case JOB_CHARS:
            // read_text sizes its buffer by the limit, so 0 would leave no room. Macros are
            // confined to tasks because read_archive_element passes none, and patterns to archives
            // because only that function compiles them.
            return (task || archive) && text && e.limit > 0 && e.rule != JOB_RULE_SHARE &&
                   (e.rule != JOB_RULE_MACROS || task) && (e.rule != JOB_RULE_PATTERN || archive);
    }
    // Reached by a kind without a case above, so a new kind does not build until its checks are
    // written here.
    return false;
}

constexpr bool table_is_whole() {
    for (const JOB_ELEMENT& e : JOB_ELEMENTS) {
        if (!row_is_whole(e))
            return false;
    }
    return true;
}
// The readers below rely on this. Their std::get calls name the alternative that the kind implies,
// and would throw at run time on a row that held another.
static_assert(table_is_whole(), "a row of JOB_ELEMENTS fills a member its kind cannot");

// Matches the whole name, not a prefix. For "weight", n is 6: the tag "weight" ends there and
// matches, "weight/" matches as an empty element, and "weights" does not. A group does not match
// in the empty form, which has no content or end tag to read on to. tag[n + 1] is looked at only
// after a '/', so the test stays inside the string.
bool opens(const char* tag, const JOB_ELEMENT& e) {
    const size_t n = std::strlen(e.name);
    if (std::strncmp(tag, e.name, n) != 0)
        return false;
    return tag[n] == 0 || (e.kind != JOB_GROUP && tag[n] == '/' && tag[n + 1] == 0);
}

// The text kinds: the value (its macros expanded when the rule asks for it, with macros), or
// why there is none. A value too long for the row's buffer leaves the reader at the element's
// end tag; the rest of the element is passed over so that its end tag is not taken for one of
// the enclosing element.
JOB_READ read_text(XML_READER& xp, const JOB_ELEMENT& e, const JOB_MACROS* macros,
                   std::string& value) {
    // This kind gets neither the row's limit nor macro expansion; the reader fills the string
    // directly.
    if (e.kind == JOB_TEXT)
        return xp.read_string(e.name, value) ? JOB_READ_TAKEN : JOB_READ_MALFORMED;
    // Macros are expanded in this same buffer, so the limit bounds the expanded text as well as
    // the text read from the file.
    std::vector<char> buf(static_cast<size_t>(e.limit));
    if (!xp.read_chars(e.name, buf.data(), e.limit)) {
        if (!xp.value_too_long)
            return JOB_READ_MALFORMED;
        xp.skip_element(e.name, false, "");
        return JOB_READ_TOO_LONG;
    }
    // A nonzero return means that the expanded text did not fit. It gets a result of its own,
    // since the value as written in the file was short enough. On every failure value stays as the
    // caller passed it.
    if (macros && e.rule == JOB_RULE_MACROS && expand_macros(buf.data(), buf.size(), *macros))
        return JOB_READ_TOO_LONG_EXPANDED;
    value = buf.data();
    return JOB_READ_TAKEN;
}

}  // namespace

std::span<const JOB_ELEMENT> job_elements() {
    return JOB_ELEMENTS;
}

// The place is part of the key because a name can occur in several: "zipfilename" fills
// input_archives under unzip_input but output_archive under zip_output. The result points into the
// constant table, so it stays valid and is not to be freed; an unknown tag gives null.
const JOB_ELEMENT* find_job_element(JOB_PLACE place, const char* tag) {
    for (const JOB_ELEMENT& e : JOB_ELEMENTS) {
        if (e.place == place && opens(tag, e))
            return &e;
    }
    return nullptr;
}

// The names come in table order, so moving rows changes the order of this list.
std::vector<std::string> job_element_names(JOB_PLACE place) {
    std::vector<std::string> names;
    for (const JOB_ELEMENT& e : JOB_ELEMENTS) {
        if (e.place == place)
            names.emplace_back(e.name);
    }
    return names;
}

// Only elements with macros refuse the file for their length: exec_dir, setenv and command_line.
// An output pattern that is too long also gives JOB_READ_TOO_LONG, but returns false here.
bool job_value_refuses_file(const JOB_ELEMENT& e, const JOB_VALUE& v) {
    return e.rule == JOB_RULE_MACROS &&
           (v.result == JOB_READ_TOO_LONG || v.result == JOB_READ_TOO_LONG_EXPANDED);
}

// Expects a row of IN_TASK. The kind picks the reader, and the row's member pointer says which
// field of spec receives the value, so a further task element of a known kind needs just a row in
// the table.
JOB_VALUE read_task_element(XML_READER& xp, const JOB_ELEMENT& e, const JOB_MACROS& macros,
                            TASK_SPEC& spec) {
    JOB_VALUE v;
    if (e.kind == JOB_NUMBER) {
        // The number is read into v first and copied to spec only once accepted. A weight of -1
        // gives JOB_READ_OUT_OF_RANGE and leaves spec.weight as it was, while v.number still holds
        // the -1.
        if (!xp.read_double(e.name, v.number))
            v.result = JOB_READ_MALFORMED;
        // A weight that is not a finite number of at least 0 would make every fraction done
        // of the job meaningless.
        else if (e.rule == JOB_RULE_SHARE && !(std::isfinite(v.number) && v.number >= 0))
            v.result = JOB_READ_OUT_OF_RANGE;
        else
            spec.*std::get<double TASK_SPEC::*>(e.member) = v.number;
        return v;
    }
    if (e.kind == JOB_FLAG) {
        // Unlike a number, a flag is read straight into the field of spec, with no copy in
        // between.
        if (!xp.read_bool(e.name, spec.*std::get<bool TASK_SPEC::*>(e.member)))
            v.result = JOB_READ_MALFORMED;
        return v;
    }
    std::string value;
    v.result = read_text(xp, e, &macros, value);
    if (v.result != JOB_READ_TAKEN)
        return v;
    // A list gathers the values of a repeated element in file order, while a single string keeps
    // the last one. get_if gives a pointer to the stored member pointer, hence the two stars: one
    // reaches the member pointer, the other applies it to spec.
    if (auto list = std::get_if<std::vector<std::string> TASK_SPEC::*>(&e.member))
        (spec.**list).push_back(value);
    else
        spec.*std::get<std::string TASK_SPEC::*>(e.member) = value;
    return v;
}

// Works like the text part of read_task_element, but fills the job itself and passes no macros, so
// a macro's name in an archive name or pattern stays as written.
JOB_VALUE read_archive_element(XML_READER& xp, const JOB_ELEMENT& e, JOB_DESC& jd) {
    JOB_VALUE v;
    std::string value;
    v.result = read_text(xp, e, nullptr, value);
    if (v.result != JOB_READ_TAKEN)
        return v;
    if (e.rule == JOB_RULE_PATTERN) {
        // Null before the call, so that the free on the failure path is harmless when the compiler
        // has stored nothing.
        REGEXP* re = nullptr;
        v.pattern_code = re_comp_w(&re, value.c_str());
        if (v.pattern_code) {
            std::free(re);
            v.result = JOB_READ_BAD_PATTERN;
            return v;
        }
        // Reached only by a pattern that compiled. A refused one has returned above, before either
        // its compiled form or its text was added to the job.
        jd.output_patterns.emplace_back(re);
    }
    if (auto list = std::get_if<std::vector<std::string> JOB_DESC::*>(&e.member))
        (jd.**list).push_back(value);
    else
        jd.*std::get<std::string JOB_DESC::*>(e.member) = value;
    return v;
}
