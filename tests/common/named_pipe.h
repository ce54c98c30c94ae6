// Named pipes and sockets in the file system, for tests of what a packer or an open does with
// files that are not regular files.
#pragma once

#include <string>

// Creates a named pipe at path; false where the system has none in its file system (Windows).
bool make_named_pipe(const std::string& path);

// Creates a socket's file at path (bound, then closed: the name stays); false where the system
// has none in its file system (Windows) or the path is too long for a socket's address.
bool make_socket_file(const std::string& path);
