#include <cstdlib>

#include "tests/common/machine_setting_for_test.h"

bool set_machine_setting_for_test(const char* key, const char* value, const char* env_name,
                                  const char* text) {
    return (text ? setenv(env_name, text, 1) : unsetenv(env_name)) == 0;
}
