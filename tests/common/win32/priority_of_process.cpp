// A process's priority class on Windows, for the tests of the task priority.
#include <windows.h>

#include "tests/common/test_task_priority.h"

PRIORITY_SEEN priority_of_process(int pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!h)
        return PRIORITY_SEEN::unknown;
    const DWORD cls = GetPriorityClass(h);
    CloseHandle(h);
    if (cls == 0)
        return PRIORITY_SEEN::unknown;
    if (cls == IDLE_PRIORITY_CLASS)
        return PRIORITY_SEEN::idle;
    return cls == NORMAL_PRIORITY_CLASS ? PRIORITY_SEEN::normal : PRIORITY_SEEN::other;
}
