// Task program: dies of an access violation (POSIX: signal SIGSEGV, with the default action
// restored first so that no handler of a sanitizer turns it into an exit code; Windows: the
// unhandled exception ends the process with code 0xc0000005, without a debugger or dialog).
//   usage: task_crash
#include <csignal>

#ifdef _WIN32
#include <windows.h>
#endif

int main() {
#ifdef _WIN32
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(
        [](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; });
    RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
#else
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
#endif
    return 0;
}
