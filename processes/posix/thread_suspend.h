// Counted suspension of the calling process's own threads (Linux). Linux has no call that
// suspends one thread of a process, so a dedicated real-time signal is sent to the thread and
// its handler waits until the thread's count of suspensions falls back to 0. As on Windows,
// each suspension needs its own resumption.
#pragma once

#include <cstdint>

// Raises the thread's count; on the step from 0 it signals the thread and waits (up to a
// second) until the thread has stopped. False when the thread does not exist.
bool own_thread_suspend(int32_t tid);

// Lowers the thread's count; on the step to 0 the thread runs again. A thread that is not
// suspended is left alone.
void own_thread_resume(int32_t tid);
