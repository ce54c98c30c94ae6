// Task program: dies of an access violation (POSIX: signal SIGSEGV, with the default action
// restored first so that no handler of a sanitizer turns it into an exit code; Windows: the
// unhandled exception ends the process with code 0xc0000005, without a debugger or dialog).
//   usage: task_crash
#include "tests/tasks/task_os.h"

int main() {
    task_die_of_access_violation();
    return 0;
}
