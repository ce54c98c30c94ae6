// Fuzz target: the ZIP reader and the kit's extraction of any file into a scratch directory.
// The reader opens the archive and decodes every entry into a counting sink, which must never
// receive more than the entry's recorded size; then unzip extracts it into out/ and nothing
// may appear in the scratch directory beside the archive and out/, nor any link inside out/.
// Archives that declare more than 64 MiB in all are only opened; files are bounded by a size
// limit as well, so that a hostile archive costs disk space in proportion.
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <system_error>

#include "archive/zip_kit.h"
#include "archive/zip_reader.h"
#include "tests/fuzz/fuzz_support.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t DECLARED_LIMIT = 64ull << 20;

struct COUNT {
    uint64_t bytes = 0;
};

int count_bytes(void* context, const uint8_t*, size_t size) {
    static_cast<COUNT*>(context)->bytes += size;
    return 0;
}

// Decodes every entry unless the archive declares too much; the total size it declares (0 when
// the reader refuses it, and then so does the kit).
uint64_t read_entries(const std::string& path) {
    ZIP_ARCHIVE archive;
    if (zip_archive_open(path, archive) != ZR_OK) {
        zip_archive_close(archive);  // a failed open may leave the file open
        return 0;
    }
    uint64_t declared = 0;
    for (const ZIP_ENTRY& e : archive.entries)
        declared += e.uncompressed_size > DECLARED_LIMIT ? DECLARED_LIMIT : e.uncompressed_size;
    if (declared <= DECLARED_LIMIT) {
        for (const ZIP_ENTRY& e : archive.entries) {
            COUNT count;
            ZIP_SINK sink{count_bytes, &count};
            uint32_t crc = 0;
            int r = zip_entry_read(archive, e, sink, crc);
            FUZZ_CHECK(count.bytes <= e.uncompressed_size,
                       "entry %s gave %llu bytes for a recorded %llu (result %d)", e.name.c_str(),
                       static_cast<unsigned long long>(count.bytes),
                       static_cast<unsigned long long>(e.uncompressed_size), r);
        }
    }
    zip_archive_close(archive);
    return declared;
}

void check_confined(const std::string& scratch, const std::string& out) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(scratch, ec)) {
        std::string name = entry.path().filename().string();
        FUZZ_CHECK(name == "a.zip" || name == "out", "extraction wrote %s beside out/",
                   name.c_str());
    }
    for (auto it = fs::recursive_directory_iterator(out, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        FUZZ_CHECK(!it->is_symlink(ec), "extraction made the link %s", it->path().string().c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A write past the limit fails with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{DECLARED_LIMIT, DECLARED_LIMIT};
    setrlimit(RLIMIT_FSIZE, &limit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& scratch = fuzz_scratch_dir();
    std::string path = scratch + "/a.zip";
    std::string out = scratch + "/out";
    fuzz_empty_dir(scratch);
    FUZZ_CHECK(fuzz_write_file(path, std::string(reinterpret_cast<const char*>(data), size)),
               "cannot write the archive");
    if (read_entries(path) > DECLARED_LIMIT)
        return 0;
    std::string dir_arg = "-d" + out;
    char* argv[] = {const_cast<char*>("unzip"), const_cast<char*>("-oqq"), path.data(),
                    dir_arg.data(), nullptr};
    int r = unzip_main(4, argv);
    FUZZ_CHECK(r == 0 || r == 1 || r == 2 || r == 3 || r == 9 || r == 11 || r == 50,
               "unzip gave %d", r);
    check_confined(scratch, out);
    return 0;
}
