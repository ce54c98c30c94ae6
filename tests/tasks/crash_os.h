// The faults of the crash report's test program that need the system, for both targets: each
// makes its fault happen for real where the target can. One implementation per target
// (tests/tasks/posix, tests/tasks/win32), linked into every task program.
#pragma once

// POSIX: maps two pages of a one-byte file made at path and reads the second page, which lies
// wholly past the file's end (SIGBUS). Nothing on Windows, whose views never reach past a file.
void crash_read_past_mapped_file(const char* path);

// Windows: reads a page that carries PAGE_GUARD (a guard page violation). Nothing on POSIX.
void crash_touch_guard_page();

// Windows: raises the exception code, noncontinuable. With dll, the exception carries a
// delay-load record of that DLL (and of procedure, when given), as the delay-load helper's
// exceptions do when it cannot load a DLL or find a procedure in it. Nothing on POSIX.
void crash_raise_exception(unsigned code, const char* dll = nullptr,
                           const char* procedure = nullptr);
