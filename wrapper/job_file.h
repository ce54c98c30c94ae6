// The job description job.xml: a "job_desc" root holding "task", "unzip_input" and "zip_output"
// elements, read with the XML reader into JOB_DESC by the table of wrapper/job_elements.h.
// Elements and text that the grammar does not expect are reported on the standard error stream
// and passed over; only a missing file, a missing root, a file that ends before "</job_desc>",
// a NUL byte in the file and a value of command_line, exec_dir or setenv over its limit fail
// the read.
#pragma once

#include <cstdio>
#include <string_view>

#include "wrapper/job_elements.h"
#include "wrapper/macros.h"
#include "wrapper/task.h"

struct XML_READER;

inline constexpr const char* JOB_FILE_NAME = "job.xml";

// Passes over a UTF-8 byte-order mark at the start of a file just opened; without one the file
// is left at its start.
void skip_byte_order_mark(FILE* f);

// The line (1 for the first) of the first NUL byte of text; 0 when it holds none. A job file
// with one is refused: the reader takes the byte for the end of the text it reads, so a name
// or command line would be cut there, and the file read on from the byte after it.
int job_text_nul_line(std::string_view text);

// Resolves job.xml as a logical name and reads it into jd, with its values' macros standing for
// what macros says. 0; -108 (ERR_FOPEN) with a message when it cannot be opened; -112
// (ERR_XML_PARSE) without a job_desc root, when the file ends before </job_desc>, and with a
// message when it holds a NUL byte or a value that refuses the file (job_value_refuses_file).
int read_job_description(JOB_DESC& jd, const JOB_MACROS& macros);

// The same from a reader at the start of a document.
int parse_job_description(XML_READER& xp, JOB_DESC& jd, const JOB_MACROS& macros);

// Positioned after <task>: fills spec from the elements up to </task>. 0, or -112
// (ERR_XML_PARSE) when the input ends first or, with a message, at a value that refuses the
// file.
int read_task_spec(XML_READER& xp, TASK_SPEC& spec, const JOB_MACROS& macros);

// Positioned after <unzip_input> or <zip_output> (place): fills jd from its elements up to its
// end tag. 0, or -112 when the input ends first. A pattern that does not compile ends the
// process with exit code 1.
int read_archive_spec(XML_READER& xp, JOB_PLACE place, JOB_DESC& jd);
