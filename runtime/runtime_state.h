// The runtime's one process-wide state, shared by its lifecycle, timer and trickle files; no
// other module includes it.
//
// Who writes what. Initialisation writes everything before the timer thread exists; the init
// data, the options, the standalone flag and the client link stay unchanged afterwards. Then:
// - the timer thread writes the tick counters, the RUNTIME_STATUS fields (suspended also by the
//   application thread, under the suspension mutex), the deferral flag, the due flag (set), the
//   network-available flag and the final-status-sent flag;
// - the application thread writes the depth, the fraction done, the CPU bookkeeping, the
//   minimum checkpoint period, the want-network flag, the byte counters, the callback, the
//   finishing flag and the due flag (clear); the checkpoint countdown is counted down by the
//   timer and reset or raised by the application;
// - the application sets the timer callback and the lost-client hook, and either thread may
//   set the leaving flag (runtime_exit), the first one to set it ends the process;
// - the pending flags of graphics and trickle-up are set by the application and cleared by the
//   timer, the trickle-down flag the other way round.
// Every field that both threads touch is atomic; the texts of the graphics slot and the
// upload-status list have their own mutex. The timer thread only ever tries those mutexes and
// the status-slot mutex: with act_on_control it may have stopped the application thread while
// that thread held one, and it must then go on ticking to resume it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "runtime/init_data.h"
#include "runtime/runtime.h"
#include "runtime/runtime_os.h"
#include "runtime/shm_segment.h"
#include "runtime/slot_names.h"

inline constexpr int RUNTIME_HEARTBEAT_TICKS = 300;   // 30 s of 0.1-s ticks
inline constexpr int RUNTIME_CLIENT_PID_TICKS = 100;  // the process test every 10 s
inline constexpr int RUNTIME_DEFAULT_CHECKPOINT_PERIOD = 300;
inline constexpr int RUNTIME_GRAPHICS_TEXT_SIZE = 256;  // at most 255 characters
inline constexpr int RUNTIME_MESSAGE_SIZE = 1024;       // message buffers, like a slot
inline constexpr int EXIT_ABORTED_BY_CLIENT =
    194;  // the exit code of an abort the client asked for

// One recorded upload result.
struct UPLOAD_STATUS_ENTRY {
    std::string logical_name;  // the name after "zentu_ufs_"
    int32_t status;            // the integer after "<status>"
};

struct RUNTIME_STATE {
    RUNTIME_OPTIONS options{};  // as given at initialisation

    // RUNTIME_STATUS, field by field.
    std::atomic<int32_t> client_lost{0};
    std::atomic<int32_t> suspended{0};
    std::atomic<int32_t> quit_requested{0};
    std::atomic<int32_t> reread_requested{0};
    std::atomic<int32_t> abort_requested{0};
    std::atomic<double> wss{0};
    std::atomic<double> max_wss{0};
    std::atomic<int32_t> suspend_network{0};

    APP_INIT_DATA init_data;      // from "init_data.xml"
    bool init_data_read = false;  // the start has read it, or found none: standalone is known
    bool standalone = false;      // no client link
    CLIENT_LINK link;             // the attached segment; empty when standalone
    FILE_LOCKER slot_lock;        // "zentu_lockfile" while owns_slot

    std::mutex suspension_mutex;              // the decision to suspend or resume
    intptr_t request_event = -1;              // set by the timer when it records a request
    RUNTIME_THREAD main_thread = 0;           // the initialising thread
    std::atomic<int32_t> timer_thread_id{0};  // system id, 0 before it starts

    std::atomic<long long> ticks{0};             // every tick
    std::atomic<long long> running_ticks{0};     // ticks while not suspended: elapsed time
    std::atomic<long long> loop_ticks{0};        // the loop's own count: the CPU-time fallback
    std::atomic<long long> heartbeat_giveup{0};  // tick after which no heartbeat means gone

    double initial_cpu = 0;                      // wu_cpu_time of the init data, seconds
    std::atomic<double> last_reported_cpu{0};    // seconds
    std::atomic<double> last_checkpoint_cpu{0};  // seconds

    std::atomic<double> fraction_done{-1};     // -1: not set
    std::atomic<int> checkpoint_countdown{0};  // whole seconds
    std::atomic<int> checkpoint_due{0};
    std::atomic<int> min_checkpoint_period{0};  // seconds, 0 until set

    std::atomic<int> critical_depth{0};
    std::atomic<int> deferred_suspend{0};  // written under suspension_mutex

    // A deferred suspension carried out as the main thread leaves its last critical section:
    // the thread counts its own suspension under suspension_mutex and waits on the condition,
    // which gives the mutex up only as the wait begins, so no resume can slip in between. With
    // suspend_all_threads the timer stops the other threads on its next tick. All three flags
    // are written under suspension_mutex.
    std::condition_variable self_suspension;
    bool self_suspended = false;                 // the main thread waits on self_suspension
    std::atomic<bool> others_to_suspend{false};  // the timer is yet to stop the other threads
    bool others_suspended = false;               // the timer has stopped them

    std::atomic<int> finishing{0};
    std::atomic<int> final_status_sent{0};  // the timer is idle from then on
    std::atomic<int> final_cpu_given{0};    // the application set the two figures below
    std::atomic<double> final_cpu{0};       // seconds, for the final report
    std::atomic<double> final_checkpoint_cpu{0};
    std::atomic<bool> final_report_placed{false};  // the final report is in status_out

    std::atomic<int> want_network{0};
    std::atomic<int> network_available{1};
    std::atomic<double> bytes_sent{0};
    std::atomic<double> bytes_received{0};

    std::mutex graphics_mutex;  // the two texts and their pending flags
    char web_graphics_url[RUNTIME_GRAPHICS_TEXT_SIZE] = {};
    bool web_graphics_url_pending = false;
    char remote_desktop_addr[RUNTIME_GRAPHICS_TEXT_SIZE] = {};
    bool remote_desktop_addr_pending = false;

    std::atomic<ZENTU_TIMER_CALLBACK> timer_callback{nullptr};
    std::atomic<ZENTU_LOST_CLIENT_HOOK> lost_client_hook{nullptr};
    // Timer thread only: when the loss of the client was recorded (steady-clock seconds).
    double client_lost_at = 0;
    std::atomic<bool> leaving{false};  // runtime_exit has begun: the process is ending

    std::mutex status_slot_mutex;  // the two senders on status_out, and the report below
    char waiting_report[RUNTIME_MESSAGE_SIZE] = {};  // a posted report that found the slot full
    // Written under the mutex; the timer looks at it first, so that a tick with no report
    // waiting takes no lock.
    std::atomic<bool> report_waiting{false};

    std::atomic<int> trickle_up_pending{0};
    std::atomic<int> upload_pending{0};
    std::atomic<int> trickle_down_pending{1};  // the first receive looks in the directory

    std::mutex upload_status_mutex;  // the list below
    std::vector<UPLOAD_STATUS_ENTRY> upload_status;
};

RUNTIME_STATE& runtime_state();

// The message prefix and one blank before the text, then the text, to standard error as one
// write that takes no stream lock (the timer thread writes while the main thread may be
// stopped).
[[gnu::format(gnu_printf, 1, 2)]] void runtime_log(const char* format, ...);
// prefix, one blank and text, written as runtime_log writes.
void runtime_write_line(const char* prefix, const char* text);

// Kernel plus user CPU seconds of the own process; the loop tick count times 0.1 when the
// system query fails.
double runtime_process_cpu_seconds();

// The effective checkpoint period in whole seconds.
int runtime_checkpoint_period();

// Appends the "<bytes_sent>" and "<bytes_received>" lines of a status report for the counters
// that are not 0; a line that does not fit whole is left out.
void append_byte_counters(char* text, size_t size, double sent, double received);

// Puts text into status_out: true when sent. The timer passes wait = false and loses the
// report when the application thread is sending at that moment. A report sent replaces one
// that waits (it is newer); with keep, a report that finds the slot full waits in its place.
bool runtime_send_status_text(const char* text, bool wait, bool keep = false);

// Timer: puts a waiting report into status_out once the client has emptied it.
void send_waiting_report();

// The temporary-exit marker "zentu_temporary_exit": the delay, then the reason when given.
// false when it cannot be created.
bool runtime_write_temporary_exit_marker(int delay, const char* reason);
// The exit code of a temporary exit: 0 under a client, which reads the marker; without one
// ZENTU_EXIT_TEMPFAIL, so that a batch system starts the program again later.
int runtime_temporary_exit_code();

// Test-only: whether ZENTU_TEST_RUNTIME_FAIL_AT names this start step ("lock", "init_data",
// "segment", "timer"), which then fails as a shortage of memory or handles makes it fail.
bool runtime_test_step_fails(const char* step);

// Timer-thread parts used by initialisation and by critical sections. The suspension and the
// resumption run with suspension_mutex held (lock); the resumption also ends a main thread's
// own suspension.
int start_timer_thread();
void suspend_app_threads();
void resume_app_threads();
// The main thread, leaving its last critical section with a deferred suspension, holding lock:
// stopped until resumed.
void suspend_self(std::unique_lock<std::mutex>& lock);

// Trickle parts run by the timer thread.
void send_trickle_notices();
void read_trickle_down_channel();
void handle_upload_file_status();
