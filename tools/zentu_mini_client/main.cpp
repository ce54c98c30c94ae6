// zentu_mini_client: the client's side of one slot, for trying a job on one's own machine and
// for the end-to-end tests of the wrapper. It prepares the slot, creates the segment, runs the
// program there (again after a temporary exit or a quit, when asked), reports how it ended and
// removes what it made. Its exit code is the program's. It also checks a job file (--check)
// and draws a run (--plot).
#include <cstdio>
#include <string>

#include "files/file_system.h"
#include "tools/zentu_mini_client/client_options.h"
#include "tools/zentu_mini_client/client_os.h"
#include "tools/zentu_mini_client/job_check.h"
#include "tools/zentu_mini_client/run_loop.h"
#include "tools/zentu_mini_client/run_plot.h"
#include "tools/zentu_mini_client/slot_setup.h"
#include "tools/zentu_mini_client/summary.h"

namespace {

constexpr int EXIT_BAD_USAGE = 2;
constexpr int EXIT_SETUP_FAILED = 3;
constexpr int EXIT_TIMED_OUT = 124;
constexpr int EXIT_NOT_STARTED = 127;
constexpr size_t TAIL_LINES = 12;

int fail(const std::string& message, int code) {
    std::fprintf(stderr, "zentu_mini_client: %s\n", message.c_str());
    return code;
}

// The directory of the running client, from how it was started; empty when it was found on
// PATH (a plain name), where the system finds its neighbours too.
std::string own_dir(const char* argv0) {
    std::string self = argv0 ? argv0 : "";
    if (!os_has_dir_part(self))
        return "";
    std::string base = os_base_name(self);
    return os_absolute_path(self.substr(0, self.size() - base.size()));
}

// The program as the client starts it: a path with a directory part is taken from here; a
// plain name is the slot's copy when there is one (as the client runs the application from the
// slot), else the program of that name beside the client (zentu_wrapper of the same build or
// package), else searched for as the system does.
std::string program_path(const std::string& name, const std::string& slot_dir,
                         const std::string& client_dir) {
    if (os_has_dir_part(name))
        return os_absolute_path(name);
    for (const std::string& dir : {slot_dir, client_dir}) {
        if (dir.empty())
            continue;
        for (std::string candidate : {name, name + os_executable_suffix()}) {
            std::string path = dir + "/" + candidate;
            if (is_regular_file(path.c_str()))
                return path;
        }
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

// The slot as the options describe it, for the checks of a job file.
CHECK_SLOT check_slot_of(const CLIENT_OPTIONS& options) {
    CHECK_SLOT slot;
    slot.known = !options.files.empty() || !options.links.empty() || !options.job_file.empty();
    for (const auto* list : {&options.files, &options.links})
        for (const auto& path : *list)
            slot.names.insert(os_base_name(path));
    if (!options.job_file.empty())
        slot.names.insert("job.xml");
    if (!options.project_dir.empty())
        slot.project_dir = os_absolute_path(options.project_dir);
    slot.executable_suffix = os_executable_suffix();
    return slot;
}

int check_job_file(const CLIENT_OPTIONS& options) {
    std::string text;
    if (!read_whole_file(options.check_file.c_str(), text))
        return fail("--check " + options.check_file + ": cannot read it", EXIT_BAD_USAGE);
    JOB_CHECK check = check_job_text(text, check_slot_of(options));
    std::fputs(job_check_report(options.check_file, check).c_str(), stdout);
    if (!check_slot_of(options).known)
        std::fputs(
            "(the application files were not held against the slot: give the run's "
            "--file, --link or --job options to check them too)\n",
            stdout);
    return check.errors() == 0 ? 0 : 1;
}

int plot_log_file(const CLIENT_OPTIONS& options) {
    std::vector<PLOT_EVENT> events;
    std::string error;
    int rc = read_plot_events(options.log_path, events, error);
    if (rc == 0)
        rc = write_run_svg(options.plot_path, events, os_base_name(options.log_path), error);
    if (rc != 0)
        return fail(error, rc);
    std::fprintf(stderr, "zentu_mini_client: wrote %s\n", options.plot_path.c_str());
    return 0;
}

// The last lines of a file of the slot, when it has any.
void add_tail(RUN_SUMMARY& summary, const std::string& path, const std::string& title) {
    std::string text;
    if (!read_whole_file(path.c_str(), text))
        return;
    std::vector<std::string> lines = last_lines(text, TAIL_LINES);
    if (!lines.empty())
        summary.tails.push_back({title, lines});
}

// What a failed run leaves to read: the wrapper's stderr.txt and the standard error files that
// job.xml names for its tasks (followed when they are soft links).
void add_failure_tails(RUN_SUMMARY& summary, const std::string& dir,
                       const std::string& wrapper_log) {
    std::vector<std::string> lines = last_lines(wrapper_log, TAIL_LINES);
    if (!lines.empty())
        summary.tails.push_back({"stderr.txt (the wrapper's messages)", lines});
    std::string job;
    if (!read_whole_file((dir + "/job.xml").c_str(), job))
        return;
    for (const auto& task : check_job_text(job, CHECK_SLOT{}).tasks) {
        const std::string& name = task.spec.stderr_filename;
        if (name.empty() || name == "stderr.txt")
            continue;
        std::string path = dir + "/" + name;
        std::string text, target;
        if (read_whole_file(path.c_str(), text) && text.rfind("<soft_link>", 0) == 0) {
            size_t end = text.find("</soft_link>");
            if (end != std::string::npos)
                path = text.substr(11, end - 11);
        }
        add_tail(summary, path, name + " (the standard error of " + task.spec.application + ")");
    }
}

// Every step of a session after the options are read: the slot, its segment and init data,
// the log and the terminal. 0, or the exit code after the message is out (the slot is then
// removed again, unless it is to be kept).
int start_session(const CLIENT_OPTIONS& options, const char* argv0, SLOT& slot, SESSION& session) {
    std::string error;
    APP_INIT_DATA aid;
    int rc = build_init_data(options, aid, error);
    if (rc != 0)
        return fail(error, rc);
    os_catch_interrupts();
    std::vector<std::string> notes;
    rc = prepare_slot_dir(options, slot, notes, error);
    for (const auto& note : notes)
        std::fprintf(stderr, "zentu_mini_client: %s\n", note.c_str());
    if (rc == 0)
        rc = create_segment_and_init_data(slot, aid, error);

    session.options = &options;
    session.slot = &slot;
    session.bar = os_stdout_is_terminal();
    session.keys = session.bar && os_stdin_is_terminal();
    if (rc == 0) {
        session.log = open_log(options, session.bar, error);
        if (!session.log && !error.empty())
            rc = EXIT_BAD_USAGE;
    }
    if (rc != 0) {
        remove_segment(slot);
        if (!options.keep_slot)
            remove_slot_dir(slot);
        return fail(error, rc);
    }
    session.program_path = program_path(options.program[0], slot.dir, own_dir(argv0));
    if (session.keys) {
        session_note(session, "zentu_mini_client: keys s suspend, r resume, q quit, a abort");
        os_terminal_raw();
    }
    return 0;
}

// What the runs of a session came to.
struct OUTCOME {
    RUN_RESULT result;  // of the last run
    EXIT_FACTS facts;   // of the last run that was started
    std::string meaning = "the program was not started";
    int exit_code = 0;
    bool interrupted = false;
};

// The exit of one run as the client reads it: its code, the markers, the wrapper's stderr.txt.
void take_exit(SESSION& session, OUTCOME& out) {
    const RUN_RESULT& result = out.result;
    EXIT_FACTS& facts = out.facts;
    facts.exit_code = result.exit_code;
    facts.signal = result.signal;
    facts.markers = read_markers(session.slot->dir);
    facts.abort_sent = result.abort_sent;
    facts.wrapper_log.clear();
    read_whole_file((session.slot->dir + "/stderr.txt").c_str(), facts.wrapper_log);
    out.exit_code = result.exit_code;
    out.interrupted = result.interrupted;
    out.meaning = result.killed ? "killed by the client" : exit_meaning(facts);
    session_event(session, "exit", std::to_string(result.exit_code) + " " + out.meaning);
    if (facts.markers.finish_called || facts.markers.temporary_exit)
        session_event(session, "marker", markers_text(facts.markers));
}

// Runs the program until it ends for good: a restart follows a temporary exit or a quit.
OUTCOME run_until_done(SESSION& session) {
    OUTCOME out;
    out.facts.code_bits = os_exit_code_bits();
    std::string error;
    for (int restarts = 0;; ++restarts) {
        if (os_interrupt_count() > session.interrupts_seen) {
            session_note(session, "zentu_mini_client: interrupted before the program started");
            out.interrupted = true;
            break;
        }
        if (run_program_once(session, out.result, error) != 0) {
            session_note(session, "zentu_mini_client: cannot start the program: " + error);
            session_event(session, "exit", std::to_string(EXIT_NOT_STARTED) + " not started");
            out.exit_code = EXIT_NOT_STARTED;
            break;
        }
        take_exit(session, out);
        const RUN_RESULT& result = out.result;
        if (result.interrupted || result.timed_out || restarts >= session.options->restarts ||
            !run_wants_restart(result.exit_code, out.facts.markers, result.quit_sent))
            break;
        session_note(session, "zentu_mini_client: run " + std::to_string(session.runs) +
                                  " ended (" + out.meaning + "); starting the program again");
        session_event(session, "restart", "run " + std::to_string(session.runs + 1));
    }
    return out;
}

// The closing summary; a failed job's slot is kept, with the tails of its error files.
RUN_SUMMARY session_summary(const SESSION& session, const OUTCOME& out, double seconds) {
    const CLIENT_OPTIONS& options = *session.options;
    const SLOT& slot = *session.slot;
    RUN_SUMMARY summary;
    summary.seen_code = out.exit_code;
    summary.exit_code = out.result.started ? wrapper_exit_code(out.facts) : out.exit_code;
    summary.meaning = out.meaning;
    if (out.result.timed_out) {
        char limit[64];
        std::snprintf(limit, sizeof limit, "; timed out after %g s", options.timeout);
        summary.meaning += limit;
    }
    if (out.interrupted)
        summary.meaning += "; interrupted";
    summary.markers = out.facts.markers;
    summary.finished = out.facts.markers.finish_called;
    summary.have_status = session.have_status;
    summary.last_status = session.last_status;
    summary.max_cpu = session.max_cpu;
    summary.seconds = seconds;
    summary.runs = session.runs;
    summary.unsent = options.schedule.size() - session.next_entry + session_triggers_left(session);
    summary.slot_dir = slot.dir;
    summary.slot_kept = !slot.temporary || options.keep_slot;
    bool failed = out.result.started && !out.result.killed && run_failed(out.facts);
    if (failed) {
        // The slot is what tells why: it stays.
        if (!summary.slot_kept)
            summary.kept_why = "the job failed";
        summary.slot_kept = true;
        add_failure_tails(summary, slot.dir, out.facts.wrapper_log);
    }
    return summary;
}

// The picture of the run, when --plot asks for one.
void plot_session(const SESSION& session, const OUTCOME& out) {
    const CLIENT_OPTIONS& options = *session.options;
    if (options.plot_path.empty())
        return;
    std::string error;
    std::string title =
        "zentu_mini_client: " + os_base_name(options.program[0]) + ", " + out.meaning;
    if (write_run_svg(options.plot_path, session.events, title, error) != 0)
        fail(error, EXIT_SETUP_FAILED);
    else
        std::fprintf(stderr, "zentu_mini_client: wrote %s\n", options.plot_path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    CLIENT_OPTIONS options;
    std::string error;
    if (parse_client_options(argc, argv, options, error) != 0)
        return fail(error + "\n(zentu_mini_client --help shows the options)", EXIT_BAD_USAGE);
    if (options.help) {
        std::fputs(client_usage_text().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("zentu_mini_client %s\n", ZENTU_VERSION);
        return 0;
    }
    if (!options.check_file.empty())
        return check_job_file(options);
    if (options.program.empty())
        return plot_log_file(options);

    SLOT slot;
    SESSION session;
    if (int rc = start_session(options, argv[0], slot, session))
        return rc;
    OUTCOME out = run_until_done(session);
    double seconds = session_elapsed(session);
    os_terminal_restore();
    remove_segment(slot);

    RUN_SUMMARY summary = session_summary(session, out, seconds);
    if (!summary.slot_kept)
        remove_slot_dir(slot);
    print_summary(stderr, summary);
    if (session.log && session.log != stdout)
        std::fclose(session.log);
    plot_session(session, out);
    if (out.interrupted)
        return os_interrupted_exit_code();
    return out.result.timed_out ? EXIT_TIMED_OUT : out.exit_code;
}
