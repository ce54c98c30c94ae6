// Win32 system helpers: the system time as a FILETIME, Sleep, GetProcessTimes, the system
// message table, WriteFile on the standard error stream's handle, and a duplicate of the
// standard error handle that the process was started with. Message texts come as UTF-16 and are
// handed out as UTF-8.
//
// Quirk: a failed freopen of stderr closes the C library's descriptor 2 and with it the handle
// that GetStdHandle gave, so the duplicate is the only way left to the original stream.
//
// Quirk: the handle of stderr.txt shares its file position with the C library's stream, while
// tasks append to the same file through their own handles; a write at the offset of all ones
// goes to the end of the file, as the stream's append mode does.
#include "support/system_helpers.h"

#include <windows.h>

#include <io.h>

#include <cstdio>
#include <string>

PROCESS_HANDLE current_process_handle() {
    return GetCurrentProcess();
}

static double filetime_ticks(const FILETIME& t) {
    return double((unsigned long long)t.dwHighDateTime << 32 | t.dwLowDateTime);
}

double wall_clock_seconds() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return filetime_ticks(now) * 1e-7 - 11644473600.0;
}

void sleep_seconds(double seconds) {
    // INFINITE (all bits set) is not a time: longer pauses stop one millisecond short of it.
    const double ms = seconds > 0 ? seconds * 1000 : 0;
    Sleep(ms < double(INFINITE - 1) ? DWORD(ms) : INFINITE - 1);
}

int process_cpu_time(PROCESS_HANDLE process, double& seconds) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return -1;
    seconds = (filetime_ticks(kernel) + filetime_ticks(user)) * 1e-7;
    return 0;
}

// Inserts such as "%1" stay as they are: without arguments to fill them, expanding them would
// read through a null argument array.
char* system_error_text(int code, char* buffer, int size) {
    if (size <= 0)
        return buffer;
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, DWORD(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                       reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    if (length == 0 || !text) {
        std::snprintf(buffer, size_t(size), "(unknown error)");
        return buffer;
    }
    const int needed =
        WideCharToMultiByte(CP_UTF8, 0, text, int(length), nullptr, 0, nullptr, nullptr);
    std::string utf8(size_t(needed > 0 ? needed : 0), '\0');
    if (needed > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, int(length), utf8.data(), needed, nullptr, nullptr);
    // The message tables end their texts with a line break, which would split the line of a
    // message that carries one.
    while (!utf8.empty() && (utf8.back() == '\r' || utf8.back() == '\n' || utf8.back() == ' '))
        utf8.pop_back();
    std::snprintf(buffer, size_t(size), "%s (0x%x)", utf8.c_str(), unsigned(code));
    LocalFree(text);
    return buffer;
}

int last_system_error() {
    return int(GetLastError());
}

bool system_error_is_shortage(int code) {
    switch (DWORD(code)) {
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
        case ERROR_NO_SYSTEM_RESOURCES:
        case ERROR_TOO_MANY_OPEN_FILES:
        case ERROR_COMMITMENT_LIMIT:
        case ERROR_NOT_ENOUGH_QUOTA:
            return true;
        default:
            return false;
    }
}

int system_shortage_error() {
    return ERROR_NOT_ENOUGH_MEMORY;
}

// Writes text to file with LF as CR LF, a piece at a time through a stack buffer; at_end
// appends each piece at the end of the file whatever the handle's position.
static void write_text_mode(HANDLE file, const char* text, size_t length, bool at_end) {
    char buffer[2048];
    while (length > 0) {
        DWORD used = 0;
        while (length > 0 && used + 2 <= sizeof buffer) {
            if (*text == '\n')
                buffer[used++] = '\r';
            buffer[used++] = *text++;
            length--;
        }
        OVERLAPPED end = {};
        end.Offset = 0xFFFFFFFF;
        end.OffsetHigh = 0xFFFFFFFF;
        DWORD written = 0;
        if (!WriteFile(file, buffer, used, &written, at_end ? &end : nullptr))
            return;
    }
}

void write_standard_error(const char* text, size_t length) {
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr)));
    if (file == INVALID_HANDLE_VALUE || file == nullptr)
        return;
    write_text_mode(file, text, length, true);
}

// The duplicate of the standard error handle as the process was started; null while none is
// kept. The original may be a console, a pipe or a file: writes go where its position is.
static HANDLE original_stderr = nullptr;

void keep_original_standard_error() {
    if (original_stderr)
        return;
    const HANDLE self = GetCurrentProcess();
    const HANDLE stream = GetStdHandle(STD_ERROR_HANDLE);
    HANDLE copy = nullptr;
    if (stream && stream != INVALID_HANDLE_VALUE &&
        DuplicateHandle(self, stream, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        original_stderr = copy;
}

void write_original_standard_error(const char* text, size_t length) {
    if (original_stderr)
        write_text_mode(original_stderr, text, length, false);
}

void restore_original_standard_error() {
    if (!original_stderr)
        return;
    SetStdHandle(STD_ERROR_HANDLE, original_stderr);
    original_stderr = nullptr;
}

void drop_original_standard_error() {
    if (original_stderr)
        CloseHandle(original_stderr);
    original_stderr = nullptr;
}
