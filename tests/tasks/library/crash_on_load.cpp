// Test library (Linux): its constructor faults, so that a program that loads it with dlopen
// faults while the loader's lock is held, as a library that fails in its own start-up does.
// crash_app loads it for the crash report's tests.
#define CRASH_FUNCTION extern "C" __attribute__((noinline, no_sanitize("address", "undefined")))

volatile int* volatile g_nowhere = nullptr;

CRASH_FUNCTION void crash_in_library_constructor() {
    *g_nowhere = 7;
}

__attribute__((constructor)) void start_library() {
    crash_in_library_constructor();
}
