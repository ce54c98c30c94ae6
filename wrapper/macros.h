// Macros in the values of job.xml: "$PROJECT_DIR" stands for the project directory of the init
// data ("." while it is empty) and "$NTHREADS" for the thread count of the command line.
#pragma once

#include <cstddef>
#include <string>

// What the macros stand for in one run, taken from the run's record (JOB_RUN).
struct JOB_MACROS {
    std::string project_dir;  // project directory of the init data; empty: "." is put in
    int thread_count = 1;     // --nthreads of the wrapper's command line; 1 when not given
};

// Replaces every occurrence of pattern in text (a buffer of size bytes) with replacement, left
// to right; text that a replacement puts in is never searched again, so a replacement that
// contains the pattern ends all the same. 0; -118 (ERR_BUFFER_OVERFLOW), text unchanged, when
// the result would not fit in size - 1 characters.
int replace_all(char* text, std::size_t size, const char* pattern, const char* replacement);

// "$PROJECT_DIR" and then "$NTHREADS" with replace_all, from macros. 0, or -118 with text
// unchanged when the expanded value does not fit.
int expand_macros(char* text, std::size_t size, const JOB_MACROS& macros);
