// Windows keeps its named pipes out of the file system: a directory never holds one.
#include "tests/common/named_pipe.h"

bool make_named_pipe(const std::string&) {
    return false;
}
