// Example daemon: appends a numbered heartbeat line with the local time to a log file at a fixed
// period until it is ended. Each line is flushed at once, so an ended daemon loses no line, and
// a restarted one appends to the same log.
//
// usage: pi_monitor [--log FILE] [--period SECONDS]
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    std::string log_path = "heartbeat.log";
    double period = 1;
    for (int i = 1; i < argc; i += 2) {
        std::string name = argv[i];
        if (i + 1 >= argc) {
            std::cerr << "pi_monitor: " << name << " needs a value\n";
            return 2;
        }
        std::string value = argv[i + 1];
        if (name == "--log") {
            log_path = value;
        } else if (name == "--period") {
            std::istringstream in(value);
            if (!(in >> period) || !in.eof() || !(period > 0) || period > 86400) {
                std::cerr << "pi_monitor: --period " << value
                          << ": expected seconds above 0, at most 86400\n";
                return 2;
            }
        } else {
            std::cerr << "pi_monitor: unknown option " << name
                      << " (usage: pi_monitor [--log FILE] [--period SECONDS])\n";
            return 2;
        }
    }

    std::ofstream log(log_path, std::ios::app);
    if (!log) {
        std::cerr << "pi_monitor: cannot open " << log_path << "\n";
        return 3;
    }
    // Beats are due at fixed points from the start, so a slow write does not shift later ones.
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const auto step =
        std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(period));
    for (long beat = 1;; ++beat) {
        std::time_t now = std::time(nullptr);
        char stamp[32] = "?";
        if (const std::tm* local = std::localtime(&now))
            std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", local);
        log << "heartbeat " << beat << " " << stamp << std::endl;
        if (!log) {
            std::cerr << "pi_monitor: cannot write " << log_path << "\n";
            return 3;
        }
        std::this_thread::sleep_until(start + beat * step);
    }
}
