// Task program: a tree of three processes that burn CPU until they are ended: this process, a
// child and a grandchild. Each writes its process id to DIR/root.pid, DIR/child.pid and
// DIR/grandchild.pid once it runs. With --orphan the child exits once the grandchild has written
// its id, so the grandchild is left an orphan.
//   usage: task_tree DIR [--orphan]
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/tasks/task_os.h"

namespace {

void write_pid(const std::string& dir, const char* role) {
    task_write_file(dir + "/" + role + ".pid", std::to_string(task_own_pid()) + "\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--role") == 0) {
        const std::string role = argv[2];
        const std::string dir = argc > 3 ? argv[3] : ".";
        const bool orphan = argc > 4 && std::strcmp(argv[4], "--orphan") == 0;
        write_pid(dir, role.c_str());
        if (role == "child") {
            if (!task_start_self({"--role", "grandchild", dir}))
                return 1;
            if (orphan) {
                while (!task_file_exists(dir + "/grandchild.pid"))
                    task_sleep_ms(10);
                return 0;
            }
        }
        task_burn_cpu(-1);
        return 0;
    }
    if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--orphan") != 0)) {
        std::fputs("usage: task_tree DIR [--orphan]\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<std::string> child = {"--role", "child", dir};
    if (argc == 3)
        child.push_back("--orphan");
    write_pid(dir, "root");
    if (!task_start_self(child))
        return 1;
    task_burn_cpu(-1);
    return 0;
}
