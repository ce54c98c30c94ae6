// Limited commands on Windows (tests/common/limited_command.h): no limits of the shell's kind,
// and file attributes bind every user alike.
#include "tests/common/limited_command.h"

std::vector<std::string> command_under_limit(char, long, const std::vector<std::string>&,
                                             std::string& why_not) {
    why_not = "Windows has no limits of the shell's ulimit";
    return {};
}

std::vector<std::string> command_as_unprivileged_user(const std::vector<std::string>& argv,
                                                      std::string& why_not) {
    why_not.clear();
    return argv;
}
