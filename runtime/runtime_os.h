// The operating-system half of the client runtime: the timer thread, its periodic clock and the
// handle of the initialising thread, thread priority and suspension, the event that tells of a
// recorded request, the client-alive test by process id, and the end of the own process. Shared by
// the runtime's files and runtime/posix/ and runtime/win32/; no other module includes it.
#pragma once

#include <cstdint>

// A thread of this process that other threads may act on: a duplicated Win32 thread HANDLE on
// Windows, the system thread id on POSIX. 0: none.
using RUNTIME_THREAD = uintptr_t;

// The calling thread, valid on other threads for the life of the process.
RUNTIME_THREAD os_current_thread();

// Starts body on a new thread of default stack size that runs at once and never ends by
// itself. 0 with its system thread id in *thread_id, or the system's error code (never 0).
int os_start_thread(void (*body)(), int32_t* thread_id);

// The timer thread's clock: a periodic timer whose marks lie one period apart from its start (a
// timerfd on the monotonic clock on POSIX, a waitable timer on Windows), so that the ticks keep
// their rate however long a tick's work takes, with no clock read on the thread. A wait that
// starts after a mark has passed ends at once; marks missed meanwhile are dropped, never made up
// in a burst. -1 when none could be made: then each wait sleeps one period from its call.
intptr_t os_create_tick_timer(double period_seconds);
void os_wait_tick(intptr_t timer, double period_seconds);

// Gives the thread the lowest priority of the process (Windows THREAD_PRIORITY_IDLE).
void os_set_thread_idle_priority(RUNTIME_THREAD thread);

// Counted suspension of one thread of this process, the caller included.
void os_suspend_thread(RUNTIME_THREAD thread);
void os_resume_thread(RUNTIME_THREAD thread);

// Whether a process with this id exists (Windows: it opens for query; POSIX: kill(pid, 0)
// succeeds or fails for want of permission).
bool os_process_alive(int32_t pid);

// Ends the own process at once with code; returns only if the system refuses.
void os_terminate_self(int code);

// An event that stays set until it is reset, which a wait can watch beside a process: a
// manual-reset event HANDLE on Windows, a non-blocking eventfd on POSIX (close-on-exec, never
// inherited). -1 when none could be made; setting or resetting -1 does nothing.
intptr_t os_create_event();
void os_set_event(intptr_t event);
void os_reset_event(intptr_t event);
