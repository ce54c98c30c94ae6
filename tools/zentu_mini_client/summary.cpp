// Marker files, exit-code meanings and the closing summary of the mini client.
#include "tools/zentu_mini_client/summary.h"

#include <cstdlib>

#include "support/error_texts.h"
#include "support/file_system.h"

namespace {

const char* finish_marker = "zentu_finish_called";
const char* temporary_marker = "zentu_temporary_exit";

std::string catalogue_text(int code) {
    std::string text = error_text(code);
    return text.rfind("Error ", 0) == 0 ? std::string() : text;
}

}  // namespace

MARKERS read_markers(const std::string& slot_dir) {
    MARKERS m;
    m.finish_called = file_exists((slot_dir + "/" + finish_marker).c_str()) == 1;
    std::string path = slot_dir + "/" + temporary_marker;
    FILE* f = open_once(path.c_str(), "rb");
    if (!f)
        return m;
    m.temporary_exit = true;
    char line[512];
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

void remove_markers(const std::string& slot_dir) {
    delete_once((slot_dir + "/" + finish_marker).c_str());
    delete_once((slot_dir + "/" + temporary_marker).c_str());
}

std::string exit_meaning(int exit_code, int signal, const MARKERS& markers, int code_bits) {
    if (signal > 0)
        return "killed by signal " + std::to_string(signal);
    switch (exit_code) {
        case 0:
            if (markers.temporary_exit) {
                std::string text =
                    "temporary exit, restart in " + std::to_string(markers.delay) + " s";
                return markers.reason.empty() ? text : text + ": " + markers.reason;
            }
            if (markers.finish_called)
                return "job done";
            return "ended without finishing (quit, abort carried out by the wrapper, or lost "
                   "client)";
        case 1:
            return "checkpoint mismatch or configuration error";
        case 194:
            return "aborted";
        case 195:
            return "task failed";
        default:
            break;
    }
    std::string text = catalogue_text(exit_code);
    if (!text.empty())
        return "error " + std::to_string(exit_code) + ": " + text;
    if (code_bits == 8 && exit_code > 0 && exit_code < 256) {
        text = catalogue_text(exit_code - 256);
        if (!text.empty())
            return "error " + std::to_string(exit_code - 256) + " (" + text + ") cut to 8 bits";
    }
    return "failed";
}

bool run_wants_restart(int exit_code, const MARKERS& markers, bool quit_sent) {
    return exit_code == 0 && !markers.finish_called && (markers.temporary_exit || quit_sent);
}

std::string markers_text(const MARKERS& markers) {
    std::string text;
    if (markers.finish_called)
        text = finish_marker;
    if (markers.temporary_exit) {
        if (!text.empty())
            text += ", ";
        text += std::string(temporary_marker) + " (" + std::to_string(markers.delay) + " s";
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
        char fraction[32] = "-";
        if (r.fraction_done >= 0)
            std::snprintf(fraction, sizeof fraction, "%.1f%%", r.fraction_done * 100);
        std::fprintf(out,
                     "  last status  fraction done %s, CPU time %.2f s, checkpoint CPU %.2f s\n",
                     fraction, r.current_cpu_time, r.checkpoint_cpu_time);
    } else {
        std::fprintf(out, "  last status  none received\n");
    }
    if (s.unsent > 0)
        std::fprintf(out, "  schedule     %zu action%s not carried out: the program ended first\n",
                     s.unsent, s.unsent == 1 ? "" : "s");
    if (!s.slot_dir.empty())
        std::fprintf(out, "  slot         %s%s\n", s.slot_dir.c_str(),
                     s.slot_kept ? "" : " (removed)");
    std::fflush(out);
}
