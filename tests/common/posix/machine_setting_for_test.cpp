/*
 * Stands in for machine settings with variables in the test process's own environment: key and
 * value go unused, env_name alone selects the setting, and processes spawned later with this
 * environment inherit it.
 */
#include <cstdlib>
#include <string>

#include "tests/common/machine_setting_for_test.h"

bool set_machine_setting_for_test(const char* key, const char* value, const char* env_name,
                                  const char* text) {
    return (text ? setenv(env_name, text, 1) : unsetenv(env_name)) == 0;
}

bool set_machine_number_for_test(const char* key, const char* value, const char* env_name,
                                 const unsigned long* number) {
    return number ? setenv(env_name, std::to_string(*number).c_str(), 1) == 0
                  : unsetenv(env_name) == 0;
}
