// The exception record of a signal, in the form of the report's Windows records, built with
// async-signal-safe means only: the faulting thread prints it from its handler.
#include "diagnostics/posix/fault_record.h"

#include <unistd.h>

#include <cstring>

namespace {

struct CODE_NAME {
    int signal;
    int code;  // 0: any code of the signal
    const char* text;
};

// The first row that matches names the fault; rows with code 0 end each signal's rows.
const CODE_NAME FAULT_CODE_NAMES[] = {
    {SIGBUS, BUS_ADRALN, "Data Type Misalignment"},
    {SIGBUS, 0, "In Page Error"},
    {SIGILL, ILL_PRVOPC, "Privileged Instruction"},
    {SIGILL, ILL_PRVREG, "Privileged Instruction"},
    {SIGILL, 0, "Illegal Instruction"},
    {SIGFPE, FPE_INTDIV, "Integer Divide by Zero"},
    {SIGFPE, FPE_INTOVF, "Integer Overflow"},
    {SIGFPE, FPE_FLTDIV, "Divide by Zero"},
    {SIGFPE, FPE_FLTOVF, "Float Overflow"},
    {SIGFPE, FPE_FLTUND, "Float Underflow"},
    {SIGFPE, FPE_FLTRES, "Float Inexact Result"},
    {SIGFPE, FPE_FLTSUB, "Array Bounds Exceeded"},
    {SIGFPE, 0, "Float Invalid Operation"},
    {SIGTRAP, TRAP_TRACE, "Single Instruction Executed"},
    {SIGTRAP, 0, "Breakpoint Encountered"},
    {SIGABRT, 0, "Abort"},
};

const char* signal_tag(int signal) {
    switch (signal) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        case SIGTRAP:
            return "SIGTRAP";
        default:
            return "signal";
    }
}

uint64_t instruction_pointer(const POSIX_FAULT& f) {
    return f.context ? uint64_t(f.context->uc_mcontext.gregs[REG_RIP]) : 0;
}

uint64_t stack_pointer(const POSIX_FAULT& f) {
    return f.context ? uint64_t(f.context->uc_mcontext.gregs[REG_RSP]) : 0;
}

}  // namespace

void safe_append(SAFE_LINE& line, const char* text) {
    while (*text && line.length + 1 < sizeof line.text)
        line.text[line.length++] = *text++;
    line.text[line.length] = 0;
}

void safe_append_hex(SAFE_LINE& line, uint64_t value, int digits) {
    char buf[17];
    for (int i = digits - 1; i >= 0; i--) {
        buf[i] = "0123456789abcdef"[value & 15];
        value >>= 4;
    }
    buf[digits] = 0;
    safe_append(line, buf);
}

void safe_append_decimal(SAFE_LINE& line, int64_t value) {
    char buf[24];
    int i = sizeof buf - 1;
    buf[i] = 0;
    bool negative = value < 0;
    uint64_t v = negative ? uint64_t(-(value + 1)) + 1 : uint64_t(value);
    do {
        buf[--i] = char('0' + v % 10);
        v /= 10;
    } while (v);
    if (negative)
        buf[--i] = '-';
    safe_append(line, buf + i);
}

bool fault_is_stack_overflow(const POSIX_FAULT& f) {
    // The stack pointer has moved into the guard page: the faulting store is near it, just
    // above (a store into the new frame) or below (a push, a call, a frame probe).
    uint64_t sp = stack_pointer(f);
    if (f.signal != SIGSEGV || f.code <= 0 || sp == 0)
        return false;
    uint64_t below = uint64_t(1) << 20, above = 4096;
    return f.address + below >= sp && f.address <= sp + above;
}

void fault_summary(const POSIX_FAULT& f, SAFE_LINE& line) {
    const char* name = "Unknown exception";
    if (f.signal == SIGSEGV) {
        name = fault_is_stack_overflow(f) ? "Stack Overflow" : "Access Violation";
    } else {
        for (const CODE_NAME& n : FAULT_CODE_NAMES) {
            if (n.signal == f.signal && (n.code == 0 || n.code == f.code)) {
                name = n.text;
                break;
            }
        }
    }
    safe_append(line, name);
    safe_append(line, " (");
    safe_append(line, signal_tag(f.signal));
    safe_append(line, " ");
    safe_append_decimal(line, f.signal);
    safe_append(line, ", code ");
    safe_append_decimal(line, f.code);
    safe_append(line, ") at address 0x");
    safe_append_hex(line, instruction_pointer(f), 16);
    // The kernel's page-fault error code tells a write (bit 1) from a read.
    if (f.signal == SIGSEGV && f.code > 0 && f.context) {
        bool write = (f.context->uc_mcontext.gregs[REG_ERR] & 2) != 0;
        safe_append(line, write ? " write attempt to address 0x" : " read attempt to address 0x");
        safe_append_hex(line, f.address, 16);
    }
}

void fault_reason_line(const POSIX_FAULT& f, SAFE_LINE& line) {
    safe_append(line, "Reason: ");
    fault_summary(f, line);
    safe_append(line, "\n\n");
}
