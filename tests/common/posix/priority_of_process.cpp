// A process's scheduling policy and nice value on Linux, for the tests of the task priority.
#include <sched.h>
#include <sys/resource.h>

#include <cerrno>

#include "tests/common/test_task_priority.h"

PRIORITY_SEEN priority_of_process(int pid) {
    const int policy = sched_getscheduler(pid);
    if (policy < 0)
        return PRIORITY_SEEN::unknown;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, id_t(pid));
    if (nice == -1 && errno != 0)
        return PRIORITY_SEEN::unknown;
    if (policy == SCHED_IDLE || nice == 19)
        return PRIORITY_SEEN::idle;
    // A task at the normal priority keeps the nice value it inherits: the test's own, which is
    // not 0 when the suite itself runs under nice.
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, 0);
    if (own == -1 && errno != 0)
        return PRIORITY_SEEN::unknown;
    return policy == SCHED_OTHER && nice == own ? PRIORITY_SEEN::normal : PRIORITY_SEEN::other;
}
