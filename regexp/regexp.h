// Regular expressions: a small backtracking engine. A pattern is compiled once into a compact
// node program held in one heap block, which is then run against texts; a substitution step
// builds a new text from a template and the parts of a match. A compiled block is never changed
// by matching, so several threads may run one block at once. Every error the engine detects is
// also written to standard error as "REGEXP ERROR: <text>".
#pragma once

#include <cstddef>
#include <cstdint>

// One compiled expression. The record is followed in the same heap block by the program: the
// check byte REGEXP_CHECK_BYTE, then the nodes. The block belongs to the caller of re_comp_w and
// is released with free().
struct REGEXP {
    int32_t group_count;     // parenthesised groups plus one (group 0 is the whole match)
    char first_char;         // first byte of every match when known, else 0
    char anchored;           // 1 when every match starts at offset 0 (the program begins with "^")
    const char* must_text;   // literal that every match contains (points into the program), or null
    int32_t must_length;     // bytes of must_text
    int32_t program_length;  // bytes of the program, check byte included
};

// Start and end of a group as byte offsets from the beginning of the text; -1 when not set.
struct REGEXP_MATCH {
    int32_t start;
    int32_t end;
};

inline constexpr unsigned char REGEXP_CHECK_BYTE = 0x9C;
// Every next-node offset must fit in 15 bits.
inline constexpr int REGEXP_MAX_PROGRAM = 32766;
// Group numbers from 10 on are one signed byte of the program.
inline constexpr int REGEXP_MAX_GROUPS = 127;
// The substitution forms work on the groups 0 to 9 that a template can name.
inline constexpr int REGSUB_MATCHES = 10;

// Opcodes of the nodes. A node is its opcode byte, a 15-bit offset to the next node (high seven
// bits, then the low eight; 0 for none; counted backwards for LOOP_BACK) and its operand.
enum class REGEXP_NODE : unsigned char {
    STOP = 0,          // end of the program: success
    TEXT_START = 1,    // only at the beginning of the text
    TEXT_END = 2,      // only at the end of the text
    ANY_CHAR = 3,      // any one character
    IN_SET = 4,        // operand: zero-terminated set; one character of it
    NOT_IN_SET = 5,    // operand: zero-terminated set; one character not in it
    ALTERNATIVE = 6,   // operand: the alternative's first node; chains are tried in order
    LOOP_BACK = 7,     // matches nothing; its next offset points backwards
    LITERAL = 8,       // operand: zero-terminated literal
    EMPTY = 9,         // the empty text
    REPEAT_ANY = 10,   // operand: one single-character node, zero or more times, greedily
    REPEAT_SOME = 11,  // operand: one single-character node, one or more times, greedily
    CLASS = 12,        // operand: one signed byte, class index; negative: the complement
    WORD_START = 13,   // before a word character that starts the text or follows a non-word one
    WORD_END = 14,     // not followed by a word character
    GROUP_OPEN = 20,   // operand: one byte, group number (10 and higher); 21 to 29 open 1 to 9
    GROUP_CLOSE = 30,  // operand: one byte, group number (10 and higher); 31 to 39 close 1 to 9
};

// The program bytes of a compiled expression.
inline const unsigned char* regexp_program(const REGEXP* re) {
    return reinterpret_cast<const unsigned char*>(re + 1);
}
inline unsigned char* regexp_program(REGEXP* re) {
    return reinterpret_cast<unsigned char*>(re + 1);
}

// Compiles a pattern into a new block stored in *out (null on failure). Returns 0; -1 for a
// missing argument; the negative code of a syntax error; -2 when the program would be too big;
// -3 when memory runs out.
int re_comp_w(REGEXP** out, const char* pattern);

// The steps (nodes tried, repetition counts given back) one regexec may take over all its
// tries: far beyond what an honest pattern needs on a file name, and about a tenth of a second.
inline constexpr long long REGEXP_STEP_BUDGET = 10 * 1000 * 1000;

// Searches the text for the leftmost match. Records the groups below match_count into matches
// (which may be null). Returns 1 on a match, 0 when there is none, -1 for a missing argument or a
// block without the check byte, -99 when the program is damaged, the match nests too deeply or
// it runs out of its step budget.
int regexec(const REGEXP* re, const char* text, int match_count, REGEXP_MATCH* matches);

// regexec that also gives the steps it took (at most REGEXP_STEP_BUDGET + 1).
int regexec_counted(const REGEXP* re, const char* text, int match_count, REGEXP_MATCH* matches,
                    long long& steps);

// Number of groups plus one; -1 for a missing or damaged block.
int re_nsubexp(const REGEXP* re);

// Matches the text and returns the size in bytes (terminating zero included) of the substitution
// of the template; the result of regexec when it gives no match or an error. The ten groups are
// left in matches for regsub.
int regsub_length(const REGEXP* re, const char* text, const char* tmpl,
                  REGEXP_MATCH (&matches)[REGSUB_MATCHES]);

// Writes the substitution of the template into dest, which holds dest_size bytes; the result is
// always terminated. In the template "&" is group 0, a backslash and a digit that group, two
// backslashes one backslash and a backslash and "&" one "&". Returns 1; -1 for a missing argument
// or when dest is too small (dest then holds the empty text, if it has a byte at all); -99 when a
// group lies outside the text.
int regsub(const char* text, const char* tmpl, const REGEXP_MATCH (&matches)[REGSUB_MATCHES],
           char* dest, size_t dest_size);

// Matches and substitutes into a new heap text stored in *out (released with free()). Returns 1
// with the new text; 0 or a negative code with *out null.
int regsub_alloc(const REGEXP* re, const char* text, const char* tmpl, char** out);

// Puts the text of an error code into buffer, cut to fit and always terminated. The block is not
// looked at.
void regexp_error_text(int code, const REGEXP* re, char* buffer, size_t size);
