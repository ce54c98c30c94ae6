// Diagnostics of a process that runs under the client: the standard streams redirected into
// text files of the slot directory (with their older copies), the start and stop of the
// diagnostics threads, the invalid-parameter handler, and the client settings that crash
// reports and the stack walker read later.
#pragma once

enum : int {
    DIAG_DUMP_CALL_STACK = 0x0001,            // crash reports hold a stack trace of each thread
    DIAG_ARCHIVE_STDERR = 0x0008,             // at setup, copy the stderr file to its .old name
    DIAG_ARCHIVE_STDOUT = 0x0010,             // at setup, copy the stdout file to its .old name
    DIAG_REDIRECT_STDERR = 0x0020,            // stderr appended to its file, unbuffered
    DIAG_REDIRECT_STDOUT = 0x0040,            // stdout appended to its file
    DIAG_REDIRECT_STDERR_OVERWRITE = 0x0080,  // stderr to its file, truncated, unbuffered
    DIAG_REDIRECT_STDOUT_OVERWRITE = 0x0100,  // stdout to its file, truncated
    DIAG_TRACE_TO_STDERR = 0x0200,            // the trace writer writes to stderr
    DIAG_TRACE_TO_STDOUT = 0x0400,            // the trace writer writes to stdout
    DIAG_CLIENT_APPLICATION = 0x1000,         // read the client settings at setup
};

constexpr double DIAG_DEFAULT_SIZE_LIMIT = 2097152;  // bytes of a stream file before rotation

// Sets up the process's diagnostics once, in this order: file names from the two base names
// (base + ".txt", base + ".old"), archive copies, stderr then stdout redirection, the
// diagnostics threads, the handlers, with DIAG_CLIENT_APPLICATION the client settings, and what
// the crash report needs (its stack walker, loaded and prepared).
// Returns 0; -178 when already set up or when a stream has both its appending and its
// overwriting flag; -108 when a stream cannot be reopened (later steps are then skipped). The
// set-up mark stays set after a failure, so a second attempt is refused as well.
int diagnostics_setup(int flags, const char* stdout_base, const char* stderr_base);

// The redirection steps of diagnostics_setup_application(flags) alone, ahead of it: file names,
// archive copies, stderr then stdout redirection. Messages written before the diagnostics are
// set up then reach the slot's files too; the later setup keeps these streams and goes on
// with the threads and handlers. Returns 0, or what the setup would return for its streams;
// a second call does nothing.
int diagnostics_redirect_application(int flags);

// diagnostics_setup with DIAG_CLIENT_APPLICATION added and the files "stdout" and "stderr".
int diagnostics_setup_application(int flags);

// diagnostics_setup with DIAG_CLIENT_APPLICATION added and the files "stdoutgfx" and
// "stderrgfx", for a graphics companion process.
int diagnostics_setup_graphics(int flags);

// Stops the diagnostics threads and clears the set-up mark; the redirected streams stay open
// until the process ends. Returns 0.
int diagnostics_shutdown();

// The C library's error number of the last stream reopen that failed, and the file it named;
// 0 and "" while none has failed. A failed reopen leaves the stream closed (its descriptor too).
int diagnostics_reopen_errno();
const char* diagnostics_reopen_file();

// Queries of what setup recorded. The texts are empty when not read.
int diagnostics_is_setup();
int diagnostics_flag_set(int mask);  // flags AND mask
const char* diagnostics_client_dir();
const char* diagnostics_install_dir();
const char* diagnostics_symbol_store();
const char* diagnostics_proxy_address();
bool diagnostics_proxy_enabled();

// The abort mark, set by the thread that handles the client's abort request and read by the
// crash monitor. mark returns 0.
int diagnostics_mark_aborted();
int diagnostics_was_aborted();

// For an appending stream whose byte count exceeds its limit: copies the file to its .old name
// and starts the file afresh. Returns 0, or -108 when the stream is not open or cannot be
// reopened. The overwriting modes never rotate.
int diagnostics_rotate_logs();

// New size limits in bytes; 0 leaves a limit as it is.
void diagnostics_set_size_limits(int stdout_limit, int stderr_limit);

// What the trace writer adds to a redirected stream, counted towards its size limit.
void diagnostics_count_stdout_bytes(double bytes);
void diagnostics_count_stderr_bytes(double bytes);

// The invalid-parameter handler of the C runtime: two lines on stderr, then a breakpoint
// exception, which the unhandled-exception handling turns into a crash report. Null texts
// print as empty.
void report_invalid_parameter(const char* expression, const char* function, const char* file,
                              int line);
