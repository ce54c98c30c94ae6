// Task program: plays a shell whose burner has ended before the shell checkpoints. It runs a
// burner (a child of itself that burns SECONDS of CPU, writes its CPU seconds into
// burner_cpu.txt and its id into burner.pid) and waits for it, then rewrites FILE, whose change
// is the task's checkpoint. With --orphan the burner is started by a middle process that exits
// at once, so that the burner ends as an orphan; the shell then waits until no trace of the
// burner is left (on POSIX: until its parent has collected it) before it rewrites FILE.
// Afterwards it waits, two minutes at most, until wrapper_checkpoint.txt names the first task
// with a CPU time, writes that line into checkpoint_seen.txt and exits with 0.
//   usage: task_shell SECONDS FILE [--orphan]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "tests/tasks/task_os.h"

namespace {

int burner(double seconds) {
    task_write_file("burner.pid", std::to_string(task_own_pid()) + "\n");
    task_burn_cpu(seconds);
    char text[64];
    std::snprintf(text, sizeof text, "%.6f\n", task_own_cpu_seconds());
    return task_write_file("burner_cpu.txt", text) ? 0 : 1;
}

// Waits up to two minutes for a condition of the files around it.
template <class F>
bool wait_for(F done) {
    for (int i = 0; i < 12000; i++) {
        if (done())
            return true;
        task_sleep_ms(10);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--burner") == 0)
        return burner(std::atof(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], "--middle") == 0)
        return task_start_self({"--burner", argv[2]}) != 0 ? 0 : 1;
    const bool orphan = argc == 4 && std::strcmp(argv[3], "--orphan") == 0;
    if (argc != 3 && !orphan) {
        std::fputs("usage: task_shell SECONDS FILE [--orphan]\n", stderr);
        return 2;
    }
    const char* checkpoint = argv[2];
    int code = -1;
    if (!task_spawn_self({orphan ? "--middle" : "--burner", argv[1]}, true, &code) || code != 0)
        return 1;
    if (orphan) {
        if (!wait_for([] { return task_file_exists("burner_cpu.txt"); }))
            return 1;
        const int pid = std::atoi(task_read_file("burner.pid").c_str());
        if (pid <= 0 || !wait_for([&] { return task_process_gone(pid); }))
            return 1;
    }
    if (!task_write_file(checkpoint, std::to_string(std::time(nullptr)) + "\n"))
        return 1;
    std::string line;
    wait_for([&] {
        line = task_read_file("wrapper_checkpoint.txt");
        return line.rfind("0 ", 0) == 0;
    });
    return task_write_file("checkpoint_seen.txt", line) ? 0 : 1;
}
