// Machine settings on Windows: string values of keys under HKEY_LOCAL_MACHINE, and the
// diagnostics switches, DWORD values under HKEY_CURRENT_USER.
//
// Platform quirk: a registry string need not end in a NUL, and its stored size may or may not
// count one; a value that fills the whole buffer is taken only when its last byte is the NUL.
#include <windows.h>

#include "diagnostics/machine_setting.h"

int machine_setting_text(const char* key, const char* value, const char* env_name, char* out,
                         size_t size) {
    if (!out || size == 0)
        return -1;
    out[0] = 0;
    HKEY handle;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return -1;
    DWORD type = 0;
    DWORD length = static_cast<DWORD>(size);
    LONG rc =
        RegQueryValueExA(handle, value, nullptr, &type, reinterpret_cast<BYTE*>(out), &length);
    RegCloseKey(handle);
    // On ERROR_MORE_DATA length is the size needed, not what was written.
    bool ok = rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && length <= size;
    bool terminated = ok && length > 0 && out[length - 1] == 0;
    if (!ok || (!terminated && length >= size)) {
        out[0] = 0;
        return -1;
    }
    if (!terminated)
        out[length] = 0;
    return 0;
}

int machine_setting_number(const char* key, const char* value, const char* env_name,
                           unsigned long& out) {
    out = 0;
    HKEY handle;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return -1;
    DWORD type = 0, number = 0, length = sizeof number;
    LONG rc =
        RegQueryValueExA(handle, value, nullptr, &type, reinterpret_cast<BYTE*>(&number), &length);
    RegCloseKey(handle);
    if (rc != ERROR_SUCCESS || type != REG_DWORD)
        return -1;
    out = number;
    return 0;
}
