// One run of the program in the slot, as the client drives it: start it, then ten times a
// second send what is due (heartbeats, scheduled and keyed control messages, forwarded
// interrupts), read what the program sends (status, graphics, trickle-up notices), show it,
// and notice the program's end. The session carries what outlives one run across restarts.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include <vector>

#include "tools/zentu_mini_client/client_options.h"
#include "tools/zentu_mini_client/run_plot.h"
#include "tools/zentu_mini_client/slot_setup.h"
#include "tools/zentu_mini_client/status_display.h"

struct SESSION {
    const CLIENT_OPTIONS* options = nullptr;
    SLOT* slot = nullptr;
    std::string program_path;  // argv[0] of the program as started

    // Output.
    bool bar = false;                // a progress line on standard output (a terminal)
    bool keys = false;               // keys are read from the terminal
    FILE* log = nullptr;             // event lines go here; null for none
    std::string bar_text;            // the progress line now on the screen; empty when none
    std::vector<PLOT_EVENT> events;  // every event, kept for --plot
    // For the estimate of the time left: seconds the program ran unsuspended, and the first
    // report's fraction done and when it came.
    double active_seconds = 0;
    double first_fraction = -1;
    double first_fraction_at = 0;

    // The clock: seconds count from the first start of the program.
    bool started = false;
    std::chrono::steady_clock::time_point epoch;

    // State that carries over to a restarted program.
    size_t next_entry = 0;                // the next schedule entry to carry out
    std::vector<TRIGGER_STATE> triggers;  // one for each --on and --when-file entry
    bool heartbeat_on = true;             // heartbeats are sent (heartbeat-stop clears it)
    bool have_status = false;             // a status report has arrived
    STATUS_REPORT last_status;
    double max_cpu = -1;      // the largest CPU time reported so far: the job's
    bool suspended = false;   // the client has the program suspended
    int runs = 0;             // starts so far
    int interrupts_seen = 0;  // interrupts already acted on
};

struct RUN_RESULT {
    bool started = false;      // the program was started
    int exit_code = 0;         // its exit code (128 + signal on POSIX when a signal ended it)
    int signal = 0;            // POSIX: the signal that ended it
    bool quit_sent = false;    // "<quit/>" was put into control_in during the run
    bool abort_sent = false;   // "<abort/>" was put into control_in during the run
    bool interrupted = false;  // Ctrl-C or a termination request arrived
    bool timed_out = false;    // --timeout ran out
    bool killed = false;       // the client had to kill the program
};

// Seconds since the first start (0 before it).
double session_elapsed(const SESSION& session);

// Writes one event to the log (when there is one) and counts it for the entries that wait for
// it.
void session_event(SESSION& session, const char* kind, const std::string& raw,
                   const STATUS_REPORT* status = nullptr);

// Prints a line for the user on standard error, keeping the progress line below it.
void session_note(SESSION& session, const std::string& text);

// The --on and --when-file entries not carried out so far.
size_t session_triggers_left(const SESSION& session);

// Runs the program once in the prepared slot, the segment emptied and old markers removed
// first. 0 when it ran (result filled in), 127 when it could not be started (error set).
int run_program_once(SESSION& session, RUN_RESULT& result, std::string& error);
