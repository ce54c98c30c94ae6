// Windows keeps its named pipes and sockets out of the file system: a directory never holds one.
#include "tests/common/named_pipe.h"

bool make_named_pipe(const std::string&) {
    return false;
}

bool make_socket_file(const std::string&) {
    return false;
}
