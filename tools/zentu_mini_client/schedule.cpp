// Control actions, the schedule of "--at SECONDS:ACTION" entries, and the entries that wait for
// an event of the log or for a file.
#include "tools/zentu_mini_client/schedule.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// One row of the action table. message is null, and slot is NONE, for an action that puts no
// message into a channel.
struct ACTION_INFO {
    CONTROL_ACTION action;
    const char* name;
    const char* message;
    ACTION_SLOT slot;
};

// The one place that ties an action to its name, message and channel; the parsers, the lookups and
// the list in error texts all read it. A new action needs a row here, or its name is refused and
// info_of returns the first row for it.
constexpr ACTION_INFO ACTIONS[] = {
    {CONTROL_ACTION::SUSPEND, "suspend", "<suspend/>", ACTION_SLOT::CONTROL_IN},
    {CONTROL_ACTION::RESUME, "resume", "<resume/>", ACTION_SLOT::CONTROL_IN},
    {CONTROL_ACTION::QUIT, "quit", "<quit/>", ACTION_SLOT::CONTROL_IN},
    {CONTROL_ACTION::ABORT, "abort", "<abort/>", ACTION_SLOT::CONTROL_IN},
    {CONTROL_ACTION::REREAD, "reread", "<reread_app_info/>", ACTION_SLOT::CONTROL_IN},
    {CONTROL_ACTION::NETWORK, "network", "<network_available/>", ACTION_SLOT::CONTROL_IN},
    {CONTROL_ACTION::HEARTBEAT_STOP, "heartbeat-stop", nullptr, ACTION_SLOT::NONE},
    {CONTROL_ACTION::HEARTBEAT_START, "heartbeat-start", nullptr, ACTION_SLOT::NONE},
    {CONTROL_ACTION::TRICKLE_DOWN, "trickle-down", "<have_trickle_down/>",
     ACTION_SLOT::TRICKLE_DOWN_IN},
    {CONTROL_ACTION::UPLOAD_STATUS, "upload-status", "<upload_file_status/>",
     ACTION_SLOT::TRICKLE_DOWN_IN},
    {CONTROL_ACTION::STATUS_HOLD, "status-hold", nullptr, ACTION_SLOT::NONE},
};

// The kinds of event the client writes to its log, in the order the help text gives them.
constexpr const char* EVENT_KINDS[] = {
    "start",        "status",        "graphics",    "trickle",    "trickle-file", "upload-request",
    "control-sent", "control-taken", "status-hold", "task-state", "heartbeat",    "interrupt",
    "timeout",      "kill",          "exit",        "marker",     "restart",
};

// The comparison is exact, so case matters. A kind of event missing from EVENT_KINDS cannot be
// used with --on.
bool known_event(const std::string& name) {
    for (const char* kind : EVENT_KINDS)
        if (name == kind)
            return true;
    return false;
}

// "2", "0.5" (seconds) or "0.2cpu" (CPU seconds).
bool parse_delay(std::string text, double& delay, bool& cpu) {
    const std::string UNIT = "cpu";
    // The text must be longer than the unit: "cpu" alone is not taken as a CPU delay and then
    // fails as a number. "0.2cpu" gives 0.2 with cpu set.
    cpu = text.size() > UNIT.size() &&
          text.compare(text.size() - UNIT.size(), UNIT.size(), UNIT) == 0;
    if (cpu)
        text.resize(text.size() - UNIT.size());
    return parse_decimal(text, delay);
}

// The point counts because parse_decimal accepts forms such as ".5".
bool starts_number(char c) {
    return (c >= '0' && c <= '9') || c == '.';
}

const ACTION_INFO& info_of(CONTROL_ACTION action) {
    for (const auto& info : ACTIONS)
        if (info.action == action)
            return info;
    // Keeps the returned reference valid for an action without a row.
    return ACTIONS[0];
}

}  // namespace

bool parse_count(const std::string& text, int& value) {
    // Nine digits give at most 999999999, which fits a 32-bit int, so atoi cannot overflow. Zero
    // passes; a caller that needs at least 1 must check for it, as parse_trigger_entry does.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::atoi(text.c_str());
    return true;
}

bool parse_decimal(const std::string& text, double& value) {
    // Digits with at most one point: no sign, exponent, hexadecimal form, infinity or blanks.
    bool digit = false, point = false;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c == '.' && !point)
            point = true;
        else
            return false;
    }
    // Refuses the empty text and a lone point.
    if (!digit)
        return false;
    value = std::strtod(text.c_str(), nullptr);
    // A very long row of digits can overflow to infinity. That is the one failure in which value
    // has already been changed.
    return std::isfinite(value);
}

const char* action_name(CONTROL_ACTION action) {
    return info_of(action).name;
}

// Null for actions that send nothing, so callers have to check before using it as text.
const char* action_message(CONTROL_ACTION action) {
    return info_of(action).message;
}

ACTION_SLOT action_slot(CONTROL_ACTION action) {
    return info_of(action).slot;
}

// Leaves action untouched when the name is unknown.
bool action_by_name(const std::string& name, CONTROL_ACTION& action) {
    for (const auto& info : ACTIONS) {
        if (name == info.name) {
            action = info.action;
            return true;
        }
    }
    return false;
}

std::string action_names() {
    std::string names;
    for (const auto& info : ACTIONS) {
        if (!names.empty())
            names += ", ";
        names += info.name;
    }
    return names;
}

int parse_schedule_entry(const std::string& text, SCHEDULE_ENTRY& entry, std::string& error) {
    // The number cannot hold a colon, so the first one ends it; any later colon becomes part of
    // the name and makes it unknown.
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
        error = "--at " + text + ": expected SECONDS:ACTION, for example 5:suspend";
        return 2;
    }
    std::string seconds = text.substr(0, colon);
    std::string name = text.substr(colon + 1);
    double at = 0;
    if (!parse_decimal(seconds, at)) {
        error = "--at " + text + ": \"" + seconds +
                "\" is not a number of seconds (0 or more, decimals allowed)";
        return 2;
    }
    CONTROL_ACTION action;
    if (!action_by_name(name, action)) {
        error =
            "--at " + text + ": unknown action \"" + name + "\" (one of " + action_names() + ")";
        return 2;
    }
    // Written only once both halves have passed, so a refused text leaves entry as it was.
    entry.at = at;
    entry.action = action;
    return 0;
}

// Takes the text apart from the right. "control-taken:1+2:resume" first gives up the action
// resume, then the delay 2, then the count 1, which leaves the event control-taken. Any option
// other than "--on" is read in the path form.
int parse_trigger_entry(const std::string& option, const std::string& text, TRIGGER_ENTRY& entry,
                        std::string& error) {
    const bool on_event = option == "--on";
    const std::string where = option + " " + text + ": ";
    const std::string form =
        on_event ? "expected EVENT[=TEXT][:N][+DELAY]:ACTION, for example control-taken:1+2:resume"
                 : "expected PATH[+DELAY]:ACTION, for example task.pid+0.5:suspend";
    TRIGGER_ENTRY e;
    // The last colon is used because a path or an event's text may hold colons of its own.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        error = where + form;
        return 2;
    }
    std::string head = text.substr(0, colon);
    const std::string name = text.substr(colon + 1);
    if (!action_by_name(name, e.action)) {
        error = where + "unknown action \"" + name + "\" (one of " + action_names() + ")";
        return 2;
    }
    // A path may hold a '+' of its own: there only a '+' before a number starts the delay.
    const size_t plus = head.rfind('+');
    // For events the last '+' is taken as the delay, whatever follows it. A path like "a+b.txt"
    // stays whole, but "a+1.txt" is read as having a delay and refused; with "+0" added, the later
    // '+' is found and the path survives.
    if (plus != std::string::npos &&
        (on_event || (plus + 1 < head.size() && starts_number(head[plus + 1])))) {
        const std::string delay = head.substr(plus + 1);
        if (!parse_delay(delay, e.delay, e.delay_is_cpu)) {
            error = where + "\"" + delay +
                    "\" is not a delay (seconds, or CPU seconds as in 0.5cpu; 0 or more)";
            return 2;
        }
        head.resize(plus);
    }
    if (!on_event) {
        if (head.empty()) {
            error = where + form;
            return 2;
        }
        e.file = head;
        entry = e;
        return 0;
    }
    const size_t count_at = head.rfind(':');
    // The same holds for an event's text with a colon in it: what follows the last colon must be a
    // count, so such a text needs an explicit ":1" after it.
    if (count_at != std::string::npos) {
        const std::string count = head.substr(count_at + 1);
        if (!parse_count(count, e.count) || e.count < 1) {
            error = where + "\"" + count + "\" is not a count of events (1 or more)";
            return 2;
        }
        head.resize(count_at);
    }
    // The first '=' separates the text, which may therefore contain others. Without one, npos
    // makes substr take the whole head.
    const size_t eq = head.find('=');
    e.event = head.substr(0, eq);
    if (!known_event(e.event)) {
        error = where + "unknown event \"" + e.event + "\" (one of " + event_names() + ")";
        return 2;
    }
    if (eq != std::string::npos) {
        e.match_text = true;
        e.text = head.substr(eq + 1);
        if (e.text.empty()) {
            error = where + "an event's text after = cannot be empty";
            return 2;
        }
    }
    entry = e;
    return 0;
}

// Stores both clocks at the moment of arming, because trigger_due measures the delay from one or
// the other.
void trigger_arm(TRIGGER_STATE& state, double elapsed, double cpu) {
    state.armed = true;
    state.armed_at = elapsed;
    state.cpu_at_arm = cpu;
}

void trigger_count_event(const std::vector<TRIGGER_ENTRY>& entries,
                         std::vector<TRIGGER_STATE>& states, const std::string& kind,
                         const std::string& text, double elapsed, double cpu) {
    // Entries and states belong together by index, so the two vectors must keep the same order.
    for (size_t i = 0; i < entries.size() && i < states.size(); ++i) {
        const TRIGGER_ENTRY& e = entries[i];
        TRIGGER_STATE& st = states[i];
        if (st.armed || e.event != kind || (e.match_text && e.text != text))
            continue;
        // Counting stops once the entry is armed, so it arms once, exactly at the N-th match; with
        // a count of 2 the first match only raises seen to 1.
        if (++st.seen == e.count)
            trigger_arm(st, elapsed, cpu);
    }
}

bool trigger_due(const TRIGGER_ENTRY& entry, const TRIGGER_STATE& state, double elapsed,
                 bool have_cpu, double cpu) {
    // done is only read here. Whoever carries out the action must set it, or the entry stays due
    // on every later call.
    if (!state.armed || state.done)
        return false;
    // A CPU delay runs on the program's CPU time, so it stands still while that does. Without a
    // known CPU time the entry waits. A delay of 0.5 armed at CPU time 10 is due from 10.5.
    if (entry.delay_is_cpu)
        return have_cpu && cpu >= state.cpu_at_arm + entry.delay;
    return elapsed >= state.armed_at + entry.delay;
}

std::string event_names() {
    std::string names;
    for (const char* kind : EVENT_KINDS) {
        if (!names.empty())
            names += ", ";
        names += kind;
    }
    return names;
}

void sort_schedule(std::vector<SCHEDULE_ENTRY>& schedule) {
    // The sort is stable, so entries with equal times are kept in the order they were given:
    // 5:suspend before 5:resume stays that way.
    std::stable_sort(schedule.begin(), schedule.end(),
                     [](const SCHEDULE_ENTRY& a, const SCHEDULE_ENTRY& b) { return a.at < b.at; });
}
