// Task program: reports how it was started, then echoes its standard input.
//   usage: task_env REPORT_FILE [--go=GO_FILE] [--stdin] [ARGUMENTS...]
// REPORT_FILE gets one line per argument ("arg N TEXT"), the working directory ("cwd PATH"), one
// line per environment entry ("env NAME=VALUE") and, on POSIX, one line per open descriptor
// above 2 ("fd N"). Then, once GO_FILE exists (when given), it writes "in:", everything read from
// standard input (with --stdin only) and a newline to standard output, and "err:task_env" to
// standard error.
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/tasks/task_os.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: task_env REPORT_FILE [--go=GO_FILE] [--stdin] [ARGUMENTS...]\n", stderr);
        return 2;
    }
    std::string report, go_file;
    bool read_stdin = false;
    for (int i = 0; i < argc; i++) {
        report += "arg " + std::to_string(i) + " " + argv[i] + "\n";
        if (std::strncmp(argv[i], "--go=", 5) == 0)
            go_file = argv[i] + 5;
        read_stdin = read_stdin || std::strcmp(argv[i], "--stdin") == 0;
    }
    report += "cwd " + task_working_dir() + "\n";
    for (const std::string& entry : task_environment())
        report += "env " + entry + "\n";
    for (int fd : task_open_descriptors())
        report += "fd " + std::to_string(fd) + "\n";
    if (!task_write_file(argv[1], report))
        return 1;

    while (!go_file.empty() && !task_file_exists(go_file))
        task_sleep_ms(10);
    std::string input;
    char buf[512];
    size_t n;
    while (read_stdin && (n = std::fread(buf, 1, sizeof buf, stdin)) > 0)
        input.append(buf, n);
    std::printf("in:%s\n", input.c_str());
    std::fflush(stdout);
    std::fputs("err:task_env\n", stderr);
    return 0;
}
