// Regular-expression compiler: a recursive-descent parser (alternatives, branches, pieces, atoms)
// that runs twice over the pattern. The first run only counts the program's bytes, so that the
// block can be allocated at its exact size; the second writes the nodes. Node positions are
// indexes into the program and are the same in both runs.
#include <cstdlib>
#include <cstring>

#include "regexp/regexp.h"
#include "regexp/regexp_program.h"

namespace {

// What a parsed element can do, for the checks of the quantifiers and the search hints.
enum : int {
    HAS_WIDTH = 1,      // never matches the empty text
    SIMPLE = 2,         // one single-character node, usable as a REPEAT_ANY/REPEAT_SOME operand
    STARTS_REPEAT = 4,  // begins with a "*" or "+" repetition
};

const char SPECIAL[] = "^$.[()|?+*\\";

struct COMPILER {
    const unsigned char* at;  // next pattern byte
    unsigned char* code;      // program being written; null while counting
    long long capacity;       // bytes of code
    long long size;           // bytes written or counted so far
    int groups;               // groups opened so far
};

bool is_quantifier(unsigned char ch) {
    return ch == '*' || ch == '+' || ch == '?';
}

bool writing(const COMPILER& c, long long bytes) {
    return c.code != nullptr && c.size + bytes <= c.capacity;
}

void emit_byte(COMPILER& c, unsigned char byte) {
    if (writing(c, 1))
        c.code[c.size] = byte;
    c.size++;
}

// Appends a node without a next node and returns its position.
int emit_node(COMPILER& c, REGEXP_NODE op) {
    int at = static_cast<int>(c.size);
    if (writing(c, REGEXP_NODE_HEADER)) {
        c.code[at] = static_cast<unsigned char>(op);
        c.code[at + 1] = 0;
        c.code[at + 2] = 0;
    }
    c.size += REGEXP_NODE_HEADER;
    return at;
}

// Moves the nodes from `at` on up and puts a node there. Only the element just parsed lies behind
// `at`, and its links are relative, so they stay valid.
void insert_node(COMPILER& c, REGEXP_NODE op, int at) {
    if (writing(c, REGEXP_NODE_HEADER)) {
        std::memmove(c.code + at + REGEXP_NODE_HEADER, c.code + at, c.size - at);
        c.code[at] = static_cast<unsigned char>(op);
        c.code[at + 1] = 0;
        c.code[at + 2] = 0;
    }
    c.size += REGEXP_NODE_HEADER;
}

void set_next(COMPILER& c, int at, int target) {
    int offset = node_op(c.code, at) == REGEXP_NODE::LOOP_BACK ? at - target : target - at;
    c.code[at + 1] = static_cast<unsigned char>((offset >> 8) & 0x7f);
    c.code[at + 2] = static_cast<unsigned char>(offset & 0xff);
}

// Points the last node of the chain that starts at `at` to `target`.
void link_tail(COMPILER& c, int at, int target) {
    if (c.code == nullptr)
        return;
    int scan = at;
    for (int next = node_next(c.code, scan); next >= 0; next = node_next(c.code, scan))
        scan = next;
    set_next(c, scan, target);
}

// For an ALTERNATIVE node, points the end of its alternative to `target`.
void link_operand_tail(COMPILER& c, int at, int target) {
    if (c.code != nullptr && node_op(c.code, at) == REGEXP_NODE::ALTERNATIVE)
        link_tail(c, node_operand(at), target);
}

void emit_group_node(COMPILER& c, REGEXP_NODE base, int number) {
    int op = static_cast<int>(base);
    if (number < 10) {
        emit_node(c, static_cast<REGEXP_NODE>(op + number));
    } else {
        emit_node(c, base);
        emit_byte(c, static_cast<unsigned char>(number));
    }
}

int parse_alternatives(COMPILER& c, bool group, int* flags);

int parse_set(COMPILER& c, int* flags) {
    REGEXP_NODE op = REGEXP_NODE::IN_SET;
    if (*c.at == '^') {
        op = REGEXP_NODE::NOT_IN_SET;
        c.at++;
    }
    int node = emit_node(c, op);
    if (*c.at == ']' || *c.at == '-')
        emit_byte(c, *c.at++);
    while (*c.at != '\0' && *c.at != ']') {
        if (*c.at != '-') {
            emit_byte(c, *c.at++);
            continue;
        }
        c.at++;
        if (*c.at == ']' || *c.at == '\0') {
            emit_byte(c, '-');
            continue;
        }
        // The range's first character, written just before the "-", is already a member.
        int from = c.at[-2] + 1;
        int to = *c.at++;
        if (from > to + 1)
            return regexp_fail(-5, "invalid [] range");
        for (; from <= to; from++)
            emit_byte(c, static_cast<unsigned char>(from));
    }
    emit_byte(c, '\0');
    if (*c.at != ']')
        return regexp_fail(-6, "unmatched []");
    c.at++;
    *flags |= HAS_WIDTH | SIMPLE;
    return node;
}

int parse_escape(COMPILER& c, int* flags) {
    if (*c.at == '\0')
        return regexp_fail(-8, "trailing \\");
    unsigned char ch = *c.at++;
    if (ch == '<')
        return emit_node(c, REGEXP_NODE::WORD_START);
    if (ch == '>')
        return emit_node(c, REGEXP_NODE::WORD_END);
    *flags |= HAS_WIDTH | SIMPLE;
    const char* letter = ch != '\0' ? std::strchr(REGEXP_CLASS_LETTERS, ch) : nullptr;
    bool complement = false;
    if (letter == nullptr && ch >= 'A' && ch <= 'Z') {
        letter = std::strchr(REGEXP_CLASS_LETTERS, ch - 'A' + 'a');
        complement = letter != nullptr;
    }
    if (letter != nullptr) {
        int index = static_cast<int>(letter - REGEXP_CLASS_LETTERS);
        int node = emit_node(c, REGEXP_NODE::CLASS);
        emit_byte(c, static_cast<unsigned char>(complement ? -1 - index : index));
        return node;
    }
    int node = emit_node(c, REGEXP_NODE::LITERAL);
    emit_byte(c, ch);
    emit_byte(c, '\0');
    return node;
}

int parse_literal_run(COMPILER& c, int* flags) {
    size_t length = std::strcspn(reinterpret_cast<const char*>(c.at), SPECIAL);
    if (length == 0)
        return regexp_fail(-99, "internal error: strcspn 0");
    // The last character of a run before a quantifier is that quantifier's operand.
    if (length > 1 && is_quantifier(c.at[length]))
        length--;
    int node = emit_node(c, REGEXP_NODE::LITERAL);
    for (size_t i = 0; i < length; i++)
        emit_byte(c, *c.at++);
    emit_byte(c, '\0');
    *flags |= HAS_WIDTH | (length == 1 ? SIMPLE : 0);
    return node;
}

int parse_atom(COMPILER& c, int* flags) {
    *flags = 0;
    switch (*c.at) {
        case '^':
            c.at++;
            return emit_node(c, REGEXP_NODE::TEXT_START);
        case '$':
            c.at++;
            return emit_node(c, REGEXP_NODE::TEXT_END);
        case '.':
            c.at++;
            *flags |= HAS_WIDTH | SIMPLE;
            return emit_node(c, REGEXP_NODE::ANY_CHAR);
        case '[':
            c.at++;
            return parse_set(c, flags);
        case '(': {
            c.at++;
            int inner = 0;
            int node = parse_alternatives(c, true, &inner);
            *flags |= inner & (HAS_WIDTH | STARTS_REPEAT);
            return node;
        }
        case '\0':
        case '|':
        case ')':
            return regexp_fail(-99, "internal error: \\0|) unexpected");
        case '?':
        case '+':
        case '*':
            return regexp_fail(-7, "?+* follows nothing");
        case '\\':
            c.at++;
            return parse_escape(c, flags);
        default:
            return parse_literal_run(c, flags);
    }
}

int parse_piece(COMPILER& c, int* flags) {
    int atom_flags = 0;
    int atom = parse_atom(c, &atom_flags);
    if (atom < 0)
        return atom;
    unsigned char op = *c.at;
    if (!is_quantifier(op)) {
        *flags = atom_flags;
        return atom;
    }
    if (op != '?' && !(atom_flags & HAS_WIDTH))
        return regexp_fail(-7, "*+ operand could be empty");
    *flags = op == '?' ? 0 : op == '*' ? STARTS_REPEAT : (STARTS_REPEAT | HAS_WIDTH);

    if (op == '*' && (atom_flags & SIMPLE)) {
        insert_node(c, REGEXP_NODE::REPEAT_ANY, atom);
    } else if (op == '+' && (atom_flags & SIMPLE)) {
        insert_node(c, REGEXP_NODE::REPEAT_SOME, atom);
    } else if (op == '*') {
        // ALTERNATIVE(x LOOP_BACK) ALTERNATIVE(EMPTY): x again and again, then nothing.
        insert_node(c, REGEXP_NODE::ALTERNATIVE, atom);
        link_operand_tail(c, atom, emit_node(c, REGEXP_NODE::LOOP_BACK));
        link_operand_tail(c, atom, atom);
        link_tail(c, atom, emit_node(c, REGEXP_NODE::ALTERNATIVE));
        link_tail(c, atom, emit_node(c, REGEXP_NODE::EMPTY));
    } else if (op == '+') {
        // x ALTERNATIVE(LOOP_BACK to x) ALTERNATIVE(EMPTY).
        int again = emit_node(c, REGEXP_NODE::ALTERNATIVE);
        link_tail(c, atom, again);
        link_tail(c, emit_node(c, REGEXP_NODE::LOOP_BACK), atom);
        link_tail(c, again, emit_node(c, REGEXP_NODE::ALTERNATIVE));
        link_tail(c, atom, emit_node(c, REGEXP_NODE::EMPTY));
    } else {
        // ALTERNATIVE(x) ALTERNATIVE(EMPTY), both ending at the EMPTY node.
        insert_node(c, REGEXP_NODE::ALTERNATIVE, atom);
        link_tail(c, atom, emit_node(c, REGEXP_NODE::ALTERNATIVE));
        int empty = emit_node(c, REGEXP_NODE::EMPTY);
        link_tail(c, atom, empty);
        link_operand_tail(c, atom, empty);
    }
    c.at++;
    if (is_quantifier(*c.at))
        return regexp_fail(-7, "nested *?+");
    return atom;
}

// One alternative: an ALTERNATIVE node whose operand is the chain of its pieces.
int parse_branch(COMPILER& c, int* flags) {
    *flags = 0;
    int node = emit_node(c, REGEXP_NODE::ALTERNATIVE);
    int previous = -1;
    while (*c.at != '\0' && *c.at != '|' && *c.at != ')') {
        // Counting stops once the program is too big, which also bounds the parser's depth.
        if (c.size > REGEXP_MAX_PROGRAM)
            return regexp_fail(-2, "regexp too big");
        int piece_flags = 0;
        int piece = parse_piece(c, &piece_flags);
        if (piece < 0)
            return piece;
        *flags |= piece_flags & HAS_WIDTH;
        if (previous < 0)
            *flags |= piece_flags & STARTS_REPEAT;
        else
            link_tail(c, previous, piece);
        previous = piece;
    }
    if (previous < 0)
        emit_node(c, REGEXP_NODE::EMPTY);
    return node;
}

// Alternatives separated by "|", as a group (between parentheses) or as the whole pattern.
int parse_alternatives(COMPILER& c, bool group, int* flags) {
    *flags = HAS_WIDTH;
    int number = 0;
    int first = -1;
    if (group) {
        number = ++c.groups;
        if (number > REGEXP_MAX_GROUPS)
            return regexp_fail(-99, "Too many ()");
        first = static_cast<int>(c.size);
        emit_group_node(c, REGEXP_NODE::GROUP_OPEN, number);
    }
    int first_branch = -1;
    for (;;) {
        int branch_flags = 0;
        int branch = parse_branch(c, &branch_flags);
        if (branch < 0)
            return branch;
        if (first_branch < 0)
            first_branch = branch;
        if (first < 0)
            first = branch;
        else
            link_tail(c, first, branch);
        if (!(branch_flags & HAS_WIDTH))
            *flags &= ~HAS_WIDTH;
        *flags |= branch_flags & STARTS_REPEAT;
        if (*c.at != '|')
            break;
        c.at++;
    }
    int end = static_cast<int>(c.size);
    if (group)
        emit_group_node(c, REGEXP_NODE::GROUP_CLOSE, number);
    else
        emit_node(c, REGEXP_NODE::STOP);
    link_tail(c, first, end);
    if (c.code != nullptr) {
        for (int branch = first_branch; branch >= 0 && branch != end;
             branch = node_next(c.code, branch))
            link_operand_tail(c, branch, end);
    }
    if (group) {
        if (*c.at != ')')
            return regexp_fail(-4, "unterminated ()");
        c.at++;
    } else if (*c.at != '\0') {
        return *c.at == ')' ? regexp_fail(-4, "unmatched ()")
                            : regexp_fail(-99, "internal error: junk on end");
    }
    return first;
}

// Search hints from the program's top level, when it is a single alternative.
void set_search_hints(REGEXP* re, bool starts_with_repeat) {
    const unsigned char* program = regexp_program(re);
    int top = 1;
    int after = node_next(program, top);
    if (after < 0 || node_op(program, after) != REGEXP_NODE::STOP)
        return;
    int first = node_operand(top);
    if (node_op(program, first) == REGEXP_NODE::LITERAL)
        re->first_char = static_cast<char>(program[node_operand(first)]);
    else if (node_op(program, first) == REGEXP_NODE::TEXT_START)
        re->anchored = 1;
    if (!starts_with_repeat)
        return;
    // Every literal node on the alternative's own chain is part of every match.
    for (int scan = first; scan >= 0; scan = node_next(program, scan)) {
        if (node_op(program, scan) != REGEXP_NODE::LITERAL)
            continue;
        const char* text = reinterpret_cast<const char*>(program + node_operand(scan));
        int length = static_cast<int>(std::strlen(text));
        if (length >= re->must_length) {
            re->must_text = text;
            re->must_length = length;
        }
    }
}

int parse_pattern(COMPILER& c, const char* pattern, int* flags) {
    c.at = reinterpret_cast<const unsigned char*>(pattern);
    c.size = 0;
    c.groups = 0;
    emit_byte(c, REGEXP_CHECK_BYTE);
    return parse_alternatives(c, false, flags);
}

}  // namespace

int re_comp_w(REGEXP** out, const char* pattern) {
    if (out == nullptr)
        return regexp_fail(-1, "Invalid out regexp pointer");
    *out = nullptr;
    if (pattern == nullptr)
        return regexp_fail(-1, "Invalid expression");

    COMPILER c{};
    int flags = 0;
    int result = parse_pattern(c, pattern, &flags);
    if (result < 0)
        return result;
    if (c.size > REGEXP_MAX_PROGRAM)
        return regexp_fail(-2, "regexp too big");

    long long length = c.size;
    REGEXP* re = static_cast<REGEXP*>(std::calloc(1, sizeof(REGEXP) + length));
    if (re == nullptr)
        return regexp_fail(-3, "out of space");
    re->program_length = static_cast<int32_t>(length);
    c.code = regexp_program(re);
    c.capacity = length;
    result = parse_pattern(c, pattern, &flags);
    if (result < 0 || c.size != length) {
        std::free(re);
        return result < 0 ? result : regexp_fail(-99, "internal error!");
    }
    re->group_count = c.groups + 1;
    set_search_hints(re, (flags & STARTS_REPEAT) != 0);
    *out = re;
    return 0;
}
