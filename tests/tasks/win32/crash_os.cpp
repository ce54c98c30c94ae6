// Windows: the faults of the crash report's test program that need the system
// (tests/tasks/crash_os.h).
#include "tests/tasks/crash_os.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <delayimp.h>

void crash_read_past_mapped_file(const char*) {}

__attribute__((noinline)) void crash_touch_guard_page() {
    void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE | PAGE_GUARD);
    if (!page)
        return;
    volatile const char* first = static_cast<const char*>(page);
    (void)*first;
    VirtualFree(page, 0, MEM_RELEASE);
}

__attribute__((noinline)) void crash_raise_exception(unsigned code, const char* dll,
                                                     const char* procedure) {
    if (!dll) {
        RaiseException(code, EXCEPTION_NONCONTINUABLE, 0, nullptr);
        return;
    }
    // What the delay-load helper hands over: its record of the failed load.
    static DelayLoadInfo info{};
    info.cb = sizeof info;
    info.szDll = dll;
    info.dlp.fImportByName = procedure != nullptr;
    info.dlp.szProcName = procedure;
    const ULONG_PTR parameters[1] = {reinterpret_cast<ULONG_PTR>(&info)};
    RaiseException(code, EXCEPTION_NONCONTINUABLE, 1, parameters);
}
