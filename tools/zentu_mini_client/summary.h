// How a run of the program ended, as the client reads it: the marker files the runtime leaves
// in the slot, the meaning of the exit code for the job, and the summary printed at the end.
#pragma once

#include <cstdio>
#include <string>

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

// What the exit code means for the job, given the markers and how many bits of the code reach
// the client (8 on POSIX, where a negative error code arrives as 256 + code). signal is the
// POSIX signal that ended the program, 0 when it exited.
std::string exit_meaning(int exit_code, int signal, const MARKERS& markers, int code_bits);

// Whether a run that ended this way is one the client restarts: exit code 0 without the finish
// marker, after a temporary exit or after the client's quit.
bool run_wants_restart(int exit_code, const MARKERS& markers, bool quit_sent);

// The marker files as one line of text, "none" when there are none.
std::string markers_text(const MARKERS& markers);

// The closing summary of the whole run.
struct RUN_SUMMARY {
    int exit_code = 0;
    std::string meaning;
    MARKERS markers;
    bool have_status = false;
    STATUS_REPORT last_status;
    double seconds = 0;  // wall time from the first start to the last end
    int runs = 0;        // starts of the program
    size_t unsent = 0;   // scheduled actions whose time the program did not live to see
    std::string slot_dir;
    bool slot_kept = false;
};

void print_summary(FILE* out, const RUN_SUMMARY& summary);
