// The scratch directory and file helpers of the fuzz targets (Linux only, as the fuzz build).
#include "tests/fuzz/fuzz_support.h"

#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Empty means no directory has been made yet; creation and the exit handler both test for it.
std::string scratch_path;

void remove_scratch() {
    std::error_code ec;
    if (!scratch_path.empty())
        fs::remove_all(scratch_path, ec);
}

}  // namespace

const std::string& fuzz_scratch_dir() {
    if (scratch_path.empty()) {
        std::string tmpl = (fs::temp_directory_path() / "zentu_fuzz_XXXXXX").string();
        // mkdtemp writes the generated name over the X's in tmpl, so the path is stored only after
        // it succeeds.
        FUZZ_CHECK(mkdtemp(tmpl.data()) != nullptr, "cannot make a scratch directory");
        scratch_path = tmpl;
        std::atexit(remove_scratch);
    }
    return scratch_path;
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
