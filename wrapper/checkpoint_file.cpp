// Reading and replacing wrapper_checkpoint.txt (wrapper/checkpoint_file.h).
#include "wrapper/checkpoint_file.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "files/file_system.h"
#include "support/error_codes.h"
#include "wrapper/test_stop.h"

int load_checkpoint_file(const char* path, int& ntasks_completed, double& cpu_seconds) {
    ntasks_completed = 0;
    cpu_seconds = 0;
    FILE* f = open_once(path, "r");
    if (!f)
        return ERR_FOPEN;
    // The numbers are read wide and held to their ranges: a count beyond 32 bits, a negative
    // one, or a CPU time that is not a finite number of at least 0 makes the line as damaged as
    // one that does not parse, and the job starts from its first task.
    long long n;
    double cpu;
    if (std::fscanf(f, "%lld %lf", &n, &cpu) == 2 && n >= 0 && n <= INT_MAX && std::isfinite(cpu) &&
        cpu >= 0) {
        ntasks_completed = static_cast<int>(n);
        cpu_seconds = cpu;
    } else {
        std::fprintf(stderr, "%s is damaged: its line is not a task count and a CPU time\n", path);
    }
    std::fclose(f);
    return 0;
}

int load_checkpoint(int& ntasks_completed, double& cpu_seconds) {
    return load_checkpoint_file(CHECKPOINT_FILE_NAME, ntasks_completed, cpu_seconds);
}

int write_checkpoint_file(const char* path, int ntasks_completed, double cpu_seconds) {
    const std::string temp = std::string(path) + CHECKPOINT_TEMP_SUFFIX;
    FILE* f = open_once(temp.c_str(), "w");
    if (!f)
        return ERR_FOPEN;
    test_stop_point("checkpoint-open");
    int r = std::fprintf(f, "%d %f\n", ntasks_completed, cpu_seconds) < 0 ? ERR_FWRITE : 0;
    if (!r)
        r = sync_file(f);
    if (std::fclose(f) != 0 && !r)
        r = ERR_FWRITE;
    if (r) {
        delete_once(temp.c_str());
        return r;
    }
    test_stop_point("checkpoint-write");
    return rename_once(temp.c_str(), path);
}

int replace_checkpoint_file(const char* path) {
    return rename_once((std::string(path) + CHECKPOINT_TEMP_SUFFIX).c_str(), path);
}
