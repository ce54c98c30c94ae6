// zentu_zip: the ZIP kit as a command. "zentu_zip zip ARGS..." packs like zip, "zentu_zip unzip
// ARGS..." unpacks like unzip; the exit code is the kit's.
#include <cstdio>
#include <cstring>

#include "archive/zip_kit.h"

namespace {

constexpr const char* USAGE =
    "usage: zentu_zip zip [-0..-9jq] ARCHIVE FILE...\n"
    "       zentu_zip unzip [-onqtl] ARCHIVE [MEMBER...] [-d DIR]\n"
    "       zentu_zip --help | --version\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "zip") == 0)
        return zip_main(argc - 1, argv + 1);
    if (argc >= 2 && strcmp(argv[1], "unzip") == 0)
        return unzip_main(argc - 1, argv + 1);
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(USAGE, stdout);
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("zentu_zip %s\n", ZENTU_VERSION);
        return 0;
    }
    fputs(USAGE, stderr);
    return 2;
}
