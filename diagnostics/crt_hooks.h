// The operating system's side of the diagnostics' process-wide hooks.
#pragma once

// Makes the C runtime call report_invalid_parameter when a library function is given an
// invalid parameter. POSIX C libraries have no such handler; there it does nothing.
void install_invalid_parameter_handler();

// Raises a breakpoint exception in the calling thread (SIGTRAP on POSIX).
void raise_breakpoint();
