// Name handling of the ZIP kit. The unpacking side is where archive names meet the file
// system: whatever an entry is called, the result is a relative path of plain components.
#include "archive/zip_names.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "archive/zip_fs.h"
#include "archive/zip_kit.h"

namespace {

// Converts names between file-system paths and archive entries, decodes stored name bytes to
// UTF-8, matches member patterns and recognises the kit's temporary names. Both directions of path
// conversion cut the text with split and rejoin the kept parts with '/', dropping unwanted
// components rather than resolving them. What separates components comes from the system through
// zf_separators, and zip_safe_name may add the backslash. NUL is refused first in is_separator
// because strchr would otherwise find the terminator of the separator list and report a match.
bool is_separator(char c, const char* extra) {
    if (c == '\0')
        return false;
    return c == '/' || strchr(zf_separators(), c) != nullptr || (extra && strchr(extra, c));
}

// Tests only the first two characters, so "C:name" without a slash counts as well as "C:/name".
bool has_drive(const std::string& s) {
    return s.size() >= 2 && s[1] == ':' &&
           ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

// Empty parts are never stored, so leading, doubled and trailing separators vanish: "/a//b/" gives
// "a" and "b", and "/" gives nothing.
std::vector<std::string> split(const std::string& s, const char* extra) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : s) {
        if (is_separator(c, extra)) {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

}  // namespace

// Returns the whole path when it has no separator, and an empty text when it ends in one.
std::string zip_base_name(const std::string& path) {
    size_t i = path.size();
    while (i > 0 && !is_separator(path[i - 1], nullptr))
        i--;
    return path.substr(i);
}

std::string zip_dir_name(const std::string& path) {
    size_t i = path.size();
    while (i > 0 && !is_separator(path[i - 1], nullptr))
        i--;
    if (i == 0)
        return {};
    // Here the only separator found is the first character; cutting it off as below would turn
    // "/b" into an empty directory, the answer for a plain "b".
    if (i == 1)
        return path.substr(0, 1);  // the root
    return path.substr(0, i - 1);
}

// Components "." and ".." are skipped without undoing the one before: "../a/../b.txt" becomes
// "a/b.txt". The result is empty for "." or "/".
std::string zip_entry_name_of_path(const std::string& path) {
    std::string rest = has_drive(path) ? path.substr(2) : path;
    std::string name;
    for (const std::string& part : split(rest, nullptr)) {
        if (part == "." || part == "..")
            continue;
        if (!name.empty())
            name += '/';
        name += part;
    }
    return name;
}

bool zip_valid_utf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n;
        uint32_t cp;
        if (c < 0x80) {
            i++;
            // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII; n
            // is the number of continuation bytes still to come.
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last byte of the sequence is at i + n, so a text that ends in mid-sequence fails
        // here before it is read.
        if (i + n >= text.size())
            return false;
        for (size_t k = 1; k <= n; k++) {
            unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (d & 0x3F);
        }
        static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        // Catches overlong forms that the lead byte alone does not show: E0 80 AF decodes to 0x2F,
        // below the 0x800 a three-byte form must reach. Surrogates and values past 0x10FFFF fail
        // too.
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// Pure ASCII needs no flag, and bytes that are not valid UTF-8 must not claim it. The first high
// byte settles the answer, since the check covers the whole name.
bool zip_name_needs_utf8_flag(const std::string& name) {
    for (unsigned char c : name) {
        if (c >= 0x80)
            return zip_valid_utf8(name);
    }
    return false;
}

std::string zip_cp437_to_utf8(const std::string& name) {
    // The upper half of code page 437, as Unicode code points.
    static const uint16_t upper[128] = {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
        0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
        0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
        0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
        0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
        0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
        0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
        0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
        0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
        0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
        0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
        0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
    std::string out;
    for (unsigned char c : name) {
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        uint16_t cp = upper[c - 0x80];
        // Code points below 0x800 take two bytes, the rest three; 16-bit table values never need
        // four. 0x2500 becomes E2 94 80.
        if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
        } else {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        }
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

std::string zip_decoded_name(const std::string& stored, bool utf8_flag, bool dos_host) {
    // The flag is taken at its word. Without it, a DOS-made name goes through code page 437 even
    // if its bytes happen to form valid UTF-8; other hosts get that conversion only when the bytes
    // are not valid UTF-8.
    if (utf8_flag || (!dos_host && zip_valid_utf8(stored)))
        return stored;
    return zip_cp437_to_utf8(stored);
}

ZIP_SAFE_NAME zip_safe_name(const std::string& entry_name, bool backslash_separates) {
    ZIP_SAFE_NAME result;
    // A NUL ends the name as the file system would see it.
    std::string name = entry_name.substr(0, entry_name.find('\0'));
    const char* extra = backslash_separates ? "\\" : nullptr;
    // A loop, because removing one drive can expose another: "C:D:x" is reduced to "x".
    while (has_drive(name)) {
        name.erase(0, 2);
        result.stripped_absolute = true;
    }
    if (!name.empty() && is_separator(name[0], extra))
        result.stripped_absolute = true;
    for (const std::string& part : split(name, extra)) {
        if (part == ".")
            continue;
        // A refused component is dropped and flagged, and the one before it stays: "a/../b" gives
        // "a/b". The path can end up empty, which the caller has to expect.
        if (!zf_component_allowed(part)) {
            result.dropped_parent = true;
            continue;
        }
        if (!result.path.empty())
            result.path += '/';
        result.path += part;
    }
    return result;
}

bool zip_wildcard_match(const std::string& pattern, const std::string& name) {
    size_t p = 0, n = 0;
    size_t star = std::string::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            p++;
            n++;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // Remembers the star and first lets it cover nothing. On a later mismatch, the branch
            // below returns to the pattern after the star with one more byte covered, so "*.txt"
            // gets past the first dot of "a.b.txt". Going back to the latest star is enough.
            star = p++;
            resume = n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over once the name is used up can match nothing, so they do not prevent a match.
    while (p < pattern.size() && pattern[p] == '*')
        p++;
    return p == pattern.size();
}

bool zip_kit_temporary_name(const std::string& name) {
    for (const char* prefix : {ZIP_KIT_PACK_TEMP_PREFIX, ZIP_KIT_UNPACK_TEMP_PREFIX}) {
        size_t n = strlen(prefix);
        if (name.compare(0, n, prefix) != 0)
            continue;
        // digits '_' digits ".tmp"
        size_t i = n;
        size_t start = i;
        while (i < name.size() && name[i] >= '0' && name[i] <= '9')
            i++;
        // At least one digit and then '_' are required. Returning at once skips no candidate, as
        // the two prefixes differ in their first character.
        if (i == start || i >= name.size() || name[i] != '_')
            return false;
        start = ++i;
        while (i < name.size() && name[i] >= '0' && name[i] <= '9')
            i++;
        // The suffix must be the entire remainder: "zentu_zip_12_3.tmp" matches, while
        // "zentu_zip_12_.tmp" and "zentu_zip_12_3.tmp.bak" do not.
        return i > start && name.compare(i, std::string::npos, ".tmp") == 0;
    }
    return false;
}
