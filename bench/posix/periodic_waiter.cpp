// Benchmark helper: the least a program can do that looks at something ten times a second. One
// thread waits on a 100 ms periodic timer (timerfd, as the runtime's timer thread does) for the
// given number of seconds and does nothing on each tick. The benchmark measures it beside the
// wrapper's sleeping task, so that the wrapper's idle cost is read against this floor on the same
// machine in the same minute.
//
// usage: bench_periodic_waiter SECONDS
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const long seconds = argc == 2 ? std::strtol(argv[1], nullptr, 10) : -1;
    if (seconds < 0 || seconds > 86400) {
        std::fputs("usage: bench_periodic_waiter SECONDS\n", stderr);
        return 2;
    }
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    itimerspec spec = {};
    spec.it_interval.tv_nsec = 100 * 1000 * 1000;
    spec.it_value = spec.it_interval;
    if (fd < 0 || timerfd_settime(fd, 0, &spec, nullptr) != 0) {
        std::perror("bench_periodic_waiter: timerfd");
        return 1;
    }
    for (long tick = 0; tick < seconds * 10;) {
        uint64_t marks = 0;
        const ssize_t n = read(fd, &marks, sizeof marks);
        if (n == ssize_t(sizeof marks))
            tick += long(marks);
        else if (n < 0 && errno != EINTR)
            return 1;
    }
    return 0;
}
