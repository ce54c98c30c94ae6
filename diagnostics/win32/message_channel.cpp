// The debug-output channel on Windows: the system's "DBWIN_BUFFER" mapping of 4096 bytes and
// its two auto-reset events, written by OutputDebugString of any process.
//
// The objects keep the creator's default security and handles that no child inherits: the
// monitor keeps its own process's messages only, so other users' processes need no access, and
// the tasks the wrapper starts need none of the handles.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "diagnostics/message_channel_os.h"
#include "diagnostics/message_monitor.h"

namespace {

// Opens, reads and closes the channel through which the monitor receives debug output. A reader
// opens it, then loops: signal the buffer free, wait for a message or the quit event, and take the
// writer's process id and text out of the shared view. The handles and the view are file-wide
// state that the wait, clear and signal functions use unchecked, so they may run only between a
// successful open and the close.
constexpr DWORD MESSAGE_BUFFER_SIZE = 4096;

HANDLE hMessageAckEvent = nullptr;    // "DBWIN_BUFFER_READY"
HANDLE hMessageReadyEvent = nullptr;  // "DBWIN_DATA_READY"
HANDLE hMessageQuitEvent = nullptr;
HANDLE hMessageSharedMap = nullptr;  // "DBWIN_BUFFER"
char* pMessageBuffer = nullptr;

// A null name makes an unnamed event, so the error message needs the separate label in what.
HANDLE make_event(const char* name, const char* what) {
    HANDLE h = CreateEventA(nullptr, FALSE, FALSE, name);
    if (!h)
        std::fprintf(stderr, "diagnostics_init_message_monitor(): Creating %s failed, GLE %lu\n",
                     what, GetLastError());
    return h;
}

void close_handle(HANDLE& h) {
    if (h)
        CloseHandle(h);
    h = nullptr;
}

}  // namespace

int os_message_channel_open() {
    hMessageAckEvent = make_event("DBWIN_BUFFER_READY", "hMessageAckEvent");
    hMessageReadyEvent = make_event("DBWIN_DATA_READY", "hMessageReadyEvent");
    hMessageQuitEvent = make_event(nullptr, "hMessageQuitEvent");
    hMessageSharedMap = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                           MESSAGE_BUFFER_SIZE, "DBWIN_BUFFER");
    if (!hMessageSharedMap)
        std::fprintf(stderr,
                     "diagnostics_init_message_monitor(): CreateFileMapping hMessageSharedMap "
                     "failed, GLE %lu\n",
                     GetLastError());
    else
        pMessageBuffer = static_cast<char*>(
            MapViewOfFile(hMessageSharedMap, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    if (hMessageSharedMap && !pMessageBuffer)
        std::fprintf(stderr,
                     "diagnostics_init_message_monitor(): MapViewOfFile pMessageBuffer failed, "
                     "GLE %lu\n",
                     GetLastError());
    // All or nothing: earlier failures do not return at once, so each is printed, and whatever was
    // opened is released here.
    if (!hMessageAckEvent || !hMessageReadyEvent || !hMessageQuitEvent || !pMessageBuffer) {
        os_message_channel_close();
        return ERROR_NOT_SUPPORTED;
    }
    return 0;
}

void os_message_channel_close() {
    if (pMessageBuffer)
        UnmapViewOfFile(pMessageBuffer);
    pMessageBuffer = nullptr;
    close_handle(hMessageSharedMap);
    close_handle(hMessageAckEvent);
    close_handle(hMessageReadyEvent);
    close_handle(hMessageQuitEvent);
}

bool os_message_channel_wait(int32_t& pid, std::string& text) {
    // The quit event comes first because the lowest signalled index wins, so a pending wake beats
    // a pending message.
    HANDLE handles[2] = {hMessageQuitEvent, hMessageReadyEvent};
    DWORD rc = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (rc != WAIT_OBJECT_0 + 1)
        return false;
    DWORD writer = 0;
    std::memcpy(&writer, pMessageBuffer, sizeof writer);
    pid = static_cast<int32_t>(writer);
    const char* body = pMessageBuffer + sizeof writer;
    // The text follows the 4-byte process id and may lack a NUL, so at most 4092 bytes are
    // searched. It is copied out, so the buffer may be released afterwards.
    text.assign(body, strnlen(body, MESSAGE_BUFFER_SIZE - sizeof writer));
    return true;
}

void os_message_channel_buffer_ready() {
    SetEvent(hMessageAckEvent);
}

// Releases one more wait on the data event, with the buffer left as it is.
void os_message_channel_data_ready_again() {
    SetEvent(hMessageReadyEvent);
}

void os_message_channel_clear() {
    std::memset(pMessageBuffer, 0, MESSAGE_BUFFER_SIZE);
}

// The event is auto-reset: a wake sent before the wait begins is kept, and it ends one wait only.
void os_message_channel_wake() {
    SetEvent(hMessageQuitEvent);
}

int32_t os_message_channel_own_pid() {
    return static_cast<int32_t>(GetCurrentProcessId());
}

bool os_debugger_attached() {
    return IsDebuggerPresent() != FALSE;
}

void diagnostics_output_debug_string(const char* text) {
    if (text)
        OutputDebugStringA(text);
}
