// The system's requests to end the wrapper on Windows: the console's Ctrl-C, Ctrl-Break and
// close events set a flag that the driver reads on its next pass. A wrapper without a console
// (as the client starts it) gets none of them.
#include <windows.h>

#include <atomic>

#include "wrapper/quit_signals.h"

namespace {

std::atomic<bool> quit_event{false};

BOOL WINAPI note_quit(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    quit_event = true;
    return TRUE;
}

}  // namespace

void catch_quit_signals() {
    SetConsoleCtrlHandler(note_quit, TRUE);
}

bool quit_signal_received() {
    return quit_event;
}
