// The test-only switch of the tasks' priority (wrapper/process_priority.h).
#include "wrapper/process_priority.h"

#include <cstdlib>
#include <cstring>

bool tasks_at_idle_priority() {
    const char* text = std::getenv("ZENTU_TEST_TASK_PRIORITY");
    return !(text && std::strcmp(text, "normal") == 0);
}
