// The two file calls of the job runner that differ between the platforms: forcing a written
// file's data to the disk, and the modification time of a file.
#pragma once

#include <cstdint>
#include <cstdio>

// Flushes the stream and waits until its data is on the disk (fsync, _commit). 0, or -216
// (ERR_FFLUSH) / -217 (ERR_FSYNC).
int sync_file(FILE* f);

// The modification time of path in whole seconds since 1970. 0, or -161 (ERR_NOT_FOUND) when
// the file's status cannot be taken.
int file_mtime(const char* path, int64_t& mtime);
