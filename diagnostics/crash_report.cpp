// The crash report's sections in their order, and its name tables. The monitor thread writes it
// while the faulting thread waits; the stream library's lock may be held by the faulting thread,
// so the report formats into its own buffer and writes past the stream.
#include "diagnostics/crash_report.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "diagnostics/crash_monitor.h"
#include "diagnostics/crash_report_os.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/message_monitor.h"
#include "processes/thread_list.h"
#include "support/system_helpers.h"

namespace {

constexpr const char* RUNTIME_VERSION = "7.2.4";

// The monitor thread alone writes the report; a second fault ends the process at once.
char g_line[8192];

struct NAMED {
    int64_t value;
    const char* text;
};

template <size_t N>
const char* lookup(const NAMED (&table)[N], int64_t value, const char* otherwise) {
    for (const NAMED& n : table) {
        if (n.value == value)
            return n.text;
    }
    return otherwise;
}

// Test-only (ZENTU_TEST_FAULT_IN_REPORT): a fault while the report is written, or with "hang" a
// report that never ends, which the faulting thread's deadline ends. No sanitizer check stands
// in the way of the fault itself.
__attribute__((noinline, no_sanitize("address", "undefined"))) void fault_for_test() {
    const char* how = std::getenv("ZENTU_TEST_FAULT_IN_REPORT");
    if (!how)
        return;
    if (!std::strcmp(how, "hang")) {
        for (;;)
            sleep_seconds(1);
    }
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

void write_text(const char* text) {
    os_crash_write(text, std::strlen(text));
}

void header() {
    write_text("\n\n********************\n\n\n");
    crash_printf("%s Version %s\n\n\n", CRASH_DEBUGGER_NAME, RUNTIME_VERSION);
    char date[64] = "", clock[64] = "";
    std::time_t now = std::time(nullptr);
    struct tm local {};
    if (std::tm* t = std::localtime(&now)) {
        local = *t;
        std::strftime(date, sizeof date, "%m/%d/%y", &local);
        std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    }
    crash_printf("Dump Timestamp    : %s %s\n", date, clock);
    if (diagnostics_flag_set(DIAG_CLIENT_APPLICATION)) {
        crash_printf("Install Directory : %s\n", diagnostics_install_dir());
        crash_printf("Data Directory    : %s\n", diagnostics_client_dir());
        crash_printf("Project Symstore  : %s\n", diagnostics_symbol_store());
    }
}

void statistics() {
    PROCESS_STATISTICS s = diagnostics_process_statistics();
    using ull = unsigned long long;
    write_text("*** Dump of the Process Statistics: ***\n\n");
    crash_printf(
        "- I/O Operations Counters -\nRead: %llu, Write: %llu, Other %llu\n\n"
        "- I/O Transfers Counters -\nRead: %llu, Write: %llu, Other %llu\n\n",
        ull(s.read_operation_count), ull(s.write_operation_count), ull(s.other_operation_count),
        ull(s.read_transfer_count), ull(s.write_transfer_count), ull(s.other_transfer_count));
    crash_printf(
        "- Paged Pool Usage -\nQuotaPagedPoolUsage: %llu, QuotaPeakPagedPoolUsage: %llu, "
        "QuotaNonPagedPoolUsage: %llu, QuotaPeakNonPagedPoolUsage: %llu\n\n",
        ull(s.quota_paged_pool_usage), ull(s.quota_peak_paged_pool_usage),
        ull(s.quota_non_paged_pool_usage), ull(s.quota_peak_non_paged_pool_usage));
    crash_printf("- Virtual Memory Usage -\nVirtualSize: %llu, PeakVirtualSize: %llu\n\n",
                 ull(s.virtual_size), ull(s.peak_virtual_size));
    crash_printf("- Pagefile Usage -\nPagefileUsage: %llu, PeakPagefileUsage: %llu\n\n",
                 ull(s.pagefile_usage), ull(s.peak_pagefile_usage));
    crash_printf(
        "- Working Set Size -\nWorkingSetSize: %llu, PeakWorkingSetSize: %llu, "
        "PageFaultCount: %llu\n\n",
        ull(s.working_set_size), ull(s.peak_working_set_size), ull(s.page_fault_count));
}

void thread_section(const DIAG_THREAD_ENTRY& e, bool walker) {
    char status[160];
    if (e.state == 5)
        std::snprintf(status, sizeof status, "Wait Reason: %s",
                      crash_wait_reason_name(e.wait_reason));
    else
        std::snprintf(status, sizeof status, "Base Priority: %s, Priority: %s",
                      crash_priority_name(e.base_priority), crash_priority_name(e.priority));
    crash_printf(
        "*** Dump of thread ID %d (state: %s): ***\n\n- Information -\nStatus: %s, Kernel Time: "
        "%f, User Time: %f, Wait Time: %f\n\n",
        e.thread_id, crash_thread_state_name(e.state), status, double(e.kernel_time),
        double(e.user_time), double(e.wait_time));
    if (e.exception_pointers)
        os_crash_exception_record(e.exception_pointers);
    if (diagnostics_flag_set(DIAG_DUMP_CALL_STACK) && walker)
        os_crash_thread_stack(e);
    write_text("\n");
}

void debug_messages() {
    message_store_lock();
    write_text("\n*** Debug Message Dump ****\n");
    for (size_t i = 0; i < message_store_size(); i++) {
        const DEBUG_MESSAGE& m = message_store_at(i);
        char when[64] = "";
        std::time_t t = static_cast<std::time_t>(m.timestamp);
        if (std::tm* local = std::localtime(&t))
            std::strftime(when, sizeof when, "%d-%b-%Y %H:%M:%S", local);
        crash_printf("[%s] ", when);
        write_text(m.text.c_str());
    }
    write_text("\n\n");
    message_store_unlock();
}

}  // namespace

void crash_report_overdue_line() {
    static_assert(CRASH_REPORT_DEADLINE_SECONDS == 60, "the line names the deadline");
    write_text("\n\n");
    write_text(CRASH_DEBUGGER_NAME);
    write_text(": the report did not end within 60 seconds, terminating application...\n");
}

void crash_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(g_line, sizeof g_line, format, args);
    va_end(args);
    if (n > 0)
        os_crash_write(g_line, std::strlen(g_line));
}

void crash_report_write(int32_t faulting_tid, void* fault) {
    diagnostics_refresh_thread_list();
    os_crash_capture_window();
    thread_list_lock();
    if (faulting_tid) {
        if (DIAG_THREAD_ENTRY* e = thread_list_find(faulting_tid))
            e->exception_pointers = fault;
    }
    header();
    fault_for_test();
    bool walker = os_crash_modules();
    statistics();
    for (size_t i = 0; i < thread_list_size(); i++) {
        const DIAG_THREAD_ENTRY* e = thread_list_at(i);
        if (e->thread_id == 0 || e->suspend_exempt)
            continue;
        thread_section(*e, walker);
    }
    debug_messages();
    os_crash_window_section();
    write_text("Exiting...\n");
    thread_list_unlock();
}

const char* crash_thread_state_name(int32_t state) {
    static const NAMED names[] = {{0, "Initialized"}, {1, "Ready"},      {2, "Running"},
                                  {3, "Standby"},     {4, "Terminated"}, {5, "Waiting"},
                                  {6, "Transition"}};
    return lookup(names, state, "Unknown");
}

const char* crash_wait_reason_name(int32_t reason) {
    static const NAMED names[] = {
        {0, "Executive"},       {7, "Executive"},       {1, "FreePage"},
        {8, "FreePage"},        {2, "PageIn"},          {9, "PageIn"},
        {3, "PoolAllocation"},  {10, "PoolAllocation"}, {4, "ExecutionDelay"},
        {11, "ExecutionDelay"}, {5, "Suspended"},       {12, "Suspended"},
        {6, "UserRequest"},     {13, "UserRequest"},    {14, "EventPairHigh"},
        {15, "EventPairLow"},   {16, "LPCReceive"},     {17, "LPCReply"},
        {18, "VirtualMemory"},  {19, "PageOut"}};
    return lookup(names, reason, "Unknown");
}

const char* crash_priority_name(int32_t priority) {
    static const NAMED names[] = {{0, "Normal"},         {1, "Above Normal"},  {2, "Highest"},
                                  {15, "Time Critical"}, {-1, "Below Normal"}, {-2, "Lowest"},
                                  {-15, "Idle"}};
    return lookup(names, priority, "Unknown");
}

const char* crash_exception_name(uint32_t code) {
    static const NAMED names[] = {
        {0x80000001, "Guard Page Violation"},
        {0x80000002, "Data Type Misalignment"},
        {0x80000003, "Breakpoint Encountered"},
        {0x80000004, "Single Instruction Executed"},
        {0xC0000005, "Access Violation"},
        {0xC0000006, "In Page Error"},
        {0xC0000008, "Invalid Handle"},
        {0xC000001D, "Illegal Instruction"},
        {0xC0000025, "Noncontinuable Exception"},
        {0xC0000026, "Invalid Disposition"},
        {0xC000008C, "Array Bounds Exceeded"},
        {0xC000008D, "Float Denormal Operand"},
        {0xC000008E, "Divide by Zero"},
        {0xC000008F, "Float Inexact Result"},
        {0xC0000090, "Float Invalid Operation"},
        {0xC0000091, "Float Overflow"},
        {0xC0000092, "Float Stack Check"},
        {0xC0000093, "Float Underflow"},
        {0xC0000094, "Integer Divide by Zero"},
        {0xC0000095, "Integer Overflow"},
        {0xC0000096, "Privileged Instruction"},
        {0xC00000FD, "Stack Overflow"},
        {0xC000013A, "Ctrl+C Exit"},
        {0xE06D7363, "Out Of Memory (C++ Exception)"},
        {0x40000015, "Abort"},  // abort() of the C library, raised by the crash monitor
    };
    return lookup(names, code, "Unknown exception");
}
