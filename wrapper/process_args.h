// The wrapper's own command line: a table of at most 100 arguments (the program name first)
// and a null entry, and the one option the driver reads, "--nthreads N". On Windows the table
// is split from the process command line; on POSIX it is the process's argv.
#pragma once

#include <vector>

inline constexpr int WRAPPER_MAX_ARGS = 100;

struct WRAPPER_ARGS {
    int argc = 0;                           // entries before the null one
    char* argv[WRAPPER_MAX_ARGS + 1] = {};  // the arguments, then a null entry
    std::vector<char> line;                 // the split command line argv points into, if any

    WRAPPER_ARGS() = default;
    WRAPPER_ARGS(const WRAPPER_ARGS&) = delete;
    WRAPPER_ARGS& operator=(const WRAPPER_ARGS&) = delete;
};

// Fills args with the process's arguments; argc and argv are main's. 0; or -118
// (ERR_BUFFER_OVERFLOW) with a message on the standard error stream when there are more than
// WRAPPER_MAX_ARGS (args then holds none): the caller exits with code 1.
int get_wrapper_arguments(int argc, char** argv, WRAPPER_ARGS& args);

// The two forms behind get_wrapper_arguments, with its results: splitting a command line
// (Windows) and copying an argument vector (POSIX).
int split_wrapper_arguments(const char* line, WRAPPER_ARGS& args);
int copy_wrapper_arguments(int argc, char** argv, WRAPPER_ARGS& args);

// Scans the arguments after the program name: "--nthreads" takes the next argument's leading
// decimal digits (0 when there are none) as the thread count, and both are passed over; a later
// one wins. A "--nthreads" without a following argument leaves the count as it is, with a
// message.
void read_thread_count(int argc, char* const* argv, int& count);
