// Control actions and the schedule of "--at SECONDS:ACTION" entries.
#include "tools/zentu_mini_client/schedule.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

struct ACTION_INFO {
    CONTROL_ACTION action;
    const char* name;
    const char* message;
    ACTION_SLOT slot;
};

constexpr ACTION_INFO actions[] = {
    {CONTROL_ACTION::suspend, "suspend", "<suspend/>", ACTION_SLOT::control_in},
    {CONTROL_ACTION::resume, "resume", "<resume/>", ACTION_SLOT::control_in},
    {CONTROL_ACTION::quit, "quit", "<quit/>", ACTION_SLOT::control_in},
    {CONTROL_ACTION::abort, "abort", "<abort/>", ACTION_SLOT::control_in},
    {CONTROL_ACTION::reread, "reread", "<reread_app_info/>", ACTION_SLOT::control_in},
    {CONTROL_ACTION::network, "network", "<network_available/>", ACTION_SLOT::control_in},
    {CONTROL_ACTION::heartbeat_stop, "heartbeat-stop", nullptr, ACTION_SLOT::none},
    {CONTROL_ACTION::heartbeat_start, "heartbeat-start", nullptr, ACTION_SLOT::none},
    {CONTROL_ACTION::trickle_down, "trickle-down", "<have_trickle_down/>",
     ACTION_SLOT::trickle_down_in},
    {CONTROL_ACTION::upload_status, "upload-status", "<upload_file_status/>",
     ACTION_SLOT::trickle_down_in},
    {CONTROL_ACTION::status_hold, "status-hold", nullptr, ACTION_SLOT::none},
};

const ACTION_INFO& info_of(CONTROL_ACTION action) {
    for (const auto& info : actions)
        if (info.action == action)
            return info;
    return actions[0];
}

}  // namespace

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
    if (!digit)
        return false;
    value = std::strtod(text.c_str(), nullptr);
    return std::isfinite(value);
}

const char* action_name(CONTROL_ACTION action) {
    return info_of(action).name;
}

const char* action_message(CONTROL_ACTION action) {
    return info_of(action).message;
}

ACTION_SLOT action_slot(CONTROL_ACTION action) {
    return info_of(action).slot;
}

bool action_by_name(const std::string& name, CONTROL_ACTION& action) {
    for (const auto& info : actions) {
        if (name == info.name) {
            action = info.action;
            return true;
        }
    }
    return false;
}

std::string action_names() {
    std::string names;
    for (const auto& info : actions) {
        if (!names.empty())
            names += ", ";
        names += info.name;
    }
    return names;
}

int parse_schedule_entry(const std::string& text, SCHEDULE_ENTRY& entry, std::string& error) {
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
    entry.at = at;
    entry.action = action;
    return 0;
}

void sort_schedule(std::vector<SCHEDULE_ENTRY>& schedule) {
    std::stable_sort(schedule.begin(), schedule.end(),
                     [](const SCHEDULE_ENTRY& a, const SCHEDULE_ENTRY& b) { return a.at < b.at; });
}
