// The process-wide diagnostics state: setup and shutdown, the redirected standard streams and
// their rotation, and the queries that crash reports and the trace writer use.
#include "diagnostics/diagnostics.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "diagnostics/client_settings.h"
#include "diagnostics/crash_monitor.h"
#include "diagnostics/crash_report.h"
#include "diagnostics/crt_hooks.h"
#include "diagnostics/machine_setting.h"
#include "diagnostics/message_monitor.h"
#include "processes/thread_list.h"
#include "support/error_codes.h"

namespace {

// One per process. Written by setup and shutdown on the thread that starts and ends the
// runtime; the monitor threads read it afterwards without a lock. Only the abort mark is
// written later, by another thread.
struct DIAGNOSTICS_STATE {
    int setup_mark = 0;                             // nonzero once diagnostics_setup has begun
    int flags = 0;                                  // DIAG_* mask
    char stdout_file[DIAG_PATH_SIZE] = {};          // stdout base + ".txt"
    char stdout_old[DIAG_PATH_SIZE] = {};           // stdout base + ".old"
    char stderr_file[DIAG_PATH_SIZE] = {};          // stderr base + ".txt"
    char stderr_old[DIAG_PATH_SIZE] = {};           // stderr base + ".old"
    FILE* stderr_stream = nullptr;                  // the reopened stderr, null when not redirected
    FILE* stdout_stream = nullptr;                  // the reopened stdout, null when not redirected
    bool streams_ready = false;                     // names set and streams redirected already
    int reopen_errno = 0;                           // errno of the reopen that failed, else 0
    const char* reopen_file = "";                   // the file it named
    double stderr_bytes = 0;                        // bytes in the stderr file as counted
    double stdout_bytes = 0;                        // bytes in the stdout file as counted
    double stderr_limit = DIAG_DEFAULT_SIZE_LIMIT;  // bytes before rotation
    double stdout_limit = DIAG_DEFAULT_SIZE_LIMIT;  // bytes before rotation
    DIAG_CLIENT_SETTINGS client{};                  // from init_data.xml
    char install_dir[DIAG_PATH_SIZE] = {};          // registry value INSTALLDIR
    std::atomic<int> aborted{0};                    // the client asked for an abort
};

DIAGNOSTICS_STATE& state() {
    static DIAGNOSTICS_STATE s;
    return s;
}

const char* const SETUP_KEY = "SOFTWARE\\Harlowen\\ZENTU Setup";

// One redirected standard stream: its flags, names and counters in the state.
struct STREAM_PARTS {
    FILE* stream;        // stderr or stdout
    int append_flag;     // DIAG_REDIRECT_STD*
    int overwrite_flag;  // DIAG_REDIRECT_STD*_OVERWRITE
    bool unbuffered;
    const char* file;
    const char* old;
    FILE** reopened;
    double* bytes;
    double* limit;
};

STREAM_PARTS stderr_parts() {
    DIAGNOSTICS_STATE& s = state();
    return {stderr,
            DIAG_REDIRECT_STDERR,
            DIAG_REDIRECT_STDERR_OVERWRITE,
            true,
            s.stderr_file,
            s.stderr_old,
            &s.stderr_stream,
            &s.stderr_bytes,
            &s.stderr_limit};
}

STREAM_PARTS stdout_parts() {
    DIAGNOSTICS_STATE& s = state();
    return {stdout,
            DIAG_REDIRECT_STDOUT,
            DIAG_REDIRECT_STDOUT_OVERWRITE,
            false,
            s.stdout_file,
            s.stdout_old,
            &s.stdout_stream,
            &s.stdout_bytes,
            &s.stdout_limit};
}

double file_size_or_zero(const char* path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<double>(size);
}

// The copy to the .old name is best effort: a missing file simply has no older copy.
void copy_over(const char* from, const char* to) {
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
}

// freopen keeps the stream's descriptor number (2 for stderr, 1 for stdout), so the files
// reach child processes only where a launcher hands them on.
int reopen(const STREAM_PARTS& p, const char* mode) {
    FILE* f = std::freopen(p.file, mode, p.stream);
    if (!f) {
        state().reopen_errno = errno;
        state().reopen_file = p.file;
        return ERR_FOPEN;
    }
    *p.reopened = f;
    if (p.unbuffered)
        std::setvbuf(f, nullptr, _IONBF, 0);
    return 0;
}

int redirect(const STREAM_PARTS& p, int flags) {
    if (flags & p.append_flag) {
        *p.bytes = file_size_or_zero(p.file);
        return reopen(p, "a");
    }
    if (flags & p.overwrite_flag)
        return reopen(p, "w");
    return 0;
}

int rotate(const STREAM_PARTS& p, int flags) {
    if (!(flags & p.append_flag) || !(*p.bytes > *p.limit))
        return 0;
    if (!*p.reopened)
        return ERR_FOPEN;
    std::fflush(*p.reopened);
    copy_over(p.file, p.old);
    *p.bytes = 0;
    // A rotated stderr stays unbuffered, or the lines before a crash could be lost.
    return reopen(p, "w");
}

void read_settings_of_slot(DIAGNOSTICS_STATE& s) {
    if (FILE* f = std::fopen("init_data.xml", "r")) {
        read_client_settings(f, s.client);
        std::fclose(f);
    }
    machine_setting_text(SETUP_KEY, "INSTALLDIR", "ZENTU_SETUP_INSTALLDIR", s.install_dir,
                         sizeof s.install_dir);
}

// The names, archive copies and redirection of the streams: the first steps of the setup.
int set_up_streams(int flags, const char* stdout_base, const char* stderr_base) {
    DIAGNOSTICS_STATE& s = state();
    std::snprintf(s.stdout_file, sizeof s.stdout_file, "%s.txt", stdout_base);
    std::snprintf(s.stdout_old, sizeof s.stdout_old, "%s.old", stdout_base);
    std::snprintf(s.stderr_file, sizeof s.stderr_file, "%s.txt", stderr_base);
    std::snprintf(s.stderr_old, sizeof s.stderr_old, "%s.old", stderr_base);

    if (((flags & DIAG_REDIRECT_STDERR) && (flags & DIAG_REDIRECT_STDERR_OVERWRITE)) ||
        ((flags & DIAG_REDIRECT_STDOUT) && (flags & DIAG_REDIRECT_STDOUT_OVERWRITE)))
        return ERR_INVALID_PARAM;

    if (flags & DIAG_ARCHIVE_STDERR)
        copy_over(s.stderr_file, s.stderr_old);
    if (flags & DIAG_ARCHIVE_STDOUT)
        copy_over(s.stdout_file, s.stdout_old);

    if (int rc = redirect(stderr_parts(), flags))
        return rc;
    return redirect(stdout_parts(), flags);
}

}  // namespace

int diagnostics_redirect_application(int flags) {
    DIAGNOSTICS_STATE& s = state();
    if (s.streams_ready || s.setup_mark)
        return 0;
    int rc = set_up_streams(flags | DIAG_CLIENT_APPLICATION, "stdout", "stderr");
    s.streams_ready = rc == 0;
    return rc;
}

int diagnostics_setup(int flags, const char* stdout_base, const char* stderr_base) {
    DIAGNOSTICS_STATE& s = state();
    if (s.setup_mark)
        return ERR_INVALID_PARAM;
    s.setup_mark = 1;
    s.flags = flags;

    clear_client_settings(s.client);
    s.install_dir[0] = 0;

    // Streams redirected ahead of the setup stay as they are.
    bool streams_ready = s.streams_ready;
    s.streams_ready = false;
    if (!streams_ready) {
        if (int rc = set_up_streams(flags, stdout_base, stderr_base))
            return rc;
    }

    // The thread list and the diagnostics threads, in this order; their results are not
    // tested here, each reports its own failure on stderr.
    diagnostics_init_thread_list();
    diagnostics_init_unhandled_exception_monitor();
    diagnostics_init_message_monitor();

    diagnostics_setup_thread();
    install_unhandled_exception_filter();
    install_invalid_parameter_handler();

    if (flags & DIAG_CLIENT_APPLICATION)
        read_settings_of_slot(s);
    // Last, with the settings read: what a crash report needs is never loaded after a fault.
    if (diagnostics_crash_monitor_running())
        crash_report_prepare();
    return 0;
}

int diagnostics_setup_application(int flags) {
    return diagnostics_setup(flags | DIAG_CLIENT_APPLICATION, "stdout", "stderr");
}

int diagnostics_setup_graphics(int flags) {
    return diagnostics_setup(flags | DIAG_CLIENT_APPLICATION, "stdoutgfx", "stderrgfx");
}

int diagnostics_shutdown() {
    diagnostics_finish_message_monitor();
    diagnostics_finish_unhandled_exception_monitor();
    diagnostics_finish_thread_list();
    state().setup_mark = 0;
    return 0;
}

int diagnostics_reopen_errno() {
    return state().reopen_errno;
}

const char* diagnostics_reopen_file() {
    return state().reopen_file;
}

int diagnostics_is_setup() {
    return state().setup_mark;
}

int diagnostics_flag_set(int mask) {
    return state().flags & mask;
}

const char* diagnostics_client_dir() {
    return state().client.client_dir;
}

const char* diagnostics_install_dir() {
    return state().install_dir;
}

const char* diagnostics_symbol_store() {
    return state().client.symbol_store;
}

const char* diagnostics_proxy_address() {
    return state().client.proxy_address;
}

bool diagnostics_proxy_enabled() {
    return state().client.proxy_enabled;
}

int diagnostics_mark_aborted() {
    state().aborted.store(1);
    return 0;
}

int diagnostics_was_aborted() {
    return state().aborted.load();
}

int diagnostics_rotate_logs() {
    int flags = state().flags;
    if (int rc = rotate(stderr_parts(), flags))
        return rc;
    return rotate(stdout_parts(), flags);
}

void diagnostics_set_size_limits(int stdout_limit, int stderr_limit) {
    if (stdout_limit)
        state().stdout_limit = stdout_limit;
    if (stderr_limit)
        state().stderr_limit = stderr_limit;
}

void diagnostics_count_stdout_bytes(double bytes) {
    state().stdout_bytes += bytes;
}

void diagnostics_count_stderr_bytes(double bytes) {
    state().stderr_bytes += bytes;
}

void report_invalid_parameter(const char* expression, const char* function, const char* file,
                              int line) {
    std::fprintf(stderr, "ERROR: Invalid parameter detected in function %s. File: %s Line: %d\n",
                 function ? function : "", file ? file : "", line);
    std::fprintf(stderr, "ERROR: Expression: %s\n", expression ? expression : "");
    raise_breakpoint();
}
