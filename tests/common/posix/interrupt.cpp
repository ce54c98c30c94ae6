// Termination requests from tests on POSIX.
#include <signal.h>

#include "tests/common/interrupt.h"

bool can_request_termination() {
    return true;
}

int request_termination(const SPAWNED_PROCESS& proc) {
    if (proc.pid <= 0 || proc.reaped)
        return -1;
    return kill(proc.pid, SIGTERM) == 0 ? 0 : -1;
}
