// The runtime's start on the application's side: the standard streams into the slot's files, the
// slot's lock, the rest of the diagnostics, the init data, the client's segment and the timer
// thread, in that order. Nothing of the slot but stderr.txt and the lock file is read before the
// lock is held, and the start never stops half way: a slot that cannot hold stderr.txt is told on
// the standard error the process was started with and given back to the caller, and every
// other failure ends the process with the temporary exit.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/crash_monitor.h"
#include "diagnostics/diagnostics.h"
#include "runtime/runtime_state.h"
#include "support/error_codes.h"
#include "support/system_helpers.h"

namespace {

constexpr int DIAGNOSTICS_FLAGS = 0x227;  // call stacks, stderr redirected, trace to stderr
constexpr double LOCK_WAIT_SECONDS = 35;
constexpr int LOCK_RETRY_DELAY = 600;  // seconds the temporary exit asks the client to wait
constexpr const char* LOCK_REASON = "Waiting to acquire lock";
// A shortage of memory or handles often lasts a while; the client comes back after this.
constexpr int START_RETRY_DELAY = 300;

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

// After the streams' redirection: a failure is told on the standard error that the process was
// started with, which becomes its standard error again (a failed reopen has closed the
// stream's descriptor, and the next open would otherwise take its place); success gives the
// copy up.
int settle_redirection(int rc) {
    if (rc == 0) {
        drop_original_standard_error();
        return 0;
    }
    char prefix[ZENTU_PREFIX_SIZE];
    char line[ZENTU_PREFIX_SIZE + 512];
    const int error = diagnostics_reopen_errno();
    const int n = std::snprintf(line, sizeof line,
                                "%s Can't redirect the standard streams into %s: %s (errno %d)\n",
                                zentu_time_prefix(prefix, sizeof prefix), diagnostics_reopen_file(),
                                error ? std::strerror(error) : "bad flags", error);
    if (n > 0)
        write_original_standard_error(line, std::strlen(line));
    restore_original_standard_error();
    return rc;
}

int redirect_streams() {
    keep_original_standard_error();
    return settle_redirection(diagnostics_redirect_application(DIAGNOSTICS_FLAGS));
}

// Line ends as blanks, and no two blanks in a row: the system's texts of Windows end with a line
// end, and the marker and the log take the reason on one line.
void make_one_line(char* text) {
    char* out = text;
    for (const char* in = text; *in; in++) {
        const char c = *in == '\r' || *in == '\n' ? ' ' : *in;
        if (c != ' ' || (out != text && out[-1] != ' '))
            *out++ = c;
    }
    *out = 0;
}

// The end of a start that cannot go on: a line that names the step and the reason, the marker
// (also when it cannot be written: a runtime that did not start must not go on) and the exit.
[[noreturn]] void exit_at_start(const char* step, const char* reason) {
    char text[512];
    std::snprintf(text, sizeof text, "%s: %s", step, reason);
    make_one_line(text);
    runtime_log("%s - exiting temporarily\n", text);
    runtime_write_temporary_exit_marker(START_RETRY_DELAY, text);
    runtime_exit(runtime_temporary_exit_code());
}

int acquire_slot_lock(RUNTIME_STATE& s) {
    return runtime_test_step_fails("lock") ? system_shortage_error()
                                           : s.slot_lock.acquire(RUNTIME_LOCK_FILE);
}

// Only a lock that another process holds is waited for: that holder may be ending. Any other
// failure (no descriptor left, a slot the process may not write) gives up at once.
void take_slot_lock(RUNTIME_STATE& s) {
    int rc = acquire_slot_lock(s);
    if (rc == 0)
        return;
    if (rc == FILE_LOCK_HELD_ERROR) {
        const double wait = lock_wait_seconds();
        runtime_log("Can't acquire lockfile (%d) - waiting %ds\n", rc, static_cast<int>(wait));
        sleep_seconds(wait);
        rc = acquire_slot_lock(s);
        if (rc == 0)
            return;
    }
    runtime_log("Can't acquire lockfile (%d) - exiting\n", rc);
    char text[512];
    runtime_log("Error: %s\n", system_error_text(rc, text, sizeof text));
    runtime_write_temporary_exit_marker(LOCK_RETRY_DELAY, LOCK_REASON);
    // Also without the marker: a second copy in a slot that another process holds would
    // overwrite that process's files.
    runtime_exit(runtime_temporary_exit_code());
}

FILE* open_init_data() {
    if (runtime_test_step_fails("init_data")) {
        errno = EMFILE;
        return nullptr;
    }
    return open_with_retry(RUNTIME_INIT_DATA_FILE, "r");
}

// 0 when the init data was read; else the reason for standalone mode. Only a slot without the
// file runs standalone: one that is there but cannot be opened (no descriptor left, held past
// the retry window) is a client's, and the start ends until it can be read.
int read_init_data(RUNTIME_STATE& s) {
    std::free(s.init_data.project_preferences);
    s.init_data.project_preferences = nullptr;
    init_data_clear(s.init_data);
    s.init_data.checkpoint_period = RUNTIME_DEFAULT_CHECKPOINT_PERIOD;
    FILE* f = file_exists(RUNTIME_INIT_DATA_FILE) ? open_init_data() : nullptr;
    const int error = errno;
    if (!f && file_exists(RUNTIME_INIT_DATA_FILE)) {
        char reason[256];
        std::snprintf(reason, sizeof reason, "%s (errno %d)", std::strerror(error), error);
        exit_at_start("Can't open init data file", reason);
    }
    if (!f) {
        runtime_log("Can't open init data file - running in standalone mode\n");
        return ERR_FOPEN;
    }
    int rc = parse_init_data_file(f, s.init_data);
    std::fclose(f);
    if (rc)
        runtime_log("Can't parse init data file - running in standalone mode\n");
    return rc;
}

// A segment that is not there (or not yet sized) means standalone mode; one that cannot be
// attached for want of memory or handles is the client's, and the start ends.
void attach_to_client(RUNTIME_STATE& s) {
    if (s.standalone) {
        runtime_log("Standalone mode, so not using shared memory.\n");
        return;
    }
    const bool fails = runtime_test_step_fails("segment");
    if (!fails && client_link_attach(s.init_data.comm_obj_name, s.link) == 0)
        return;
    const int error = fails ? system_shortage_error() : shm_attach_error();
    if (system_error_is_shortage(error)) {
        char reason[512];
        exit_at_start("Can't set up shared mem", system_error_text(error, reason, sizeof reason));
    }
    runtime_log("Can't set up shared mem: %d. Will run in standalone mode.\n", -1);
    s.standalone = true;
}

void start_timer_or_exit() {
    const int rc = start_timer_thread();
    if (rc == 0)
        return;
    char reason[512];
    exit_at_start("Can't start the timer thread", system_error_text(rc, reason, sizeof reason));
}

}  // namespace

bool runtime_test_step_fails(const char* step) {
    const char* named = std::getenv("ZENTU_TEST_RUNTIME_FAIL_AT");
    return named && std::strcmp(named, step) == 0;
}

int zentu_default_options(RUNTIME_OPTIONS& options) {
    return default_options(options);
}

int zentu_redirect_output() {
    return redirect_streams();
}

int zentu_runtime_init(const RUNTIME_OPTIONS& options) {
    RUNTIME_STATE& s = runtime_state();
    s.options = options;
    if (!diagnostics_is_setup()) {
        if (int rc = redirect_streams())
            return rc;
    }
    s.client_lost = 0;
    s.suspended = 0;
    s.quit_requested = 0;
    s.abort_requested = 0;

    if (s.options.owns_slot)
        take_slot_lock(s);
    // The rest of the diagnostics reads the client's settings from the init data: with the
    // slot held.
    if (!diagnostics_is_setup()) {
        if (int rc = diagnostics_setup_application(DIAGNOSTICS_FLAGS))
            return rc;
    }

    if (read_init_data(s) != 0)
        s.standalone = true;
    else
        attach_to_client(s);
    s.init_data_read = true;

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
    start_timer_or_exit();
    return 0;
}

int zentu_runtime_init_default() {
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
