// Regular-expression substitution: builds a new text from a template and the groups of a match,
// counting its size, writing it into a bounded destination, or into a new heap block.
#include <cstdlib>
#include <cstring>

#include "regexp/regexp.h"
#include "regexp/regexp_program.h"

namespace {

// Walks the template once. With a destination it writes at most dest_size bytes and terminates
// them; it always sets *length to the bytes of the whole substitution without the terminator.
// Returns 1; -1 when the destination is too small; -99 when a group lies outside the text.
int substitute(const char* text, const char* tmpl, const REGEXP_MATCH* matches, char* dest,
               size_t dest_size, size_t* length) {
    size_t text_length = std::strlen(text);
    size_t used = 0;
    auto put = [&](const char* from, size_t count) {
        if (dest != nullptr && used + count < dest_size)
            std::memcpy(dest + used, from, count);
        used += count;
    };
    for (const char* at = tmpl; *at != '\0'; at++) {
        int group = -1;
        if (*at == '&') {
            group = 0;
        } else if (*at == '\\' && at[1] >= '0' && at[1] <= '9') {
            group = *++at - '0';
        } else if (*at == '\\' && (at[1] == '\\' || at[1] == '&')) {
            at++;
        }
        if (group < 0) {
            put(at, 1);
            continue;
        }
        REGEXP_MATCH record = matches[group];
        if (record.start < 0 || record.end < 0)
            continue;
        // A group's text never holds the terminating zero; one that would is not of this text.
        if (record.start > record.end || static_cast<size_t>(record.end) > text_length)
            return regexp_fail(-99, "match record outside the text");
        put(text + record.start, static_cast<size_t>(record.end - record.start));
    }
    *length = used;
    if (dest == nullptr)
        return 1;
    if (used >= dest_size) {
        if (dest_size > 0)
            dest[0] = '\0';
        return regexp_fail(-1, "substitute destination too small");
    }
    dest[used] = '\0';
    return 1;
}

}  // namespace

int regsub(const char* text, const char* tmpl, const REGEXP_MATCH (&matches)[REGSUB_MATCHES],
           char* dest, size_t dest_size) {
    if (text == nullptr || tmpl == nullptr || dest == nullptr)
        return regexp_fail(-1, "NULL parameter to regsub");
    size_t length = 0;
    return substitute(text, tmpl, matches, dest, dest_size, &length);
}

int regsub_length(const REGEXP* re, const char* text, const char* tmpl,
                  REGEXP_MATCH (&matches)[REGSUB_MATCHES]) {
    if (re == nullptr || text == nullptr || tmpl == nullptr)
        return regexp_fail(-1, "NULL parameter to regsub");
    if (!regexp_intact(re))
        return regexp_fail(-1, "damaged regexp");
    int result = regexec(re, text, REGSUB_MATCHES, matches);
    if (result <= 0)
        return result;
    size_t length = 0;
    result = substitute(text, tmpl, matches, nullptr, 0, &length);
    if (result < 0)
        return result;
    if (length >= static_cast<size_t>(INT32_MAX))
        return regexp_fail(-3, "substitution too long");
    return static_cast<int>(length + 1);
}

int regsub_alloc(const REGEXP* re, const char* text, const char* tmpl, char** out) {
    if (out == nullptr)
        return regexp_fail(-1, "NULL parameter to regsub");
    *out = nullptr;
    REGEXP_MATCH matches[REGSUB_MATCHES];
    int size = regsub_length(re, text, tmpl, matches);
    if (size <= 0)
        return size;
    char* dest = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
    if (dest == nullptr)
        return regexp_fail(-3, "out of memory allocating substitute destination");
    int result = regsub(text, tmpl, matches, dest, static_cast<size_t>(size));
    if (result != 1) {
        std::free(dest);
        return result;
    }
    *out = dest;
    return result;
}
