// The system's requests to end the wrapper on Windows: the console's Ctrl-C, Ctrl-Break and
// close events set a flag that the driver reads on its next pass and the event that ends the
// driver's pause (the handler runs on a thread of its own). A wrapper without a console
// (as the client starts it) gets none of them.
#include <windows.h>

#include <atomic>

#include "wrapper/quit_signals.h"

namespace {

std::atomic<bool> quit_event{false};
std::atomic<intptr_t> wake_event{-1};

BOOL WINAPI note_quit(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    quit_event = true;
    if (intptr_t event = wake_event; event != -1)
        SetEvent(reinterpret_cast<HANDLE>(event));
    return TRUE;
}

}  // namespace

void catch_quit_signals() {
    SetConsoleCtrlHandler(note_quit, TRUE);
}

void wake_on_quit_signal(intptr_t event) {
    wake_event = event;
}

bool quit_signal_received() {
    return quit_event;
}
