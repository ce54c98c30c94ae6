// Settings of the machine that the diagnostics read: values under HKEY_LOCAL_MACHINE in the
// registry on Windows, environment variables of the same meaning on POSIX.
#pragma once

#include <cstddef>

// Reads a text setting into out (size bytes): on Windows the string value `value` of the
// registry key `key` under HKEY_LOCAL_MACHINE, on POSIX the environment variable `env_name`.
// Returns 0, or -1 with out empty when the setting is absent, not text, or does not fit.
int machine_setting_text(const char* key, const char* value, const char* env_name, char* out,
                         size_t size);

// Reads a number setting of the current user: on Windows the DWORD value `value` of `key`
// under HKEY_CURRENT_USER, on POSIX the environment variable `env_name` (decimal). Returns 0,
// or -1 with out 0 when the setting is absent or not a number.
int machine_setting_number(const char* key, const char* value, const char* env_name,
                           unsigned long& out);
