// zentu_zip: the ZIP kit as a command. "zentu_zip zip ARGS..." packs like zip, "zentu_zip unzip
// ARGS..." unpacks like unzip; the exit code is the kit's.
#include <cstdio>
#include <cstring>

#include "archive/zip_kit.h"

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "zip") == 0)
        return zip_main(argc - 1, argv + 1);
    if (argc >= 2 && strcmp(argv[1], "unzip") == 0)
        return unzip_main(argc - 1, argv + 1);
    fprintf(stderr,
            "usage: zentu_zip zip [-0..-9jq] ARCHIVE FILE...\n"
            "       zentu_zip unzip [-onqtl] ARCHIVE [MEMBER...] [-d DIR]\n");
    return 2;
}
