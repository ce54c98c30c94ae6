// Windows: exit codes are 32 bits wide. Under Wine the CPU time of another process that has
// ended stays near 0, so the wrapper's last snapshot sample stands for it. An orphaned process
// keeps the id of its ended parent and is not reached through the wrapper's process tree.
#include "tests/common/job_slot.h"

const JOB_PLATFORM& job_platform() {
    static const JOB_PLATFORM platform = {32, false, false, 9};
    return platform;
}
