// Helpers of the ZIP kit tests: running the kit's command entries with an argument list,
// writing hand-made archives (for names and attributes no honest packer produces), and
// looking at the files a run left behind.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "archive/zip_format.h"
#include "archive/zip_fs.h"
#include "archive/zip_kit.h"
#include "tests/common/spawn.h"
#include "tests/common/test_support.h"

inline bool fs_exists(const std::string& path) {
    ZF_INFO info;
    return zf_stat(path, info, true) == 0;
}

inline int run_kit(int (*entry)(int, char**), std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return entry(static_cast<int>(args.size()), argv.data());
}

inline int run_zip(std::vector<std::string> args) {
    args.insert(args.begin(), "zip");
    return run_kit(zip_main, args);
}

inline int run_unzip(std::vector<std::string> args) {
    args.insert(args.begin(), "unzip");
    return run_kit(unzip_main, args);
}

struct RAW_ENTRY {
    std::string name;
    std::string data;                              // stored as it is
    uint32_t unix_mode = ZIP_UNIX_REGULAR | 0644;  // goes to the external attributes
    uint16_t made_by = (ZIP_HOST_UNIX << 8) | 30;
};

// Writes a stored archive of the given entries with the kit's record encoders.
inline bool write_raw_archive(const std::string& path, const std::vector<RAW_ENTRY>& raw) {
    std::vector<uint8_t> out;
    std::vector<ZIP_ENTRY> entries;
    for (const RAW_ENTRY& r : raw) {
        ZIP_ENTRY e;
        e.version_made_by = r.made_by;
        e.version_needed = ZIP_VERSION_STORED;
        e.name = r.name;
        e.crc = static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(r.data.data()),
                                            static_cast<uInt>(r.data.size())));
        e.compressed_size = e.uncompressed_size = r.data.size();
        e.external_attributes = r.unix_mode << 16;
        e.local_offset = out.size();
        zip_unix_to_dos(1700000000, e.dos_date, e.dos_time);
        zip_encode_local_header(out, e, false);
        out.insert(out.end(), r.data.begin(), r.data.end());
        entries.push_back(e);
    }
    uint64_t cd_offset = out.size();
    for (const ZIP_ENTRY& e : entries)
        zip_encode_central_header(out, e);
    zip_encode_end(out, entries.size(), cd_offset, out.size() - cd_offset);
    return write_file_text(path, std::string(out.begin(), out.end()));
}

// Every path below dir (files, directories, links), relative, '/' separated.
inline std::set<std::string> tree_of(const std::string& dir) {
    namespace fs = std::filesystem;
    std::set<std::string> paths;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        paths.insert(fs::relative(it->path(), dir).generic_string());
    return paths;
}

inline std::string fixture_path(const std::string& name) {
    return std::string(ZENTU_SOURCE_DIR) + "/tests/archive/data/" + name;
}

// The contents the reference archives of tests/archive/data hold (see make_fixtures.sh).
inline std::string fixture_nested_text() {
    std::string text;
    for (int i = 1; i <= 2000; i++)
        text += "line " + std::to_string(i) + "\n";
    return text;
}
inline const char* fixture_hello_text() {
    return "hello, archive\n";
}

// Whether Info-ZIP's programs can serve as the reference peer here (a Linux host with the
// Debian packages; under Wine they cannot run).
inline bool reference_programs_usable() {
    return strchr(zf_separators(), '\\') == nullptr && fs_exists("/usr/bin/zip") &&
           fs_exists("/usr/bin/unzip");
}

// Runs a reference program with its output in a file beside the work; returns its exit code.
inline int run_reference(const std::vector<std::string>& argv, const std::string& working_dir) {
    SPAWNED_PROCESS proc;
    SPAWN_OPTIONS options;
    options.working_dir = working_dir;
    options.stdout_path = working_dir + "/reference.out";
    if (spawn_process(argv, proc, options) != 0 || !wait_process(proc, 120)) {
        kill_process(proc);
        return -1;
    }
    return proc.exit_code;
}

// Whole-file access through the kit's own file layer, which takes UTF-8 paths on both targets
// (the narrow C++ streams take the ANSI code page on Windows).
inline bool write_utf8_path(const std::string& path, const std::string& text) {
    FILE* f = zf_open(path, "wb");
    if (!f)
        return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok;
}

inline std::string read_utf8_path(const std::string& path) {
    FILE* f = zf_open(path, "rb");
    if (!f)
        return {};
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, got);
    fclose(f);
    return text;
}
