// Display texts of the system's numeric codes: the message of every error code of the catalogue
// (error_codes.h) and the names of the client's state enumerations, for logs and user-facing
// lines. Every function here answers any value: unlisted ones get a fallback text.
#pragma once

// The catalogue message of code; an unlisted code gives "Error <code>". The catalogue texts
// are constant; the generic text lives in a per-thread buffer that the thread's next unlisted
// code overwrites, so a caller copies it before asking again.
const char* error_text(int code);

// Names of the client's state enumerations, as the client's messages and files carry them.
const char* network_status_text(int status);  // fallback "unknown"
const char* request_reason_text(int reason);  // why a project is contacted; "Unknown reason"
const char* run_mode_text(int mode);          // fallback "unknown"
const char* battery_state_text(int state);    // fallback "unknown"
const char* result_state_text(int state);     // fallback "unknown"
const char* scheduler_state_text(int state);  // scheduling state of a task; "unknown"
const char* task_state_text(int state);       // process state of a task; "Unknown"

// Suspend reasons are single bits up to 2048, then the consecutive numbers 4096 to 4100. One
// value at a time: a combination of bits gives the fallback "unknown reason".
const char* suspend_reason_text(int reason);
