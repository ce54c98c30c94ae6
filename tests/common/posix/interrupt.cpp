// Termination requests from tests on POSIX.
#include <signal.h>

#include "tests/common/interrupt.h"

bool can_request_termination() {
    return true;
}

int request_termination(const SPAWNED_PROCESS& proc, END_REQUEST request) {
    // kill treats 0 and negative ids as process groups, and the id of a reaped process may already
    // belong to another one.
    if (proc.pid <= 0 || proc.reaped)
        return -1;
    const int sig = request == END_REQUEST::interrupt ? SIGINT
                    : request == END_REQUEST::hang_up ? SIGHUP
                                                      : SIGTERM;
    return kill(proc.pid, sig) == 0 ? 0 : -1;
}
