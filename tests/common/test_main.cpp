/*
 * Supplies the main function and the shared file, path and text utilities of the test programs.
 * Static registration objects fill a map from helper name to function before main runs; main then
 * either runs one helper from that map, when started with --zentu-helper, or hands over to
 * GoogleTest. The program's path is stored first, so that tests can start the same program again.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "tests/common/result_printer.h"
#include "tests/common/test_support.h"
#include "tests/common/test_task_priority.h"

namespace {

// The map is built on first use, because registrations run during static initialization, whose
// order across source files is not fixed.
std::map<std::string, TestHelperFn>& helper_registry() {
    static std::map<std::string, TestHelperFn> registry;
    return registry;
}

std::string& program_path_storage() {
    static std::string path;
    return path;
}

}  // namespace

TestHelperRegistration::TestHelperRegistration(const char* name, TestHelperFn fn) {
    helper_registry()[name] = fn;
}

const std::string& test_program_path() {
    return program_path_storage();
}

std::string make_scratch_dir(const std::string& tag) {
    namespace fs = std::filesystem;
    static std::mt19937_64 rng(std::random_device{}() ^
                               std::chrono::steady_clock::now().time_since_epoch().count());
    // create_directory gives false both on an error and for a name that exists, so another random
    // name is tried; after 100 failures the caller gets an empty string.
    for (int attempt = 0; attempt < 100; attempt++) {
        fs::path dir = fs::temp_directory_path() / ("zentu_" + tag + "_" + std::to_string(rng()));
        std::error_code ec;
        if (fs::create_directory(dir, ec))
            return dir.string();
    }
    return {};
}

void remove_scratch_dir(const std::string& dir) {
    if (dir.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

std::string built_program(const std::string& name) {
#ifdef _WIN32
    return std::string(ZENTU_BIN_DIR) + "/" + name + ".exe";
#else
    return std::string(ZENTU_BIN_DIR) + "/" + name;
#endif
}

std::string read_file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool write_file_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out << text;
    // The flush pushes buffered text out, so that a failed write shows in the result.
    return static_cast<bool>(out.flush());
}

bool write_file_whole(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    if (!write_file_text(temporary, text))
        return false;
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    return !ec;
}

int main(int argc, char** argv) {
    program_path_storage() = argv[0];
    // Set before the helper branch, so that helpers and what they start get it too.
    use_normal_task_priority_in_tests();
    if (argc >= 3 && std::strcmp(argv[1], "--zentu-helper") == 0) {
        auto it = helper_registry().find(argv[2]);
        if (it == helper_registry().end()) {
            std::fprintf(stderr, "no test helper named %s\n", argv[2]);
            return 125;
        }
        // With the arguments --zentu-helper NAME a b, argc 5 becomes 3 and argv[0] is NAME.
        return it->second(argc - 2, argv + 2);
    }
    testing::InitGoogleTest(&argc, argv);
    use_result_printer_without_debug_channel();
    return RUN_ALL_TESTS();
}

std::vector<std::string> split_text(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == sep) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    // The text "a,b," gives a, b and an empty part; an empty text gives no part at all.
    if (!part.empty() || (!text.empty() && text.back() == sep))
        parts.push_back(part);
    return parts;
}

std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::string line : split_text(text, '\n')) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}
