// The system's requests to end the wrapper, taken as a quit from the client: SIGTERM (a batch
// system's preemption, a shutdown), SIGINT (Ctrl-C in standalone mode) and SIGHUP on POSIX; the
// console's Ctrl-C, Ctrl-Break and close events on Windows. Without this the system would end
// the wrapper outright, with the job's processes and without a word in stderr.txt.
#pragma once

#include <cstdint>

// Installs the handlers; called once, early in main.
void catch_quit_signals();

// From now on a request also sets event (the runtime's request event, which ends the driver's
// pause), so that it is taken at once rather than on the next pass; -1: none.
void wake_on_quit_signal(intptr_t event);

// True once one of the requests has come.
bool quit_signal_received();
