// Writing the machine settings that diagnostics_* read, for tests: a registry value under
// HKEY_LOCAL_MACHINE on Windows, an environment variable of the test process on POSIX.
#pragma once

// Sets the text setting, or removes it when text is null. False when that fails.
bool set_machine_setting_for_test(const char* key, const char* value, const char* env_name,
                                  const char* text);

// Sets the number setting of the current user (a DWORD under HKEY_CURRENT_USER on Windows, an
// environment variable on POSIX), or removes it when number is null. False when that fails.
bool set_machine_number_for_test(const char* key, const char* value, const char* env_name,
                                 const unsigned long* number);
