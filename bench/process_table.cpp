// Times one full process snapshot (build_process_table), the cost that every CPU-time sample
// and every suspension, resumption or termination of a tree pays. Prints the median of many
// runs and the number of processes seen: bench_process_table [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "processes/process_table.h"

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    if (runs < 1)
        runs = 1;
    std::vector<double> seconds;
    seconds.reserve(static_cast<size_t>(runs));
    size_t processes = 0;
    for (int i = 0; i < runs; i++) {
        PROCESS_TABLE table;
        auto start = std::chrono::steady_clock::now();
        build_process_table(table);
        auto end = std::chrono::steady_clock::now();
        seconds.push_back(std::chrono::duration<double>(end - start).count());
        processes = table.size();
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf(
        "build_process_table: median %.3f ms over %d runs (min %.3f ms, max %.3f ms), "
        "%zu processes\n",
        seconds[seconds.size() / 2] * 1e3, runs, seconds.front() * 1e3, seconds.back() * 1e3,
        processes);
    return 0;
}
