// Task program of the wrapper benchmarks: sleeps for a time, or burns a known amount of CPU time,
// optionally in a child process of its own at the same time (so two processes on two cores).
// Every burning process appends the CPU seconds the kernel counted for it, as it ends, to a
// report file: the reference that the wrapper's CPU accounting is compared with.
//
// usage: bench_burn --sleep SECONDS
//        bench_burn --cpu SECONDS [--child] [--report FILE]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// CPU seconds of the whole process: std::clock counts the process's CPU time, not wall time,
// on the POSIX target, which is where the benchmarks run.
double process_cpu_seconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

void burn(double seconds) {
    volatile double sink = 0;
    const double start = process_cpu_seconds();
    while (process_cpu_seconds() - start < seconds)
        for (int i = 0; i < 100000; ++i)
            sink = sink + i * 0.5;
}

// The path to start this program again by. A bare name (as the wrapper starts a task from the
// slot directory) would make the shell search PATH, so it becomes the file in the working
// directory when there is one.
std::string self_path(const std::string& argv0) {
    std::error_code ec;
    if (argv0.find_first_of("/\\") == std::string::npos && std::filesystem::exists(argv0, ec))
        return std::filesystem::absolute(argv0, ec).string();
    return argv0;
}

bool parse_seconds(const std::string& text, double& value) {
    std::istringstream in(text);
    return (in >> value) && in.eof() && value >= 0 && value <= 86400;
}

int usage() {
    std::cerr << "usage: bench_burn --sleep SECONDS\n"
                 "       bench_burn --cpu SECONDS [--child] [--report FILE]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    double sleep_seconds = -1, cpu_seconds = -1;
    bool child = false;
    std::string report;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (name == "--child") {
            child = true;
            continue;
        }
        if (i + 1 >= argc)
            return usage();
        std::string value = argv[++i];
        if (name == "--sleep" && parse_seconds(value, sleep_seconds))
            continue;
        if (name == "--cpu" && parse_seconds(value, cpu_seconds))
            continue;
        if (name == "--report") {
            report = value;
            continue;
        }
        return usage();
    }
    if ((sleep_seconds < 0) == (cpu_seconds < 0))
        return usage();

    if (sleep_seconds >= 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(sleep_seconds));
        return 0;
    }

    // The child is this program again, started through the shell; the thread that waits for it
    // uses no CPU while the main thread burns.
    int child_status = 0;
    std::thread waiter;
    std::string command;
    if (child) {
        command = "\"" + self_path(argv[0]) + "\" --cpu " + std::to_string(cpu_seconds);
        if (!report.empty())
            command += " --report \"" + report + "\"";
        waiter = std::thread([&] { child_status = std::system(command.c_str()); });
    }
    burn(cpu_seconds);
    if (waiter.joinable())
        waiter.join();
    if (!report.empty()) {
        std::ofstream out(report, std::ios::app);
        char line[64];
        std::snprintf(line, sizeof line, "%.6f\n", process_cpu_seconds());
        out << line;
    }
    if (child_status != 0) {
        std::cerr << "bench_burn: the child process failed (" << child_status << ")\n";
        return 1;
    }
    return 0;
}
