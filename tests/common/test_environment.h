// Setting an environment variable of the test process, which the processes it starts inherit.
#pragma once

// Sets the variable, or removes it when value is null. False when that fails.
bool set_test_environment(const char* name, const char* value);
