// The command-line splitter, a small state machine that cuts the line in place, and the quoting
// of arguments for the C runtime's parser, which undoes backslash escapes as the splitter does not.
#include "support/command_line.h"

#include "support/error_codes.h"

namespace {

// The two quoted states are separate so that the other kind of quote stays ordinary inside an
// argument: "it's" gives it's.
enum class STATE { BETWEEN, PLAIN, SINGLE_QUOTED, DOUBLE_QUOTED };

// Direct comparison keeps the answer independent of the locale and needs no cast for negative char
// values, as isspace would.
bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

int split_command_line(char* line, char** argv, std::size_t argv_size) {
    if (!argv || argv_size == 0)
        return ERR_NULL;
    std::size_t count = 0;
    STATE state = STATE::BETWEEN;
    for (char* p = line; p && *p; p++) {
        switch (state) {
            case STATE::BETWEEN:
                if (is_white(*p))
                    break;
                // Tested before a start is stored, which keeps the last slot for the null. With
                // argv_size 3, a third argument stops here, and the two stored ones are already
                // terminated.
                if (count == argv_size - 1) {
                    argv[count] = nullptr;
                    return ERR_BUFFER_OVERFLOW;
                }
                if (*p == '\'' || *p == '"') {
                    state = *p == '\'' ? STATE::SINGLE_QUOTED : STATE::DOUBLE_QUOTED;
                    argv[count++] = p + 1;
                } else {
                    state = STATE::PLAIN;
                    argv[count++] = p;
                }
                break;
            case STATE::PLAIN:
                if (is_white(*p)) {
                    *p = 0;
                    state = STATE::BETWEEN;
                }
                break;
            case STATE::SINGLE_QUOTED:
            case STATE::DOUBLE_QUOTED:
                if (*p == (state == STATE::SINGLE_QUOTED ? '\'' : '"')) {
                    *p = 0;
                    state = STATE::BETWEEN;
                }
                break;
        }
    }
    argv[count] = nullptr;
    return static_cast<int>(count);
}

std::string quote_command_line_argument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        // A run is held back until the next character shows whether it needs escaping. For a\"b
        // the count is 1 at the quote, so 1 * 2 + 1 = 3 backslashes precede it.
        if (c == '\\') {
            backslashes++;
            continue;
        }
        // Backslashes count as escapes only before a double quote.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // A single trailing backslash becomes two; otherwise it would escape the closing quote and the
    // argument would run on into the next.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string quoted_command_line(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) {
        // An empty line means the first argument, since even an empty argument adds two quotes.
        if (!line.empty())
            line += ' ';
        line += quote_command_line_argument(arg);
    }
    return line;
}
