// Process-wide hooks on POSIX: no invalid-parameter handler exists, and a breakpoint is the
// trap signal, whose default action ends the process.
#include <csignal>

#include "diagnostics/crt_hooks.h"

void install_invalid_parameter_handler() {}

void raise_breakpoint() {
    std::raise(SIGTRAP);
}
