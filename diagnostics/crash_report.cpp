// The crash report's sections in their order, their shares of the report's deadline, and the
// report's name tables. The monitor writes the report while the faulting thread waits; the
// stream library's lock may be held by the faulting thread, so the report formats into its own
// buffer and writes past the stream.
//
// The report is written in steps: one step per section, and in the threads section one step per
// thread (and per walk of its stack). The operating-system half runs the steps and makes a step
// that overruns its share give way (POSIX: a timer signal on the writing thread; Windows: a
// spare writer thread takes over), so a section that blocks on a lock the faulting thread holds
// costs its own share and the later sections are still written. The position of the step is one
// word, so that a step that ends just as its share runs out is never given up twice.
#include "diagnostics/crash_report.h"

#include <atomic>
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

// One writer at a time formats here.
char g_line[8192];

// One row of a name table. The 64-bit value holds negative priorities such as -15 as well as
// unsigned exception codes above INT_MAX, so one row type serves every table.
struct NAMED {
    int64_t value;
    const char* text;
};

// Scans the table from the front and returns the first match, so row order matters only if a value
// appears twice. N is deduced from the array, so a new row needs no count updated. The result is a
// string literal or the caller's fallback, and nobody frees it.
template <size_t N>
const char* lookup(const NAMED (&table)[N], int64_t value, const char* otherwise) {
    for (const NAMED& n : table) {
        if (n.value == value)
            return n.text;
    }
    return otherwise;
}

enum SECTION : int {
    SECTION_HEADER,
    SECTION_MODULES,
    SECTION_STATISTICS,
    SECTION_THREADS,
    SECTION_MESSAGES,
    SECTION_WINDOW,
    SECTION_COUNT,  // the report's last line
    SECTION_DONE,
    SECTION_NOT_STARTED,
};

struct REPORT_SECTION {
    const char* name;   // as the give-way and cut-short lines and the test switch name it
    int share_seconds;  // its fixed share of the report's deadline
};

// The sections in their order with their shares (docs/crash-reports.md lists the same). They
// leave a few seconds of the deadline for the end.
constexpr REPORT_SECTION REPORT_SECTIONS[SECTION_COUNT] = {
    {"header", 2},   {"modules", 8},  {"statistics", 3},
    {"threads", 35}, {"messages", 5}, {"window", 2},
};

// A thread's stack is walked at most three times, each form with its own share: with names and
// source lines, with names only, with module offsets only. Together at most 5 s per thread.
constexpr int WALK_SECONDS[] = {3, 1, 1};
constexpr int THREAD_WALK_SECONDS = 5;

constexpr int share_sum() {
    int sum = 0;
    for (const REPORT_SECTION& s : REPORT_SECTIONS)
        sum += s.share_seconds;
    return sum;
}
static_assert(share_sum() < CRASH_REPORT_DEADLINE_SECONDS, "the shares fit in the deadline");
static_assert(WALK_SECONDS[CRASH_WALK_FULL] + WALK_SECONDS[CRASH_WALK_NAMES] +
                      WALK_SECONDS[CRASH_WALK_OFFSETS] ==
                  THREAD_WALK_SECONDS,
              "a thread's walks fit in its share");

// Where the report stands: the step that runs now, or next.
struct POSITION {
    int section;      // SECTION
    uint32_t thread;  // threads section: index into the thread list
    int walk;         // threads section: CRASH_WALK form of this walk
    bool again;       // threads section: a walk once more, without the thread's head
};

uint64_t pack(const POSITION& p) {
    return uint64_t(uint32_t(p.section)) << 40 | uint64_t(p.thread) << 8 | uint64_t(p.walk) << 1 |
           uint64_t(p.again);
}

POSITION unpack(uint64_t word) {
    return {int(word >> 40), uint32_t(word >> 8), int((word >> 1) & 0x7f), (word & 1) != 0};
}

std::atomic<uint64_t> g_position{pack({SECTION_NOT_STARTED, 0, 0, false})};

// Test-only (ZENTU_TEST_FAULT_IN_REPORT=WHAT:SECTION): what is planted in a section.
enum PLANT : int { PLANT_NONE, PLANT_FAULT, PLANT_BLOCK, PLANT_STALL, PLANT_PAUSE };

// The report's own state; written by one thread at a time: the writer at work (on Windows, the
// monitor too, once it has ended a writer that gave way).
struct REPORT {
    int32_t faulting_tid = 0;
    void* fault = nullptr;
    bool list_locked = false;          // the thread list's lock is held
    int64_t fault_shown = -1;          // the thread index at which the faulting thread was shown
    int walk_floor = CRASH_WALK_FULL;  // the first form of later walks, after one gave way
    int clock_section = -1;            // the section whose clock runs
    double section_start = 0;          // os_crash_clock() when it began
    PLANT plant = PLANT_NONE;
    int plant_section = -1;
    bool plant_done = false;
};

REPORT g_report;

// An entry for the faulting thread when the thread list does not hold it.
DIAG_THREAD_ENTRY g_unlisted;

// Writes straight from the caller's memory, without g_line: the text has no length limit, a
// percent sign in it is harmless, and a thread other than the monitor can use it while g_line is
// in use.
void write_text(const char* text) {
    os_crash_write(text, std::strlen(text));
}

void read_plant() {
    REPORT& r = g_report;
    r.plant = PLANT_NONE;
    const char* how = std::getenv("ZENTU_TEST_FAULT_IN_REPORT");
    const char* colon = how ? std::strchr(how, ':') : nullptr;
    if (!colon)
        return;
    static const struct {
        const char* name;
        PLANT plant;
    } kinds[] = {{"fault", PLANT_FAULT},
                 {"block", PLANT_BLOCK},
                 {"stall", PLANT_STALL},
                 {"pause", PLANT_PAUSE}};
    for (const auto& k : kinds) {
        if (size_t(colon - how) == std::strlen(k.name) && !std::strncmp(how, k.name, colon - how))
            r.plant = k.plant;
    }
    for (int s = 0; s < SECTION_COUNT; s++) {
        if (!std::strcmp(colon + 1, REPORT_SECTIONS[s].name))
            r.plant_section = s;
    }
    if (r.plant_section < 0)
        r.plant = PLANT_NONE;
}

// Test-only: a fault, a block that gives way, a block that does not (the report's deadline ends
// it) or a pause of a second, once, in the planted section. No sanitizer check stands in the way
// of the fault itself.
__attribute__((noinline, no_sanitize("address", "undefined"))) void plant_for_test(int section) {
    REPORT& r = g_report;
    if (r.plant == PLANT_NONE || r.plant_section != section || r.plant_done)
        return;
    r.plant_done = true;
    if (r.plant == PLANT_PAUSE) {
        sleep_seconds(1);
        return;
    }
    if (r.plant == PLANT_BLOCK || r.plant == PLANT_STALL) {
        for (;;)
            sleep_seconds(1);
    }
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

void header() {
    write_text("\n\n********************\n\n\n");
    crash_printf("%s Version %s\n\n\n", CRASH_DEBUGGER_NAME, RUNTIME_VERSION);
    char date[64] = "", clock[64] = "";
    struct tm local {};
    if (os_crash_local_time(std::time(nullptr), local)) {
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
    diagnostics_refresh_thread_list();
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

// The thread's title, figures and the record of a fault it met.
void thread_head(const DIAG_THREAD_ENTRY& e) {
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
    if (e.exception_pointers) {
        os_crash_exception_record(e.exception_pointers);
    } else if (const void* later = os_crash_later_fault(e.thread_id)) {
        write_text("- Second Fault, met while the report was written -\n");
        os_crash_fault_reason(later);
    }
}

// The entry at index of the threads section: the list's, then the faulting thread's own when
// the list does not hold it; null past the end.
DIAG_THREAD_ENTRY* thread_at(uint32_t index) {
    REPORT& r = g_report;
    if (DIAG_THREAD_ENTRY* e = thread_list_at(index))
        return e;
    const bool shown_elsewhere = r.fault_shown >= 0 && r.fault_shown != int64_t(index);
    if (index == thread_list_size() && r.faulting_tid && !shown_elsewhere) {
        g_unlisted = DIAG_THREAD_ENTRY{};
        g_unlisted.thread_id = r.faulting_tid;
        g_unlisted.thread_handle = os_crash_thread_handle(r.faulting_tid);
        return &g_unlisted;
    }
    return nullptr;
}

// One thread's step: its head (unless the walk is done again) and its stack in one form.
// False past the last thread.
bool thread_step(const POSITION& p) {
    REPORT& r = g_report;
    DIAG_THREAD_ENTRY* e = thread_at(p.thread);
    if (!e)
        return false;
    if (e->thread_id == 0 || e->suspend_exempt)
        return true;
    if (e->thread_id == r.faulting_tid) {
        e->exception_pointers = r.fault;
        r.fault_shown = p.thread;
    }
    if (!p.again)
        thread_head(*e);
    plant_for_test(SECTION_THREADS);
    if (diagnostics_flag_set(DIAG_DUMP_CALL_STACK) && os_crash_walker_ready())
        os_crash_thread_stack(*e, static_cast<CRASH_WALK>(p.walk), p.again);
    write_text("\n");
    return true;
}

void debug_messages() {
    message_store_lock();
    write_text("\n*** Debug Message Dump ****\n");
    for (size_t i = 0; i < message_store_size(); i++) {
        const DEBUG_MESSAGE& m = message_store_at(i);
        char when[64] = "";
        struct tm local {};
        if (os_crash_local_time(static_cast<std::time_t>(m.timestamp), local))
            std::strftime(when, sizeof when, "%d-%b-%Y %H:%M:%S", &local);
        crash_printf("[%s] ", when);
        write_text(m.text.c_str());
    }
    write_text("\n\n");
    message_store_unlock();
}

void the_end() {
    write_text("Exiting...\n");
    if (g_report.list_locked)
        thread_list_unlock();
    g_report.list_locked = false;
}

// Writes the section's part at p; returns the position after it.
POSITION run_section(const POSITION& p) {
    POSITION next{p.section + 1, 0, g_report.walk_floor, false};
    switch (p.section) {
        case SECTION_HEADER:
            header();
            thread_list_lock();
            g_report.list_locked = true;
            break;
        case SECTION_MODULES:
            os_crash_modules();
            break;
        case SECTION_STATISTICS:
            statistics();
            break;
        case SECTION_THREADS:
            if (thread_step(p))
                next = {SECTION_THREADS, p.thread + 1, g_report.walk_floor, false};
            break;
        case SECTION_MESSAGES:
            debug_messages();
            break;
        case SECTION_WINDOW:
            os_crash_window_section();
            break;
        default:
            the_end();
            next = {SECTION_DONE, 0, 0, false};
            break;
    }
    return next;
}

double section_seconds_left(int section) {
    const REPORT& r = g_report;
    double used = r.clock_section == section ? os_crash_clock() - r.section_start : 0;
    return REPORT_SECTIONS[section].share_seconds - used;
}

}  // namespace

void crash_report_write(int32_t faulting_tid, void* fault) {
    g_report = REPORT{};
    g_report.faulting_tid = faulting_tid;
    g_report.fault = fault;
    read_plant();
    os_crash_capture_window();
    g_position.store(pack({SECTION_HEADER, 0, CRASH_WALK_FULL, false}));
    os_crash_run_steps();
}

uint64_t crash_report_position() {
    return g_position.load();
}

bool crash_report_step() {
    const uint64_t at = g_position.load();
    const POSITION p = unpack(at);
    if (p.section >= SECTION_DONE)
        return false;
    REPORT& r = g_report;
    if (p.section < SECTION_COUNT && r.clock_section != p.section) {
        r.clock_section = p.section;
        r.section_start = os_crash_clock();
    }
    if (p.section != SECTION_THREADS)
        plant_for_test(p.section);
    const POSITION next = run_section(p);
    g_position.store(pack(next));
    return next.section != SECTION_DONE;
}

double crash_report_step_seconds() {
    const POSITION p = unpack(g_position.load());
    if (p.section >= SECTION_COUNT)
        return -1;
    if (g_report.plant == PLANT_STALL && g_report.plant_section == p.section)
        return -1;
    double left = section_seconds_left(p.section);
    if (p.section == SECTION_THREADS && left > WALK_SECONDS[p.walk])
        left = WALK_SECONDS[p.walk];
    return left > 0.001 ? left : 0.001;
}

void crash_report_give_way(uint64_t at) {
    if (g_position.load() != at)
        return;  // the step ended meanwhile
    const POSITION p = unpack(at);
    if (p.section >= SECTION_COUNT)
        return;
    REPORT& r = g_report;
    POSITION next{p.section + 1, 0, r.walk_floor, false};
    if (p.section == SECTION_THREADS && section_seconds_left(p.section) > 0.001) {
        static const char* const again[] = {"walked again without source lines",
                                            "walked again with module offsets only",
                                            "the thread is left without a stack"};
        crash_printf("\n(the walk gave way after %d s: %s)\n\n", WALK_SECONDS[p.walk],
                     again[p.walk]);
        if (p.walk < CRASH_WALK_OFFSETS) {
            r.walk_floor = p.walk + 1 > r.walk_floor ? p.walk + 1 : r.walk_floor;
            next = {SECTION_THREADS, p.thread, p.walk + 1, true};
        } else {
            next = {SECTION_THREADS, p.thread + 1, r.walk_floor, false};
        }
    } else {
        crash_printf("\n*** Section \"%s\" gave way: not done within its share of %d s ***\n\n",
                     REPORT_SECTIONS[p.section].name, REPORT_SECTIONS[p.section].share_seconds);
    }
    g_position.store(pack(next));
}

void crash_report_cut_line(const char* why) {
    const int section = unpack(g_position.load()).section;
    const char* name = section < SECTION_COUNT          ? REPORT_SECTIONS[section].name
                       : section == SECTION_NOT_STARTED ? "start"
                                                        : "end";
    write_text("\n\n");
    write_text(CRASH_DEBUGGER_NAME);
    write_text(": the report was cut short in section \"");
    write_text(name);
    write_text("\": ");
    write_text(why);
    write_text(", terminating application...\n");
}

void crash_report_overdue_line() {
    static_assert(CRASH_REPORT_DEADLINE_SECONDS == 60, "the line names the deadline");
    crash_report_cut_line("it did not end within 60 seconds");
}

void crash_report_prepare() {
    os_crash_prepare();
}

void crash_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the full text would have had, not what was stored. A text of
    // 10000 characters gives n = 10000 but leaves 8191 in g_line, so the length written is
    // measured with strlen. A negative n is a formatting error, and nothing is written.
    int n = std::vsnprintf(g_line, sizeof g_line, format, args);
    va_end(args);
    if (n > 0)
        os_crash_write(g_line, std::strlen(g_line));
}

const char* crash_thread_state_name(int32_t state) {
    static const NAMED names[] = {{0, "Initialized"}, {1, "Ready"},      {2, "Running"},
                                  {3, "Standby"},     {4, "Terminated"}, {5, "Waiting"},
                                  {6, "Transition"}};
    return lookup(names, state, "Unknown");
}

const char* crash_wait_reason_name(int32_t reason) {
    // Reasons 0 to 6 and 7 to 13 carry the same seven names, offset by 7: 3 and 10 are both
    // "PoolAllocation". From 14 on each value has its own name.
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
    // The values are signed and have gaps: -2 is "Lowest", while 3 is not listed and gives
    // "Unknown".
    static const NAMED names[] = {{0, "Normal"},         {1, "Above Normal"},  {2, "Highest"},
                                  {15, "Time Critical"}, {-1, "Below Normal"}, {-2, "Lowest"},
                                  {-15, "Idle"}};
    return lookup(names, priority, "Unknown");
}

const char* crash_exception_name(uint32_t code) {
    // The code must stay unsigned up to the lookup: 0xC0000005 widens to 3221225477 and matches
    // its row, whereas a signed 32-bit value would widen to a negative number and match none.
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
