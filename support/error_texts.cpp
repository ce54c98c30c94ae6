/*
 * Turns numeric codes into display texts by scanning constant tables from front to back for an
 * exact match. Error codes have a catalogue of their own, and an unlisted one is formatted with
 * its number; the state functions share one template search, each passing its table and the
 * fallback text it wants. Nothing needs initializing and no order of calls is required. The only
 * thing written at run time is a per-thread buffer for unlisted error codes, and callers free none
 * of the returned pointers.
 */
#include "support/error_texts.h"

#include <cstdio>

#include "support/error_codes.h"

namespace {

// One row of the error catalogue. The text is a string literal, so a pointer to it stays valid for
// the whole run. The search takes the first row that matches, so a second row with the same code
// would compile but never be shown.
struct CODE_TEXT {
    int code;
    const char* text;
};

// The texts are the ones logs and peers have always shown, misspellings included.
constexpr CODE_TEXT ERROR_CATALOGUE[] = {
    {ZENTU_SUCCESS, "Success"},
    // Positive codes are HTTP statuses of transfers.
    {404, "HTTP file not found"},
    {407, "HTTP proxy authentication failure"},
    {416, "HTTP range request error"},
    {500, "HTTP internal server error"},
    {501, "HTTP not implemented"},
    {502, "HTTP bad gateway"},
    {503, "HTTP service unavailable"},
    {504, "HTTP gateway timeout"},

    {ERR_SELECT, "select() failed"},
    {ERR_MALLOC, "malloc() failed"},
    {ERR_READ, "read() failed"},
    {ERR_WRITE, "write() failed"},
    {ERR_FREAD, "fread() failed"},
    {ERR_FWRITE, "fwrite() failed"},
    {ERR_IO, "system I/O error"},
    {ERR_CONNECT, "connect() failed"},
    {ERR_FOPEN, "fopen() failed"},
    {ERR_RENAME, "rename() failed"},
    {ERR_UNLINK, "unlink() failed"},
    {ERR_OPENDIR, "opendir() failed"},
    {ERR_XML_PARSE, "unexpected XML tag or syntax"},
    {ERR_GETHOSTBYNAME, "can't resolve hostname"},
    {ERR_GIVEUP_DOWNLOAD, "file download timed out"},
    {ERR_GIVEUP_UPLOAD, "file upload timed out"},
    {ERR_NULL, "unexpected null pointer"},
    {ERR_NEG, "unexpected negative value"},
    {ERR_BUFFER_OVERFLOW, "buffer overflow"},
    {ERR_MD5_FAILED, "md5 checksum failed for file"},

    {ERR_RSA_FAILED, "RSA key check failed for file"},
    {ERR_OPEN, "open() failed"},
    {ERR_DUP2, "dup() failed"},
    {ERR_NO_SIGNATURE, "no signature"},
    {ERR_THREAD, "thread failure"},
    {ERR_SIGNAL_CATCH, "caught signal"},
    {ERR_UPLOAD_TRANSIENT, "transient upload error"},
    {ERR_UPLOAD_PERMANENT, "permanent upload error"},
    {ERR_IDLE_PERIOD, "user preferences say can't start work"},
    {ERR_ALREADY_ATTACHED, "already attached to project"},
    {ERR_FILE_TOO_BIG, "file size too big"},
    {ERR_GETRUSAGE, "getrusage() failed"},
    {ERR_BENCHMARK_FAILED, "benchmark failed"},
    {ERR_BAD_HEX_FORMAT, "hex format key data bad"},
    {ERR_DB_NOT_FOUND, "no database rows found in lookup/enumerate"},
    {ERR_DB_NOT_UNIQUE, "database lookup not unique"},
    {ERR_DB_CANT_CONNECT, "can't connect to database"},
    {ERR_GETS, "gets()/fgets() failedj"},
    {ERR_SCANF, "scanf()/fscanf() failed"},

    {ERR_READDIR, "readdir() failed"},
    {ERR_SHMGET, "shmget() failed"},
    {ERR_SHMCTL, "shmctl() failed"},
    {ERR_SHMAT, "shmat() failed"},
    {ERR_FORK, "fork() failed"},
    {ERR_EXEC, "exec() failed"},
    {ERR_NOT_EXITED, "process didn't exit"},
    {ERR_NOT_IMPLEMENTED, "system call not implemented"},
    {ERR_GETHOSTNAME, "gethostname() failed"},
    {ERR_NETOPEN, "netopen() failed"},
    {ERR_SOCKET, "socket() failed"},
    {ERR_FCNTL, "fcntl() failed"},
    {ERR_AUTHENTICATOR, "authentication error"},
    {ERR_SCHED_SHMEM, "scheduler shared memory contents bad"},
    {ERR_ASYNCSELECT, "async select() failed"},
    {ERR_BAD_RESULT_STATE, "bad result state"},
    {ERR_DB_CANT_INIT, "can't init database"},
    {ERR_NOT_UNIQUE, "state files have redundant entries"},

    {ERR_NOT_FOUND, "not found"},
    {ERR_NO_EXIT_STATUS, "no exit status in scheduler request"},
    {ERR_FILE_MISSING, "file missing"},
    {ERR_SEMGET, "semget() failed"},
    {ERR_SEMCTL, "semctl() failed"},
    {ERR_SEMOP, "semop() failed"},
    {ERR_FTOK, "ftok() failed"},
    {ERR_SOCKS_UNKNOWN_FAILURE, "SOCKS: unknown error"},
    {ERR_SOCKS_REQUEST_FAILED, "SOCKS: request failed"},
    {ERR_SOCKS_BAD_USER_PASS, "SOCKS: bad user password"},
    {ERR_SOCKS_UNKNOWN_SERVER_VERSION, "SOCKS: unknown server version"},
    {ERR_SOCKS_UNSUPPORTED, "SOCKS: unsupported"},
    {ERR_SOCKS_CANT_REACH_HOST, "SOCKS: can't reach host"},
    {ERR_SOCKS_CONN_REFUSED, "SOCKS: connection refused"},
    {ERR_TIMER_INIT, "timer init"},
    {ERR_INVALID_PARAM, "invalid parameter"},
    {ERR_SIGNAL_OP, "signal op"},
    {ERR_BIND, "bind() failed"},

    {ERR_LISTEN, "listen() failed"},
    {ERR_TIMEOUT, "timeout"},
    {ERR_PROJECT_DOWN, "project down"},
    {ERR_HTTP_TRANSIENT, "transient HTTP error"},
    {ERR_RESULT_START, "result start failed"},
    {ERR_RESULT_DOWNLOAD, "result download failed"},
    {ERR_RESULT_UPLOAD, "result upload failed"},
    {ERR_INVALID_URL, "invalid URL"},
    {ERR_MAJOR_VERSION, "bad major version"},
    {ERR_NO_OPTION, "no option"},
    {ERR_MKDIR, "mkdir() failed"},
    {ERR_INVALID_EVENT, "invalid event"},
    {ERR_ALREADY_RUNNING, "already running"},
    {ERR_NO_APP_VERSION, "no app version"},
    {ERR_WU_USER_RULE, "user already did result for this workunit"},
    {ERR_ABORTED_VIA_GUI, "result aborted via GUI"},
    {ERR_INSUFFICIENT_RESOURCE, "insufficient resources"},
    {ERR_RETRY, "retry"},
    {ERR_WRONG_SIZE, "wrong size"},

    {ERR_USER_PERMISSION, "user permission"},
    {ERR_SHMEM_NAME, "can't get shared mem segment name"},
    {ERR_NO_NETWORK_CONNECTION, "no available network connection"},
    {ERR_IN_PROGRESS, "operation in progress"},
    {ERR_BAD_EMAIL_ADDR, "bad email address"},
    {ERR_BAD_PASSWD, "bad password"},
    {ERR_ACCT_CREATION_DISABLED, "account creation disabled"},
    {ERR_ATTACH_FAIL_INIT, "Couldn't start master page download"},
    {ERR_ATTACH_FAIL_DOWNLOAD, "Couldn't download master page"},
    {ERR_ATTACH_FAIL_PARSE, "Couldn't parse master page"},
    {ERR_ATTACH_FAIL_BAD_KEY, "Invalid account key"},
    {ERR_ATTACH_FAIL_FILE_WRITE, "Couldn't write account file"},
    {ERR_FFLUSH, "fflush() failed"},
    {ERR_FSYNC, "fsync() failed"},
    {ERR_TRUNCATE, "truncate() failed"},
    {ERR_GETGRNAM, "getgrnam() failed"},
    {ERR_CHOWN, "chown() failed"},
    {ERR_HTTP_PERMANENT, "permanent HTTP error"},

    {ERR_BAD_FILENAME, "file name is empty or has '..'"},
    {ERR_TOO_MANY_EXITS, "application exited too many times"},
    {ERR_RMDIR, "rmdir() failed"},
    {ERR_SYMLINK, "symlink() failed"},
    {ERR_DB_CONN_LOST, "DB connection lost during enumeration"},
    {ERR_CRYPTO, "encryption error"},
    {ERR_ABORTED_ON_EXIT, "job was aborted on client exit"},
    {ERR_PROC_PARSE, "a /proc entry was not parsed correctly"},
};

// One row of a state table. The value is written out in each row instead of being the array index,
// which lets a table start at 1 or have gaps, and means that reordering rows does not change any
// answer.
struct VALUE_TEXT {
    int value;
    const char* text;
};

// Taking the table by reference to an array lets the compiler deduce N, so the loop covers exactly
// the rows present and a new row needs no count changed elsewhere. A plain pointer parameter would
// lose that length.
template <int N>
const char* lookup(const VALUE_TEXT (&table)[N], int value, const char* fallback) {
    for (const VALUE_TEXT& entry : table) {
        // Whole values are compared, so negative numbers and values past the end of a table simply
        // match nothing; no range check is needed, as it would be with indexing.
        if (entry.value == value)
            return entry.text;
    }
    // The caller's own pointer comes back unchanged, so it must outlive the call; the functions
    // below pass string literals.
    return fallback;
}

// This table starts at 0, so a zeroed status reads as "online", not as unknown.
constexpr VALUE_TEXT NETWORK_STATUSES[] = {
    {0, "online"},
    {1, "need connection"},
    {2, "don't need connection"},
    {3, "reference site lookup pending"},
};

// Numbering starts at 1, so 0 has no row and gives the fallback.
constexpr VALUE_TEXT REQUEST_REASONS[] = {
    {1, "Requested by user"},
    {2, "To report completed tasks"},
    {3, "To fetch work"},
    {4, "To send trickle-up message"},
    {5, "Requested by account manager"},
    {6, "Project initialization"},
    {7, "Requested by project"},
};

// With no row for 0, a mode that was never set shows as "unknown" and not as one of the three real
// modes.
constexpr VALUE_TEXT RUN_MODES[] = {
    {1, "always"},
    {2, "according to prefs"},
    {3, "never"},
};

// As with the run modes, 0 is not listed and gives the fallback.
constexpr VALUE_TEXT BATTERY_STATES[] = {
    {1, "discharging"},
    {2, "charging"},
    {3, "full"},
    {4, "overheated"},
};

// The numbers do not follow progress: 3 is a compute error, between downloaded (2) and uploading
// (4), and 6 and 7 are failures after uploaded (5). A test such as "at least 3" therefore does not
// mean that the computation succeeded.
constexpr VALUE_TEXT RESULT_STATES[] = {
    {0, "new"},       {1, "downloading"}, {2, "downloaded"}, {3, "compute error"},
    {4, "uploading"}, {5, "uploaded"},    {6, "aborted"},    {7, "upload failed"},
};

// Here 0 has a name of its own, so the fallback appears only for values outside 0 to 2.
constexpr VALUE_TEXT SCHEDULER_STATES[] = {
    {0, "uninitialized"},
    {1, "preempted"},
    {2, "scheduled"},
};

// These names are in capitals, unlike the other tables' texts. The order is no life cycle either:
// SUSPENDED (9) and COPY_PENDING (10) come after the final states.
constexpr VALUE_TEXT TASK_STATES[] = {
    {0, "UNINITIALIZED"}, {1, "EXECUTING"},     {2, "EXITED"},        {3, "WAS_SIGNALED"},
    {4, "EXIT_UNKNOWN"},  {5, "ABORT_PENDING"}, {6, "ABORTED"},       {7, "COULDNT_START"},
    {8, "QUIT_PENDING"},  {9, "SUSPENDED"},     {10, "COPY_PENDING"},
};

// The rows must be matched as whole numbers and never tested bit by bit: 4097 equals 4096 + 1, yet
// it means the missing WiFi connection and not an operating system request on batteries. There is
// no row for 64, which gives the fallback, as does 3, the sum of 1 and 2.
constexpr VALUE_TEXT SUSPEND_REASONS[] = {
    {1, "on batteries"},
    {2, "computer is in use"},
    {4, "user request"},
    {8, "time of day"},
    {16, "CPU benchmarks in progress"},
    {32, "need disk space - check preferences"},
    {128, "no recent user activity"},
    {256, "initial delay"},
    {512, "an exclusive app is running"},
    {1024, "CPU is busy"},
    {2048, "network transfer limit exceeded"},
    {4096, "requested by operating system"},
    {4097, "not connected to WiFi network"},
    {4098, "battery low"},
    {4099, "battery thermal protection"},
    {4100, "GUI not active"},
};

}  // namespace

// Takes HTTP statuses and the system's own codes alike, since both are in one catalogue: 404 gives
// "HTTP file not found", while 403 has no row and gives "Error 403".
const char* error_text(int code) {
    for (const CODE_TEXT& entry : ERROR_CATALOGUE) {
        if (entry.code == code)
            return entry.text;
    }
    // One buffer per thread, so that threads logging unlisted codes at once never mix their
    // texts. "Error -2147483648" is the longest text it holds.
    thread_local char generic[24];
    // The longest text takes 6 characters for "Error " and 11 for the number, 18 bytes with the
    // terminator, so 24 never cuts it. A longer wording here must keep within the buffer.
    std::snprintf(generic, sizeof generic, "Error %d", code);
    // Two unlisted codes looked up within one printf call would print the same text twice, because
    // both pointers lead to this buffer. The pointer also dies with its thread, so another thread
    // needs a copy.
    return generic;
}

// Unlike the generic error text, the result is always constant text, so it can be kept without
// copying; the same holds for the functions below.
const char* network_status_text(int status) {
    return lookup(NETWORK_STATUSES, status, "unknown");
}

// The fallback begins with a capital because the listed reasons do.
const char* request_reason_text(int reason) {
    return lookup(REQUEST_REASONS, reason, "Unknown reason");
}

const char* run_mode_text(int mode) {
    return lookup(RUN_MODES, mode, "unknown");
}

const char* battery_state_text(int state) {
    return lookup(BATTERY_STATES, state, "unknown");
}

const char* result_state_text(int state) {
    return lookup(RESULT_STATES, state, "unknown");
}

const char* scheduler_state_text(int state) {
    return lookup(SCHEDULER_STATES, state, "unknown");
}

// The fallback is "Unknown" with a capital, where most of the sibling functions give "unknown", so
// code comparing the texts has to respect the case.
const char* task_state_text(int state) {
    return lookup(TASK_STATES, state, "Unknown");
}

// A caller that holds several reasons combined has to split them and ask for each one. Passing 0,
// for no reason at all, also gives "unknown reason", so that case is best handled before the call.
const char* suspend_reason_text(int reason) {
    return lookup(SUSPEND_REASONS, reason, "unknown reason");
}
