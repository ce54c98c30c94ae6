// Scratch directories of the tests (tests/common/scratch_dir.h).
#include "tests/common/scratch_dir.h"

#include <chrono>
#include <filesystem>
#include <random>
#include <system_error>

std::string make_scratch_dir(const std::string& tag) {
    namespace fs = std::filesystem;
    // Seeded by the clock as well, for a random device that repeats itself in every process.
    static std::mt19937_64 rng(std::random_device{}() ^
                               std::chrono::steady_clock::now().time_since_epoch().count());
    // The overloads that take ec report a failure through it instead of throwing, so a missing
    // temporary directory ends in the empty string.
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec)
        return {};
    // create_directory returns false when a directory of that name exists, so a collision only
    // draws the next number. A base that cannot be written to uses up the 100 attempts.
    for (int attempt = 0; attempt < 100; attempt++) {
        const fs::path dir = base / ("zentu_" + tag + "_" + std::to_string(rng()));
        if (fs::create_directory(dir, ec))
            return dir.string();
    }
    return {};
}

void remove_scratch_dir(const std::string& dir) {
    // A failed make_scratch_dir leaves dir empty, and the destructor passes it on unchecked.
    if (dir.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

SCRATCH_DIR::SCRATCH_DIR(const std::string& tag) : dir(make_scratch_dir(tag)) {}

SCRATCH_DIR::~SCRATCH_DIR() {
    remove_scratch_dir(dir);
}

std::string SCRATCH_DIR::path(const std::string& name) const {
    return dir + "/" + name;
}
