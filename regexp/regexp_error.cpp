// Error reporting of the regular-expression engine: the line every detected error writes to
// standard error, and the texts of the engine's result codes.
#include <cstdio>
#include <cstring>

#include "regexp/regexp.h"
#include "regexp/regexp_program.h"

int regexp_fail(int code, const char* text) {
    std::fprintf(stderr, "REGEXP ERROR: %s\n", text);
    return code;
}

void regexp_error_text(int code, const REGEXP* /*re*/, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0)
        return;
    const char* text = nullptr;
    switch (code) {
        case -1:
            text = "invalid argument";
            break;
        case -2:
            text = "regular expression too big";
            break;
        case -3:
            text = "out of memory";
            break;
        case -4:
            text = "parenteses () not balanced";
            break;
        case -5:
            text = "invalid character range";
            break;
        case -6:
            text = "brackets [] not balanced";
            break;
        case -7:
            text = "quantifier operator invalid";
            break;
        case -8:
            text = "invalid escape \\ sequence";
            break;
        case -99:
            text = "internal error!";
            break;
        default:
            if (code >= 0)
                text = "no errors detected";
            break;
    }
    char unknown[64];
    if (text == nullptr) {
        // Negated in unsigned arithmetic, so the most negative code has a text as well.
        std::snprintf(unknown, sizeof unknown, "unknown error code (0x%x)!",
                      0u - static_cast<unsigned>(code));
        text = unknown;
    }
    size_t length = std::strlen(text);
    if (length > size - 1)
        length = size - 1;
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
}
