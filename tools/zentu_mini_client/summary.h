// How a run of the program ended, as the client reads it: the marker files the runtime leaves
// in the slot, the meaning of the exit code for the job, and the summary printed at the end.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/zentu_mini_client/status_display.h"

// The marker files of one run.
struct MARKERS {
    bool finish_called = false;   // "zentu_finish_called": the job finished with status 0
    bool temporary_exit = false;  // "zentu_temporary_exit": the program asks to be restarted
    int delay = 0;                // its first line: seconds before the restart
    std::string reason;           // its second line, when there is one
};

// Reads the markers of the slot directory.
MARKERS read_markers(const std::string& slot_dir);

// Deletes the markers, so that the next run's are its own.
void remove_markers(const std::string& slot_dir);

// What the client knows of how one run ended.
struct EXIT_FACTS {
    int exit_code = 0;        // as the client saw it
    int signal = 0;           // POSIX: the signal that ended the program; 0 when it exited
    MARKERS markers;          // the run's marker files
    int code_bits = 8;        // bits of the code that reach the client: 8 on POSIX, 32 Windows
    bool abort_sent = false;  // the client put <abort/> into control_in during the run
    std::string wrapper_log;  // the slot's stderr.txt, where the wrapper states its own code
};

// The wrapper's own exit code: a negative error code arrives as 256 + code where 8 bits reach
// the client; it is taken back when stderr.txt states it. Otherwise the code as seen.
int wrapper_exit_code(const EXIT_FACTS& facts);

// What the exit code means for the job.
std::string exit_meaning(const EXIT_FACTS& facts);

// Whether the job failed: an exit code other than 0 or an end by a signal, except the
// "aborted" of an abort the client sent itself.
bool run_failed(const EXIT_FACTS& facts);

// The last count lines of a text, without their line ends.
std::vector<std::string> last_lines(const std::string& text, size_t count);

// Whether a run that ended this way is one the client restarts: exit code 0 without the finish
// marker, after a temporary exit or after the client's quit.
bool run_wants_restart(int exit_code, const MARKERS& markers, bool quit_sent);

// The marker files as one line of text, "none" when there are none.
std::string markers_text(const MARKERS& markers);

// The tail of a file shown after a failed run.
struct FILE_TAIL {
    std::string title;               // "stderr.txt", "pi_stderr.txt (the task's standard error)"
    std::vector<std::string> lines;  // its last lines
};

// The closing summary of the whole run.
struct RUN_SUMMARY {
    int exit_code = 0;  // as shown: the wrapper's own where stderr.txt gave it back
    int seen_code = 0;  // as the client saw it
    std::string meaning;
    MARKERS markers;
    bool have_status = false;
    STATUS_REPORT last_status;
    double max_cpu = -1;    // the largest CPU time of any report: the job's CPU time
    bool finished = false;  // the job finished (the finish marker)
    double seconds = 0;     // wall time from the first start to the last end
    int runs = 0;           // starts of the program
    size_t unsent = 0;      // scheduled actions whose time the program did not live to see
    std::string slot_dir;
    bool slot_kept = false;
    std::string kept_why;          // why a temporary slot was kept; empty: asked for
    std::vector<FILE_TAIL> tails;  // what the slot's error files say, after a failure
};

void print_summary(FILE* out, const RUN_SUMMARY& summary);
