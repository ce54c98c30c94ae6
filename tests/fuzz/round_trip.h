// The round-trip rule of the record fuzz targets: a record read from any input and written
// gives a text that, read and written again, gives the same text. The first read may change
// the record (the writers round numbers and cut texts); a second pass must not.
#pragma once

#include <string>

#include "tests/fuzz/fuzz_support.h"

// The bytes around at (from 40 before to 60 after; all of them for at 40), printable, with
// escapes for the others.
inline std::string shown_around(const std::string& text, size_t at) {
    std::string out;
    size_t from = at < 40 ? 0 : at - 40;
    size_t to = at == 40 ? text.size() : at + 60;
    for (size_t i = from; i < text.size() && i < to; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        out += c >= 0x20 && c < 0x7f ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    return out;
}

// first and second are the texts of the first and the second write.
inline void check_round_trip(const std::string& first, const std::string& second,
                             const char* record) {
    if (first == second)
        return;
    size_t at = 0;
    while (at < first.size() && at < second.size() && first[at] == second[at])
        ++at;
    FUZZ_CHECK(false, "%s written twice differs at byte %zu:\nfirst:  %s\nsecond: %s", record, at,
               shown_around(first, at).c_str(), shown_around(second, at).c_str());
}
