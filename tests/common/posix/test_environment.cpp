// Environment variables of the test process on POSIX.
#include <cstdlib>

#include "tests/common/test_environment.h"

bool set_test_environment(const char* name, const char* value) {
    return (value ? setenv(name, value, 1) : unsetenv(name)) == 0;
}
