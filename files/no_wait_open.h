// Files that an open would wait on. A FIFO holds an open for reading until a writer comes (and
// one for writing until a reader does), and a socket in the file system cannot be opened at all.
// The wrapper's thread must never wait on a file that it opens, so the opens of this module
// (open_once, open_with_retry, read_whole_file) and the descriptor opens of the POSIX layers
// refuse both: the open is made without waiting (O_NONBLOCK), the type is read from the open
// descriptor, so that a file swapped in between cannot slip through, and only then is the
// waiting mode put back. A device (such as /dev/null) is opened as any file. Windows has no FIFOs
// or sockets in its file system (its named pipes live under \\.\pipe\, outside it): there
// nothing is refused.
#pragma once

// "a FIFO" or "a socket" when path names one (through soft links); null for anything else: a
// regular file, a directory, a device, or a path that does not exist. For the message that
// names a refused file; the refusal itself is the open's.
const char* waiting_file_kind(const char* path);
