// The operating-system half of the debug message monitor: the system's debug-output channel
// (one 4096-byte buffer holding a process id and a text, and the two signals "buffer ready"
// and "data ready"). Shared by diagnostics/message_store.cpp and the posix/ and win32/ files;
// no other module includes it.
#pragma once

#include <cstdint>
#include <string>

// Creates (or opens) the channel's objects for a listener. 0, or a system error code after its
// message on stderr.
int os_message_channel_open();
void os_message_channel_close();

// Waits a while for data ready; true with the writer's process id and text when a message came.
// False on a timeout or after os_message_channel_wake.
bool os_message_channel_wait(int32_t& pid, std::string& text);

void os_message_channel_buffer_ready();      // the buffer may be written (acknowledgement)
void os_message_channel_data_ready_again();  // hands the message on to another listener
void os_message_channel_clear();             // zeroes the whole buffer
void os_message_channel_wake();              // ends a wait at once (the monitor's quit)

int32_t os_message_channel_own_pid();
bool os_debugger_attached();
