// The runtime's life on the application's side once it has started (runtime/runtime_start.cpp
// starts it): the queries and status reports, checkpoint timing, critical sections, finishing,
// the temporary exit and the common exit path.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "diagnostics/crash_monitor.h"
#include "diagnostics/crt_hooks.h"
#include "diagnostics/diagnostics.h"
#include "processes/process_table.h"
#include "runtime/runtime_state.h"
#include "support/bounded_string.h"
#include "support/error_codes.h"
#include "support/system_helpers.h"

// Present in the program file for anyone who scans it; no code reads it.
extern const char zentu_api_version_marker[];
[[gnu::used]] const char zentu_api_version_marker[] = "API_VERSION_7.2.4";

namespace {

constexpr double FINISH_PAUSE_SECONDS = 2;

// The timer puts the final report into status_out once the client has emptied it; the process
// waits until the client has read it, at most FINISH_PAUSE_SECONDS for the report to get into
// the slot and as long again once it is there. Without a client nobody reads it.
void wait_for_final_report(RUNTIME_STATE& s) {
    if (s.standalone || !s.link.segment)
        return;
    using clock = std::chrono::steady_clock;
    const auto pause = std::chrono::duration<double>(FINISH_PAUSE_SECONDS);
    const auto step = std::chrono::milliseconds(20);
    const auto asked = clock::now();
    while (!s.final_report_placed && clock::now() - asked < pause)
        std::this_thread::sleep_for(step);
    if (!s.final_report_placed)
        return;
    const auto placed = clock::now();
    while (!channel_is_empty(&s.link.segment->status_out) && clock::now() - placed < pause)
        std::this_thread::sleep_for(step);
}

int format_status(char* out, size_t size, double cpu, double checkpoint_cpu, double fraction) {
    return std::snprintf(out, size,
                         "<current_cpu_time>%e</current_cpu_time>\n"
                         "<checkpoint_cpu_time>%e</checkpoint_cpu_time>\n"
                         "<fraction_done>%e</fraction_done>\n",
                         cpu, checkpoint_cpu, fraction);
}

}  // namespace

RUNTIME_STATE& runtime_state() {
    // Never destroyed: the timer thread runs until the process ends, also past the static
    // destructors of an application that returns from main.
    static RUNTIME_STATE* state = new RUNTIME_STATE;
    return *state;
}

void runtime_log(const char* format, ...) {
    char prefix[ZENTU_PREFIX_SIZE];
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    runtime_write_line(zentu_time_prefix(prefix, sizeof prefix), text);
}

void runtime_write_line(const char* prefix, const char* text) {
    // One system call per line, so that the lines of the two threads never interleave, and no
    // stream lock: with act_on_control the timer may have stopped the main thread inside a
    // write of its own to stderr.
    char line[ZENTU_PREFIX_SIZE + 1024 + 2];
    const int n = std::snprintf(line, sizeof line, "%s %s", prefix, text);
    if (n > 0)
        write_standard_error(line, std::min(size_t(n), sizeof line - 1));
}

double runtime_process_cpu_seconds() {
    double seconds = 0;
    if (process_cpu_time(current_process_handle(), seconds) != 0)
        seconds = static_cast<double>(runtime_state().loop_ticks.load()) * 0.1;
    return seconds;
}

int runtime_checkpoint_period() {
    RUNTIME_STATE& s = runtime_state();
    int period = static_cast<int>(s.init_data.checkpoint_period);
    if (s.min_checkpoint_period.load() > period)
        period = s.min_checkpoint_period.load();
    return period == 0 ? RUNTIME_DEFAULT_CHECKPOINT_PERIOD : period;
}

namespace {

// Appends one counter line when it fits whole into part and into text: a cut line would leave
// the message without its end tag (a counter of 1e300 bytes takes 300 digits in "%f").
void append_counter(char* text, size_t size, const char* tag, double value) {
    char part[256];
    const int n = std::snprintf(part, sizeof part, "<%s>%f</%s>\n", tag, value, tag);
    if (n <= 0 || size_t(n) >= sizeof part || std::strlen(text) + size_t(n) >= size)
        return;
    bounded_append(text, part, size);
}

}  // namespace

void append_byte_counters(char* text, size_t size, double sent, double received) {
    if (sent != 0)
        append_counter(text, size, "bytes_sent", sent);
    if (received != 0)
        append_counter(text, size, "bytes_received", received);
}

bool runtime_send_status_text(const char* text, bool wait, bool keep) {
    RUNTIME_STATE& s = runtime_state();
    // No segment but in standalone mode, where nothing is sent, or in a runtime that did not
    // start: a report then has nowhere to go.
    if (!s.link.segment)
        return false;
    std::unique_lock<std::mutex> lock(s.status_slot_mutex, std::defer_lock);
    if (wait)
        lock.lock();
    else if (!lock.try_lock())
        return false;
    if (channel_send(&s.link.segment->status_out, text)) {
        s.report_waiting = false;
        return true;
    }
    if (keep) {
        bounded_copy(s.waiting_report, text, sizeof s.waiting_report);
        s.report_waiting = true;
    }
    return false;
}

void send_waiting_report() {
    RUNTIME_STATE& s = runtime_state();
    if (!s.report_waiting || !s.link.segment)
        return;
    std::unique_lock<std::mutex> lock(s.status_slot_mutex, std::try_to_lock);
    if (lock.owns_lock() && s.report_waiting &&
        channel_send(&s.link.segment->status_out, s.waiting_report))
        s.report_waiting = false;
}

// ---- Queries and reports ----

int zentu_read_status(RUNTIME_STATUS& status) {
    RUNTIME_STATE& s = runtime_state();
    status.client_lost = s.client_lost;
    status.suspended = s.suspended;
    status.quit_requested = s.quit_requested;
    status.reread_requested = s.reread_requested;
    status.abort_requested = s.abort_requested;
    status.wss = s.wss;
    status.max_wss = s.max_wss;
    status.suspend_network = s.suspend_network;
    return 0;
}

intptr_t zentu_request_event() {
    return runtime_state().request_event;
}

void zentu_clear_request_event() {
    os_reset_event(runtime_state().request_event);
}

int zentu_copy_init_data(APP_INIT_DATA& out) {
    out = runtime_state().init_data;
    return 0;
}

int zentu_standalone_mode() {
    return runtime_state().standalone ? 1 : 0;
}

int zentu_set_fraction_done(double fraction) {
    runtime_state().fraction_done = fraction;
    return 0;
}

double zentu_get_fraction_done() {
    return runtime_state().fraction_done;
}

int zentu_reported_cpu_time(double& seconds) {
    seconds = runtime_state().last_reported_cpu;
    return 0;
}

double zentu_elapsed_seconds() {
    return static_cast<double>(runtime_state().running_ticks.load()) * 0.1;
}

int zentu_send_app_status(double cpu_seconds, double checkpoint_cpu_seconds, double fraction) {
    return zentu_send_app_status_ex(cpu_seconds, checkpoint_cpu_seconds, fraction, 0, 0, 0);
}

int zentu_send_app_status_ex(double cpu_seconds, double checkpoint_cpu_seconds, double fraction,
                             int other_pid, double bytes_sent, double bytes_received) {
    RUNTIME_STATE& s = runtime_state();
    if (s.standalone)
        return 0;
    char text[RUNTIME_MESSAGE_SIZE];
    format_status(text, sizeof text, cpu_seconds, checkpoint_cpu_seconds, fraction);
    char part[256];
    if (other_pid) {
        std::snprintf(part, sizeof part, "<other_pid>%d</other_pid>\n", other_pid);
        bounded_append(text, part, sizeof text);
    }
    append_byte_counters(text, sizeof text, bytes_sent, bytes_received);
    return runtime_send_status_text(text, true) ? 0 : ERR_WRITE;
}

int zentu_post_app_status(double cpu_seconds, double checkpoint_cpu_seconds, double fraction) {
    RUNTIME_STATE& s = runtime_state();
    if (s.standalone)
        return 0;
    char text[RUNTIME_MESSAGE_SIZE];
    format_status(text, sizeof text, cpu_seconds, checkpoint_cpu_seconds, fraction);
    return runtime_send_status_text(text, true, true) ? 0 : 1;
}

int zentu_set_final_cpu_time(double cpu_seconds, double checkpoint_cpu_seconds) {
    RUNTIME_STATE& s = runtime_state();
    s.final_cpu = cpu_seconds;
    s.final_checkpoint_cpu = checkpoint_cpu_seconds;
    s.final_cpu_given = 1;
    return 0;
}

// ---- Checkpoints and critical sections ----

int zentu_critical_enter() {
    runtime_state().critical_depth++;
    return 0;
}

int zentu_critical_leave() {
    RUNTIME_STATE& s = runtime_state();
    int depth = s.critical_depth.load();
    if (depth > 0)
        s.critical_depth = --depth;
    if (depth > 0)
        return 0;
    if (s.quit_requested)
        runtime_exit(0);
    if (s.abort_requested)
        runtime_exit(EXIT_ABORTED_BY_CLIENT);
    if (s.options.act_on_control) {
        std::unique_lock<std::mutex> lock(s.suspension_mutex);
        if (s.deferred_suspend) {
            s.deferred_suspend = 0;
            s.suspended = 1;
            suspend_self(lock);
        }
    }
    return 0;
}

int zentu_checkpoint_due() {
    RUNTIME_STATE& s = runtime_state();
    if (!s.checkpoint_due)
        return 0;
    zentu_critical_enter();
    return 1;
}

int zentu_checkpoint_done() {
    RUNTIME_STATE& s = runtime_state();
    const double cpu = s.initial_cpu + runtime_process_cpu_seconds();
    s.last_reported_cpu = cpu;
    s.last_checkpoint_cpu = cpu;
    s.checkpoint_countdown = runtime_checkpoint_period();
    zentu_critical_leave();
    s.checkpoint_due = 0;
    return 0;
}

int zentu_set_min_checkpoint_period(int seconds) {
    RUNTIME_STATE& s = runtime_state();
    s.min_checkpoint_period = seconds;
    if (seconds > s.checkpoint_countdown.load())
        s.checkpoint_countdown = seconds;
    return 0;
}

int zentu_checkpoint_interval() {
    return runtime_checkpoint_period();
}

// ---- Ending ----

void zentu_finish(int status) {
    RUNTIME_STATE& s = runtime_state();
    s.fraction_done = 1.0;
    runtime_log("called zentu_finish\n");
    s.finishing = 1;
    wait_for_final_report(s);
    s.final_status_sent = 1;
    if (s.options.owns_slot && status == 0) {
        if (FILE* f = std::fopen(RUNTIME_FINISH_MARKER, "w"))
            std::fclose(f);
    }
    runtime_exit(status);
}

bool runtime_write_temporary_exit_marker(int delay, const char* reason) {
    FILE* f = std::fopen(RUNTIME_TEMPORARY_EXIT_MARKER, "w");
    if (!f)
        return false;
    std::fprintf(f, "%d\n", delay);
    if (reason)
        std::fprintf(f, "%s\n", reason);
    std::fclose(f);
    return true;
}

int runtime_temporary_exit_code() {
    RUNTIME_STATE& s = runtime_state();
    // Before the init data is read, the slot's own file tells: no client writes none.
    const bool standalone = s.init_data_read ? s.standalone : !file_exists(RUNTIME_INIT_DATA_FILE);
    return standalone ? ZENTU_EXIT_TEMPFAIL : 0;
}

int zentu_exit_temporarily(int delay_seconds, const char* reason) {
    if (!runtime_write_temporary_exit_marker(delay_seconds, reason))
        return ERR_FOPEN;
    runtime_exit(runtime_temporary_exit_code());
}

namespace {

constexpr double EXIT_FLUSH_SECONDS = 5;  // the most the exit waits for the streams' flush

std::atomic<bool> g_streams_flushed{false};

void flush_all_streams() {
    std::fflush(nullptr);
    g_streams_flushed = true;
}

// Flushes every output stream, waiting for that at most EXIT_FLUSH_SECONDS. The flush takes each
// stream's lock, and an application thread may hold one for good (blocked writing to a pipe
// that nobody reads) or nearly all of its time (an idle-priority thread that writes much, on a
// busy machine, takes the lock again as soon as it lets go): the exit must not wait for it. The
// flush runs on a thread of its own, which the end of the process ends.
void flush_streams_for_exit() {
    int32_t id = 0;
    if (os_start_thread(flush_all_streams, &id) != 0) {
        std::fflush(nullptr);
        return;
    }
    const double deadline = wall_clock_seconds() + EXIT_FLUSH_SECONDS;
    while (!g_streams_flushed && wall_clock_seconds() < deadline)
        sleep_seconds(0.01);
}

}  // namespace

void runtime_exit(int code) {
    // Both threads may leave at the same moment (a finish and a dead client): the second one
    // gives the first time to end the process, then ends it itself (the first may have been
    // suspended on its way out).
    RUNTIME_STATE& s = runtime_state();
    if (s.leaving.exchange(true)) {
        sleep_seconds(10.0);
        flush_streams_for_exit();
        os_terminate_self(code);
    }
    if (s.options.owns_slot && s.slot_lock.locked)
        s.slot_lock.release(RUNTIME_LOCK_FILE);
    if (s.options.kill_children_on_exit)
        terminate_own_descendants();
    diagnostics_shutdown();
    flush_streams_for_exit();
    os_terminate_self(code);
    sleep_seconds(1.0);
    raise_breakpoint();
    std::abort();
}
