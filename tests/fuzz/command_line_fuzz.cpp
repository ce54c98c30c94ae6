// Fuzz target: split_command_line against the rules its header states, written here a second
// time as a plain tokenizer: arguments separated by white space; one that begins with ' or "
// runs to the next quote of the same kind or the end of the line; no escapes; a quote inside
// an unquoted argument is part of it. The first byte picks the room in argv.
#include <cstring>
#include <string>
#include <vector>

#include "support/command_line.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

bool is_white(char c) {
    return std::strchr(" \t\n\r\v\f", c) != nullptr && c != 0;
}

std::vector<std::string> by_the_rules(const std::string& line) {
    std::vector<std::string> args;
    size_t i = 0;
    while (i < line.size()) {
        if (is_white(line[i])) {
            ++i;
            continue;
        }
        char quote = line[i];
        if (quote == '\'' || quote == '"') {
            size_t end = line.find(quote, i + 1);
            if (end == std::string::npos)
                end = line.size();
            args.push_back(line.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        size_t end = i;
        while (end < line.size() && !is_white(line[end]))
            ++end;
        args.push_back(line.substr(i, end - i));
        i = end;
    }
    return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    size_t room = data[0] % 40;
    std::string line = fuzz_text(data + 1, size - 1);
    std::vector<std::string> expected = by_the_rules(line);

    std::vector<char> buf(line.begin(), line.end());
    buf.push_back(0);
    std::vector<char*> argv(room + 1, reinterpret_cast<char*>(1));
    int n = split_command_line(buf.data(), room ? argv.data() : nullptr, room);
    if (room == 0) {
        FUZZ_CHECK(n == -116, "no argv gave %d", n);
        return 0;
    }
    if (expected.size() > room - 1) {
        FUZZ_CHECK(n == -118, "%zu arguments in room for %zu gave %d", expected.size(), room - 1,
                   n);
        n = static_cast<int>(room - 1);
    } else {
        FUZZ_CHECK(n == static_cast<int>(expected.size()), "%d arguments, the rules give %zu", n,
                   expected.size());
    }
    FUZZ_CHECK(argv[n] == nullptr, "argv[%d] is not the null entry", n);
    for (int i = 0; i < n; ++i) {
        FUZZ_CHECK(argv[i] >= buf.data() && argv[i] < buf.data() + buf.size(),
                   "argument %d outside the line", i);
        FUZZ_CHECK(expected[i] == argv[i], "argument %d is \"%s\", the rules give \"%s\"", i,
                   argv[i], expected[i].c_str());
    }
    return 0;
}
