// The client runtime's system calls on Windows.
//
// Quirk: GetCurrentThread gives a pseudo handle that means "the calling thread" wherever it is
// used, so the timer thread acts on the main thread through a real duplicate of it. A periodic
// waitable timer keeps its marks on its own schedule, where Sleep(100) would end on the next
// clock interrupt after 100 ms and so lose up to one interrupt period (15.6 ms by default) on
// every tick; an auto-reset timer that fired while nobody waited releases one wait only.
#include <windows.h>

#include "runtime/runtime_os.h"
#include "support/system_helpers.h"

namespace {

DWORD WINAPI thread_entry(LPVOID arg) {
    reinterpret_cast<void (*)()>(arg)();
    return 0;
}

}  // namespace

RUNTIME_THREAD os_current_thread() {
    HANDLE duplicate = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &duplicate,
                         0, FALSE, DUPLICATE_SAME_ACCESS))
        return 0;
    return reinterpret_cast<RUNTIME_THREAD>(duplicate);
}

int os_start_thread(void (*body)(), int32_t* thread_id) {
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, thread_entry, reinterpret_cast<LPVOID>(body), 0, &id);
    // CreateThread leaves errno alone (0 here): the system's code is the reason.
    if (!thread)
        return int(GetLastError());
    CloseHandle(thread);
    if (thread_id)
        *thread_id = static_cast<int32_t>(id);
    return 0;
}

intptr_t os_create_tick_timer(double period_seconds) {
    const LONG ms = LONG(period_seconds * 1000);
    if (ms <= 0)
        return -1;
    const HANDLE timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    if (!timer)
        return -1;
    LARGE_INTEGER due;
    due.QuadPart = -LONGLONG(ms) * 10000;  // relative, in 100-ns units
    if (!SetWaitableTimer(timer, &due, ms, nullptr, nullptr, FALSE)) {
        CloseHandle(timer);
        return -1;
    }
    return reinterpret_cast<intptr_t>(timer);
}

void os_wait_tick(intptr_t timer, double period_seconds) {
    if (timer != -1 &&
        WaitForSingleObject(reinterpret_cast<HANDLE>(timer), INFINITE) == WAIT_OBJECT_0)
        return;
    // No timer, or one that fails: a plain pause rather than a spin.
    sleep_seconds(period_seconds);
}

void os_set_thread_idle_priority(RUNTIME_THREAD thread) {
    SetThreadPriority(reinterpret_cast<HANDLE>(thread), THREAD_PRIORITY_IDLE);
}

void os_suspend_thread(RUNTIME_THREAD thread) {
    SuspendThread(reinterpret_cast<HANDLE>(thread));
}

void os_resume_thread(RUNTIME_THREAD thread) {
    ResumeThread(reinterpret_cast<HANDLE>(thread));
}

bool os_process_alive(int32_t pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return false;
    CloseHandle(process);
    return true;
}

void os_terminate_self(int code) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
}

intptr_t os_create_event() {
    const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return event ? reinterpret_cast<intptr_t>(event) : -1;
}

void os_set_event(intptr_t event) {
    if (event != -1)
        SetEvent(reinterpret_cast<HANDLE>(event));
}

void os_reset_event(intptr_t event) {
    if (event != -1)
        ResetEvent(reinterpret_cast<HANDLE>(event));
}
