// The stack walker on Windows (diagnostics/win32/stack_walker.cpp), for the crash report: the
// debug-help library loaded by name, the module list, and registers and stacks of threads.
#pragma once

#include <windows.h>

// 0 when initialised (or already), 1 when the debug-help library or one of its functions is
// missing or the symbols cannot be initialised. The library directory is tried first.
int stackwalker_init(const char* library_dir, const char* symbol_store, bool proxy_enabled,
                     const char* proxy_address);

// What set-up loaded, the debug-help version, the symbol search path and one block per loaded
// module (the walker's own marked). 1 when the walker is not initialised, else 0.
int stackwalker_dump_modules();
