// Process-wide hooks on Windows: the C runtime's invalid-parameter handler and the breakpoint
// exception.
//
// Platform quirk: the runtime hands its texts over as wide strings, and release builds of it
// pass null for all of them and 0 for the line.
#include <windows.h>

#include <cstdint>
#include <cstdlib>

#include "diagnostics/crt_hooks.h"
#include "diagnostics/diagnostics.h"

namespace {

void narrow(const wchar_t* in, char* out, int size) {
    out[0] = 0;
    if (in && !WideCharToMultiByte(CP_ACP, 0, in, -1, out, size, nullptr, nullptr))
        out[0] = 0;
    out[size - 1] = 0;
}

void crt_invalid_parameter(const wchar_t* expression, const wchar_t* function, const wchar_t* file,
                           unsigned int line, uintptr_t) {
    char e[512], fn[256], fl[512];
    narrow(expression, e, sizeof e);
    narrow(function, fn, sizeof fn);
    narrow(file, fl, sizeof fl);
    report_invalid_parameter(e, fn, fl, static_cast<int>(line));
}

}  // namespace

void install_invalid_parameter_handler() {
    _set_invalid_parameter_handler(crt_invalid_parameter);
}

void raise_breakpoint() {
    DebugBreak();
}
