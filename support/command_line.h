// Splitting of a command line into arguments, as the process entry does with the Windows
// process command line and the task launch on POSIX with a task's command line.
#pragma once

#include <cstddef>

// Splits line in place into argv, which has room for argv_size pointers: at most argv_size - 1
// arguments, then a null. Arguments are separated by white space; one that begins with ' or "
// runs to the next such quote (or the end of the line), which is overwritten with a 0 byte;
// two quotes in a row give an empty argument. There is no escape character: a backslash is
// ordinary, a quote inside an unquoted argument is part of it, and letters right after a
// closing quote begin the next argument.
// Returns the argument count; -118 when the line holds more arguments than argv has room for
// (argv then holds the first argv_size - 1 and the null); -116 for a null argv or argv_size 0.
int split_command_line(char* line, char** argv, std::size_t argv_size);
