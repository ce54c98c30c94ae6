// Named pipes in the file system, for tests of what a packer does with files that are not
// regular files.
#pragma once

#include <string>

// Creates a named pipe at path; false where the system has none in its file system (Windows).
bool make_named_pipe(const std::string& path);
