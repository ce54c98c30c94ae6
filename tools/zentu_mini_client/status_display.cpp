// Status reports, the progress line and the log lines of the mini client.
#include "tools/zentu_mini_client/status_display.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "xml/xml_text.h"

namespace {

// Reads the numbers out of a status report's text and turns them back into text for the terminal's
// progress line and for the log. parse_status_report fetches each value through tag_number, and a
// value that is missing or unusable stays at -1. That negative mark travels on: progress_line
// shows it as a dash, log_line as an empty column or null through value_text. The functions share
// no state, so they can be called in any order.
bool tag_number(const char* text, const char* tag, double& value) {
    char buf[64];
    if (!find_tag_text(text, tag, buf, sizeof buf))
        return false;
    char* end = nullptr;
    double v = std::strtod(buf, &end);
    // Text after the number is ignored, but no number at all, or the "inf" and "nan" that strtod
    // accepts, is refused. value is then untouched, so the caller keeps its default.
    if (end == buf || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

std::string number_text(double value, const char* format) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// The text with backslash, tab, line feed and carriage return escaped as \\, \t, \n, \r; for
// JSON also the double quote and the other control characters, and the quotes around it.
std::string escaped(const std::string& text, bool json) {
    std::string out = json ? "\"" : "";
    // Unsigned, so that bytes from 0x80 up (UTF-8 text) are not negative and do not pass the c <
    // 0x20 test below.
    for (unsigned char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += json ? "\\\"" : "\"";
                break;
            default:
                if (json && c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return json ? out + "\"" : out;
}

// A report's value as text, or empty (tsv) / null (jsonl) when it is not there.
std::string value_text(const STATUS_REPORT* status, double STATUS_REPORT::*field, bool json) {
    // A negative value counts as absent even when the report stated it.
    if (!status || status->*field < 0)
        return json ? "null" : "";
    return number_text(status->*field, "%.6f");
}

}  // namespace

bool parse_status_report(const char* text, STATUS_REPORT& report) {
    report = STATUS_REPORT{};
    bool any = tag_number(text, "<current_cpu_time>", report.current_cpu_time);
    // The call stands before "|| any": the other way round, a first value found would keep the
    // later tags from being read.
    any = tag_number(text, "<checkpoint_cpu_time>", report.checkpoint_cpu_time) || any;
    any = tag_number(text, "<fraction_done>", report.fraction_done) || any;
    double want = 0;
    // want_network does not count towards the result: a text with only this tag returns false,
    // though the flag is set.
    report.want_network = tag_number(text, "<want_network>", want) && want != 0;
    return any;
}

std::string clock_text(double seconds) {
    // Fractions of a second are dropped, and negative values and NaN become 0: 3725.9 gives
    // 1:02:05.
    long long s = seconds > 0 ? static_cast<long long>(seconds) : 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return buf;
}

std::string short_clock_text(double seconds) {
    long long s = seconds > 0 ? static_cast<long long>(seconds) : 0;
    if (s >= 3600)
        return clock_text(seconds);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    return buf;
}

double estimate_seconds_left(double fraction, double now, double first_fraction, double first_at) {
    // Past this check both differences are positive, so the rate below is neither zero nor a
    // division by zero.
    if (fraction < 0 || first_fraction < 0 || fraction <= first_fraction || now <= first_at)
        return -1;
    if (fraction >= 1)
        return 0;
    // From 0.2 at 10 s to 0.5 at 40 s the rate is 0.01 per second, so the remaining 0.5 takes 50
    // s.
    double rate = (fraction - first_fraction) / (now - first_at);
    return (1 - fraction) / rate;
}

std::string progress_line(const PROGRESS_VIEW& view) {
    constexpr int BAR_WIDTH = 8;
    constexpr size_t WIDTH = 79;
    double fraction = view.last && view.last->fraction_done >= 0 ? view.last->fraction_done : 0;
    // Above 1, filled would exceed BAR_WIDTH and the count of dots below would go negative.
    if (fraction > 1)
        fraction = 1;
    // Rounds to the nearest eighth: the first mark appears at 6.25 %, and the bar is full from
    // 93.75 %.
    int filled = static_cast<int>(fraction * BAR_WIDTH + 0.5);
    std::string line = "[" + std::string(filled, '#') + std::string(BAR_WIDTH - filled, '.') + "] ";
    // Both forms are six characters wide, so the labels after them do not shift when the first
    // report comes.
    line += view.last && view.last->fraction_done >= 0 ? number_text(fraction * 100, "%5.1f%%")
                                                       : "  -.-%";
    double cpu = view.last ? view.last->current_cpu_time : -1;
    double ckpt = view.last ? view.last->checkpoint_cpu_time : -1;
    line += " elapsed " + short_clock_text(view.elapsed);
    line += " cpu " + (cpu >= 0 ? short_clock_text(cpu) : std::string("-"));
    line += " ckpt " + (ckpt >= 0 ? short_clock_text(ckpt) : std::string("-"));
    line += " left " + (view.left >= 0 ? short_clock_text(view.left) : std::string("?"));
    line += view.suspended ? " SUSPENDED" : " running";
    if (!view.heartbeat)
        line += " no-hb";
    // The reminder is 10 characters long. Four clocks such as 12:34 with "running" make 71, and 81
    // would not fit, so it is left out whole rather than cut.
    if (view.keys && line.size() + 10 <= WIDTH)
        line += " [s r q a]";
    if (line.size() > WIDTH)
        line.resize(WIDTH);
    return line;
}

std::string log_header(LOG_FORMAT format) {
    if (format == LOG_FORMAT::JSONL)
        return "";
    // The columns must stay in the order in which log_line joins its tsv fields.
    return "elapsed\tevent\tcurrent_cpu_time\tcheckpoint_cpu_time\tfraction_done\tsuspended\traw\n";
}

std::string log_line(LOG_FORMAT format, const LOG_EVENT& e) {
    bool json = format == LOG_FORMAT::JSONL;
    std::string cpu = value_text(e.status, &STATUS_REPORT::current_cpu_time, json);
    std::string ckpt = value_text(e.status, &STATUS_REPORT::checkpoint_cpu_time, json);
    std::string fraction = value_text(e.status, &STATUS_REPORT::fraction_done, json);
    std::string elapsed = number_text(e.elapsed, "%.3f");
    // Only raw is escaped here; a tab or line feed in kind would break the columns.
    if (!json) {
        return elapsed + "\t" + e.kind + "\t" + cpu + "\t" + ckpt + "\t" + fraction + "\t" +
               (e.suspended ? "1" : "0") + "\t" + escaped(e.raw, false) + "\n";
    }
    return "{\"elapsed\":" + elapsed + ",\"event\":" + escaped(e.kind, true) +
           ",\"current_cpu_time\":" + cpu + ",\"checkpoint_cpu_time\":" + ckpt +
           ",\"fraction_done\":" + fraction + ",\"suspended\":" + (e.suspended ? "true" : "false") +
           ",\"raw\":" + escaped(e.raw, true) + "}\n";
}
