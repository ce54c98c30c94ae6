// Windows form of the hard end of the test stop points: TerminateProcess on the process
// itself, as the kill campaign's kills from outside; no DLL is told, no handler runs.
#include "wrapper/test_stop.h"

#include <windows.h>

void end_own_process_hard() {
    TerminateProcess(GetCurrentProcess(), 9);
    for (;;)
        Sleep(INFINITE);
}
