// The client runtime as the application sees it: initialisation and the options that switch
// its features, the record of the client's requests, CPU-time and checkpoint bookkeeping,
// critical sections, status reports, finishing and the temporary exit, and the smaller
// exchanges of the timer thread (network wishes, graphics texts, trickle messages and upload
// files). The runtime keeps one process-wide state; every operation here reads or changes it.
#pragma once

#include <cstdint>

struct APP_INIT_DATA;

// Ten switches, 0 = off, non-zero = on, in this order.
struct RUNTIME_OPTIONS {
    int32_t keep_main_priority;     // the initialising thread keeps its priority (else idle)
    int32_t owns_slot;              // take "zentu_lockfile", write "zentu_finish_called"
    int32_t watch_client;           // read heartbeats, test whether the client lives
    int32_t trickle_up_enabled;     // send trickle-up and upload notices
    int32_t trickle_down_enabled;   // read trickle-down notices and upload results
    int32_t control_enabled;        // read control messages
    int32_t auto_status;            // the timer sends a status report once a second
    int32_t act_on_control;         // the runtime itself suspends, resumes and exits
    int32_t suspend_all_threads;    // suspension covers all threads but the timer's
    int32_t kill_children_on_exit;  // the exit path ends every descendant process first
};

// The client's requests as the runtime recorded them.
struct RUNTIME_STATUS {
    int32_t client_lost;       // the client was found dead while act_on_control was off
    int32_t suspended;         // the client has the application suspended
    int32_t quit_requested;    // a quit message came
    int32_t reread_requested;  // "<reread_app_info/>" came; never cleared
    int32_t abort_requested;   // an abort message came
    double wss;                // "<wss>" of the last heartbeat that carried one, bytes
    double max_wss;            // "<max_wss>" of the last heartbeat that carried one, bytes
    int32_t suspend_network;   // the last heartbeat asked to stop network use
};

// Prefix buffer sizes of the runtime's own lines.
inline constexpr int ZENTU_PREFIX_SIZE = 256;

// ---- Initialisation ----

// The exit code of an end before the job is done without a client (EX_TEMPFAIL of sysexits:
// try again later), so that a batch system can requeue by exit code; under a client it is 0.
inline constexpr int ZENTU_EXIT_TEMPFAIL = 75;

// Redirects the standard streams into the slot's files as zentu_runtime_init will, ahead of it,
// so that what a program writes before it initialises the runtime (its command line) reaches
// "stderr.txt" as well. The rest of the diagnostics setup stays in zentu_runtime_init. Returns
// 0 or the redirection's error code (-108). A file that cannot be opened (a directory of that
// name, a file the process may not write) is told, with the system's reason, on the standard
// error that the process was started with, which then stays its standard error; nothing of the
// slot has been touched, and the program should end.
int zentu_redirect_output();

// Starts the runtime, in this order: the standard streams (unless redirected already, told on
// failure as zentu_redirect_output tells it), the slot lock (owns_slot), the rest of the
// diagnostics setup, "init_data.xml", the client's segment (or standalone mode) and the timer
// thread. 0, or the non-zero result of the streams' redirection, after which nothing else has
// happened. The runtime never starts in part: every other failure ends the process with the
// temporary exit, so that a later start may succeed where this one did not. The lock busy: one
// wait of 35 s, then the temporary exit (600 s, "Waiting to acquire lock"), as for a lock that
// cannot be taken at all (no wait then). An init data file that is there but cannot be opened,
// a segment that cannot be attached for a shortage (no memory, no handle left) and a timer
// thread that cannot be started: the temporary exit with a line that names the step and the
// system's reason. Standalone mode only without an init data file, with one that cannot be
// parsed, or with a segment that is not there.
int zentu_runtime_init(const RUNTIME_OPTIONS& options);
// With the default options.
int zentu_runtime_init_default();
// With the default options and suspend_all_threads on.
int zentu_runtime_init_threaded();
// Stores the defaults; returns 0.
int zentu_default_options(RUNTIME_OPTIONS& options);
// Gives the calling thread what the crash monitor needs to catch its faults (its own alternate
// signal stack on POSIX, so that a stack overflow is caught too). Threads made by
// pthread_create, std::thread or (Windows) CreateThread have it already; a thread made
// otherwise (clone) calls it first thing. 0, or -124.
int zentu_setup_thread();

// ---- Queries and reports ----

int zentu_read_status(RUNTIME_STATUS& status);
// The system object that the timer sets whenever it records a request of the client (suspend,
// resume, quit, abort) or the loss of the client, so that an application's wait can end at
// once: a Win32 event HANDLE, or a descriptor that polls readable on POSIX; -1 when there is
// none. It stays set until zentu_clear_request_event, which belongs before zentu_read_status:
// a request recorded after the read sets it again.
intptr_t zentu_request_event();
void zentu_clear_request_event();
int zentu_copy_init_data(APP_INIT_DATA& out);  // a deep copy of the runtime's init data
int zentu_standalone_mode();                   // 1 without a client link, else 0

// "HH:MM:SS (pid):" in local time, cut to size - 1 characters; returns buffer.
char* zentu_time_prefix(char* buffer, int size);

int zentu_set_fraction_done(double fraction);  // 0 to 1; what the timer's reports carry
double zentu_get_fraction_done();              // -1 while not set
int zentu_reported_cpu_time(double& seconds);  // the last CPU time of a report or checkpoint
double zentu_elapsed_seconds();                // running (not suspended) time

// One status report now, the fraction as given. 0 (also in standalone mode), or -103 when the
// status slot is still full (the report is dropped).
int zentu_send_app_status(double cpu_seconds, double checkpoint_cpu_seconds, double fraction);
int zentu_send_app_status_ex(double cpu_seconds, double checkpoint_cpu_seconds, double fraction,
                             int other_pid, double bytes_sent, double bytes_received);
// The same report, never lost to a full slot: when the client has not yet emptied status_out
// the report waits, and the timer puts it there as soon as the slot is empty. A later report
// (and the final report of zentu_finish) replaces one that waits. 0 when sent at once, 1 when
// it waits; 0 in standalone mode.
int zentu_post_app_status(double cpu_seconds, double checkpoint_cpu_seconds, double fraction);
// The CPU times that the final report of zentu_finish carries in place of the runtime's own
// bookkeeping (the process's CPU time plus wu_cpu_time), for an application whose work is done
// by other processes.
int zentu_set_final_cpu_time(double cpu_seconds, double checkpoint_cpu_seconds);

// ---- Checkpoints and critical sections ----

int zentu_critical_enter();
// Leaving the last section carries out a pending quit (exit 0) or abort (exit 194), and with
// act_on_control a suspension deferred meanwhile.
int zentu_critical_leave();
// 1 when a checkpoint is due, after entering a critical section; else 0.
int zentu_checkpoint_due();
// Records the checkpoint's CPU time, restarts the countdown, leaves the critical section.
int zentu_checkpoint_done();
int zentu_set_min_checkpoint_period(int seconds);
int zentu_checkpoint_interval();  // the effective checkpoint period, seconds

// ---- Ending ----

// The final status report through the timer, the finish marker (status 0, owns_slot), exit.
// The report waits for the client to empty status_out, and the process ends as soon as the
// client has read it, at most 2 s after it is in the slot.
[[noreturn]] void zentu_finish(int status);
// Writes "zentu_temporary_exit" (delay, reason) and exits with 0, or with ZENTU_EXIT_TEMPFAIL
// in standalone mode; -108 when it cannot be created (then it returns).
int zentu_exit_temporarily(int delay_seconds, const char* reason);
// The one way out of the runtime: releases the slot lock, optionally ends the descendants,
// shuts diagnostics down, flushes the streams and ends the process with code.
[[noreturn]] void runtime_exit(int code);

// ---- A lost client that the application is to act on ----

// Seconds that an application which acts on a lost client itself (act_on_control off) has,
// counted from the runtime's message, before the runtime's hook ends it.
inline constexpr double ZENTU_LOST_CLIENT_GRACE_SECONDS = 5;

// What ends the application's work when its own thread has not acted on the loss of the client
// within ZENTU_LOST_CLIENT_GRACE_SECONDS (it is blocked in a call that does not return). The
// timer thread calls it once, while the application's threads may be anywhere, so it may touch
// nothing that they hold; the process then ends through runtime_exit with its result as the
// exit code. Without a hook the loss is only recorded, however long the application takes.
using ZENTU_LOST_CLIENT_HOOK = int (*)();
// Null removes it. 0.
int zentu_set_lost_client_hook(ZENTU_LOST_CLIENT_HOOK hook);

// ---- Timer thread ----

using ZENTU_TIMER_CALLBACK = void (*)();
// Called by the timer thread once a second; null removes it.
int zentu_set_timer_callback(ZENTU_TIMER_CALLBACK callback);

int zentu_want_network();     // asks for network access
int zentu_network_poll();     // 0 when access is granted, else 1
int zentu_release_network();  // the network is no longer wanted
int zentu_set_network_bytes(double bytes_sent, double bytes_received);

// Sent on the graphics slot by the timer (cut to 255 characters); nothing in standalone mode.
int zentu_set_web_graphics_url(const char* url);
int zentu_set_remote_desktop_addr(const char* address);

// ---- Trickle messages and upload files ----

// Writes "trickle_up.xml" for the client. 0, -191 (option off), -108 (file), -103 (the text
// was not written whole; an empty text always).
int zentu_trickle_up_send(const char* variety, const char* text);
// 1 with the name of a trickle-down file in buffer (cut to fit), or 0.
int zentu_trickle_down_receive(char* buffer, int size);
// Creates "zentu_ufr_" + logical_name, asking the client to upload that file. 0 or -108.
int zentu_request_upload(const char* logical_name);
// The first status recorded for the name, or -161 when none is.
int zentu_upload_result(const char* logical_name);
