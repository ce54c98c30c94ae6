// Win32 system helpers: the system time as a FILETIME, Sleep, GetProcessTimes, the system
// message table and WriteFile on the standard error stream's handle. Message texts come as
// UTF-16 and are handed out as UTF-8.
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

void write_standard_error(const char* text, size_t length) {
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr)));
    if (file == INVALID_HANDLE_VALUE || file == nullptr)
        return;
    // The stream is in text mode: LF becomes CR LF, a piece at a time through a stack buffer.
    char buffer[2048];
    while (length > 0) {
        DWORD used = 0;
        while (length > 0 && used + 2 <= sizeof buffer) {
            if (*text == '\n')
                buffer[used++] = '\r';
            buffer[used++] = *text++;
            length--;
        }
        OVERLAPPED at_end = {};
        at_end.Offset = 0xFFFFFFFF;
        at_end.OffsetHigh = 0xFFFFFFFF;
        DWORD written = 0;
        if (!WriteFile(file, buffer, used, &written, &at_end))
            return;
    }
}
