// POSIX opens that never wait on the file they open (files/no_wait_open.h): the descriptor and
// stdio forms that the POSIX layers of the files, archive and launch modules open through.
#pragma once

#include <cstdio>

// open(2) with flags and mode, made without waiting: -1 with errno ENXIO for a FIFO or a
// socket (waiting_file_kind names it), else the descriptor, or -1 with the open's errno. The
// descriptor's status flags are those asked for: O_NONBLOCK only when flags hold it.
int open_no_wait(const char* path, int flags, int mode);

// The same for a stdio mode ("r", "w", "a", each with "+", "b", "x" or "e" after it); the
// stream is never inherited by child processes. Null with errno set on failure (EINVAL for a
// mode that is none of these).
FILE* fopen_no_wait(const char* path, const char* mode);
