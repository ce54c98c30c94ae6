// Windows: GetProcessHandleCount on a handle opened for querying (Wine 8 answers 0).
#include "tests/common/handle_count.h"

#include <windows.h>

int process_handle_count(int pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h)
        return -1;
    DWORD count = 0;
    const BOOL ok = GetProcessHandleCount(h, &count);
    CloseHandle(h);
    return ok ? static_cast<int>(count) : -1;
}

int wrapper_job_process(int wrapper_pid) {
    return wrapper_pid;
}
