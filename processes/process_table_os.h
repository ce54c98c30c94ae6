// The operating-system half of the process layer, shared by processes/process_table.cpp and the
// posix/ and win32/ files; no other module includes it.
#pragma once

#include "processes/process_table.h"

// Inserts one record per process of a fresh system snapshot into table (an id already present
// stays as it is). belongs_to_client and children are left to the caller. Returns 0 also when
// no snapshot could be taken.
int os_read_process_snapshot(PROCESS_TABLE& table);

// Ends one process; false when it cannot be opened or ended. Silent.
bool os_terminate_process(int32_t pid);
