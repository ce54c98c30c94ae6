// Task program: burns CPU for a given number of CPU seconds, then exits with 0.
//   usage: task_spin CPU_SECONDS     (a negative number: until it is ended)
#include <cstdio>
#include <cstdlib>

#include "tests/tasks/task_os.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: task_spin CPU_SECONDS\n", stderr);
        return 2;
    }
    task_burn_cpu(std::atof(argv[1]));
    return 0;
}
