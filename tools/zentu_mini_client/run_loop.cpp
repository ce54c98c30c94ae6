// The run loop of the mini client: one start of the program and the ten-a-second exchange
// with it until it ends.
#include "tools/zentu_mini_client/run_loop.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "files/file_system.h"
#include "runtime/slot_names.h"
#include "tools/zentu_mini_client/client_os.h"
#include "tools/zentu_mini_client/summary.h"

namespace {

using steady = std::chrono::steady_clock;

// The loop turns this into whole milliseconds, 0.1 * 1000 = 100, so a fraction of a millisecond
// would be cut off.
constexpr double TICK_SECONDS = 0.1;

// What one run keeps beside the session.
struct RUN {
    // The session outlives this struct: the schedule position, trigger states, active seconds and
    // epoch carry over from run to run there, while the queues and flags below start afresh with
    // each run.
    SESSION& s;
    RUN_RESULT& result;
    CHILD_PROCESS child;
    std::deque<CONTROL_ACTION> control_queue;  // waiting for control_in to be empty
    std::deque<CONTROL_ACTION> trickle_queue;  // waiting for trickle_down_in to be empty
    steady::time_point next_heartbeat;
    steady::time_point next_status_look;  // --status-period
    bool stopping = false;                // a quit was forwarded; the grace time runs
    // Means something only while stopping is true; the loop tests the two together.
    steady::time_point kill_at;
    // Null when no sent message is outstanding.
    const char* control_untaken = nullptr;  // the message in control_in the program has not taken
    bool status_held = false;               // status-hold: status_out waits for that take
};

// A carriage return only moves the cursor, so the old text is overwritten with as many spaces: a
// bar of 20 characters takes 20 spaces between two returns. Emptying bar_text makes the next
// draw_bar print the line again even if it has not changed.
void clear_bar(SESSION& s) {
    if (!s.bar || s.bar_text.empty())
        return;
    std::fputs(("\r" + std::string(s.bar_text.size(), ' ') + "\r").c_str(), stdout);
    std::fflush(stdout);
    s.bar_text.clear();
}

void draw_bar(SESSION& s) {
    if (!s.bar)
        return;
    PROGRESS_VIEW view;
    view.last = s.have_status ? &s.last_status : nullptr;
    view.elapsed = session_elapsed(s);
    // Until a report has arrived the fraction is passed as -1. The first fraction and the active
    // seconds at which it came are the baseline, so suspended time does not count in the estimate.
    view.left = estimate_seconds_left(s.have_status ? s.last_status.fraction_done : -1,
                                      s.active_seconds, s.first_fraction, s.first_fraction_at);
    view.suspended = s.suspended;
    view.heartbeat = s.heartbeat_on;
    view.keys = s.keys;
    std::string line = progress_line(view);
    if (line == s.bar_text)
        return;
    std::string text = "\r" + line;
    // A shorter line would leave the tail of the old one on the screen: going from 30 characters
    // to 25 adds 5 spaces. bar_text keeps the line without this padding.
    if (line.size() < s.bar_text.size())
        text += std::string(s.bar_text.size() - line.size(), ' ');
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    s.bar_text = line;
}

// Shows an event other than a status report on the terminal, above the progress line.
void show(RUN& run, const char* kind, const std::string& raw) {
    // The event gets the raw text, line breaks included; only the copy for the terminal is
    // flattened to one line below. The event is recorded even when there is no bar.
    session_event(run.s, kind, raw);
    if (!run.s.bar)
        return;
    std::string text = raw;
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    char when[32];
    std::snprintf(when, sizeof when, "%8.1f s  ", session_elapsed(run.s));
    session_note(run.s, when + std::string(kind) + "  " + text);
}

// Answers every upload request file that has no status file yet with status 0, as a client
// does once the upload has succeeded.
void answer_upload_requests(const std::string& dir) {
    // The names are collected first and the status files created afterwards, so the directory does
    // not change while it is being listed.
    DIR_LISTER lister(dir.c_str());
    std::string name;
    std::vector<std::string> requests;
    while (lister.next_entry(name))
        if (name.rfind(RUNTIME_UPLOAD_REQUEST_PREFIX, 0) == 0)
            requests.push_back(name.substr(std::strlen(RUNTIME_UPLOAD_REQUEST_PREFIX)));
    for (const auto& logical : requests) {
        std::string path = dir + "/" + RUNTIME_UPLOAD_STATUS_PREFIX + logical;
        // An existing status file is left as it is, so repeating the action answers only new
        // requests. A request whose status file could not be opened stays unanswered and is tried
        // again by the next such action.
        if (file_exists(path.c_str()))
            continue;
        FILE* f = open_once(path.c_str(), "wb");
        if (f) {
            std::fputs("<status>0</status>\n", f);
            std::fclose(f);
        }
    }
}

std::string upload_requests(const std::string& dir) {
    DIR_LISTER lister(dir.c_str());
    std::string name, names;
    while (lister.next_entry(name)) {
        if (name.rfind(RUNTIME_UPLOAD_REQUEST_PREFIX, 0) == 0)
            names += (names.empty() ? "" : " ") +
                     name.substr(std::strlen(RUNTIME_UPLOAD_REQUEST_PREFIX));
    }
    return names;
}

// Reads at most SHM_MESSAGE_MAX bytes. A file that cannot be opened gives an empty string, the
// same as an empty file, and callers rely on that instead of an error.
std::string file_head(const std::string& path) {
    std::string text;
    FILE* f = open_once(path.c_str(), "rb");
    if (!f)
        return text;
    char buf[SHM_MESSAGE_MAX + 1];
    size_t n = std::fread(buf, 1, SHM_MESSAGE_MAX, f);
    std::fclose(f);
    return std::string(buf, n);
}

// Single point through which keys, schedule entries and triggers act. Heartbeat and hold actions
// take effect here and return; the others are messages, which are only queued here and go out in
// send_waiting once their slot is empty.
void carry_out(RUN& run, CONTROL_ACTION action) {
    switch (action) {
        case CONTROL_ACTION::HEARTBEAT_STOP:
            run.s.heartbeat_on = false;
            show(run, "heartbeat", "stopped");
            return;
        case CONTROL_ACTION::HEARTBEAT_START:
            run.s.heartbeat_on = true;
            // Due at once: send_heartbeat runs later in the same tick, so the program need not
            // wait up to a second for the first one.
            run.next_heartbeat = steady::now();
            show(run, "heartbeat", "started");
            return;
        case CONTROL_ACTION::UPLOAD_STATUS:
            // The status files are written before the message is queued, so they are already there
            // when the program reads it.
            answer_upload_requests(run.s.slot->dir);
            break;
        case CONTROL_ACTION::STATUS_HOLD:
            // Lifted by notice_control_taken. If a message is already waiting in control_in, the
            // taking of that one ends the hold.
            run.status_held = true;
            show(run, "status-hold", "until the program takes the next control message");
            return;
        default:
            break;
    }
    if (action_slot(action) == ACTION_SLOT::TRICKLE_DOWN_IN)
        run.trickle_queue.push_back(action);
    else
        run.control_queue.push_back(action);
}

// Sends the first waiting message when its slot has been emptied by the program.
void send_waiting(RUN& run, std::deque<CONTROL_ACTION>& queue, SHM_CHANNEL* slot) {
    // Sends at most one message per call. When the slot is still full the action stays at the
    // front, so messages keep their order and the next tick tries again.
    if (queue.empty())
        return;
    CONTROL_ACTION action = queue.front();
    if (!channel_send(slot, action_message(action)))
        return;
    queue.pop_front();
    // Both queues come through here; the address of the slot tells them apart, as only control_in
    // is watched for being emptied.
    if (slot == &run.s.slot->segment->control_in)
        run.control_untaken = action_message(action);
    // These flags change when the message goes out, not when it is queued, so time spent waiting
    // for the slot still counts as active. They are set before show, so the logged event already
    // carries the new suspended state.
    if (action == CONTROL_ACTION::SUSPEND)
        run.s.suspended = true;
    else if (action == CONTROL_ACTION::RESUME)
        run.s.suspended = false;
    else if (action == CONTROL_ACTION::QUIT)
        run.result.quit_sent = true;
    else if (action == CONTROL_ACTION::ABORT)
        run.result.abort_sent = true;
    show(run, "control-sent", action_message(action));
}

// The program has emptied control_in of the last message put there: it has taken it. A held
// status_out is looked at again from now on.
void notice_control_taken(RUN& run) {
    // Must run before send_waiting in a tick: a new message would fill the slot and replace
    // control_untaken, and the taking of the previous one would never be reported.
    if (!run.control_untaken || !channel_is_empty(&run.s.slot->segment->control_in))
        return;
    show(run, "control-taken", run.control_untaken);
    run.control_untaken = nullptr;
    run.status_held = false;
}

// With --watch-pid-file: the state of the process whose id the program wrote there, as the
// client sees it at this moment.
void show_task_state(RUN& run) {
    const std::string& name = run.s.options->watch_pid_file;
    if (name.empty())
        return;
    // A missing file or one without a leading number gives 0, which is reported as "unknown"
    // rather than "gone".
    const int pid = std::atoi(file_head(run.s.slot->dir + "/" + name).c_str());
    const char* state = "unknown";
    if (pid > 0) {
        switch (os_process_state(pid)) {
            case PROCESS_STATE::RUNNING:
                state = "running";
                break;
            case PROCESS_STATE::STOPPED:
                state = "stopped";
                break;
            case PROCESS_STATE::GONE:
                state = "gone";
                break;
        }
    }
    show(run, "task-state", state);
}

// The CPU time of the last status report, as the entries that wait for CPU time read it.
double reported_cpu(const SESSION& s) {
    return s.have_status ? s.last_status.current_cpu_time : 0;
}

std::vector<TRIGGER_STATE>& trigger_states(SESSION& s) {
    // Only the first call changes the size; later ones keep the states and leave references to
    // them valid. carry_out_triggers depends on that, because it holds a reference while carry_out
    // may come back here through session_event.
    s.triggers.resize(s.options->triggers.size());
    return s.triggers;
}

// Arms the --when-file entries whose file has appeared, and carries out, in command-line
// order, every entry whose event or file has come and whose delay has passed.
void carry_out_triggers(RUN& run) {
    SESSION& s = run.s;
    const auto& entries = s.options->triggers;
    auto& states = trigger_states(s);
    // Taken once, so all entries of this pass are judged at the same moment.
    const double elapsed = session_elapsed(s);
    for (size_t i = 0; i < entries.size(); ++i) {
        const TRIGGER_ENTRY& e = entries[i];
        TRIGGER_STATE& st = states[i];
        if (st.done)
            continue;
        if (!st.armed && !e.file.empty()) {
            const std::string path =
                os_is_absolute_path(e.file) ? e.file : s.slot->dir + "/" + e.file;
            if (file_exists(path.c_str()))
                trigger_arm(st, elapsed, reported_cpu(s));
        }
        if (trigger_due(e, st, elapsed, s.have_status, reported_cpu(s))) {
            // Marked before the action runs, since the action may log an event that goes through
            // these same trigger states.
            st.done = true;
            carry_out(run, e.action);
        }
    }
}

void send_heartbeat(RUN& run) {
    if (!run.s.heartbeat_on || steady::now() < run.next_heartbeat)
        return;
    // Counting from the previous due time keeps the rate at one a second without drift from the
    // ticks. After a longer stall the missed ones are dropped instead of sent in a burst: due at
    // 10.0 s with the clock at 13.4 s, the sum 11.0 is past, so the next is due at 14.4 s.
    run.next_heartbeat += std::chrono::seconds(1);
    if (run.next_heartbeat < steady::now())
        run.next_heartbeat = steady::now() + std::chrono::seconds(1);
    std::string text = "<heartbeat/>";
    char number[64];
    // A negative value means the size was not given, and its element is left out.
    if (run.s.options->wss >= 0) {
        std::snprintf(number, sizeof number, "\n<wss>%f</wss>", run.s.options->wss);
        text += number;
    }
    if (run.s.options->max_wss >= 0) {
        std::snprintf(number, sizeof number, "\n<max_wss>%f</max_wss>", run.s.options->max_wss);
        text += number;
    }
    // A heartbeat the program has not taken yet still stands for this one.
    channel_send(&run.s.slot->segment->heartbeat_in, text.c_str());
}

void receive_messages(RUN& run, bool last = false) {
    SHM_SEGMENT* seg = run.s.slot->segment;
    char buf[SHM_CHANNEL_SIZE];
    // The last call, after the program has ended, ignores both the hold and the status period, so
    // a report still lying in status_out is not lost. The graphics and trickle channels below are
    // read on every call.
    const bool look = last || (!run.status_held && steady::now() >= run.next_status_look);
    if (look)
        run.next_status_look =
            steady::now() + std::chrono::duration_cast<steady::duration>(
                                std::chrono::duration<double>(run.s.options->status_period));
    if (look && channel_receive(&seg->status_out, buf)) {
        STATUS_REPORT report;
        if (parse_status_report(buf, report)) {
            run.s.last_status = report;
            run.s.have_status = true;
            // Keeps the peak over the whole session: reports of 50 and then 30 leave it at 50.
            if (report.current_cpu_time > run.s.max_cpu)
                run.s.max_cpu = report.current_cpu_time;
            // Only the first known fraction is kept, as the starting point for the time estimate;
            // first_fraction is negative until then.
            if (report.fraction_done >= 0 && run.s.first_fraction < 0) {
                run.s.first_fraction = report.fraction_done;
                run.s.first_fraction_at = run.s.active_seconds;
            }
        }
        session_event(run.s, "status", buf, &report);
        show_task_state(run);
    }
    if (channel_receive(&seg->graphics_out, buf))
        show(run, "graphics", buf);
    if (channel_receive(&seg->trickle_up_out, buf)) {
        show(run, "trickle", buf);
        const std::string& dir = run.s.slot->dir;
        // The message only announces the file; its content is read from the slot directory. One
        // message may carry both this mark and the upload mark.
        if (std::strstr(buf, "<have_new_trickle_up/>"))
            show(run, "trickle-file", file_head(dir + "/trickle_up.xml"));
        if (std::strstr(buf, "<have_new_upload_file/>"))
            show(run, "upload-request", upload_requests(dir));
    }
}

// Forwards a quit for an interrupt or the time limit, and ends the program when it has not
// gone by the end of the grace time.
void begin_stopping(RUN& run) {
    // A second cause, such as the time limit after an interrupt, neither queues another quit nor
    // extends the grace time.
    if (run.stopping)
        return;
    run.stopping = true;
    // The quit overtakes whatever is queued but still needs control_in to be empty. The grace time
    // runs meanwhile, so a program that never empties the slot is killed all the same.
    run.control_queue.push_front(CONTROL_ACTION::QUIT);
    run.kill_at = steady::now() + std::chrono::duration_cast<steady::duration>(
                                      std::chrono::duration<double>(run.s.options->grace));
}

void kill_now(RUN& run, CHILD_EXIT& exit) {
    show(run, "kill", "the program did not end; killing it");
    os_kill_program(run.child, exit);
    run.result.killed = true;
}

void handle_keys(RUN& run) {
    // Takes all the keys typed since the last tick; a negative key means none is waiting.
    for (int key = os_read_key(); key >= 0; key = os_read_key()) {
        CONTROL_ACTION action;
        switch (key) {
            case 's':
                action = CONTROL_ACTION::SUSPEND;
                break;
            case 'r':
                action = CONTROL_ACTION::RESUME;
                break;
            case 'q':
                action = CONTROL_ACTION::QUIT;
                break;
            case 'a':
                action = CONTROL_ACTION::ABORT;
                break;
            default:
                // This continues the for loop, so an unknown key is dropped and the unset action
                // is never used.
                continue;
        }
        carry_out(run, action);
    }
}

}  // namespace

double session_elapsed(const SESSION& s) {
    if (!s.started)
        return 0;
    return std::chrono::duration<double>(steady::now() - s.epoch).count();
}

void session_event(SESSION& s, const char* kind, const std::string& raw,
                   const STATUS_REPORT* status) {
    LOG_EVENT e;
    e.elapsed = session_elapsed(s);
    e.kind = kind;
    e.status = status;
    e.suspended = s.suspended;
    e.raw = raw;
    // Triggers count the event whether or not a log or plot was asked for.
    trigger_count_event(s.options->triggers, trigger_states(s), kind, raw, e.elapsed,
                        reported_cpu(s));
    if (!s.options->plot_path.empty())
        s.events.push_back(plot_event(e));
    if (!s.log)
        return;
    std::fputs(log_line(s.options->log_format, e).c_str(), s.log);
    std::fflush(s.log);
}

void session_note(SESSION& s, const std::string& text) {
    // The bar sits on the same terminal line, so it has to go before the note is printed; the next
    // draw_bar brings it back.
    clear_bar(s);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

size_t session_triggers_left(const SESSION& s) {
    // Counts down from the options because the states may not have been created yet: 3 entries
    // without states give 3, and with one done 2.
    size_t left = s.options->triggers.size();
    for (const auto& st : s.triggers)
        left -= st.done ? 1 : 0;
    return left;
}

namespace {

// Starts the program. A start that failed in the way that may pass (Wine's, under load) is tried
// once more; the client says so on standard error and appends a line to the file that
// ZENTU_WINE_RETRY_LOG names, where test.sh lists every start tried again.
int start_program(SESSION& s, const std::vector<std::string>& argv, CHILD_PROCESS& child,
                  std::string& error) {
    const int rc = os_start_program(argv, s.slot->dir, child, error);
    if (rc == 0 || !os_start_failure_may_pass(rc))
        return rc;
    // Reported before the second start, which overwrites error.
    session_note(s, "zentu_mini_client: the start failed (" + error + "); trying once more");
    const char* log = std::getenv("ZENTU_WINE_RETRY_LOG");
    if (log && *log) {
        if (FILE* f = std::fopen(os_path_from_environment(log).c_str(), "a")) {
            std::fprintf(f, "zentu_mini_client: %s (started once more)\n", error.c_str());
            std::fclose(f);
        }
    }
    return os_start_program(argv, s.slot->dir, child, error);
}

}  // namespace

// Returns 127 when the program could not be started, with the reason in error, and otherwise 0
// once it has ended; how it ended is in result.
int run_program_once(SESSION& s, RUN_RESULT& result, std::string& error) {
    result = RUN_RESULT{};
    RUN run{s, result, {}, {}, {}, {}, {}, false, {}, nullptr, false};
    // Messages and marker files left by an earlier run must be gone before the start, or they
    // would be taken for this run's.
    segment_clear(s.slot->segment);
    remove_markers(s.slot->dir);
    s.suspended = false;

    std::vector<std::string> argv = s.options->program;
    argv[0] = s.program_path;
    if (start_program(s, argv, run.child, error) != 0)
        return 127;
    result.started = true;
    // The epoch is set at the first successful start only, so elapsed time, schedule and time
    // limit run on across restarts.
    if (!s.started) {
        s.started = true;
        s.epoch = steady::now();
    }
    ++s.runs;
    session_event(s, "start",
                  "run " + std::to_string(s.runs) + ", pid " + std::to_string(run.child.pid));
    run.next_heartbeat = steady::now();
    const auto& schedule = s.options->schedule;
    CHILD_EXIT exit;
    auto next_tick = steady::now();
    auto last_tick = next_tick;
    for (;;) {
        int interrupts = os_interrupt_count();
        // The first interrupt of a run forwards a quit, a later one kills. Two signals within one
        // tick raise the count by 2 but act as one. The seen count lives in the session, so the
        // next run does not react to old interrupts.
        if (interrupts > s.interrupts_seen) {
            s.interrupts_seen = interrupts;
            if (result.interrupted) {
                kill_now(run, exit);
                break;
            }
            result.interrupted = true;
            show(run, "interrupt", "forwarding <quit/>");
            begin_stopping(run);
        }
        double elapsed = session_elapsed(s);
        if (s.options->timeout > 0 && elapsed >= s.options->timeout && !result.timed_out) {
            result.timed_out = true;
            show(run, "timeout", "forwarding <quit/>");
            begin_stopping(run);
        }
        if (run.stopping && steady::now() >= run.kill_at) {
            kill_now(run, exit);
            break;
        }
        if (s.keys)
            handle_keys(run);
        notice_control_taken(run);
        // Stops at the first entry that is not due, so the schedule must be in order of time: with
        // entries at 1, 2 and 5 s, an elapsed 2.05 s carries out the first two. next_entry belongs
        // to the session, so no entry is repeated in a later run.
        while (s.next_entry < schedule.size() && schedule[s.next_entry].at <= elapsed)
            carry_out(run, schedule[s.next_entry++].action);
        carry_out_triggers(run);
        send_waiting(run, run.control_queue, &s.slot->segment->control_in);
        send_waiting(run, run.trickle_queue, &s.slot->segment->trickle_down_in);
        send_heartbeat(run);
        receive_messages(run);
        int ended = os_poll_exit(run.child, exit);
        if (ended == 1)
            break;
        // The state of the program can no longer be learnt, so it is ended rather than left
        // running unwatched.
        if (ended < 0) {
            kill_now(run, exit);
            break;
        }
        if (!s.suspended)
            s.active_seconds += std::chrono::duration<double>(steady::now() - last_tick).count();
        // Moves on during suspension too; otherwise the whole pause would be added to the active
        // time at the first tick after a resume.
        last_tick = steady::now();
        draw_bar(s);
        next_tick += std::chrono::milliseconds(static_cast<int>(TICK_SECONDS * 1000));
        auto now = steady::now();
        // A tick that overran starts the next one at once and drops the missed ones, instead of
        // running several without sleep to catch up.
        if (next_tick < now)
            next_tick = now;
        std::this_thread::sleep_until(next_tick);
    }
    // The final report goes out just before the program ends.
    receive_messages(run, true);
    clear_bar(s);
    // Filled in by the poll or the kill that ended the loop; on POSIX, death by signal 9 gives the
    // code 128 + 9 = 137.
    result.exit_code = exit.exit_code;
    result.signal = exit.signal;
    return 0;
}
