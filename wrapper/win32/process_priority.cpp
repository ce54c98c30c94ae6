// Windows: the process's priority class becomes NORMAL_PRIORITY_CLASS.
#include <windows.h>

#include "wrapper/process_priority.h"

void set_own_priority_normal() {
    SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
}
