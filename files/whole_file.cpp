// Reading a whole file into memory: the one read loop for the small text files (job files,
// logs, marker files) that are read in one piece.
#include <cstdio>
#include <string>

#include "files/file_system.h"

bool read_whole_file(const char* path, std::string& text) {
    FILE* f = open_once(path, "rb");
    if (!f)
        return false;
    text.clear();
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    return true;
}
