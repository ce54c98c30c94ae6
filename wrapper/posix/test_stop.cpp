// POSIX form of the hard end of the test stop points: SIGKILL to the process itself, which
// nothing can catch, as the kill campaign's kills from outside.
#include "wrapper/test_stop.h"

#include <signal.h>
#include <unistd.h>

void end_own_process_hard() {
    kill(getpid(), SIGKILL);
    for (;;)
        pause();
}
