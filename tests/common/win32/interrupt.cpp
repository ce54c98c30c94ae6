// Termination requests from tests on Windows: a console control event reaches only processes
// of the sender's console, which processes started by the test runner under Wine do not share.
#include "tests/common/interrupt.h"

bool can_request_termination() {
    return false;
}

int request_termination(const SPAWNED_PROCESS&, END_REQUEST) {
    return -1;
}
