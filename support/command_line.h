// Splitting of a command line into arguments, as the process entry does with the Windows
// process command line and the task launch on POSIX with a task's command line; and the other
// way, the quoting of arguments into a Windows process command line for a program to start.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Splits line in place into argv, which has room for argv_size pointers: at most argv_size - 1
// arguments, then a null. Arguments are separated by white space; one that begins with ' or "
// runs to the next such quote (or the end of the line), which is overwritten with a 0 byte;
// two quotes in a row give an empty argument. There is no escape character: a backslash is
// ordinary, a quote inside an unquoted argument is part of it, and letters right after a
// closing quote begin the next argument.
// Returns the argument count; -118 when the line holds more arguments than argv has room for
// (argv then holds the first argv_size - 1 and the null); -116 for a null argv or argv_size 0.
int split_command_line(char* line, char** argv, std::size_t argv_size);

// Quotes one argument for a Windows process command line so that the C runtime's argument
// parser gives it back unchanged. A non-empty argument without blanks (space, tab, new line,
// vertical tab) or double quotes stays as it is; any other goes in double quotes, with each
// double quote in it escaped by a backslash and the backslashes right before a double quote or
// before the closing quote doubled (the parser halves them there); other backslashes stay.
// split_command_line, which knows no escapes, gives such an argument back only when it holds no
// double quote, and when quoted ends in no backslash, and when left as it is begins with no
// quote of either kind.
std::string quote_command_line_argument(const std::string& arg);

// The arguments, each quoted as quote_command_line_argument does, separated by single spaces.
std::string quoted_command_line(const std::vector<std::string>& args);
