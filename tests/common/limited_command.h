// Commands that run a program of the tests with less than the test itself has: under a resource
// limit of the shell's ulimit (a real shortage: no address space for a thread, no descriptor
// left), or as an unprivileged user (whom file modes bind, unlike root).
#pragma once

#include <string>
#include <vector>

// The command that runs argv under "ulimit -OPTION VALUE" (POSIX: through /bin/sh, which then
// execs the program, so that its process id is the program's). Empty, with why_not set, where
// the limit cannot be had: Windows has no such limits, and AddressSanitizer reserves more
// address space than any limit of -v leaves.
std::vector<std::string> command_under_limit(char option, long value,
                                             const std::vector<std::string>& argv,
                                             std::string& why_not);

// The command that runs argv as a user whom file modes bind. POSIX: argv itself when the test
// does not run as root; as root, argv through setpriv as user and group 65534 (empty, with
// why_not set, without setpriv). Windows: argv itself (a read-only file binds every user).
std::vector<std::string> command_as_unprivileged_user(const std::vector<std::string>& argv,
                                                      std::string& why_not);
