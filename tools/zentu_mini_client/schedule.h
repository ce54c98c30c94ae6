// The control actions the client can take on the running program, by key or by a schedule of
// "--at SECONDS:ACTION" entries: their names, the message each puts into the segment and the
// slot it goes to, and the parsing and ordering of schedule entries.
#pragma once

#include <string>
#include <vector>

enum class CONTROL_ACTION {
    suspend,          // "<suspend/>" into control_in
    resume,           // "<resume/>" into control_in
    quit,             // "<quit/>" into control_in
    abort,            // "<abort/>" into control_in
    reread,           // "<reread_app_info/>" into control_in
    network,          // "<network_available/>" into control_in
    heartbeat_stop,   // the client stops sending heartbeats (plays a lost client)
    heartbeat_start,  // and starts again
    trickle_down,     // "<have_trickle_down/>" into trickle_down_in
    upload_status,    // answers upload requests, then "<upload_file_status/>" into trickle_down_in
    status_hold,      // status_out is left alone until the program takes the next control message
};

// Which slot of the segment an action's message goes to.
enum class ACTION_SLOT { none, control_in, trickle_down_in };

struct SCHEDULE_ENTRY {
    double at = 0;  // seconds after the first start of the program
    CONTROL_ACTION action = CONTROL_ACTION::suspend;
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

// Orders the entries by time; entries of the same time keep their command-line order.
void sort_schedule(std::vector<SCHEDULE_ENTRY>& schedule);

// The comma-separated list of all action names, for messages and the help text.
std::string action_names();
