// Limited commands on POSIX (tests/common/limited_command.h): the shell's ulimit, then exec;
// setpriv for another user.
#include <unistd.h>

#include "tests/common/limited_command.h"

namespace {

constexpr const char* SETPRIV = "/usr/bin/setpriv";
constexpr const char* NOBODY = "65534";  // user and group "nobody"

}  // namespace

std::vector<std::string> command_under_limit(char option, long value,
                                             const std::vector<std::string>& argv,
                                             std::string& why_not) {
#if defined(__SANITIZE_ADDRESS__)
    if (option == 'v') {
        why_not = "AddressSanitizer reserves more address space than the limit leaves";
        return {};
    }
#endif
    why_not.clear();
    std::vector<std::string> command = {
        "/bin/sh", "-c",
        "ulimit -" + std::string(1, option) + " " + std::to_string(value) + " && exec \"$@\"",
        "sh"};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

std::vector<std::string> command_as_unprivileged_user(const std::vector<std::string>& argv,
                                                      std::string& why_not) {
    why_not.clear();
    if (geteuid() != 0)
        return argv;
    if (access(SETPRIV, X_OK) != 0) {
        why_not = std::string("the tests run as root, and ") + SETPRIV + " is missing";
        return {};
    }
    std::vector<std::string> command = {SETPRIV, std::string("--reuid=") + NOBODY,
                                        std::string("--regid=") + NOBODY, "--clear-groups"};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}
