// The wrapper's refusal of a file that an open would wait on (files/no_wait_open.h): a FIFO or a
// socket named as the application, the job file, a stream, an archive, a soft-link file or a
// task's fraction-done or checkpoint file. The open refuses it in any case; these say which file
// it was and why, in one line of the standard error stream.
#pragma once

// True when path is a FIFO or a socket; then "<what> <path> is a FIFO: refused, ..." is written.
bool refuse_waiting_file(const char* what, const char* path);

// The same, for a file that each poll pass looks at: the line is written the first time only
// that this path is refused, so that a pass a second does not repeat it.
bool refuse_waiting_file_once(const char* what, const char* path);
