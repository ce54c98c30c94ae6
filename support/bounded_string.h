// String functions that never write past the destination's size, which the rest of the library
// uses instead of the unbounded C ones, and a few in-place edits of terminated strings. The
// trimming of white space, for both string kinds, is in xml/xml_text.h.
#pragma once

#include <cstddef>

// Copies min(strlen(src), size - 1) characters of src to dest and terminates it; size 0 copies
// nothing. Returns strlen(src): a result >= size means the copy was cut.
std::size_t bounded_copy(char* dest, const char* src, std::size_t size);

// Appends as much of src to dest as fits in size - 1 characters in all and terminates it.
// Returns the length dest had plus strlen(src): a result >= size means the text was cut. A
// dest with no terminator within size is left untouched (and size + strlen(src) returned).
std::size_t bounded_append(char* dest, const char* src, std::size_t size);

// The first occurrence of needle in haystack in any mix of letter case, or null. Only the first
// 1023 characters of each take part: a match further on is not found.
const char* find_substring_nocase(const char* haystack, const char* needle);

// Copies src over dest byte by byte from the front, terminator included: for overlapping
// strings with dest before src (dropping the characters between them).
void shift_string_left(char* dest, const char* src);

// Copies src into out with every occurrence of old_text replaced by new_text (searched left to
// right, never overlapping, never inside a replacement). Returns 0; -118 when the result does
// not fit in size - 1 characters, out then holding the terminated part done so far. An empty
// old_text matches nothing.
int replace_all_bounded(const char* src, char* out, std::size_t size, const char* old_text,
                        const char* new_text);

// Removes every occurrence of part from text in place, left to right.
void remove_all(char* text, const char* part);

// Removes the translation markers from a text written with them: every _(" and then every ")
// goes, so that _("Suspended") shows as Suspended.
void remove_translation_marks(char* text);

// A pseudo-random number in [0, 1] from the C library's rand().
double random_fraction();
