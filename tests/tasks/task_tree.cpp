// Task program: a tree of three processes that burn CPU until they are ended: this process, a
// child and a grandchild. Each writes its process id to DIR/root.pid, DIR/child.pid and
// DIR/grandchild.pid once it runs. With --orphan the child exits once the grandchild has written
// its id, so the grandchild is left an orphan. With --setsid as well, the grandchild first leaves
// the process group and session (POSIX), the child waits for DIR/release before it exits, and
// the root burns no CPU (what the tree uses is the grandchild's). With --thread the root starts
// one burning child from a second thread instead, which writes DIR/worker.pid: that thread stays
// alive, so the child stays in its children list (a thread that ends hands its children to
// another thread of the process), and the root burns no CPU.
//   usage: task_tree DIR [--orphan [--setsid] | --thread]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/tasks/task_os.h"

namespace {

void write_pid(const std::string& dir, const char* role) {
    task_write_file(dir + "/" + role + ".pid", std::to_string(task_own_pid()) + "\n");
}

// The root of --thread: the child starts from a second thread, which then waits for good.
[[noreturn]] void start_worker_from_thread(const std::string& dir) {
    write_pid(dir, "root");
    std::thread starter([dir] {
        if (!task_start_self({"--role", "worker", dir}))
            std::_Exit(1);
        for (;;)
            task_sleep_ms(1000);
    });
    starter.join();
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--role") == 0) {
        const std::string role = argv[2];
        const std::string dir = argc > 3 ? argv[3] : ".";
        const bool orphan = argc > 4 && std::strcmp(argv[4], "--orphan") == 0;
        const bool leave = argc > 5 && std::strcmp(argv[5], "--setsid") == 0;
        if (role == "grandchild" && leave)
            task_leave_session();
        write_pid(dir, role.c_str());
        if (role == "child") {
            std::vector<std::string> grandchild = {"--role", "grandchild", dir};
            if (orphan)
                grandchild.push_back("--orphan");
            if (leave)
                grandchild.push_back("--setsid");
            if (!task_start_self(grandchild))
                return 1;
            if (orphan) {
                while (!task_file_exists(dir + "/grandchild.pid"))
                    task_sleep_ms(10);
                while (leave && !task_file_exists(dir + "/release"))
                    task_sleep_ms(10);
                return 0;
            }
        }
        task_burn_cpu(-1);
        return 0;
    }
    const bool orphan = argc >= 3 && std::strcmp(argv[2], "--orphan") == 0;
    const bool leave = argc == 4 && orphan && std::strcmp(argv[3], "--setsid") == 0;
    const bool thread = argc == 3 && std::strcmp(argv[2], "--thread") == 0;
    if (argc < 2 || argc > 4 || (argc >= 3 && !orphan && !thread) || (argc == 4 && !leave)) {
        std::fputs("usage: task_tree DIR [--orphan [--setsid] | --thread]\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    if (thread)
        start_worker_from_thread(dir);
    std::vector<std::string> child = {"--role", "child", dir};
    if (orphan)
        child.push_back("--orphan");
    if (leave)
        child.push_back("--setsid");
    write_pid(dir, "root");
    if (!task_start_self(child))
        return 1;
    for (;;) {
        if (leave)
            task_sleep_ms(100);
        else
            task_burn_cpu(task_own_cpu_seconds() + 1);
    }
}
