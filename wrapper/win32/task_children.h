// The Windows launch layer's record of the job's processes, shared by its files: a launched
// process is known by the handles in its TASK while the wrapper holds them, and by the answer
// that wrapper/win32/task_children.cpp keeps once it has ended and they are closed.
#pragma once

#include <windows.h>

#include <cstdint>

#include "wrapper/task.h"

inline HANDLE as_handle(OS_HANDLE h) {
    return reinterpret_cast<HANDLE>(h);
}

// A new process has been given pid: the answer kept for an ended one of that id goes.
void forget_ended_task(uint32_t pid);
