// The shared pieces of the test programs (tests/common/test_support.h): the registry of helper
// processes, the running program's path and the text-file helpers. The platform's part, the
// names of built programs and exit codes, is in posix/ and win32/.
#include "tests/common/test_support.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// The map is a local static, built on the first call, because TestHelperRegistration objects at
// namespace scope fill it before main runs, and the language leaves their order between source
// files open.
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
    // A name registered twice keeps the later function.
    helper_registry()[name] = fn;
}

TestHelperFn find_test_helper(const std::string& name) {
    auto it = helper_registry().find(name);
    return it == helper_registry().end() ? nullptr : it->second;
}

void set_test_program_path(const char* path) {
    program_path_storage() = path;
}

const std::string& test_program_path() {
    return program_path_storage();
}

std::string read_file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream out;
    // An empty file makes this insertion set out's failbit, which changes nothing here: str()
    // still gives the empty text.
    out << in.rdbuf();
    return out.str();
}

bool write_file_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out << text;
    // The text may still sit in the stream's buffer, so a full disk may show only at the flush;
    // its state is the result.
    return static_cast<bool>(out.flush());
}

bool write_file_whole(const std::string& path, const std::string& text) {
    // The temporary lies beside path, so the rename stays within one directory.
    const std::string temporary = path + ".tmp";
    if (!write_file_text(temporary, text))
        return false;
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    return !ec;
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
    // After the loop part is empty for "a,", and the second test adds the last "", giving "a" and
    // "". An empty text gives no parts, "," gives two empty ones.
    if (!part.empty() || (!text.empty() && text.back() == sep))
        parts.push_back(part);
    return parts;
}

std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::string line : split_text(text, '\n')) {
        // The CR goes before the test for emptiness, so a blank CR LF line is dropped too:
        // "a\r\n\r\nb" gives "a" and "b".
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}
