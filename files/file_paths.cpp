// Paths built from the working directory, and what a name asks to be created: the directory
// chain of a file below a base directory, a missing empty file.
#include <cstdio>
#include <cstring>
#include <string>

#include "files/file_system.h"
#include "support/error_codes.h"

int absolute_path(const char* relative, char* out) {
    char cwd[ZENTU_PATH_MAX];
    if (!current_dir(cwd)) {
        out[0] = '\0';
        return -1;
    }
    const int n = relative[0] ? std::snprintf(out, ZENTU_PATH_MAX, "%s/%s", cwd, relative)
                              : std::snprintf(out, ZENTU_PATH_MAX, "%s", cwd);
    if (n < 0 || n >= ZENTU_PATH_MAX) {
        out[0] = '\0';
        return ERR_BUFFER_OVERFLOW;
    }
    return 0;
}

int make_dirs_for(const char* base, const char* relative_file) {
    if (std::strlen(base) + std::strlen(relative_file) > ZENTU_PATH_MAX - 1)
        return ERR_BUFFER_OVERFLOW;
    const std::string relative(relative_file);
    for (size_t slash = relative.find('/'); slash != std::string::npos;
         slash = relative.find('/', slash + 1)) {
        const std::string dir = std::string(base) + "/" + relative.substr(0, slash);
        if (const int error = make_dir(dir.c_str()))
            return error;
    }
    return 0;
}

int create_if_missing(const char* path) {
    if (file_exists(path))
        return 0;
    FILE* f = open_once(path, "w");
    if (!f)
        return -1;
    return std::fclose(f) == 0 ? 0 : -1;
}
