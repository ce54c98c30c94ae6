// Benchmark helper: a crowd of idle processes on the machine, so that the benchmarks can show
// what the machine's process count does to the wrapper's own cost. It forks COUNT children
// that wait without using CPU, prints "ready" once all of them run, and ends and collects them
// all when its standard input reaches its end (or when it is terminated: the children die with
// their parent).
//
// usage: bench_idle_crowd COUNT
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    const long count = argc == 2 ? std::strtol(argv[1], nullptr, 10) : -1;
    if (count < 0 || count > 100000) {
        std::fputs("usage: bench_idle_crowd COUNT\n", stderr);
        return 2;
    }
    const pid_t parent = getpid();
    std::vector<pid_t> children;
    for (long i = 0; i < count; i++) {
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(0);
            for (;;)
                pause();
        }
        if (pid < 0) {
            std::perror("bench_idle_crowd: fork");
            break;
        }
        children.push_back(pid);
    }
    std::printf("ready %zu\n", children.size());
    std::fflush(stdout);
    char buf[256];
    while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    for (pid_t pid : children)
        kill(pid, SIGKILL);
    for (pid_t pid : children)
        waitpid(pid, nullptr, 0);
    return children.size() == size_t(count) ? 0 : 1;
}
