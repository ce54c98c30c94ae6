// What a fault handler records for the crash monitor on POSIX, and the async-signal-safe
// writing both sides use. Shared by the files of diagnostics/posix/ alone.
#pragma once

#include <signal.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>

// Filled by the faulting thread's handler before it wakes the monitor; the thread then waits in
// its handler, so the context stays valid until the process ends.
struct POSIX_FAULT {
    int32_t thread_id;    // the faulting thread
    int signal;           // SIGSEGV, SIGBUS, ...
    int code;             // si_code
    uintptr_t address;    // si_addr: the address the fault concerns
    ucontext_t* context;  // the registers at the fault, on the thread's signal stack
};

// A line of text built without the stream library or the heap.
struct SAFE_LINE {
    char text[512];
    size_t length;
};

void safe_append(SAFE_LINE& line, const char* text);
void safe_append_hex(SAFE_LINE& line, uint64_t value, int digits);
void safe_append_decimal(SAFE_LINE& line, int64_t value);

// "Reason: Access Violation (SIGSEGV, code 1) at address 0x... write attempt to address 0x..."
// and its blank line, as the exception record shows it.
void fault_reason_line(const POSIX_FAULT& fault, SAFE_LINE& line);

// The same line without "Reason: " and the line end.
void fault_summary(const POSIX_FAULT& fault, SAFE_LINE& line);

// Whether a fault was the stack running into its guard page.
bool fault_is_stack_overflow(const POSIX_FAULT& fault);
