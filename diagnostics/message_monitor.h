// The debug message monitor: a listener on the system's debug-output channel that keeps the
// last 50 messages its own process wrote, for the crash report. Windows: the channel of
// "DBWIN_BUFFER", "DBWIN_BUFFER_READY" and "DBWIN_DATA_READY", written by OutputDebugString.
// POSIX: the same protocol over a per-user shared-memory buffer and two named semaphores (mode
// 0600), written by diagnostics_output_debug_string. Messages of other processes are passed on
// to other listeners. Switched on by the machine setting "CaptureMessages" (POSIX: the
// environment variable ZENTU_DIAGNOSTICS_CAPTUREMESSAGES); off by default.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t DEBUG_MESSAGE_STORE_SIZE = 50;

struct DEBUG_MESSAGE {
    double timestamp = 0;  // wall-clock seconds since 1970 at capture
    std::string text;      // as written
};

// 0 when the monitor runs; 50 (not supported) when it was not started: the switch is off, a
// debugger is attached, or its mutex could not be made.
int diagnostics_init_message_monitor();

// Whether the listener runs.
bool diagnostics_message_monitor_running();

// Stops the monitor and empties the store. Returns 0.
int diagnostics_finish_message_monitor();

// Writes text to the debug-output channel, as any program of the machine may.
void diagnostics_output_debug_string(const char* text);

// The store (hMessageMonitorSync), oldest first. Readers hold the lock while they read.
void message_store_lock();
void message_store_unlock();
size_t message_store_size();
const DEBUG_MESSAGE& message_store_at(size_t index);

// Appends a message captured now, dropping the oldest beyond 50. Takes the lock.
void message_store_add(const char* text);

// Empties the store. Takes the lock.
void message_store_clear();
