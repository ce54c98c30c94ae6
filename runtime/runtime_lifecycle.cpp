// The runtime's life on the application's side: initialisation (diagnostics, slot lock, init
// data, segment, timer thread), the queries and status reports, checkpoint timing, critical
// sections, finishing, the temporary exit and the common exit path.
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

constexpr int DIAGNOSTICS_FLAGS = 0x227;  // call stacks, stderr redirected, trace to stderr
constexpr double LOCK_WAIT_SECONDS = 35;
constexpr double FINISH_PAUSE_SECONDS = 2;
constexpr int LOCK_RETRY_DELAY = 600;  // seconds the temporary exit asks the client to wait
constexpr const char* LOCK_REASON = "Waiting to acquire lock";

// Tests shorten the wait for a busy slot lock with this setting; nothing else does.
double lock_wait_seconds() {
    if (const char* text = std::getenv("ZENTU_TEST_LOCK_WAIT_SECONDS")) {
        char* end = nullptr;
        double value = std::strtod(text, &end);
        if (end != text && *end == 0 && std::isfinite(value) && value >= 0)
            return value;
    }
    return LOCK_WAIT_SECONDS;
}

int default_options(RUNTIME_OPTIONS& o) {
    o = RUNTIME_OPTIONS{};
    o.owns_slot = 1;
    o.watch_client = 1;
    o.trickle_up_enabled = 1;
    o.trickle_down_enabled = 1;
    o.control_enabled = 1;
    o.auto_status = 1;
    o.act_on_control = 1;
    return 0;
}

// The temporary-exit marker: the delay, then the reason when given. false when it cannot be
// created.
bool write_temporary_exit_marker(int delay, const char* reason) {
    FILE* f = std::fopen(RUNTIME_TEMPORARY_EXIT_MARKER, "w");
    if (!f)
        return false;
    std::fprintf(f, "%d\n", delay);
    if (reason)
        std::fprintf(f, "%s\n", reason);
    std::fclose(f);
    return true;
}

void take_slot_lock(RUNTIME_STATE& s) {
    int rc = s.slot_lock.acquire(RUNTIME_LOCK_FILE);
    if (rc == 0)
        return;
    const double wait = lock_wait_seconds();
    runtime_log("Can't acquire lockfile (%d) - waiting %ds\n", rc, static_cast<int>(wait));
    sleep_seconds(wait);
    rc = s.slot_lock.acquire(RUNTIME_LOCK_FILE);
    if (rc == 0)
        return;
    runtime_log("Can't acquire lockfile (%d) - exiting\n", rc);
    char text[512];
    runtime_log("Error: %s\n", system_error_text(rc, text, sizeof text));
    write_temporary_exit_marker(LOCK_RETRY_DELAY, LOCK_REASON);
    // Also without the marker: a second copy in a slot that another process holds would
    // overwrite that process's files.
    runtime_exit(0);
}

// 0 when the init data was read; else the reason for standalone mode.
int read_init_data(RUNTIME_STATE& s) {
    std::free(s.init_data.project_preferences);
    s.init_data.project_preferences = nullptr;
    init_data_clear(s.init_data);
    s.init_data.checkpoint_period = RUNTIME_DEFAULT_CHECKPOINT_PERIOD;
    FILE* f = file_exists("init_data.xml") ? open_with_retry("init_data.xml", "r") : nullptr;
    if (!f) {
        // A file that exists but stays locked past the retry window counts as missing.
        runtime_log("Can't open init data file - running in standalone mode\n");
        return ERR_FOPEN;
    }
    int rc = parse_init_data_file(f, s.init_data);
    std::fclose(f);
    if (rc)
        runtime_log("Can't parse init data file - running in standalone mode\n");
    return rc;
}

void attach_to_client(RUNTIME_STATE& s) {
    if (s.standalone) {
        runtime_log("Standalone mode, so not using shared memory.\n");
        return;
    }
    if (client_link_attach(s.init_data.comm_obj_name, s.link) != 0) {
        runtime_log("Can't set up shared mem: %d. Will run in standalone mode.\n", -1);
        s.standalone = true;
    }
}

// The timer puts the final report into status_out once the client has emptied it; the process
// waits until the client has read it, at most FINISH_PAUSE_SECONDS for the report to get into
// the slot and as long again once it is there. Without a client nobody reads it.
void wait_for_final_report(RUNTIME_STATE& s) {
    if (s.standalone)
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
    if (!s.report_waiting)
        return;
    std::unique_lock<std::mutex> lock(s.status_slot_mutex, std::try_to_lock);
    if (lock.owns_lock() && s.report_waiting &&
        channel_send(&s.link.segment->status_out, s.waiting_report))
        s.report_waiting = false;
}

// ---- Initialisation ----

int zentu_default_options(RUNTIME_OPTIONS& options) {
    return default_options(options);
}

int zentu_redirect_output() {
    return diagnostics_redirect_application(DIAGNOSTICS_FLAGS);
}

int zentu_runtime_init(const RUNTIME_OPTIONS& options) {
    RUNTIME_STATE& s = runtime_state();
    s.options = options;
    if (!diagnostics_is_setup()) {
        if (int rc = diagnostics_setup_application(DIAGNOSTICS_FLAGS))
            return rc;
    }
    s.client_lost = 0;
    s.suspended = 0;
    s.quit_requested = 0;
    s.abort_requested = 0;

    if (s.options.owns_slot)
        take_slot_lock(s);

    if (read_init_data(s) != 0)
        s.standalone = true;
    else
        attach_to_client(s);

    s.initial_cpu = s.init_data.wu_cpu_time;
    s.last_reported_cpu = s.initial_cpu;
    s.last_checkpoint_cpu = s.initial_cpu;
    s.fraction_done = -1;
    s.checkpoint_countdown = runtime_checkpoint_period();

    if (s.standalone)
        s.options.watch_client = 0;
    s.heartbeat_giveup = s.ticks.load() + RUNTIME_HEARTBEAT_TICKS;
    // The suspension mutex is a member of the state and exists from process start.
    if (s.request_event == -1)
        s.request_event = os_create_event();
    return start_timer_thread();
}

int zentu_runtime_init_default() {
    if (!diagnostics_is_setup()) {
        if (int rc = diagnostics_setup_application(DIAGNOSTICS_FLAGS))
            return rc;
    }
    RUNTIME_OPTIONS options;
    default_options(options);
    return zentu_runtime_init(options);
}

int zentu_setup_thread() {
    return diagnostics_setup_thread();
}

int zentu_runtime_init_threaded() {
    RUNTIME_OPTIONS options;
    default_options(options);
    options.suspend_all_threads = 1;
    return zentu_runtime_init(options);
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

int zentu_exit_temporarily(int delay_seconds, const char* reason) {
    if (!write_temporary_exit_marker(delay_seconds, reason))
        return ERR_FOPEN;
    runtime_exit(0);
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
