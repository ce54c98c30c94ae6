// The job runner's messages on the standard error stream: the time-stamp prefix (local time and
// process id, "HH:MM:SS (pid):") and a printf-style line that starts with it and one blank.
#pragma once

// Fills buffer (size bytes, always terminated) with the prefix and returns it.
char* job_time_prefix(char* buffer, int size);

// Writes the prefix, one blank and the formatted text to the standard error stream.
void job_log(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
