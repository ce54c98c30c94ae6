// The test programs' printer of results: GoogleTest's own, except that a failed or skipped
// assertion is printed to standard output only. On Windows GoogleTest also writes each such
// message to the system's debug-output channel, and every program of the Wine prefix shares
// that channel: a listener of a crash-report test that ended while a writer waited leaves the
// channel with no listener, each later write waits 10 s for its turn, and with the suite's
// programs writing one after another the queue never empties. The debug-output channel is then
// written only by the tests of the message monitor, which never run beside each other.
#pragma once

// Replaces the default printer of the test program's listeners. Call after InitGoogleTest.
void use_result_printer_without_debug_channel();
