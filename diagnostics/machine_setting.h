// Settings of the machine that the diagnostics read: values under HKEY_LOCAL_MACHINE in the
// registry on Windows, environment variables of the same meaning on POSIX.
#pragma once

#include <cstddef>

// Reads a text setting into out (size bytes): on Windows the string value `value` of the
// registry key `key` under HKEY_LOCAL_MACHINE, on POSIX the environment variable `env_name`.
// Returns 0, or -1 with out empty when the setting is absent, not text, or does not fit.
int machine_setting_text(const char* key, const char* value, const char* env_name, char* out,
                         size_t size);
