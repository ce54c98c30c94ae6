// The few operating-system services the mini client needs beyond the shared modules: starting
// the program in the slot directory and collecting its end, the state of a process it watches,
// the terminal (detection, raw key input), the interrupt signals, a fresh temporary directory
// and path rules. One implementation per target, in posix/ and win32/.
#pragma once

#include <string>
#include <vector>

// A started program. handle is the Windows process HANDLE; unused on POSIX.
struct CHILD_PROCESS {
    int pid = 0;           // process id, 0 when not started
    long long handle = 0;  // Windows: the process HANDLE; POSIX: 0
    bool ended = false;    // its end has been collected
};

// How a program ended.
struct CHILD_EXIT {
    int exit_code = 0;  // the code it gave, or 128 + signal on POSIX when a signal ended it
    int signal = 0;     // POSIX: the signal that ended it; 0 when it exited by itself
};

// Starts argv[0] with argv[1..] in working_dir, standard input from the null device, standard
// output and error inherited, in a process group of its own so that the terminal's interrupt
// reaches only the client, which forwards it as a quit. No other handle or descriptor of the
// client reaches it. 0, or a system error code with error holding a message.
int os_start_program(const std::vector<std::string>& argv, const std::string& working_dir,
                     CHILD_PROCESS& child, std::string& error);

// Whether a start that failed with this code of os_start_program created no process and may
// pass when tried once more. Windows: ERROR_INTERNAL_ERROR, which Wine gives now and then on a
// loaded machine when the new process fails before it has run. POSIX: never.
bool os_start_failure_may_pass(int code);

// The file that a path given in the environment by the test scripts names. Windows: such a path
// that begins with "/" is a Linux path, taken on Wine's drive of the root, "Z:".
std::string os_path_from_environment(const std::string& path);

// 1 when the program has ended (exit filled in), 0 while it runs, -1 when it cannot be waited.
int os_poll_exit(CHILD_PROCESS& child, CHILD_EXIT& exit);

// Ends the program at once and collects it.
void os_kill_program(CHILD_PROCESS& child, CHILD_EXIT& exit);

// How a process looks from outside: stopped when every thread of it is held (Linux: the state
// of /proc/<pid>/stat is T or t; Windows: every thread's suspend count is above 0, read by
// suspending the thread once more and resuming it at once), running otherwise, gone when no
// process of that id lives.
enum class PROCESS_STATE { GONE, RUNNING, STOPPED };
PROCESS_STATE os_process_state(int pid);

// Bits of an exit code that reach the parent: 8 on POSIX, 32 on Windows.
int os_exit_code_bits();

// Whether standard output (or input) is an interactive terminal or console.
bool os_stdout_is_terminal();
bool os_stdin_is_terminal();

// Raw key input on the terminal: keys arrive one by one without echo and without Enter;
// the interrupt key still interrupts. os_terminal_restore undoes it (safe to call twice).
void os_terminal_raw();
void os_terminal_restore();
// The next key pressed, or -1 when none is waiting. Never blocks.
int os_read_key();

// Catches the terminal's interrupt and the termination request (SIGINT, SIGTERM, SIGHUP;
// Ctrl-C, Ctrl-Break and console close on Windows) and counts them.
void os_catch_interrupts();
int os_interrupt_count();
// The exit code of a client that an interrupt or termination request ended, as the platform's
// shells read one: 128 + the last signal on POSIX (130 for Ctrl-C, 143 for SIGTERM), the
// Ctrl-C status STATUS_CONTROL_C_EXIT (0xC000013A) on Windows.
int os_interrupted_exit_code();

// Makes a new directory below the system's temporary directory, named prefix + a unique part.
// 0 with path set, or a system error code.
int os_make_temp_dir(const char* prefix, std::string& path);

// The process id of the client itself.
int os_own_pid();

// The path made absolute against the current directory (unchanged when that fails).
std::string os_absolute_path(const std::string& path);
// Whether the path is absolute: "/..." on POSIX; "\\...", "/..." or a drive's "C:..." on
// Windows.
bool os_is_absolute_path(const std::string& path);
// Whether the two paths name one existing file (the same device and file, whatever the path).
bool os_same_file(const std::string& a, const std::string& b);
// The characters that end a directory part of a path: "/" on POSIX; "/", "\\" and the drive's
// ":" on Windows.
const char* os_path_separators();

// Whether the path names a directory part, and its last component.
inline bool os_has_dir_part(const std::string& path) {
    return path.find_first_of(os_path_separators()) != std::string::npos;
}
inline std::string os_base_name(const std::string& path) {
    size_t cut = path.find_last_of(os_path_separators());
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Whether a task started with these arguments (the program first) and this command text (what
// Windows is given: the program in quotes, a blank, the command line) fits the launch limit of
// this machine, with environment as the task's whole environment (null: the one it inherits,
// this process's own). POSIX: the bytes of the arguments and the environment with a 0 each and
// a pointer each, the two null pointers included, against sysconf(_SC_ARG_MAX); Windows: the
// characters of the command text with its terminating null against 32,767 (the environment has
// no limit of its own there). False with why saying what was counted against what.
bool os_launch_fits(const std::vector<std::string>& args, const std::string& command,
                    const std::vector<std::string>* environment, std::string& why);

// The file name suffix of a program: "" on POSIX, ".exe" on Windows.
const char* os_executable_suffix();
