// Task program: exits at once with the given exit code.
//   usage: task_exit CODE
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: task_exit CODE\n", stderr);
        return 2;
    }
    return std::atoi(argv[1]);
}
