// The SVG picture of a run: axes, the two series as polylines, the suspended spans as shaded
// rectangles, restarts as dashed vertical lines and checkpoints as marks on the CPU series.
// Every element that a reader looks for carries an id: "fraction-done", "cpu-time",
// "suspended", "restarts", "checkpoints".
#include "tools/zentu_mini_client/run_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "files/file_system.h"
#include "tools/zentu_mini_client/status_display.h"

namespace {

// The picture's size and the drawing area inside it, in SVG units.
constexpr double PICTURE_WIDTH = 800, PICTURE_HEIGHT = 420;
// The plot area is 660 units wide and 300 high; the margins around it hold the tick labels, the
// axis titles, the picture title and the legend. SVG's y grows downward, so AREA_BOTTOM is the
// larger number and every height is subtracted from it.
constexpr double AREA_LEFT = 70, AREA_RIGHT = 730, AREA_TOP = 50, AREA_BOTTOM = 350;

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// Makes text fit for element content and double-quoted attributes. Only the input is scanned, so
// an ampersand written as part of a replacement is not escaped again. Other bytes pass unchanged,
// and since the head declares UTF-8 the text must already be in that encoding.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A round step for about five ticks over 0..top_value.
double tick_step(double top_value) {
    // top_value must be above 0, because the logarithm of 0 has no finite value. For 90, raw is 18
    // and scale 10, so the first fitting multiple is 2 and the step 20; for 37, raw is 7.4 and
    // scale 1, which gives 10.
    double raw = top_value / 5;
    double scale = std::pow(10, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * scale)
            return m * scale;
    // In exact arithmetic raw is below 10 * scale and the loop has already returned; this covers a
    // scale that came out slightly too small by rounding.
    return 10 * scale;
}

// Times below two minutes keep at most one decimal, and %g drops a trailing zero: 12.34 becomes
// "12.3 s" and 12 becomes "12 s".
std::string seconds_label(double s) {
    if (s >= 120)
        return short_clock_text(s);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g s", std::round(s * 10) / 10);
    return buf;
}

std::string percent_label(double f) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g %%", std::round(f * 100));
    return buf;
}

// Empty fields are kept, the one after a final tab included, so a column keeps its index when the
// values before it are missing. An empty line gives one empty part.
std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        // When no tab is left, npos as the length takes the rest of the line.
        parts.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos)
            return parts;
        start = tab + 1;
    }
}

// Uses -1 for "no value", as PLOT_EVENT does, when the text is empty or does not begin with a
// number. Text after a number is ignored.
double value_or_none(const std::string& text) {
    if (text.empty())
        return -1;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    return end == text.c_str() ? -1 : v;
}

// The scales of one picture: the elapsed time along x, the fraction done (0 to 1) and the CPU
// time up the y axis, each to a round top value.
struct PLOT_FRAME {
    double end_time = 1;  // the last event's time, at least 1 s
    // The tops are whole multiples of their steps, so the last tick falls on the edge of the area.
    // Both must stay above 0, because x and y_cpu divide by them.
    double time_step = 1, time_top = 1;
    double cpu_step = 1, cpu_top = 1;

    // With time_top 100, t = 50 lands at 70 + 660 * 0.5 = 400, the middle of the area.
    double x(double t) const { return AREA_LEFT + (AREA_RIGHT - AREA_LEFT) * t / time_top; }
    // A fraction outside 0 to 1 is drawn on the nearest edge instead of leaving the area; 0.25
    // lands at 350 - 75 = 275.
    double y_fraction(double f) const {
        return AREA_BOTTOM - (AREA_BOTTOM - AREA_TOP) * std::clamp(f, 0.0, 1.0);
    }
    // There is no clamp here: plot_frame chooses cpu_top to be no less than the largest current
    // CPU time among the events.
    double y_cpu(double c) const { return AREA_BOTTOM - (AREA_BOTTOM - AREA_TOP) * c / cpu_top; }
};

// Looks at all events before anything is drawn, since the layers must share one scale. A run of 37
// s gets a time step of 10 and a top of 40.
PLOT_FRAME plot_frame(const std::vector<PLOT_EVENT>& events) {
    PLOT_FRAME f;
    double max_cpu = 0;
    for (const auto& e : events) {
        f.end_time = std::max(f.end_time, e.elapsed);
        // Events without a CPU time carry -1, which cannot lower the starting value of 0.
        max_cpu = std::max(max_cpu, e.cpu);
    }
    f.time_step = tick_step(f.end_time);
    f.time_top = std::ceil(f.end_time / f.time_step) * f.time_step;
    // With no CPU time reported, 1 stands in for 0, which tick_step cannot take.
    f.cpu_step = tick_step(max_cpu > 0 ? max_cpu : 1);
    // For a max_cpu of 0 the rounded-up value is 0 as well; taking at least one step keeps the
    // divisor in y_cpu above 0.
    f.cpu_top = std::max(f.cpu_step, std::ceil(max_cpu / f.cpu_step) * f.cpu_step);
    return f;
}

// Opens the svg element that run_svg closes. The white background comes first because SVG paints
// in document order and it would cover anything written before it.
std::string svg_head(const std::string& title) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
           num(PICTURE_WIDTH) + "\" height=\"" + num(PICTURE_HEIGHT) + "\" viewBox=\"0 0 " +
           num(PICTURE_WIDTH) + " " + num(PICTURE_HEIGHT) +
           "\" font-family=\"sans-serif\" font-size=\"12\">\n"
           "<title>" +
           escaped(title) +
           "</title>\n"
           "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
           "<text x=\"" +
           num(PICTURE_WIDTH / 2) + "\" y=\"24\" text-anchor=\"middle\" font-size=\"15\">" +
           escaped(title) + "</text>\n";
}

// Suspended spans, drawn below everything else.
std::string svg_suspended(const std::vector<PLOT_EVENT>& events, const PLOT_FRAME& f) {
    std::string svg = "<g id=\"suspended\" fill=\"#d9d9d9\">\n";
    double span_start = -1;
    // Runs one step past the last event: there "on" is false and t is the end time, which closes a
    // span still open at the end of the run.
    for (size_t i = 0; i <= events.size(); ++i) {
        bool on = i < events.size() && events[i].suspended;
        double t = i < events.size() ? events[i].elapsed : f.end_time;
        // Only the first event of a suspended stretch sets the start. Events suspended at 3 and 5
        // s followed by an unsuspended one at 8 s give a single rectangle from 3 to 8.
        if (on && span_start < 0)
            span_start = t;
        if (!on && span_start >= 0) {
            // The width is at least 1 unit, so a very short span, or one opened by the last event,
            // can still be seen.
            svg += "<rect class=\"suspended\" x=\"" + num(f.x(span_start)) + "\" y=\"" +
                   num(AREA_TOP) + "\" width=\"" + num(std::max(1.0, f.x(t) - f.x(span_start))) +
                   "\" height=\"" + num(AREA_BOTTOM - AREA_TOP) + "\"><title>suspended " +
                   seconds_label(span_start) + " to " + seconds_label(t) + "</title></rect>\n";
            span_start = -1;
        }
    }
    return svg + "</g>\n";
}

// Axes, grid and labels.
std::string svg_axes(const PLOT_FRAME& f) {
    std::string svg = "<g id=\"axes\" stroke=\"#888\" stroke-width=\"1\">\n";
    // The limit lies half a step beyond the top so that rounding in the repeated addition cannot
    // lose the last tick, while the next one, a full step beyond, stays out.
    for (double t = 0; t <= f.time_top + f.time_step / 2; t += f.time_step) {
        svg += "<line x1=\"" + num(f.x(t)) + "\" y1=\"" + num(AREA_BOTTOM) + "\" x2=\"" +
               num(f.x(t)) + "\" y2=\"" + num(AREA_BOTTOM + 5) + "\"/>\n";
        // The group's stroke would outline the letters too, so each label switches it off.
        svg += "<text stroke=\"none\" fill=\"#333\" x=\"" + num(f.x(t)) + "\" y=\"" +
               num(AREA_BOTTOM + 18) + "\" text-anchor=\"middle\">" + seconds_label(t) +
               "</text>\n";
    }
    // Grid lines at 0, 25, 50, 75 and 100 % belong to the fraction axis alone. The CPU ticks on
    // the right get labels but no lines, because their steps need not fall on the same heights.
    for (int i = 0; i <= 4; ++i) {
        double fraction = i / 4.0;
        svg += "<line stroke=\"#eee\" x1=\"" + num(AREA_LEFT) + "\" y1=\"" +
               num(f.y_fraction(fraction)) + "\" x2=\"" + num(AREA_RIGHT) + "\" y2=\"" +
               num(f.y_fraction(fraction)) + "\"/>\n";
        svg += "<text stroke=\"none\" fill=\"#1f5fa8\" x=\"" + num(AREA_LEFT - 6) + "\" y=\"" +
               num(f.y_fraction(fraction) + 4) + "\" text-anchor=\"end\">" +
               percent_label(fraction) + "</text>\n";
    }
    for (double c = 0; c <= f.cpu_top + f.cpu_step / 2; c += f.cpu_step)
        svg += "<text stroke=\"none\" fill=\"#b5531b\" x=\"" + num(AREA_RIGHT + 6) + "\" y=\"" +
               num(f.y_cpu(c) + 4) + "\">" + seconds_label(c) + "</text>\n";
    // The frame follows the grid so that it covers the ends of the pale lines.
    svg += "<rect fill=\"none\" x=\"" + num(AREA_LEFT) + "\" y=\"" + num(AREA_TOP) + "\" width=\"" +
           num(AREA_RIGHT - AREA_LEFT) + "\" height=\"" + num(AREA_BOTTOM - AREA_TOP) + "\"/>\n";
    svg += "</g>\n";
    svg += "<text x=\"" + num((AREA_LEFT + AREA_RIGHT) / 2) + "\" y=\"" + num(AREA_BOTTOM + 38) +
           "\" text-anchor=\"middle\">elapsed time</text>\n";
    svg += "<text fill=\"#1f5fa8\" transform=\"translate(18 " + num((AREA_TOP + AREA_BOTTOM) / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">fraction done</text>\n";
    svg += "<text fill=\"#b5531b\" transform=\"translate(" + num(PICTURE_WIDTH - 12) + " " +
           num((AREA_TOP + AREA_BOTTOM) / 2) +
           ") rotate(90)\" text-anchor=\"middle\">CPU time</text>\n";
    return svg;
}

// Restarts: every start after the first.
std::string svg_restarts(const std::vector<PLOT_EVENT>& events, const PLOT_FRAME& f) {
    std::string svg =
        "<g id=\"restarts\" stroke=\"#6a3d9a\" stroke-width=\"1.5\" stroke-dasharray=\"5 3\">\n";
    // The first start opens the run and is no restart, so it only clears this flag.
    bool first_start = true;
    for (const auto& e : events) {
        if (e.kind != "start")
            continue;
        if (!first_start)
            svg += "<line class=\"restart\" x1=\"" + num(f.x(e.elapsed)) + "\" y1=\"" +
                   num(AREA_TOP) + "\" x2=\"" + num(f.x(e.elapsed)) + "\" y2=\"" +
                   num(AREA_BOTTOM) + "\"><title>restart at " + seconds_label(e.elapsed) +
                   "</title></line>\n";
        first_start = false;
    }
    return svg + "</g>\n";
}

// The two series, from the status reports.
std::string svg_series(const std::vector<PLOT_EVENT>& events, const PLOT_FRAME& f) {
    // A report lacking one value adds no point to that series, and the line then joins its
    // neighbours directly. The lines are not broken at a restart, so a value that falls there
    // shows as a descending stretch.
    std::string fraction_points, cpu_points;
    for (const auto& e : events) {
        if (e.kind != "status")
            continue;
        if (e.fraction >= 0)
            fraction_points += num(f.x(e.elapsed)) + "," + num(f.y_fraction(e.fraction)) + " ";
        if (e.cpu >= 0)
            cpu_points += num(f.x(e.elapsed)) + "," + num(f.y_cpu(e.cpu)) + " ";
    }
    // Both polylines are written even without points, so their ids can be found in every picture.
    return "<polyline id=\"fraction-done\" fill=\"none\" stroke=\"#1f5fa8\" stroke-width=\"2\" "
           "points=\"" +
           fraction_points +
           "\"/>\n"
           "<polyline id=\"cpu-time\" fill=\"none\" stroke=\"#b5531b\" stroke-width=\"2\" "
           "points=\"" +
           cpu_points + "\"/>\n";
}

// Checkpoints: where the checkpoint CPU time of the reports moves on.
std::string svg_checkpoints(const std::vector<PLOT_EVENT>& events, const PLOT_FRAME& f) {
    std::string svg = "<g id=\"checkpoints\" fill=\"#2ca02c\">\n";
    // The first checkpoint time seen is only the base for comparison and gets no mark. Reports of
    // 0, 0, 12, 12, 30 give two circles, at the first 12 and at 30.
    double last_checkpoint = -1;
    for (const auto& e : events) {
        if (e.kind != "status" || e.checkpoint < 0)
            continue;
        // The circle's height is the checkpoint's CPU time, not the current one of the same
        // report, so it can sit below the CPU line.
        if (last_checkpoint >= 0 && e.checkpoint > last_checkpoint)
            svg += "<circle class=\"checkpoint\" cx=\"" + num(f.x(e.elapsed)) + "\" cy=\"" +
                   num(f.y_cpu(e.checkpoint)) + "\" r=\"4\"><title>checkpoint at " +
                   seconds_label(e.elapsed) + ", CPU " + seconds_label(e.checkpoint) +
                   "</title></circle>\n";
        // Also follows a value that went down, so that later increases from the lower value are
        // marked again.
        last_checkpoint = e.checkpoint;
    }
    return svg + "</g>\n";
}

std::string svg_legend() {
    // All heights in the legend derive from this line at 398. The x positions and colours are
    // written out by hand, so a colour changed in one of the layers must be changed here too.
    double ly = PICTURE_HEIGHT - 22;
    return "<g id=\"legend\">\n"
           "<line x1=\"70\" y1=\"" +
           num(ly) + "\" x2=\"95\" y2=\"" + num(ly) +
           "\" stroke=\"#1f5fa8\" stroke-width=\"2\"/><text x=\"100\" y=\"" + num(ly + 4) +
           "\">fraction done</text>\n"
           "<line x1=\"200\" y1=\"" +
           num(ly) + "\" x2=\"225\" y2=\"" + num(ly) +
           "\" stroke=\"#b5531b\" stroke-width=\"2\"/><text x=\"230\" y=\"" + num(ly + 4) +
           "\">CPU time</text>\n"
           "<rect x=\"310\" y=\"" +
           num(ly - 6) +
           "\" width=\"20\" height=\"12\" fill=\"#d9d9d9\"/>"
           "<text x=\"335\" y=\"" +
           num(ly + 4) +
           "\">suspended</text>\n"
           "<line x1=\"420\" y1=\"" +
           num(ly - 7) + "\" x2=\"420\" y2=\"" + num(ly + 7) +
           "\" stroke=\"#6a3d9a\" stroke-width=\"1.5\" stroke-dasharray=\"5 3\"/><text x=\"428\" "
           "y=\"" +
           num(ly + 4) +
           "\">restart</text>\n"
           "<circle cx=\"505\" cy=\"" +
           num(ly) +
           "\" r=\"4\" fill=\"#2ca02c\"/><text x=\"513\" "
           "y=\"" +
           num(ly + 4) +
           "\">checkpoint</text>\n"
           "</g>\n";
}

}  // namespace

// Events without a status report leave the three values at -1. The numbers are copied, so the
// result does not depend on the report staying alive.
PLOT_EVENT plot_event(const LOG_EVENT& e) {
    PLOT_EVENT p;
    p.elapsed = e.elapsed;
    p.kind = e.kind;
    p.suspended = e.suspended;
    if (e.status) {
        p.cpu = e.status->current_cpu_time;
        p.checkpoint = e.status->checkpoint_cpu_time;
        p.fraction = e.status->fraction_done;
    }
    return p;
}

// Rows are appended: events already in the vector stay.
int read_plot_events(const std::string& path, std::vector<PLOT_EVENT>& events, std::string& error) {
    std::string text;
    if (!read_whole_file(path.c_str(), text)) {
        error = "--log " + path + ": cannot read it";
        return 2;
    }
    if (text.rfind("elapsed\tevent\t", 0) != 0) {
        error = "--log " + path + ": not a tsv log of zentu_mini_client (--log-format tsv)";
        return 2;
    }
    // start is the position of the line break before the next row, so the heading row is skipped.
    size_t start = text.find('\n');
    while (start != std::string::npos && start + 1 < text.size()) {
        size_t end = text.find('\n', start + 1);
        std::string line = text.substr(start + 1, end == std::string::npos ? end : end - start - 1);
        start = end;
        std::vector<std::string> c = split_tabs(line);
        // Skips blank and cut-off rows. Only the first six columns are used below.
        if (c.size() < 7)
            continue;
        PLOT_EVENT p;
        p.elapsed = value_or_none(c[0]);
        p.kind = c[1];
        p.cpu = value_or_none(c[2]);
        p.checkpoint = value_or_none(c[3]);
        p.fraction = value_or_none(c[4]);
        p.suspended = c[5] == "1";
        // A row without a usable time has no place along x and is dropped.
        if (p.elapsed >= 0)
            events.push_back(p);
    }
    return 0;
}

std::string run_svg(const std::vector<PLOT_EVENT>& events, const std::string& title) {
    PLOT_FRAME frame = plot_frame(events);
    // The order is the painting order: shading lies under the axes, the series above both, and the
    // checkpoint circles on top of the lines.
    return svg_head(title) + svg_suspended(events, frame) + svg_axes(frame) +
           svg_restarts(events, frame) + svg_series(events, frame) +
           svg_checkpoints(events, frame) + svg_legend() + "</svg>\n";
}

int write_run_svg(const std::string& path, const std::vector<PLOT_EVENT>& events,
                  const std::string& title, std::string& error) {
    FILE* f = open_once(path.c_str(), "wb");
    if (!f) {
        error = "--plot " + path + ": cannot create it";
        return 3;
    }
    std::string svg = run_svg(events, title);
    bool ok = std::fwrite(svg.data(), 1, svg.size(), f) == svg.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result matters as well, since buffered data may fail to reach the disk only then. A partly
    // written file is left in place.
    if (std::fclose(f) != 0 || !ok) {
        error = "--plot " + path + ": cannot write it";
        return 3;
    }
    return 0;
}
