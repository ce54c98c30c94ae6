// zentu_mini_client: the client's side of one slot, for trying a job on one's own machine and
// for the end-to-end tests of the wrapper. It prepares the slot, creates the segment, runs the
// program there (again after a temporary exit or a quit, when asked), reports how it ended and
// removes what it made. Its exit code is the program's.
#include <cstdio>
#include <string>

#include "support/file_system.h"
#include "tools/zentu_mini_client/client_options.h"
#include "tools/zentu_mini_client/client_os.h"
#include "tools/zentu_mini_client/run_loop.h"
#include "tools/zentu_mini_client/slot_setup.h"
#include "tools/zentu_mini_client/summary.h"

namespace {

constexpr int exit_bad_usage = 2;
constexpr int exit_setup_failed = 3;
constexpr int exit_timed_out = 124;
constexpr int exit_interrupted = 130;  // as a shell reports a Ctrl-C
constexpr int exit_not_started = 127;

int fail(const std::string& message, int code) {
    std::fprintf(stderr, "zentu_mini_client: %s\n", message.c_str());
    return code;
}

// The program as the client starts it: a path with a directory part is taken from here; a
// plain name is the slot's copy when there is one (as the client runs the application from the
// slot), else searched for as the system does.
std::string program_path(const std::string& name, const std::string& slot_dir) {
    if (os_has_dir_part(name))
        return os_absolute_path(name);
    for (std::string candidate : {name, name + os_executable_suffix()}) {
        std::string in_slot = slot_dir + "/" + candidate;
        if (is_regular_file(in_slot.c_str()))
            return in_slot;
    }
    return name;
}

FILE* open_log(const CLIENT_OPTIONS& options, bool terminal, std::string& error) {
    FILE* log = nullptr;
    if (!options.log_path.empty()) {
        log = open_once(options.log_path.c_str(), "wb");
        if (!log)
            error = "--log " + options.log_path + ": cannot create it";
    } else if (!terminal) {
        log = stdout;
    }
    if (log) {
        std::fputs(log_header(options.log_format).c_str(), log);
        std::fflush(log);
    }
    return log;
}

}  // namespace

int main(int argc, char** argv) {
    CLIENT_OPTIONS options;
    std::string error;
    if (parse_client_options(argc, argv, options, error) != 0)
        return fail(error + "\n(zentu_mini_client --help shows the options)", exit_bad_usage);
    if (options.help) {
        std::fputs(client_usage_text().c_str(), stdout);
        return 0;
    }

    APP_INIT_DATA aid;
    int rc = build_init_data(options, aid, error);
    if (rc != 0)
        return fail(error, rc);
    os_catch_interrupts();
    SLOT slot;
    rc = prepare_slot_dir(options, slot, error);
    if (rc == 0)
        rc = create_segment_and_init_data(slot, aid, error);

    SESSION session;
    session.options = &options;
    session.slot = &slot;
    session.bar = os_stdout_is_terminal();
    session.keys = session.bar && os_stdin_is_terminal();
    if (rc == 0) {
        session.log = open_log(options, session.bar, error);
        if (!session.log && !error.empty())
            rc = exit_bad_usage;
    }
    if (rc != 0) {
        remove_segment(slot);
        if (!options.keep_slot)
            remove_slot_dir(slot);
        return fail(error, rc);
    }
    session.program_path = program_path(options.program[0], slot.dir);
    if (session.keys)
        os_terminal_raw();

    // Runs until the program ends for good: a restart follows a temporary exit or a quit.
    RUN_RESULT result;
    MARKERS markers;
    std::string meaning = "the program was not started";
    int exit_code = 0;
    for (int restarts = 0;; ++restarts) {
        if (os_interrupt_count() > session.interrupts_seen) {
            session_note(session, "zentu_mini_client: interrupted before the program started");
            exit_code = exit_interrupted;
            break;
        }
        if (run_program_once(session, result, error) != 0) {
            session_note(session, "zentu_mini_client: cannot start the program: " + error);
            session_event(session, "exit", std::to_string(exit_not_started) + " not started");
            exit_code = exit_not_started;
            break;
        }
        markers = read_markers(slot.dir);
        exit_code = result.exit_code;
        meaning = result.killed
                      ? "killed by the client"
                      : exit_meaning(result.exit_code, result.signal, markers, os_exit_code_bits());
        session_event(session, "exit", std::to_string(result.exit_code) + " " + meaning);
        if (markers.finish_called || markers.temporary_exit)
            session_event(session, "marker", markers_text(markers));
        if (result.interrupted || result.timed_out || restarts >= options.restarts ||
            !run_wants_restart(result.exit_code, markers, result.quit_sent))
            break;
        session_note(session, "zentu_mini_client: run " + std::to_string(session.runs) +
                                  " ended (" + meaning + "); starting the program again");
        session_event(session, "restart", "run " + std::to_string(session.runs + 1));
    }
    double seconds = session_elapsed(session);
    os_terminal_restore();
    remove_segment(slot);

    RUN_SUMMARY summary;
    summary.exit_code = exit_code;
    summary.meaning = meaning;
    if (result.timed_out) {
        char limit[64];
        std::snprintf(limit, sizeof limit, "; timed out after %g s", options.timeout);
        summary.meaning += limit;
    }
    summary.markers = markers;
    summary.have_status = session.have_status;
    summary.last_status = session.last_status;
    summary.seconds = seconds;
    summary.runs = session.runs;
    summary.unsent = options.schedule.size() - session.next_entry;
    summary.slot_dir = slot.dir;
    summary.slot_kept = !slot.temporary || options.keep_slot;
    if (!summary.slot_kept)
        remove_slot_dir(slot);
    print_summary(stderr, summary);
    if (session.log && session.log != stdout)
        std::fclose(session.log);
    return result.timed_out ? exit_timed_out : exit_code;
}
