// Win32 system helpers: the system time as a FILETIME, Sleep, GetProcessTimes and the system
// message table. Message texts come as UTF-16 and are handed out as UTF-8.
#include "support/system_helpers.h"

#include <windows.h>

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
    std::snprintf(buffer, size_t(size), "%s (0x%x)", utf8.c_str(), unsigned(code));
    LocalFree(text);
    return buffer;
}
