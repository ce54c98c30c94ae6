// Regular-expression matcher: runs a compiled node program against a text by backtracking. All
// working state lives in a context of the call, so one compiled block serves several threads.
#include <climits>
#include <cstring>

#include "regexp/regexp.h"
#include "regexp/regexp_program.h"

namespace {

// Matching recurses for alternatives, groups and repetitions, one level of this count taking
// about 100 to 300 bytes of stack by build. The bound keeps a try within about a megabyte, well
// inside the 2 MB that threads get on Windows; a deeper try fails with -99 instead of overrunning
// the stack. A repeated group costs about four levels per repetition.
constexpr int MAX_MATCH_DEPTH = 6000;

struct MATCH_CONTEXT {
    const unsigned char* program;
    int program_length;
    const unsigned char* text;   // beginning of the text
    const unsigned char* input;  // current position of the try
    REGEXP_MATCH* matches;       // group records, or null
    int match_count;             // number of records
    int depth;                   // recursion depth of the try
    long long steps;             // nodes and repetition counts tried, over all tries
};

// Backtracking can take time exponential in the text's length ("(\w+)*\.out" doubles its work
// with each letter of a name that does not match), and the texts are names that tasks create.
// Each node tried and each repetition count given back is one step; a search that runs out of
// steps ends with -99, so one text never costs more than this.
bool out_of_steps(MATCH_CONTEXT& m) {
    return ++m.steps > REGEXP_STEP_BUDGET;
}

// Character classes as the standard library classifies them in the "C" locale, tested on the
// byte values so that a locale set elsewhere in the process changes nothing.
bool is_upper(unsigned char ch) {
    return ch >= 'A' && ch <= 'Z';
}
bool is_lower(unsigned char ch) {
    return ch >= 'a' && ch <= 'z';
}
bool is_digit(unsigned char ch) {
    return ch >= '0' && ch <= '9';
}
bool is_alpha(unsigned char ch) {
    return is_upper(ch) || is_lower(ch);
}
bool is_graph(unsigned char ch) {
    return ch > ' ' && ch < 127;
}

bool class_test(int index, unsigned char ch) {
    if (index < 0)
        return !class_test(-1 - index, ch);
    switch (index) {
        case 0:
            return is_alpha(ch) || is_digit(ch);
        case 1:
            return is_alpha(ch);
        case 2:
            return ch == ' ' || ch == '\t';
        case 3:
            return ch < ' ' || ch == 127;
        case 4:
            return is_digit(ch);
        case 5:
            return is_graph(ch);
        case 6:
            return is_lower(ch);
        case 7:
            return ch == ' ' || is_graph(ch);
        case 8:
            return is_graph(ch) && !is_alpha(ch) && !is_digit(ch);
        case 9:
            return ch == ' ' || (ch >= '\t' && ch <= '\r');
        case 10:
            return is_upper(ch);
        case 11:
            return is_digit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
        case 12:
            return is_alpha(ch) || is_digit(ch) || ch == '_';
        default:
            return false;
    }
}

bool is_word(unsigned char ch) {
    return class_test(REGEXP_WORD_CLASS, ch);
}

bool node_fits(const MATCH_CONTEXT& m, int at) {
    return at >= 1 && at + REGEXP_NODE_HEADER <= m.program_length;
}

const char* operand_text(const MATCH_CONTEXT& m, int at) {
    return reinterpret_cast<const char*>(m.program + node_operand(at));
}

int operand_class(const MATCH_CONTEXT& m, int at) {
    return static_cast<signed char>(m.program[node_operand(at)]);
}

// How many times the single-character node at `at` matches from the current position on.
long long count_repeats(const MATCH_CONTEXT& m, int at) {
    const char* input = reinterpret_cast<const char*>(m.input);
    switch (node_op(m.program, at)) {
        case REGEXP_NODE::ANY_CHAR:
            return static_cast<long long>(std::strlen(input));
        case REGEXP_NODE::LITERAL: {
            char ch = operand_text(m, at)[0];
            long long count = 0;
            while (input[count] != '\0' && input[count] == ch)
                count++;
            return count;
        }
        case REGEXP_NODE::IN_SET:
            return static_cast<long long>(std::strspn(input, operand_text(m, at)));
        case REGEXP_NODE::NOT_IN_SET:
            return static_cast<long long>(std::strcspn(input, operand_text(m, at)));
        case REGEXP_NODE::CLASS: {
            int index = operand_class(m, at);
            long long count = 0;
            while (m.input[count] != '\0' && class_test(index, m.input[count]))
                count++;
            return count;
        }
        default:
            return regexp_fail(-99, "internal error: bad call of regrepeat");
    }
}

int match_nodes(MATCH_CONTEXT& m, int scan);

int match_from(MATCH_CONTEXT& m, int scan) {
    if (m.depth >= MAX_MATCH_DEPTH)
        return regexp_fail(-99, "match nested too deeply");
    m.depth++;
    int result = match_nodes(m, scan);
    m.depth--;
    return result;
}

int match_alternatives(MATCH_CONTEXT& m, int scan) {
    const unsigned char* save = m.input;
    while (scan >= 0 && node_fits(m, scan) &&
           node_op(m.program, scan) == REGEXP_NODE::ALTERNATIVE) {
        int result = match_from(m, node_operand(scan));
        if (result != 0)
            return result;
        m.input = save;
        scan = node_next(m.program, scan);
    }
    return 0;
}

int match_repeat(MATCH_CONTEXT& m, int scan, int next) {
    // Only counts after which the following literal's first character comes are worth a try.
    char follow = '\0';
    if (next >= 0 && node_fits(m, next) && node_op(m.program, next) == REGEXP_NODE::LITERAL)
        follow = operand_text(m, next)[0];
    long long least = node_op(m.program, scan) == REGEXP_NODE::REPEAT_ANY ? 0 : 1;
    const unsigned char* save = m.input;
    long long count = count_repeats(m, node_operand(scan));
    if (count < 0)
        return static_cast<int>(count);
    for (; count >= least; count--) {
        if (out_of_steps(m))
            return regexp_fail(-99, "match step budget exhausted");
        m.input = save + count;
        if (follow == '\0' || static_cast<char>(*m.input) == follow) {
            int result = match_from(m, next);
            if (result != 0)
                return result;
        }
    }
    m.input = save;
    return 0;
}

// Records a group's start or end after the rest of the program has succeeded from here, and
// only when the record is still unset: the last repetition of a repeated group keeps its place.
int match_group(MATCH_CONTEXT& m, int scan, int next, bool open) {
    int number = node_group(m.program, scan, open ? 20 : 30);
    const unsigned char* save = m.input;
    int result = match_from(m, next);
    if (result == 1 && m.matches != nullptr && number >= 0 && number < m.match_count) {
        int32_t& record = open ? m.matches[number].start : m.matches[number].end;
        if (record == -1)
            record = static_cast<int32_t>(save - m.text);
    }
    return result;
}

int match_nodes(MATCH_CONTEXT& m, int scan) {
    while (scan >= 0) {
        if (!node_fits(m, scan))
            return regexp_fail(-99, "corrupted pointers");
        if (out_of_steps(m))
            return regexp_fail(-99, "match step budget exhausted");
        int next = node_next(m.program, scan);
        int op = m.program[scan];
        unsigned char ch = *m.input;
        switch (static_cast<REGEXP_NODE>(op)) {
            case REGEXP_NODE::STOP:
                return 1;
            case REGEXP_NODE::TEXT_START:
                if (m.input != m.text)
                    return 0;
                break;
            case REGEXP_NODE::TEXT_END:
                if (ch != '\0')
                    return 0;
                break;
            case REGEXP_NODE::ANY_CHAR:
                if (ch == '\0')
                    return 0;
                m.input++;
                break;
            case REGEXP_NODE::IN_SET:
            case REGEXP_NODE::NOT_IN_SET: {
                if (ch == '\0')
                    return 0;
                bool member = std::strchr(operand_text(m, scan), ch) != nullptr;
                if (member != (op == static_cast<int>(REGEXP_NODE::IN_SET)))
                    return 0;
                m.input++;
                break;
            }
            case REGEXP_NODE::CLASS:
                if (ch == '\0' || !class_test(operand_class(m, scan), ch))
                    return 0;
                m.input++;
                break;
            case REGEXP_NODE::LITERAL: {
                const char* literal = operand_text(m, scan);
                size_t length = std::strlen(literal);
                if (std::strncmp(literal, reinterpret_cast<const char*>(m.input), length) != 0)
                    return 0;
                m.input += length;
                break;
            }
            case REGEXP_NODE::WORD_START:
                if (!is_word(ch) || (m.input != m.text && is_word(m.input[-1])))
                    return 0;
                break;
            case REGEXP_NODE::WORD_END:
                if (is_word(ch))
                    return 0;
                break;
            case REGEXP_NODE::EMPTY:
            case REGEXP_NODE::LOOP_BACK:
                break;
            case REGEXP_NODE::ALTERNATIVE:
                // A single alternative needs no choice point.
                if (next < 0 || !node_fits(m, next) ||
                    node_op(m.program, next) != REGEXP_NODE::ALTERNATIVE) {
                    next = node_operand(scan);
                    break;
                }
                return match_alternatives(m, scan);
            case REGEXP_NODE::REPEAT_ANY:
            case REGEXP_NODE::REPEAT_SOME:
                return match_repeat(m, scan, next);
            default:
                if (node_is_group(op, REGEXP_NODE::GROUP_OPEN))
                    return match_group(m, scan, next, true);
                if (node_is_group(op, REGEXP_NODE::GROUP_CLOSE))
                    return match_group(m, scan, next, false);
                return regexp_fail(-99, "regexp corruption");
        }
        scan = next;
    }
    return regexp_fail(-99, "corrupted pointers");
}

int try_at(MATCH_CONTEXT& m, size_t offset) {
    for (int i = 0; m.matches != nullptr && i < m.match_count; i++)
        m.matches[i] = REGEXP_MATCH{-1, -1};
    m.input = m.text + offset;
    m.depth = 0;
    int result = match_from(m, 1);
    if (result == 1 && m.matches != nullptr && m.match_count > 0)
        m.matches[0] =
            REGEXP_MATCH{static_cast<int32_t>(offset), static_cast<int32_t>(m.input - m.text)};
    return result;
}

}  // namespace

namespace {
int search(MATCH_CONTEXT& m, const REGEXP* re, const char* text, int match_count,
           REGEXP_MATCH* matches);
}  // namespace

int regexec(const REGEXP* re, const char* text, int match_count, REGEXP_MATCH* matches) {
    long long steps;
    return regexec_counted(re, text, match_count, matches, steps);
}

int regexec_counted(const REGEXP* re, const char* text, int match_count, REGEXP_MATCH* matches,
                    long long& steps) {
    steps = 0;
    MATCH_CONTEXT m{};
    int result = search(m, re, text, match_count, matches);
    steps = m.steps;
    return result;
}

namespace {

int search(MATCH_CONTEXT& m, const REGEXP* re, const char* text, int match_count,
           REGEXP_MATCH* matches) {
    if (re == nullptr || text == nullptr)
        return regexp_fail(-1, "NULL argument to regexec");
    if (!regexp_intact(re))
        return regexp_fail(-1, "corrupted regexp");
    size_t length = std::strlen(text);
    // Match positions are 32-bit offsets.
    if (length > static_cast<size_t>(INT32_MAX))
        return regexp_fail(-1, "text too long for regexec");

    m.program = regexp_program(re);
    m.program_length = re->program_length;
    m.text = reinterpret_cast<const unsigned char*>(text);
    m.matches = matches;
    m.match_count = matches != nullptr && match_count > 0 ? match_count : 0;

    if (re->must_text != nullptr && std::strstr(text, re->must_text) == nullptr)
        return 0;
    if (re->anchored)
        return try_at(m, 0);
    if (re->first_char != '\0') {
        for (const char* at = std::strchr(text, re->first_char); at != nullptr;
             at = std::strchr(at + 1, re->first_char)) {
            int result = try_at(m, static_cast<size_t>(at - text));
            // A failed try only fails that try, but a spent budget ends the search.
            if (result == 1 || m.steps > REGEXP_STEP_BUDGET)
                return result;
        }
        return 0;
    }
    for (size_t offset = 0; offset <= length; offset++) {
        int result = try_at(m, offset);
        if (result != 0)
            return result;
    }
    return 0;
}

}  // namespace

int re_nsubexp(const REGEXP* re) {
    if (re == nullptr)
        return regexp_fail(-1, "NULL argument to re_nsubexp");
    if (!regexp_intact(re))
        return regexp_fail(-1, "corrupted regexp");
    return re->group_count;
}
