/*
 * Writes or deletes one registry value for a test, as text in one function and as a 32-bit number
 * in the other. A null text or number asks for deletion. Both open the key for setting values,
 * creating it if it is missing, and close it before they report the result.
 */
#include <windows.h>

#include <cstring>

#include "tests/common/machine_setting_for_test.h"

bool set_machine_setting_for_test(const char* key, const char* value, const char* env_name,
                                  const char* text) {
    HKEY handle;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle,
                        nullptr) != ERROR_SUCCESS)
        return false;
    LONG rc;
    if (text)
        rc = RegSetValueExA(handle, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                            static_cast<DWORD>(std::strlen(text) + 1));
    else
        rc = RegDeleteValueA(handle, value);
    RegCloseKey(handle);
    // Deleting a value that is not there counts as success, so cleanup can run whether or not the
    // value was set.
    return rc == ERROR_SUCCESS || (!text && rc == ERROR_FILE_NOT_FOUND);
}

bool set_machine_number_for_test(const char* key, const char* value, const char* env_name,
                                 const unsigned long* number) {
    HKEY handle;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle,
                        nullptr) != ERROR_SUCCESS)
        return false;
    LONG rc;
    if (number) {
        DWORD n = static_cast<DWORD>(*number);
        rc = RegSetValueExA(handle, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n),
                            sizeof n);
    } else {
        rc = RegDeleteValueA(handle, value);
    }
    RegCloseKey(handle);
    return rc == ERROR_SUCCESS || (!number && rc == ERROR_FILE_NOT_FOUND);
}
