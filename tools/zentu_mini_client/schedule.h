// The control actions the client can take on the running program, by key or by a schedule of
// "--at SECONDS:ACTION" entries or of entries that wait for something to happen ("--on" an
// event of the log, "--when-file" a file appears): their names, the message each puts into the
// segment and the slot it goes to, the parsing and ordering of schedule entries, and when an
// entry that waits is due.
#pragma once

#include <string>
#include <vector>

enum class CONTROL_ACTION {
    SUSPEND,          // "<suspend/>" into control_in
    RESUME,           // "<resume/>" into control_in
    QUIT,             // "<quit/>" into control_in
    ABORT,            // "<abort/>" into control_in
    REREAD,           // "<reread_app_info/>" into control_in
    NETWORK,          // "<network_available/>" into control_in
    HEARTBEAT_STOP,   // the client stops sending heartbeats (plays a lost client)
    HEARTBEAT_START,  // and starts again
    TRICKLE_DOWN,     // "<have_trickle_down/>" into trickle_down_in
    UPLOAD_STATUS,    // answers upload requests, then "<upload_file_status/>" into trickle_down_in
    STATUS_HOLD,      // status_out is left alone until the program takes the next control message
};

// Which slot of the segment an action's message goes to.
enum class ACTION_SLOT { NONE, CONTROL_IN, TRICKLE_DOWN_IN };

struct SCHEDULE_ENTRY {
    double at = 0;  // seconds after the first start of the program
    CONTROL_ACTION action = CONTROL_ACTION::SUSPEND;
};

// The action's name on the command line ("suspend", "heartbeat-stop", ...).
const char* action_name(CONTROL_ACTION action);

// The message text the action sends, or null for the heartbeat and status actions, which send
// nothing.
const char* action_message(CONTROL_ACTION action);

ACTION_SLOT action_slot(CONTROL_ACTION action);

// Looks an action up by its name; false when there is none of that name.
bool action_by_name(const std::string& name, CONTROL_ACTION& action);

// Parses "SECONDS:ACTION" (seconds a non-negative decimal number). 0, or 2 with error set.
int parse_schedule_entry(const std::string& text, SCHEDULE_ENTRY& entry, std::string& error);

// A non-negative decimal number written as digits with at most one point ("2", "0.5", "10.").
bool parse_decimal(const std::string& text, double& value);

// A count written as at most nine digits ("0", "12").
bool parse_count(const std::string& text, int& value);

// An action done once something has happened: the Nth event of a kind in the client's log
// (--on), or a file that appears (--when-file); then, optionally, a delay in seconds or in CPU
// seconds of the status reports.
struct TRIGGER_ENTRY {
    std::string event;          // --on: the kind of event counted ("control-taken", ...)
    bool match_text = false;    // --on EVENT=TEXT: only events whose text is TEXT count
    std::string text;           //   that text
    int count = 1;              // --on: the Nth such event since the first start
    std::string file;           // --when-file: the path, relative ones in the slot directory
    double delay = 0;           // then this many seconds more
    bool delay_is_cpu = false;  //   counted in the CPU time the status reports show
    CONTROL_ACTION action = CONTROL_ACTION::SUSPEND;
};

// Where an entry that waits stands in one session (across restarts).
struct TRIGGER_STATE {
    int seen = 0;           // the matching events so far
    bool armed = false;     // the event or the file has come; the delay runs from then
    bool done = false;      // the action has been carried out
    double armed_at = 0;    // seconds since the first start when it was armed
    double cpu_at_arm = 0;  // the CPU time of the last status report then (0 before any)
};

// Parses the value of --on, "EVENT[=TEXT][:N][+DELAY]:ACTION", or of --when-file,
// "PATH[+DELAY]:ACTION" (option names which). DELAY is seconds ("2", "0.5") or CPU seconds
// ("0.2cpu"). 0, or 2 with error set.
int parse_trigger_entry(const std::string& option, const std::string& text, TRIGGER_ENTRY& entry,
                        std::string& error);

// Counts one logged event for every entry that waits for events of its kind (and text), and
// arms those whose Nth event it is. cpu: the CPU time of the last status report, 0 before any.
void trigger_count_event(const std::vector<TRIGGER_ENTRY>& entries,
                         std::vector<TRIGGER_STATE>& states, const std::string& kind,
                         const std::string& text, double elapsed, double cpu);

void trigger_arm(TRIGGER_STATE& state, double elapsed, double cpu);

// Whether an armed entry's delay has passed: seconds since it was armed, or a status report
// (have_cpu) whose CPU time is the delay above the one when it was armed.
bool trigger_due(const TRIGGER_ENTRY& entry, const TRIGGER_STATE& state, double elapsed,
                 bool have_cpu, double cpu);

// The comma-separated list of the event kinds of the log.
std::string event_names();

// Orders the entries by time; entries of the same time keep their command-line order.
void sort_schedule(std::vector<SCHEDULE_ENTRY>& schedule);

// The comma-separated list of all action names, for messages and the help text.
std::string action_names();
