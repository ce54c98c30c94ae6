// The mini client's system services on Windows.
//
// Platform quirks:
// - A child inherits every inheritable handle when handles are inherited at all, also those
//   the client itself inherited; a handle list names the only three that pass (duplicated
//   standard handles, closed again right after the start).
// - CREATE_NEW_PROCESS_GROUP keeps Ctrl-C from the program (it starts with Ctrl-C ignored), so
//   the client can forward the interrupt as a quit.
// - isatty is true for any character device, NUL included; a console is told apart by
//   GetConsoleMode.
// - Windows keeps no stopped state of a process: a thread is held while its suspend count is
//   above 0, and SuspendThread is the one call that tells the count (the one before it).
// - A console close gives the handler a few seconds before the system ends the process, so
//   the handler waits there while the main loop cleans up.
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <conio.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "support/command_line.h"
#include "tools/zentu_mini_client/client_os.h"

namespace {

volatile LONG interrupt_count = 0;

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            InterlockedIncrement(&interrupt_count);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            InterlockedIncrement(&interrupt_count);
            Sleep(4500);
            return TRUE;
        default:
            return FALSE;
    }
}

std::string system_message(DWORD code) {
    char buf[512] = {0};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, buf, sizeof buf, nullptr);
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == ' '))
        buf[--n] = 0;
    if (n == 0)
        std::snprintf(buf, sizeof buf, "error %lu", static_cast<unsigned long>(code));
    return buf;
}

HANDLE inheritable_copy(HANDLE h) {
    HANDLE copy = nullptr;
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        return nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

bool is_console(DWORD which) {
    DWORD mode = 0;
    HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

// Takes the exit code of an ended program and closes its handle.
void collect(CHILD_PROCESS& child, CHILD_EXIT& exit) {
    HANDLE h = reinterpret_cast<HANDLE>(child.handle);
    DWORD code = 1;
    GetExitCodeProcess(h, &code);
    exit.exit_code = static_cast<int>(code);
    exit.signal = 0;
    CloseHandle(h);
    child.handle = 0;
    child.ended = true;
}

// Test-only: ZENTU_TEST_START_FAILURES=N fails the first N starts of this client as Wine's
// start failure does, before anything is created.
bool injected_start_failure() {
    static int left = [] {
        const char* value = std::getenv("ZENTU_TEST_START_FAILURES");
        return value ? std::atoi(value) : 0;
    }();
    if (left <= 0)
        return false;
    --left;
    return true;
}

}  // namespace

bool os_start_failure_may_pass(int code) {
    return code == ERROR_INTERNAL_ERROR;
}

std::string os_path_from_environment(const std::string& path) {
    return !path.empty() && path[0] == '/' ? "Z:" + path : path;
}

int os_start_program(const std::vector<std::string>& argv, const std::string& working_dir,
                     CHILD_PROCESS& child, std::string& error) {
    child = CHILD_PROCESS{};
    if (argv.empty()) {
        error = "no program given";
        return ERROR_INVALID_PARAMETER;
    }
    std::string line = quoted_command_line(argv);
    std::vector<char> line_buf(line.begin(), line.end());
    line_buf.push_back(0);
    if (injected_start_failure()) {
        error = argv[0] + ": " + system_message(ERROR_INTERNAL_ERROR);
        return ERROR_INTERNAL_ERROR;
    }

    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
    HANDLE out = inheritable_copy(GetStdHandle(STD_OUTPUT_HANDLE));
    HANDLE err = inheritable_copy(GetStdHandle(STD_ERROR_HANDLE));

    // Only these three handles reach the program, whatever else this process holds.
    HANDLE list[3];
    DWORD count = 0;
    for (HANDLE h : {in, out, err})
        if (h && h != INVALID_HANDLE_VALUE)
            list[count++] = h;
    SIZE_T attr_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<char> attr_buf(attr_size);
    auto attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    bool have_list = InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) &&
                     UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list,
                                               count * sizeof(HANDLE), nullptr, nullptr);

    STARTUPINFOEXA six;
    ZeroMemory(&six, sizeof six);
    STARTUPINFOA& si = six.StartupInfo;
    si.cb = have_list ? sizeof six : sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in == INVALID_HANDLE_VALUE ? nullptr : in;
    si.hStdOutput = out;
    si.hStdError = err;
    six.lpAttributeList = have_list ? attrs : nullptr;
    PROCESS_INFORMATION pi;
    ZeroMemory(&pi, sizeof pi);
    DWORD flags = CREATE_NEW_PROCESS_GROUP | (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0);
    BOOL ok = CreateProcessA(nullptr, line_buf.data(), nullptr, nullptr, TRUE, flags, nullptr,
                             working_dir.c_str(), &si, &pi);
    if (have_list)
        DeleteProcThreadAttributeList(attrs);
    DWORD code = ok ? 0 : GetLastError();
    if (in != INVALID_HANDLE_VALUE)
        CloseHandle(in);
    if (out)
        CloseHandle(out);
    if (err)
        CloseHandle(err);
    if (!ok) {
        error = argv[0] + ": " + system_message(code);
        return static_cast<int>(code);
    }
    CloseHandle(pi.hThread);
    child.pid = static_cast<int>(pi.dwProcessId);
    child.handle = reinterpret_cast<long long>(pi.hProcess);
    return 0;
}

int os_poll_exit(CHILD_PROCESS& child, CHILD_EXIT& exit) {
    if (child.ended)
        return 1;
    HANDLE h = reinterpret_cast<HANDLE>(child.handle);
    DWORD r = WaitForSingleObject(h, 0);
    if (r == WAIT_TIMEOUT)
        return 0;
    if (r != WAIT_OBJECT_0)
        return -1;
    collect(child, exit);
    return 1;
}

void os_kill_program(CHILD_PROCESS& child, CHILD_EXIT& exit) {
    if (child.pid <= 0 || child.ended)
        return;
    HANDLE h = reinterpret_cast<HANDLE>(child.handle);
    TerminateProcess(h, 1);
    WaitForSingleObject(h, 10000);
    collect(child, exit);
}

int os_exit_code_bits() {
    return 32;
}

PROCESS_STATE os_process_state(int pid) {
    // A thread snapshot lists the threads of every process; those of pid are picked out.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return PROCESS_STATE::GONE;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    int threads = 0, held = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (pid <= 0 || entry.th32OwnerProcessID != static_cast<DWORD>(pid))
            continue;
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
        if (!thread)
            continue;
        const DWORD before = SuspendThread(thread);
        if (before != static_cast<DWORD>(-1)) {
            ResumeThread(thread);
            threads++;
            if (before > 0)
                held++;
        }
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    if (threads == 0)
        return PROCESS_STATE::GONE;
    return held == threads ? PROCESS_STATE::STOPPED : PROCESS_STATE::RUNNING;
}

bool os_stdout_is_terminal() {
    return is_console(STD_OUTPUT_HANDLE);
}

bool os_stdin_is_terminal() {
    return is_console(STD_INPUT_HANDLE);
}

// The console delivers keys without echo to _kbhit/_getch whatever its mode.
void os_terminal_raw() {}

void os_terminal_restore() {}

int os_read_key() {
    if (!is_console(STD_INPUT_HANDLE) || !_kbhit())
        return -1;
    return _getch();
}

void os_catch_interrupts() {
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

int os_interrupt_count() {
    return static_cast<int>(interrupt_count);
}

int os_interrupted_exit_code() {
    return static_cast<int>(0xC000013AUL);  // STATUS_CONTROL_C_EXIT
}

int os_make_temp_dir(const char* prefix, std::string& path) {
    char base[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof base, base);
    if (n == 0 || n > MAX_PATH)
        return static_cast<int>(GetLastError());
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%lu_%08x", prefix, GetCurrentProcessId(), rd());
        std::string candidate = std::string(base) + name;
        if (CreateDirectoryA(candidate.c_str(), nullptr)) {
            path = candidate;
            return 0;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return static_cast<int>(GetLastError());
    }
    return ERROR_ALREADY_EXISTS;
}

int os_own_pid() {
    return static_cast<int>(GetCurrentProcessId());
}

std::string os_absolute_path(const std::string& path) {
    if (path.empty())
        return path;
    char full[MAX_PATH * 4];
    DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    if (n == 0 || n >= sizeof full)
        return path;
    return full;
}

namespace {

// The volume and file index of an existing file; false when it cannot be opened.
bool file_identity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return ok;
}

}  // namespace

bool os_same_file(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    return file_identity(a, ia) && file_identity(b, ib) &&
           ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

bool os_is_absolute_path(const std::string& path) {
    return !path.empty() &&
           (path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':'));
}

const char* os_path_separators() {
    return "/\\:";
}

const char* os_executable_suffix() {
    return ".exe";
}

bool os_launch_fits(const std::vector<std::string>&, const std::string& command,
                    const std::vector<std::string>*, std::string& why) {
    // CreateProcess takes a command line of at most this many characters, its terminating null
    // included; the environment block has no limit of its own.
    constexpr size_t COMMAND_LINE_LIMIT = 32767;
    if (command.size() + 1 <= COMMAND_LINE_LIMIT)
        return true;
    why = "its command line takes " + std::to_string(command.size() + 1) +
          " characters with its terminating null, more than the " +
          std::to_string(COMMAND_LINE_LIMIT) + " that Windows takes";
    return false;
}
