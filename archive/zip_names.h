// Names in the ZIP kit: entry names made from file paths when packing, safe relative paths
// made from entry names when unpacking, and the wildcard patterns that select members.
#pragma once

#include <string>

// The last component of a path (separators of this system).
std::string zip_base_name(const std::string& path);

// The path without its last component; empty when there is none.
std::string zip_dir_name(const std::string& path);

// The entry name of a file path: '/' separators, no drive, no leading '/', no "." or ".."
// components.
std::string zip_entry_name_of_path(const std::string& path);

// Whether text is valid UTF-8 (shortest forms, no surrogates, at most U+10FFFF).
bool zip_valid_utf8(const std::string& text);

// Whether a name is stored with the UTF-8 flag: it has bytes beyond ASCII and they are valid
// UTF-8. Other names are stored as their bytes, which readers take as code page 437.
bool zip_name_needs_utf8_flag(const std::string& name);

// Code page 437, the format's own for names without the UTF-8 flag, as UTF-8.
std::string zip_cp437_to_utf8(const std::string& name);

// The name an entry means, as UTF-8 where it can be known: a flagged name as it is; a name
// without the flag from a DOS-like system, or one that is not valid UTF-8, in code page 437;
// any other name (a Unix packer's bytes) as it is.
std::string zip_decoded_name(const std::string& stored, bool utf8_flag, bool dos_host);

struct ZIP_SAFE_NAME {
    std::string path;                // relative, '/' separated; empty: nothing left to create
    bool stripped_absolute = false;  // a leading '/' or drive letter was removed
    bool dropped_parent = false;     // ".." components were removed
};

// The relative path an entry may be extracted to. backslash_separates is set for archives made
// on DOS-like systems, whose names may use '\'; the system's own separators always count.
ZIP_SAFE_NAME zip_safe_name(const std::string& entry_name, bool backslash_separates);

// Matches name against pattern with '*' (any run, '/' included) and '?' (one byte).
bool zip_wildcard_match(const std::string& pattern, const std::string& name);
