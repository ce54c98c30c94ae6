// Marker files, exit-code meanings and the closing summary of the mini client.
#include "tools/zentu_mini_client/summary.h"

#include <cstdlib>

#include "files/file_system.h"
#include "runtime/slot_names.h"
#include "support/error_codes.h"
#include "support/error_texts.h"

namespace {

// Works out how a run ended from its exit code, signal, marker files and the wrapper's log, and
// prints the closing report. read_markers must run before remove_markers deletes what it reads.
// exit_meaning puts the facts into words and asks wrapper_exit_code to recover a negative code
// that 8 bits have cut; run_failed and run_wants_restart judge the same run for success and for
// another start. catalogue_text returns nothing for a text that begins with "Error ", which the
// callers take as a code without a meaning of its own.
std::string catalogue_text(int code) {
    std::string text = error_text(code);
    return text.rfind("Error ", 0) == 0 ? std::string() : text;
}

// The lines of a text without their line ends (LF or CR LF); a last line without one counts.
std::vector<std::string> text_lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // An empty text gives no lines, and a line feed at the very end adds no empty one: "a\n" is
    // one line, "a\n\nb" three.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

}  // namespace

MARKERS read_markers(const std::string& slot_dir) {
    MARKERS m;
    m.finish_called = file_exists((slot_dir + "/" + RUNTIME_FINISH_MARKER).c_str()) == 1;
    std::string path = slot_dir + "/" + RUNTIME_TEMPORARY_EXIT_MARKER;
    FILE* f = open_once(path.c_str(), "rb");
    if (!f)
        return m;
    // Being able to open the file is enough: an empty marker still means a temporary exit, with
    // delay and reason left at their defaults.
    m.temporary_exit = true;
    char line[512];
    // The first line is the delay in seconds, and atoi makes 0 of a line that is not a number. The
    // second line, if there is one, is the reason.
    if (std::fgets(line, sizeof line, f))
        m.delay = std::atoi(line);
    if (std::fgets(line, sizeof line, f)) {
        m.reason = line;
        while (!m.reason.empty() && (m.reason.back() == '\n' || m.reason.back() == '\r'))
            m.reason.pop_back();
    }
    std::fclose(f);
    return m;
}

// Markers count by their presence, so one left in the slot would be taken for the work of the next
// start.
void remove_markers(const std::string& slot_dir) {
    delete_once((slot_dir + "/" + RUNTIME_FINISH_MARKER).c_str());
    delete_once((slot_dir + "/" + RUNTIME_TEMPORARY_EXIT_MARKER).c_str());
}

int wrapper_exit_code(const EXIT_FACTS& f) {
    // These codes are taken as they are: a signal leaves no code to recover, a system that keeps
    // more than 8 bits has cut nothing, and 0, 1, 194 and 195 have meanings of their own in
    // exit_meaning.
    if (f.signal > 0 || f.code_bits != 8 || f.exit_code <= 1 || f.exit_code >= 256 ||
        f.exit_code == 194 || f.exit_code == 195)
        return f.exit_code;
    // A code of -148 arrives as 108, and 108 - 256 gives -148 again.
    int code = f.exit_code - 256;
    // The catalogue alone does not prove the negative code; the log below has to bear it out.
    if (catalogue_text(code).empty())
        return f.exit_code;
    // The driver states the code of a job file it cannot read and of a daemon it cannot start;
    // a task it cannot start ends the job with -148 after "can't run app".
    std::string number = ": " + std::to_string(code);
    for (const auto& line : text_lines_of(f.wrapper_log)) {
        size_t at = line.find(number);
        // The number must end the line, so ": -14" is not found in a line that ends in ": -148".
        if (at != std::string::npos && at + number.size() == line.size())
            return code;
        if (code == ERR_EXEC && line.rfind("can't run app", 0) == 0)
            return code;
    }
    // Without proof in the log the code comes back unchanged, which tells exit_meaning that
    // nothing was recovered.
    return f.exit_code;
}

std::string exit_meaning(const EXIT_FACTS& f) {
    // Comes first because the exit code says nothing about a program that a signal ended.
    if (f.signal > 0)
        return "killed by signal " + std::to_string(f.signal);
    switch (f.exit_code) {
        case 0:
            // Exit code 0 alone does not mean a finished job: the markers, and then whether an
            // abort was sent, tell the cases apart.
            if (f.markers.temporary_exit) {
                std::string text =
                    "temporary exit, restart in " + std::to_string(f.markers.delay) + " s";
                return f.markers.reason.empty() ? text : text + ": " + f.markers.reason;
            }
            if (f.markers.finish_called)
                return "job done";
            if (f.abort_sent)
                return "aborted (the client's abort, carried out by the wrapper)";
            return "ended without finishing (quit, abort carried out by the wrapper, or lost "
                   "client)";
        case 1:
            // A slot that cannot hold stderr.txt is told on the wrapper's own standard error,
            // which it shares with the client.
            return "checkpoint mismatch or configuration error (a missing application, a "
                   "pattern that does not compile, an archive error: stderr.txt says which; a "
                   "slot that cannot hold stderr.txt: the wrapper's line above says why)";
        case 194:
            return f.abort_sent ? "aborted (the client's abort)" : "aborted";
        case 195:
            return "task failed";
        default:
            break;
    }
    int own = wrapper_exit_code(f);
    if (own != f.exit_code)
        return catalogue_text(own) + " (the wrapper's code " + std::to_string(own) +
               ", read from stderr.txt; " + std::to_string(f.exit_code) +
               " is what 8 bits leave of it)";
    // Looks up the code as it stands, which finds a negative code where the system passes it on
    // whole.
    std::string text = catalogue_text(f.exit_code);
    if (!text.empty())
        return "error " + std::to_string(f.exit_code) + ": " + text;
    // Last resort when the log confirmed nothing: 108 is reported as error -148 if the catalogue
    // knows that code, with the note that it was cut.
    if (f.code_bits == 8 && f.exit_code > 0 && f.exit_code < 256) {
        text = catalogue_text(f.exit_code - 256);
        if (!text.empty())
            return "error " + std::to_string(f.exit_code - 256) + " (" + text + ") cut to 8 bits";
    }
    return "failed";
}

bool run_failed(const EXIT_FACTS& f) {
    if (f.signal > 0)
        return true;
    // An abort the client asked for is the expected end; 194 without one still counts as a
    // failure.
    if (f.exit_code == 194 && f.abort_sent)
        return false;
    return f.exit_code != 0;
}

std::vector<std::string> last_lines(const std::string& text, size_t count) {
    std::vector<std::string> lines = text_lines_of(text);
    // Without this check, a count above the number of lines would put the end of the erased range
    // before the beginning.
    if (lines.size() > count)
        lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
    return lines;
}

bool run_wants_restart(int exit_code, const MARKERS& markers, bool quit_sent) {
    // The finish marker rules out a restart even after a quit. Without it, exit code 0 leads to
    // another start only after a temporary exit or a quit, so a program that ended for lack of a
    // client is not started again.
    return exit_code == 0 && !markers.finish_called && (markers.temporary_exit || quit_sent);
}

std::string markers_text(const MARKERS& markers) {
    std::string text;
    if (markers.finish_called)
        text = RUNTIME_FINISH_MARKER;
    if (markers.temporary_exit) {
        if (!text.empty())
            text += ", ";
        text += std::string(RUNTIME_TEMPORARY_EXIT_MARKER) + " (" + std::to_string(markers.delay) +
                " s";
        // With a delay of 30 and the reason "busy", the marker's name is followed by " (30 s:
        // busy)"; without a reason by " (30 s)".
        text += markers.reason.empty() ? ")" : ": " + markers.reason + ")";
    }
    return text.empty() ? "none" : text;
}

void print_summary(FILE* out, const RUN_SUMMARY& s) {
    std::fprintf(out, "zentu_mini_client: the program ended after %.1f s (%d start%s)\n", s.seconds,
                 s.runs, s.runs == 1 ? "" : "s");
    std::fprintf(out, "  exit code    %d: %s\n", s.exit_code, s.meaning.c_str());
    std::fprintf(out, "  markers      %s\n", markers_text(s.markers).c_str());
    if (s.have_status) {
        const STATUS_REPORT& r = s.last_status;
        std::string fraction = "-";
        if (r.fraction_done >= 0) {
            char text[32];
            std::snprintf(text, sizeof text, "%.1f%%", r.fraction_done * 100);
            fraction = text;
        }
        if (!s.finished)
            fraction += " (the last report; the job did not finish)";
        // The last report may show less than the largest CPU time seen, so the maximum is
        // preferred; a negative one means there is none, and the last report's value stands in.
        double cpu = s.max_cpu >= 0 ? s.max_cpu : r.current_cpu_time;
        std::fprintf(out, "  last status  fraction done %s\n", fraction.c_str());
        std::fprintf(out, "  CPU time     %.2f s (the largest reported), checkpoint CPU %.2f s\n",
                     cpu, r.checkpoint_cpu_time);
    } else {
        std::fprintf(out, "  last status  none received\n");
    }
    if (s.unsent > 0)
        std::fprintf(out, "  schedule     %zu action%s not carried out: the program ended first\n",
                     s.unsent, s.unsent == 1 ? "" : "s");
    if (!s.slot_dir.empty()) {
        // The reason is printed only when slot_kept is set; a slot kept without a reason shows
        // just its path.
        std::string kept = s.kept_why.empty() ? "" : " (kept: " + s.kept_why + ")";
        std::fprintf(out, "  slot         %s%s\n", s.slot_dir.c_str(),
                     s.slot_kept ? kept.c_str() : " (removed)");
    }
    for (const auto& tail : s.tails) {
        std::fprintf(out, "  %s, the last lines:\n", tail.title.c_str());
        for (const auto& line : tail.lines)
            std::fprintf(out, "    | %s\n", line.c_str());
    }
    std::fflush(out);
}
