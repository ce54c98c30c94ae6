// Bounded copies and in-place edits of terminated strings.
#include "support/bounded_string.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "support/error_codes.h"

namespace {

// Length of s, looking at no more than limit bytes.
std::size_t length_within(const char* s, std::size_t limit) {
    const void* end = std::memchr(s, 0, limit);
    return end ? static_cast<const char*>(end) - s : limit;
}

// The lower-case form of at most limit characters of s, terminated, in out (limit + 1 bytes).
void lowercase_prefix(const char* s, char* out, std::size_t limit) {
    std::size_t n = length_within(s, limit);
    for (std::size_t i = 0; i < n; i++)
        out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
    out[n] = 0;
}

}  // namespace

std::size_t bounded_copy(char* dest, const char* src, std::size_t size) {
    std::size_t n = std::strlen(src);
    if (size == 0)
        return n;
    std::size_t k = n < size - 1 ? n : size - 1;
    std::memmove(dest, src, k);
    dest[k] = 0;
    return n;
}

std::size_t bounded_append(char* dest, const char* src, std::size_t size) {
    std::size_t have = length_within(dest, size);
    std::size_t n = std::strlen(src);
    if (have == size)
        return size + n;
    std::size_t room = size - 1 - have;
    std::size_t k = n < room ? n : room;
    std::memcpy(dest + have, src, k);
    dest[have + k] = 0;
    return have + n;
}

const char* find_substring_nocase(const char* haystack, const char* needle) {
    constexpr std::size_t SEARCH_LIMIT = 1023;
    char hay[SEARCH_LIMIT + 1];
    char pin[SEARCH_LIMIT + 1];
    lowercase_prefix(haystack, hay, SEARCH_LIMIT);
    lowercase_prefix(needle, pin, SEARCH_LIMIT);
    const char* p = std::strstr(hay, pin);
    return p ? haystack + (p - hay) : nullptr;
}

void shift_string_left(char* dest, const char* src) {
    while ((*dest++ = *src++) != 0) {
    }
}

int replace_all_bounded(const char* src, char* out, std::size_t size, const char* old_text,
                        const char* new_text) {
    if (size == 0)
        return ERR_BUFFER_OVERFLOW;
    std::size_t old_len = std::strlen(old_text);
    std::size_t new_len = std::strlen(new_text);
    std::size_t used = 0;
    // Each step checks only what it writes itself, so that the terminator always has room.
    while (*src) {
        if (old_len > 0 && std::strncmp(src, old_text, old_len) == 0) {
            if (new_len > size - 1 - used) {
                out[used] = 0;
                return ERR_BUFFER_OVERFLOW;
            }
            std::memcpy(out + used, new_text, new_len);
            used += new_len;
            src += old_len;
        } else {
            if (used == size - 1) {
                out[used] = 0;
                return ERR_BUFFER_OVERFLOW;
            }
            out[used++] = *src++;
        }
    }
    out[used] = 0;
    return 0;
}

void remove_all(char* text, const char* part) {
    std::size_t n = std::strlen(part);
    if (n == 0)
        return;
    char* p = text;
    while ((p = std::strstr(p, part)) != nullptr)
        shift_string_left(p, p + n);
}

void remove_translation_marks(char* text) {
    remove_all(text, "_(\"");
    remove_all(text, "\")");
}

double random_fraction() {
    // Divided by the library's own maximum: Windows' is 32767, glibc's far larger.
    return static_cast<double>(std::rand()) / RAND_MAX;
}
