// The scratch directory and file helpers of the fuzz targets (Linux only, as the fuzz build).
#include "tests/fuzz/fuzz_support.h"

#include <filesystem>
#include <system_error>

#include "tests/common/scratch_dir.h"

namespace fs = std::filesystem;

const std::string& fuzz_scratch_dir() {
    // A static record: the directory goes with its contents when the process exits normally.
    static const SCRATCH_DIR scratch("fuzz");
    FUZZ_CHECK(!scratch.dir.empty(), "cannot make a scratch directory");
    return scratch.dir;
}

void fuzz_empty_dir(const std::string& dir) {
    // With ec, a dir that cannot be opened gives an empty loop instead of an exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        fs::remove_all(entry.path(), ec);
}

bool fuzz_write_file(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first so that a short write still closes the file; it can also report buffered
    // bytes that failed to go out.
    return std::fclose(f) == 0 && ok;
}
