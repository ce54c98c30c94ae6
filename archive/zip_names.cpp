// Name handling of the ZIP kit. The unpacking side is where archive names meet the file
// system: whatever an entry is called, the result is a relative path of plain components.
#include "archive/zip_names.h"

#include <cstring>
#include <vector>

#include "archive/zip_fs.h"

namespace {

bool is_separator(char c, const char* extra) {
    if (c == '\0')
        return false;
    return c == '/' || strchr(zf_separators(), c) != nullptr || (extra && strchr(extra, c));
}

bool has_drive(const std::string& s) {
    return s.size() >= 2 && s[1] == ':' &&
           ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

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
    if (i == 1)
        return path.substr(0, 1);  // the root
    return path.substr(0, i - 1);
}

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

bool zip_name_needs_utf8_flag(const std::string& name) {
    for (unsigned char c : name) {
        if (c >= 0x80)
            return true;
    }
    return false;
}

ZIP_SAFE_NAME zip_safe_name(const std::string& entry_name, bool backslash_separates) {
    ZIP_SAFE_NAME result;
    // A NUL ends the name as the file system would see it.
    std::string name = entry_name.substr(0, entry_name.find('\0'));
    const char* extra = backslash_separates ? "\\" : nullptr;
    while (has_drive(name)) {
        name.erase(0, 2);
        result.stripped_absolute = true;
    }
    if (!name.empty() && is_separator(name[0], extra))
        result.stripped_absolute = true;
    for (const std::string& part : split(name, extra)) {
        if (part == ".")
            continue;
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
            star = p++;
            resume = n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        p++;
    return p == pattern.size();
}
