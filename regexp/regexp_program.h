// Reading the node program of a compiled regular expression: the layout that the compiler writes
// and the matcher and the substitution forms read. Internal to the regular-expression engine.
#pragma once

#include "regexp/regexp.h"

// Opcode byte and two offset bytes.
inline constexpr int REGEXP_NODE_HEADER = 3;

// The escape letters of the character classes, in the order of their indexes.
inline constexpr char REGEXP_CLASS_LETTERS[] = "mabcdglpnsuxw";
inline constexpr int REGEXP_WORD_CLASS = 12;

inline REGEXP_NODE node_op(const unsigned char* program, int at) {
    return static_cast<REGEXP_NODE>(program[at]);
}

inline int node_offset(const unsigned char* program, int at) {
    return ((program[at + 1] & 0x7f) << 8) | program[at + 2];
}

// Position of the node that follows the node at `at`, or -1 when there is none.
inline int node_next(const unsigned char* program, int at) {
    int offset = node_offset(program, at);
    if (offset == 0)
        return -1;
    return node_op(program, at) == REGEXP_NODE::LOOP_BACK ? at - offset : at + offset;
}

inline int node_operand(int at) {
    return at + REGEXP_NODE_HEADER;
}

// Group number of a GROUP_OPEN (base 20) or GROUP_CLOSE (base 30) node: the opcodes base + 1 to
// base + 9 carry it, the opcode base itself has it in its operand byte.
inline int node_group(const unsigned char* program, int at, int base) {
    int op = program[at];
    return op == base ? static_cast<signed char>(program[node_operand(at)]) : op - base;
}

inline bool node_is_group(int op, REGEXP_NODE base) {
    int b = static_cast<int>(base);
    return op >= b && op <= b + 9;
}

// True when the block carries the check byte in front of its program.
inline bool regexp_intact(const REGEXP* re) {
    return re->program_length > 0 && regexp_program(re)[0] == REGEXP_CHECK_BYTE;
}

// Writes "REGEXP ERROR: <text>" to standard error and returns the code.
int regexp_fail(int code, const char* text);
