// The elements of job.xml in one table: where each stands, how its value is read, the limit of
// that value, what becomes of a value that is refused, and the member it fills. The wrapper's
// job-file reader (wrapper/job_file.cpp) and the job-file checker of zentu_mini_client both
// walk the file by this table and read each value with read_task_element or
// read_archive_element, so that the checker's verdict on a value is the wrapper's.
#pragma once

#include <span>
#include <string>
#include <variant>
#include <vector>

#include "wrapper/macros.h"
#include "wrapper/task.h"

struct XML_READER;

inline constexpr int JOB_VALUE_SIZE = 8192;   // exec_dir, setenv, command_line
inline constexpr int JOB_PATTERN_SIZE = 256;  // a filename pattern of zip_output

// The element that holds an element of the table.
enum JOB_PLACE {
    IN_JOB_DESC,     // the root
    IN_TASK,         // a <task>
    IN_UNZIP_INPUT,  // an <unzip_input>
    IN_ZIP_OUTPUT,   // a <zip_output>
};

// How a value is read. Every kind but JOB_NUMBER also takes the element written self-closing:
// empty text, or true for a flag.
enum JOB_KIND {
    JOB_GROUP,   // no value: elements of its own follow, up to its end tag
    JOB_TEXT,    // text as long as the reader takes it (XML_READER::read_string)
    JOB_CHARS,   // text of at most limit - 1 bytes once decoded (XML_READER::read_chars)
    JOB_NUMBER,  // a number, an empty element reading as 0 (XML_READER::read_double)
    JOB_FLAG,    // a whole number, 0 for false (XML_READER::read_bool); an empty element is none
};

// What is done with a value besides what its kind refuses (the reader's refusals: no end tag,
// not a number or flag, over the limit).
enum JOB_RULE {
    JOB_RULE_NONE,
    JOB_RULE_MACROS,   // $PROJECT_DIR and $NTHREADS are expanded; a value over the limit,
                       // before or after the expansion, refuses the whole job file
    JOB_RULE_SHARE,    // a number that is not finite or is below 0 is refused
    JOB_RULE_PATTERN,  // compiled as a file-name pattern; one that does not compile
                       // ends the wrapper (exit code 1)
};

// What an element fills: for a value, the member that it sets (a single value) or appends to
// (a list); for a group, the place of its own elements (a <task> lands in the job's tasks or
// daemons by its daemon flag).
using JOB_MEMBER =
    std::variant<JOB_PLACE, std::string TASK_SPEC::*, std::vector<std::string> TASK_SPEC::*,
                 double TASK_SPEC::*, bool TASK_SPEC::*, std::string JOB_DESC::*,
                 std::vector<std::string> JOB_DESC::*>;

struct JOB_ELEMENT {
    JOB_PLACE place;      // the element it stands in
    const char* name;     // its tag
    JOB_KIND kind;        // how its value is read
    int limit;            // bytes of the value's buffer, its terminating 0 included; 0: a group
    JOB_RULE rule;        // what else becomes of the value
    const char* without;  // what the job has when the element is left out, in words
    JOB_MEMBER member;    // what the value fills
};

// Every row: the root's groups, then the elements of <task> in the order the reader has always
// offered a tag to them, then those of the archive elements.
std::span<const JOB_ELEMENT> job_elements();

// The row of the element of place that tag (current_tag of the reader) opens, the form
// "name/" included for a value; null when place has no such element.
const JOB_ELEMENT* find_job_element(JOB_PLACE place, const char* tag);

// The names of the elements of place, in table order.
std::vector<std::string> job_element_names(JOB_PLACE place);

enum JOB_READ {
    JOB_READ_TAKEN,              // the value was stored
    JOB_READ_MALFORMED,          // its kind refused it; nothing was stored and nothing is said
    JOB_READ_TOO_LONG,           // longer than limit - 1 bytes: refused, the rest of the element
                                 // passed over up to its end tag
    JOB_READ_TOO_LONG_EXPANDED,  // over the limit once its macros were expanded: refused
    JOB_READ_OUT_OF_RANGE,       // refused by JOB_RULE_SHARE; the member keeps its value
    JOB_READ_BAD_PATTERN,        // refused by JOB_RULE_PATTERN
};

struct JOB_VALUE {
    JOB_READ result = JOB_READ_TAKEN;
    double number = 0;     // the number read, also when its rule refused it
    int pattern_code = 0;  // JOB_READ_BAD_PATTERN: what re_comp_w gave
};

// Whether the value read (v) refuses the whole job file, as a file that does not parse (-112),
// and not only itself: a value of JOB_RULE_MACROS over its limit. A job without its command
// line, working directory or an entry of its environment would run, and report done, a command
// other than the one it asks for.
bool job_value_refuses_file(const JOB_ELEMENT& e, const JOB_VALUE& v);

// With the reader at the start tag of e, an element of <task>: reads its value by e's kind and
// rule into spec.
JOB_VALUE read_task_element(XML_READER& xp, const JOB_ELEMENT& e, const JOB_MACROS& macros,
                            TASK_SPEC& spec);

// The same for an element of <unzip_input> or <zip_output>, into jd; a pattern that compiles
// is appended to output_patterns beside its text.
JOB_VALUE read_archive_element(XML_READER& xp, const JOB_ELEMENT& e, JOB_DESC& jd);
