// The system process snapshot (NtQuerySystemInformation, class 5), looked up in ntdll.dll at
// run time, in a heap buffer that grows until the snapshot fits.
#include "processes/win32/system_snapshot.h"

namespace {

using NT_QUERY_SYSTEM_INFORMATION = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

constexpr ULONG SNAPSHOT_INFORMATION_CLASS = 5;
constexpr LONG INFO_LENGTH_MISMATCH_STATUS = static_cast<LONG>(0xC0000004L);
constexpr ULONG FIRST_SNAPSHOT_SIZE = 0x20000;

NT_QUERY_SYSTEM_INFORMATION query_function() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (!ntdll)
        return nullptr;
    return reinterpret_cast<NT_QUERY_SYSTEM_INFORMATION>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
}

}  // namespace

bool query_windows_version(OSVERSIONINFOA& info) {
    info = OSVERSIONINFOA{};
    info.dwOSVersionInfoSize = sizeof(info);
    // Without a manifest newer systems report 6.2; the callers only tell NT from the rest and
    // 6.0 and older from newer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return GetVersionExA(&info) != 0;
#pragma GCC diagnostic pop
}

void* query_system_process_snapshot() {
    NT_QUERY_SYSTEM_INFORMATION query = query_function();
    if (!query)
        return nullptr;
    ULONG size = FIRST_SNAPSHOT_SIZE;
    for (;;) {
        void* buffer = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
        if (!buffer)
            return nullptr;
        ULONG needed = 0;
        LONG status = query(SNAPSHOT_INFORMATION_CLASS, buffer, size, &needed);
        ULONG tried = size;
        size = needed > tried ? needed : tried;
        if (status == INFO_LENGTH_MISMATCH_STATUS) {
            HeapFree(GetProcessHeap(), 0, buffer);
            if (size > 0x7fffffffUL)
                return nullptr;
            size *= 2;
            continue;
        }
        if (status < 0) {
            HeapFree(GetProcessHeap(), 0, buffer);
            return nullptr;
        }
        return buffer;
    }
}
