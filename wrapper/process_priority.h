// The wrapper's own scheduling class. The client may start the wrapper at a low priority; the
// driver runs at the normal class, and its tasks at the lowest one (set when they are launched).
#pragma once

// Puts the calling process into the normal priority class (POSIX: nice 0, where permitted).
void set_own_priority_normal();
