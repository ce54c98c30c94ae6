// Named pipes on POSIX: mkfifo.
#include "tests/common/named_pipe.h"

#include <sys/stat.h>

bool make_named_pipe(const std::string& path) {
    return mkfifo(path.c_str(), 0644) == 0;
}
