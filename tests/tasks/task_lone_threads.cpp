// Task program: its main thread ends while two other threads burn CPU until the process is
// ended (on Linux the process then shows Z in /proc although it runs). It writes its process id
// to FILE once the threads run.
//   usage: task_lone_threads FILE
#include <cstdio>
#include <string>
#include <thread>

#include "tests/tasks/task_os.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: task_lone_threads FILE\n", stderr);
        return 2;
    }
    for (int i = 0; i < 2; i++)
        std::thread([] { task_burn_cpu(-1); }).detach();
    task_write_file(argv[1], std::to_string(task_own_pid()) + "\n");
    task_end_main_thread();
}
