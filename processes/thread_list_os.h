// The operating-system half of the diagnostics thread list, shared by
// processes/thread_list.cpp and the posix/ and win32/ files; no other module includes it.
#pragma once

#include "processes/thread_list.h"

// The list's mutex. Create returns 0 or the system's error code; lock and unlock do nothing
// while no mutex exists.
int os_thread_list_mutex_create();
void os_thread_list_mutex_destroy();
void os_thread_list_mutex_lock();
void os_thread_list_mutex_unlock();

// A handle of the calling thread that stays valid on other threads; closed by the finish.
uintptr_t os_own_thread_handle();
void os_close_thread_handle(uintptr_t handle);

// Refreshes the list (the caller holds the lock): adds missing threads through
// thread_list_add and, by the form, fills figures and stats. Returns 0 or 50.
int os_refresh_thread_list(THREAD_LIST_REFRESH form, PROCESS_STATISTICS& stats);

// Appends a new entry (the caller holds the lock and has checked that none exists).
DIAG_THREAD_ENTRY* thread_list_add(int32_t thread_id, uintptr_t handle);
