/*
 * Starts, waits for and ends processes through the Win32 API, keeping the state of each in the
 * caller's SPAWNED_PROCESS. spawn_process stores the process id and an open process handle; the
 * record owns that handle until wait_process sees the process end, stores its exit code and closes
 * it. kill_process collects through wait_process as well, and once a record is reaped both return
 * at once. process_exists and process_stopped take only a process id and open handles of their
 * own, so they need no record.
 */
#include "tests/common/spawn.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>

#include "support/command_line.h"
#include "tests/common/test_timing.h"

namespace {

HANDLE open_output(const std::string& path) {
    // TRUE makes the handle inheritable; without it the child could not write to the file.
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Appends a line for a start tried once more to the file ZENTU_WINE_RETRY_LOG names (test.sh
// sets a Linux path, which Wine's drive Z: holds) and says it on standard error.
void note_retried_start(const std::string& program) {
    std::fprintf(stderr,
                 "spawn_process: the start of %s failed with an internal error; trying "
                 "once more\n",
                 program.c_str());
    const char* log = std::getenv("ZENTU_WINE_RETRY_LOG");
    if (!log || !*log)
        return;
    const std::string path = log[0] == '/' ? std::string("Z:") + log : std::string(log);
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "test started %s once more: internal error\n", program.c_str());
        std::fclose(f);
    }
}

}  // namespace

int spawn_process(const std::vector<std::string>& argv, SPAWNED_PROCESS& proc,
                  const SPAWN_OPTIONS& options) {
    proc = SPAWNED_PROCESS{};
    // CreateProcessA takes the arguments as one string in a writable buffer, hence the local,
    // non-const copy.
    std::string command_line = quoted_command_line(argv);
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    HANDLE out = INVALID_HANDLE_VALUE, err = INVALID_HANDLE_VALUE;
    BOOL inherit = FALSE;
    if (!options.stdout_path.empty() || !options.stderr_path.empty()) {
        si.dwFlags = STARTF_USESTDHANDLES;
        // STARTF_USESTDHANDLES replaces all three streams at once, so those without a path are set
        // to the caller's own.
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        if (!options.stdout_path.empty())
            si.hStdOutput = out = open_output(options.stdout_path);
        if (!options.stderr_path.empty())
            si.hStdError = err = open_output(options.stderr_path);
        inherit = TRUE;
    }
    PROCESS_INFORMATION pi = {};
    auto create = [&] {
        return CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, inherit, 0, nullptr,
                              options.working_dir.empty() ? nullptr : options.working_dir.c_str(),
                              &si, &pi);
    };
    BOOL ok = create();
    // Wine's start failure under load: the new process failed before it ran, nothing was
    // created. Tried once more and listed in the run's retry log; no other failure is.
    if (!ok && GetLastError() == ERROR_INTERNAL_ERROR) {
        note_retried_start(argv.empty() ? std::string() : argv[0]);
        ok = create();
    }
    // The child holds inherited copies of these handles, so the parent's are closed whether or not
    // the start succeeded.
    if (out != INVALID_HANDLE_VALUE)
        CloseHandle(out);
    if (err != INVALID_HANDLE_VALUE)
        CloseHandle(err);
    if (!ok)
        return -1;
    CloseHandle(pi.hThread);
    proc.pid = static_cast<int>(pi.dwProcessId);
    proc.handle = reinterpret_cast<long long>(pi.hProcess);
    return 0;
}

bool wait_process(SPAWNED_PROCESS& proc, double timeout_seconds) {
    if (proc.reaped)
        return true;
    HANDLE h = reinterpret_cast<HANDLE>(proc.handle);
    // The wait is in milliseconds: 10 s at a time scale of 2 gives 20000. A timeout leaves the
    // record as it was, so the caller can wait again or kill the process.
    if (WaitForSingleObject(h, static_cast<DWORD>(scaled_seconds(timeout_seconds) * 1000)) !=
        WAIT_OBJECT_0) {
        return false;
    }
    DWORD code = 0;
    GetExitCodeProcess(h, &code);
    // The cast keeps the 32 bits, so the code 0xC0000005 is stored as -1073741819; casting back to
    // unsigned restores it.
    proc.exit_code = static_cast<int>(code);
    proc.reaped = true;
    CloseHandle(h);
    proc.handle = 0;
    return true;
}

void kill_process(SPAWNED_PROCESS& proc) {
    if (proc.pid <= 0 || proc.reaped)
        return;
    TerminateProcess(reinterpret_cast<HANDLE>(proc.handle), 1);
    // TerminateProcess only begins the end of the process; the wait sees it through, collects the
    // code and closes the handle.
    wait_process(proc, 10);
}

bool process_exists(int pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                           static_cast<DWORD>(pid));
    if (!h)
        return false;
    // An ended process can still be opened while someone holds a handle to it, so opening it
    // proves nothing. A wait of 0 ms times out only while it runs.
    bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
}

bool process_stopped(int pid) {
    // A thread's suspend count shows only as the count before a further suspension, which is
    // taken back at once.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    THREADENTRY32 entry = {};
    // Thread32First fails unless dwSize is set.
    entry.dwSize = sizeof entry;
    int threads = 0, held = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        // The snapshot holds the threads of the whole system, so those of other processes are
        // passed over here.
        if (entry.th32OwnerProcessID != static_cast<DWORD>(pid))
            continue;
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
        if (!thread)
            continue;
        const DWORD before = SuspendThread(thread);
        if (before != static_cast<DWORD>(-1)) {
            ResumeThread(thread);
            threads++;
            // The count before this suspension is above 0 only if the thread was already held.
            // Three threads with counts 1, 1 and 0 give held 2 of 3, so the process is not
            // stopped.
            held += before > 0 ? 1 : 0;
        }
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    // With no thread counted, 0 == 0 would pass for stopped; the first test rules that out for a
    // process that has gone.
    return threads > 0 && held == threads;
}

void sleep_ms(int milliseconds) {
    Sleep(static_cast<DWORD>(milliseconds));
}
