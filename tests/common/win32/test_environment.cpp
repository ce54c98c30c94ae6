// Environment variables of the test process on Windows. The process's environment block is
// what CreateProcess hands on; the C runtime's copy is updated too, for getenv in the test.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "tests/common/test_environment.h"

bool set_test_environment(const char* name, const char* value) {
    if (!SetEnvironmentVariableA(name, value))
        return false;
    std::string entry = std::string(name) + "=" + (value ? value : "");
    return _putenv(entry.c_str()) == 0;
}
