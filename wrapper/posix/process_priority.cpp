// POSIX: the normal class is nice 0. Lowering the nice value needs a privilege, so a wrapper
// started at a higher nice value keeps it; that is the caller's choice and not an error.
#include <sys/resource.h>

#include "wrapper/process_priority.h"

void set_own_priority_normal() {
    (void)setpriority(PRIO_PROCESS, 0, 0);
}
