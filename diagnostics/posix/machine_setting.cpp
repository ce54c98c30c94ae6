// Machine settings on POSIX: each registry value of the Windows side is an environment
// variable of the process, e.g. ZENTU_SETUP_INSTALLDIR for "INSTALLDIR" of the setup key.
#include <cstdlib>
#include <cstring>

#include "diagnostics/machine_setting.h"

int machine_setting_text(const char* key, const char* value, const char* env_name, char* out,
                         size_t size) {
    if (!out || size == 0)
        return -1;
    out[0] = 0;
    const char* text = env_name ? std::getenv(env_name) : nullptr;
    if (!text)
        return -1;
    size_t n = std::strlen(text);
    // As the registry read does, a value longer than the buffer is refused, not cut.
    if (n >= size)
        return -1;
    std::memcpy(out, text, n + 1);
    return 0;
}

int machine_setting_number(const char* key, const char* value, const char* env_name,
                           unsigned long& out) {
    out = 0;
    const char* text = env_name ? std::getenv(env_name) : nullptr;
    if (!text || !*text)
        return -1;
    char* end = nullptr;
    unsigned long n = std::strtoul(text, &end, 10);
    if (*end)
        return -1;
    out = n;
    return 0;
}
