// Reading and replacing wrapper_checkpoint.txt (wrapper/checkpoint_file.h).
#include "wrapper/checkpoint_file.h"

#include <cstdio>
#include <string>

#include "support/error_codes.h"
#include "support/file_system.h"
#include "wrapper/slot_files.h"

int load_checkpoint_file(const char* path, int& ntasks_completed, double& cpu_seconds) {
    ntasks_completed = 0;
    cpu_seconds = 0;
    FILE* f = open_once(path, "r");
    if (!f)
        return ERR_FOPEN;
    int n;
    double cpu;
    if (std::fscanf(f, "%d %lf", &n, &cpu) == 2) {
        ntasks_completed = n;
        cpu_seconds = cpu;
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
    int r = std::fprintf(f, "%d %f\n", ntasks_completed, cpu_seconds) < 0 ? ERR_FWRITE : 0;
    if (!r)
        r = sync_file(f);
    if (std::fclose(f) != 0 && !r)
        r = ERR_FWRITE;
    if (r) {
        delete_once(temp.c_str());
        return r;
    }
    return rename_once(temp.c_str(), path);
}

int replace_checkpoint_file(const char* path) {
    return rename_once((std::string(path) + CHECKPOINT_TEMP_SUFFIX).c_str(), path);
}
