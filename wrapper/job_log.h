// The job runner's messages on the standard error stream: a printf-style line that starts with
// the runtime's time-stamp prefix (local time and process id, "HH:MM:SS (pid):") and one blank.
#pragma once

// Writes the prefix, one blank and the formatted text to the standard error stream.
void job_log(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
