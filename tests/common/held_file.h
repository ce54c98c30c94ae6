// A file held open the way a virus scanner or an indexer holds it on Windows: readable and
// writable by others, but not deletable or renamed over while the handle is open. POSIX has no
// such hold: renaming over an open file always works there.
#pragma once

#include <string>

struct HELD_FILE {
    long long handle = 0;  // Windows: the file HANDLE; 0 while nothing is held
};

// Opens path for reading without FILE_SHARE_DELETE. False when the platform has no such hold
// or the file cannot be opened.
bool hold_file_open(const std::string& path, HELD_FILE& held);

// Closes the handle; nothing when none is held.
void release_held_file(HELD_FILE& held);
