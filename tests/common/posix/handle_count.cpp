// POSIX: the entries of /proc/<pid>/fd.
#include "tests/common/handle_count.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

int process_handle_count(int pid) {
    std::error_code ec;
    int n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        n++;
    // An error before the first entry means the process cannot be looked at; one that comes later
    // still gives the count so far.
    return ec && n == 0 ? -1 : n;
}

int wrapper_job_process(int wrapper_pid) {
    const std::string pid = std::to_string(wrapper_pid);
    std::ifstream children("/proc/" + pid + "/task/" + pid + "/children");
    int child = -1, other = -1;
    // The first read must succeed and the second must fail: exactly one child is listed.
    if (!(children >> child) || children >> other)
        return -1;
    return child;
}
