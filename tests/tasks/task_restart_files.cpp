// Task program: plays a simulation code that writes restart files into a folder, as one that
// numbers them by step (restart.1000, restart.2000, ...) or, with --in-place, one that rewrites
// the two files restart.a and restart.b by turns. Before each file it waits 1.2 s, so that the
// file, and the wrapper's record of it, fall into a later second than the one before (the
// wrapper sees modification times in whole seconds). After each file it waits up to
// WAIT_SECONDS for the wrapper to record a checkpoint (wrapper_checkpoint.txt is written anew)
// and appends "NAME counted" or "NAME not counted" to restart_log.txt. Exits with 0.
//   usage: task_restart_files FOLDER COUNT WAIT_SECONDS [--in-place]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "files/file_system.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::duration;
using std::chrono::steady_clock;

// What the wrapper last wrote into its checkpoint file: the text and the file's time.
struct CHECKPOINT_STATE {
    std::string text;
    fs::file_time_type time{};

    bool operator==(const CHECKPOINT_STATE&) const = default;
};

CHECKPOINT_STATE wrapper_checkpoint() {
    CHECKPOINT_STATE state;
    std::error_code ec;
    state.time = fs::last_write_time("wrapper_checkpoint.txt", ec);
    read_whole_file("wrapper_checkpoint.txt", state.text);
    return state;
}

// In place, as a simulation code writes its restart file: a temporary file and a rename would
// make a new entry in the folder.
bool write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return bool(out.flush());
}

void append_line(const char* path, const std::string& line) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << line << "\n";
}

// Waits up to seconds for the wrapper's checkpoint file to change from before.
bool checkpoint_recorded(const CHECKPOINT_STATE& before, double seconds) {
    const auto end = steady_clock::now() + duration<double>(seconds);
    while (steady_clock::now() < end) {
        if (!(wrapper_checkpoint() == before))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const bool in_place = argc == 5 && std::strcmp(argv[4], "--in-place") == 0;
    if (argc != 4 && !in_place) {
        std::fputs("usage: task_restart_files FOLDER COUNT WAIT_SECONDS [--in-place]\n", stderr);
        return 2;
    }
    const fs::path folder = argv[1];
    const int count = std::atoi(argv[2]);
    const double wait_seconds = std::atof(argv[3]);
    for (int k = 1; k <= count; k++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        const std::string name =
            in_place ? (k % 2 ? "restart.a" : "restart.b") : "restart." + std::to_string(k * 1000);
        const CHECKPOINT_STATE before = wrapper_checkpoint();
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (!write_text(folder / name, "step " + std::to_string(k * 1000) + "\n"))
            return 1;
        const bool counted = checkpoint_recorded(before, wait_seconds);
        append_line("restart_log.txt", name + (counted ? " counted" : " not counted"));
    }
    return 0;
}
