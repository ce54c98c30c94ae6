// POSIX: exit codes reach the parent as 8-bit statuses, a signal as 128 + its number; the
// CPU time of an ended task comes from wait4, and the wrapper adopts orphans as subreaper; the
// CPU of ended descendants stays in their parents' accounts or in the wrapper's wait4 usage.
#include "tests/common/job_slot.h"
#include "tests/common/test_support.h"

const JOB_PLATFORM& job_platform() {
    static const JOB_PLATFORM platform = {
        8, true, true, nullptr, true, 128 + 9, [](const std::string&) { return false; }, true};
    return platform;
}

std::string job_program(const std::string& name) {
    return built_program(name);
}
