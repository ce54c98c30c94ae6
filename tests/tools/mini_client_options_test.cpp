// The mini client's command line and schedule, the reading of status reports, the log lines
// and what an exit code means for the job.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <algorithm>

#include "tools/zentu_mini_client/client_options.h"
#include "tools/zentu_mini_client/run_plot.h"
#include "tools/zentu_mini_client/schedule.h"
#include "tools/zentu_mini_client/status_display.h"
#include "tools/zentu_mini_client/summary.h"

namespace {

// Splits at each ", " and pushes what follows the last separator after the loop, so a list of one
// name works too and an empty list gives one empty name.
std::vector<std::string> split_names(const std::string& list) {
    std::vector<std::string> names;
    size_t start = 0;
    // The condition both looks for the next separator and ends the loop. With "start, status" the
    // first comma is at 5, "start" is cut out, and the scan goes on at 7, past the comma and the
    // space.
    for (size_t comma; (comma = list.find(", ", start)) != std::string::npos; start = comma + 2)
        names.push_back(list.substr(start, comma - start));
    names.push_back(list.substr(start));
    return names;
}

// Puts a program name in front, because a real argv holds one at index 0, and hands on the
// parser's code and message. The vector comes by value, so a caller's list, such as the table rows
// further down, stays as it was. There is no null pointer after the last argument as main would
// have, so the count is the only end mark.
int parse(std::vector<const char*> args, CLIENT_OPTIONS& o, std::string& error) {
    args.insert(args.begin(), "zentu_mini_client");
    return parse_client_options(static_cast<int>(args.size()), args.data(), o, error);
}

}  // namespace

// Mixes both spellings of a value, "--file a" and "--file=b", and gives the --at entries out of
// order. The program's own arguments repeat an option of the client with another value, so a
// parser that read past the first "--" would show 9 threads here and not 4.
TEST(MiniClientOptions, FullCommandLineFillsEveryField) {
    CLIENT_OPTIONS o;
    std::string error;
    ASSERT_EQ(parse({"--slot",
                     "s",
                     "--file",
                     "a",
                     "--file=b",
                     "--link",
                     "c",
                     "--project-dir",
                     "p",
                     "--init-data",
                     "i.xml",
                     "--nthreads",
                     "4",
                     "--checkpoint-period",
                     "60",
                     "--wu-cpu-time",
                     "12.5",
                     "--fraction-done-range",
                     "0.25:0.75",
                     "--client-pid",
                     "self",
                     "--wss",
                     "1000",
                     "--max-wss=2000",
                     "--at",
                     "3:quit",
                     "--at",
                     "1.5:suspend",
                     "--log",
                     "l.tsv",
                     "--log-format",
                     "jsonl",
                     "--restart",
                     "2",
                     "--timeout",
                     "30",
                     "--grace",
                     "0.5",
                     "--",
                     "prog",
                     "--nthreads",
                     "9",
                     "--"},
                    o, error),
              0)
        << error;
    EXPECT_EQ(o.slot_dir, "s");
    // Both spellings feed the same list, in command-line order.
    EXPECT_EQ(o.files, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(o.links, std::vector<std::string>{"c"});
    EXPECT_EQ(o.project_dir, "p");
    EXPECT_EQ(o.init_data_file, "i.xml");
    EXPECT_EQ(o.nthreads, 4);
    EXPECT_DOUBLE_EQ(o.checkpoint_period, 60);
    EXPECT_DOUBLE_EQ(o.wu_cpu_time, 12.5);
    // The flag says that a range was given; the two bounds below are its START and END.
    EXPECT_TRUE(o.fraction_range);
    EXPECT_DOUBLE_EQ(o.fraction_done_start, 0.25);
    EXPECT_DOUBLE_EQ(o.fraction_done_end, 0.75);
    EXPECT_EQ(o.client_pid_mode, CLIENT_PID_MODE::SELF);
    EXPECT_DOUBLE_EQ(o.wss, 1000);
    EXPECT_DOUBLE_EQ(o.max_wss, 2000);
    ASSERT_EQ(o.schedule.size(), 2u);  // ordered by time
    EXPECT_DOUBLE_EQ(o.schedule[0].at, 1.5);
    EXPECT_EQ(o.schedule[0].action, CONTROL_ACTION::SUSPEND);
    EXPECT_EQ(o.schedule[1].action, CONTROL_ACTION::QUIT);
    EXPECT_EQ(o.log_path, "l.tsv");
    EXPECT_EQ(o.log_format, LOG_FORMAT::JSONL);
    EXPECT_EQ(o.restarts, 2);
    EXPECT_DOUBLE_EQ(o.timeout, 30);
    EXPECT_DOUBLE_EQ(o.grace, 0.5);
    // Everything after the first "--" belongs to the program, options and "--" included.
    EXPECT_EQ(o.program, (std::vector<std::string>{"prog", "--nthreads", "9", "--"}));
}

// An option that was not given has to be recognisable later, so each default is a value that the
// command line refuses: below 0 for the period and the CPU time, and 0 for the threads and the
// timeout. BadCommandLinesGiveTwoAndSayWhy holds the matching refusals of -1 and 0.
TEST(MiniClientOptions, DefaultsLeaveTheInitDataAlone) {
    CLIENT_OPTIONS o;
    std::string error;
    ASSERT_EQ(parse({"--", "prog"}, o, error), 0);
    EXPECT_TRUE(o.slot_dir.empty());
    EXPECT_EQ(o.nthreads, 0);
    EXPECT_LT(o.checkpoint_period, 0);
    EXPECT_LT(o.wu_cpu_time, 0);
    EXPECT_FALSE(o.fraction_range);
    EXPECT_EQ(o.client_pid_mode, CLIENT_PID_MODE::KEEP);
    EXPECT_LT(o.wss, 0);
    EXPECT_EQ(o.log_format, LOG_FORMAT::TSV);
    EXPECT_EQ(o.restarts, 0);
    EXPECT_EQ(o.timeout, 0);
}

// An empty command line gives 2 and "no program", so --help has to lift that demand, or nobody
// could ask for the usage text alone.
TEST(MiniClientOptions, HelpNeedsNoProgram) {
    CLIENT_OPTIONS o;
    std::string error;
    ASSERT_EQ(parse({"--help"}, o, error), 0);
    EXPECT_TRUE(o.help);
    // The help text names every option the parser knows.
    std::string usage = client_usage_text();
    // This list is written by hand, so a new option of the parser is covered once it is added
    // here. "Example" is no option but a word the text has to contain.
    for (const char* name : {"--slot",        "--keep-slot",
                             "--file",        "--link",
                             "--project-dir", "--init-data",
                             "--nthreads",    "--checkpoint-period",
                             "--wu-cpu-time", "--fraction-done-range",
                             "--client-pid",  "--wss",
                             "--max-wss",     "--at",
                             "--on",          "--when-file",
                             "--log",         "--log-format",
                             "--restart",     "--timeout",
                             "--grace",       "--help",
                             "Example"})
        EXPECT_NE(usage.find(name), std::string::npos) << name;
    // And every event that --on can wait for, as a word of its own.
    const size_t from = usage.find("Events:");
    // An assertion that ends the test, because substr() with npos as its start would throw.
    ASSERT_NE(from, std::string::npos);
    // The section runs up to the next line that begins with two spaces and "--", the next option.
    // If no option follows, the length is still larger than what is left, and substr() stops at
    // the end of the text.
    const std::string events = usage.substr(from, usage.find("\n  --", from) - from);
    // The names come from event_names(), so a new kind of event is checked here without touching
    // the test, and fails it until the help text has it.
    for (const auto& kind : split_names(event_names())) {
        // The space in front keeps a name from matching inside a longer word. Just the first match
        // is looked at.
        const size_t at = events.find(" " + kind);
        ASSERT_NE(at, std::string::npos) << kind;
        // The character after the name must be a comma, a full stop or a space, which keeps
        // "status" from being satisfied by a longer word that begins with it. For " status" found
        // at position k it is the character at k + 7. A line break straight after a name fails as
        // well, so the help text has to wrap after a comma or a space.
        EXPECT_NE(std::string(",. ").find(events[at + 1 + kind.size()]), std::string::npos) << kind;
    }
}

// The two words leave the number at 0, and 0 itself is refused as a process id, so a pid of 0
// cannot be mistaken for one that was asked for.
TEST(MiniClientOptions, ClientPidForms) {
    struct CASE {
        const char* value;
        CLIENT_PID_MODE mode;
        int pid;
    } cases[] = {
        {"self", CLIENT_PID_MODE::SELF, 0},
        {"none", CLIENT_PID_MODE::NONE, 0},
        {"4711", CLIENT_PID_MODE::NUMBER, 4711},
    };
    // Options and error text are made anew for each case, so no value of an earlier case can make
    // a later one pass.
    for (const auto& c : cases) {
        CLIENT_OPTIONS o;
        std::string error;
        ASSERT_EQ(parse({"--client-pid", c.value, "--", "p"}, o, error), 0) << c.value;
        EXPECT_EQ(o.client_pid_mode, c.mode) << c.value;
        EXPECT_EQ(o.client_pid, c.pid) << c.value;
    }
}

// Each row breaks one rule, and the parser answers 2 with a text that names the trouble. A lone
// "--slot" shows an order: the lacking value is reported, not the lacking program. Numbers are
// plain decimals, so "1e3" and "inf" are refused, and a fraction range needs START not above END
// and both within 0 to 1.
TEST(MiniClientOptions, BadCommandLinesGiveTwoAndSayWhy) {
    struct CASE {
        std::vector<const char*> args;
        // A fragment that has to occur somewhere in the message, so the wording around it can
        // change without breaking the row.
        const char* message_part;
    } cases[] = {
        {{}, "no program"},
        {{"--slot", "s"}, "no program"},
        {{"--frobnicate", "--", "p"}, "unknown option --frobnicate"},
        {{"-x", "--", "p"}, "unknown option -x"},
        {{"prog"}, "come after --"},
        {{"--slot"}, "--slot needs a value"},
        {{"--keep-slot=1", "--", "p"}, "takes no value"},
        {{"--nthreads", "0", "--", "p"}, "--nthreads"},
        {{"--nthreads", "two", "--", "p"}, "whole number"},
        {{"--nthreads", "-3", "--", "p"}, "whole number"},
        {{"--checkpoint-period", "1e3", "--", "p"}, "expected a number"},
        {{"--checkpoint-period", "-1", "--", "p"}, "expected a number"},
        {{"--wu-cpu-time", "inf", "--", "p"}, "expected a number"},
        {{"--fraction-done-range", "0.5", "--", "p"}, "START:END"},
        {{"--fraction-done-range", "0.6:0.4", "--", "p"}, "START:END"},
        {{"--fraction-done-range", "0:1.5", "--", "p"}, "START:END"},
        {{"--client-pid", "me", "--", "p"}, "self, none or a process id"},
        {{"--client-pid", "0", "--", "p"}, "self, none or a process id"},
        {{"--log-format", "csv", "--", "p"}, "tsv or jsonl"},
        {{"--restart", "1.5", "--", "p"}, "whole number"},
        {{"--timeout", "0", "--", "p"}, "more than 0"},
        {{"--at", "5", "--", "p"}, "SECONDS:ACTION"},
        {{"--at", "x:quit", "--", "p"}, "not a number of seconds"},
        {{"--at", "-1:quit", "--", "p"}, "not a number of seconds"},
        {{"--at", ":quit", "--", "p"}, "not a number of seconds"},
        {{"--at", "2:pause", "--", "p"}, "unknown action \"pause\""},
        {{"--at", "2:", "--", "p"}, "unknown action"},
        {{"--on", "status", "--", "p"}, "expected EVENT[=TEXT][:N][+DELAY]:ACTION"},
        {{"--on", "stauts:quit", "--", "p"}, "unknown event \"stauts\" (one of start, status,"},
        {{"--on", ":quit", "--", "p"}, "unknown event \"\""},
        {{"--on", "status:pause", "--", "p"}, "unknown action \"pause\""},
        {{"--on", "status:0:quit", "--", "p"}, "\"0\" is not a count of events (1 or more)"},
        {{"--on", "status:two:quit", "--", "p"}, "\"two\" is not a count"},
        {{"--on", "status:-1:quit", "--", "p"}, "\"-1\" is not a count"},
        {{"--on", "status+x:quit", "--", "p"}, "\"x\" is not a delay"},
        {{"--on", "status+-1:quit", "--", "p"}, "\"-1\" is not a delay"},
        {{"--on", "status+cpu:quit", "--", "p"}, "\"cpu\" is not a delay"},
        {{"--on", "status+1s:quit", "--", "p"}, "\"1s\" is not a delay"},
        {{"--on", "status:2+:quit", "--", "p"}, "\"\" is not a delay"},
        {{"--on", "task-state=:quit", "--", "p"}, "text after = cannot be empty"},
        {{"--on=status", "--", "p"}, "--on status: expected EVENT"},
        {{"--on"}, "--on needs a value"},
        {{"--when-file", "done.txt", "--", "p"}, "expected PATH[+DELAY]:ACTION"},
        {{"--when-file", ":quit", "--", "p"}, "expected PATH[+DELAY]:ACTION"},
        {{"--when-file", "+2:quit", "--", "p"}, "expected PATH[+DELAY]:ACTION"},
        {{"--when-file", "done.txt:stop", "--", "p"}, "unknown action \"stop\""},
        {{"--when-file", "done.txt+2x:quit", "--", "p"}, "\"2x\" is not a delay"},
    };
    for (const auto& c : cases) {
        CLIENT_OPTIONS o;
        std::string error;
        std::string line;
        // The arguments joined for the failure output, since many rows expect the same fragment
        // and would be hard to tell apart by it.
        for (const char* a : c.args)
            line += std::string(a) + " ";
        EXPECT_EQ(parse(c.args, o, error), 2) << line;
        EXPECT_NE(error.find(c.message_part), std::string::npos) << line << "-> " << error;
    }
}

// Ties the four views of an action together: the word on the command line, the enum value, the
// message and the slot it goes into. Numbers may lack the digits before or after the point, as
// ".5" and "3." show.
TEST(MiniClientSchedule, EveryActionByNameWithItsMessageAndSlot) {
    struct CASE {
        const char* entry;
        double at;
        CONTROL_ACTION action;
        // Null for an action that sends no message, and such an action has the slot NONE. These
        // two columns have to agree when an action is added.
        const char* message;
        ACTION_SLOT slot;
    } cases[] = {
        {"0:suspend", 0, CONTROL_ACTION::SUSPEND, "<suspend/>", ACTION_SLOT::CONTROL_IN},
        {"1:resume", 1, CONTROL_ACTION::RESUME, "<resume/>", ACTION_SLOT::CONTROL_IN},
        {"2.5:quit", 2.5, CONTROL_ACTION::QUIT, "<quit/>", ACTION_SLOT::CONTROL_IN},
        {".5:abort", 0.5, CONTROL_ACTION::ABORT, "<abort/>", ACTION_SLOT::CONTROL_IN},
        {"3.:reread", 3, CONTROL_ACTION::REREAD, "<reread_app_info/>", ACTION_SLOT::CONTROL_IN},
        {"4:network", 4, CONTROL_ACTION::NETWORK, "<network_available/>", ACTION_SLOT::CONTROL_IN},
        {"5:heartbeat-stop", 5, CONTROL_ACTION::HEARTBEAT_STOP, nullptr, ACTION_SLOT::NONE},
        {"6:heartbeat-start", 6, CONTROL_ACTION::HEARTBEAT_START, nullptr, ACTION_SLOT::NONE},
        {"7:trickle-down", 7, CONTROL_ACTION::TRICKLE_DOWN, "<have_trickle_down/>",
         ACTION_SLOT::TRICKLE_DOWN_IN},
        {"8:upload-status", 8, CONTROL_ACTION::UPLOAD_STATUS, "<upload_file_status/>",
         ACTION_SLOT::TRICKLE_DOWN_IN},
        {"9:status-hold", 9, CONTROL_ACTION::STATUS_HOLD, nullptr, ACTION_SLOT::NONE},
    };
    for (const auto& c : cases) {
        SCHEDULE_ENTRY e;
        std::string error;
        ASSERT_EQ(parse_schedule_entry(c.entry, e, error), 0) << c.entry << ": " << error;
        EXPECT_DOUBLE_EQ(e.at, c.at) << c.entry;
        EXPECT_EQ(e.action, c.action) << c.entry;
        EXPECT_EQ(action_slot(e.action), c.slot) << c.entry;
        if (c.message)
            EXPECT_STREQ(action_message(e.action), c.message) << c.entry;
        else
            EXPECT_EQ(action_message(e.action), nullptr) << c.entry;
        // The word after the colon, "quit" in "2.5:quit", has to come back from action_name(), so
        // that a name which is printed can also be typed.
        std::string name = std::string(c.entry).substr(std::string(c.entry).find(':') + 1);
        EXPECT_EQ(action_name(e.action), name);
    }
}

// An entry is read from its end: the last ':' cuts off the action, then comes the delay after a
// '+', then the count. In "control-taken:2+1.5:resume" that leaves the event control-taken with
// count 2 and delay 1.5. The first '=' ends the event's name, and what follows it is the text.
TEST(MiniClientSchedule, EntriesThatWaitForAnEventOrAFile) {
    struct CASE {
        const char* option;
        const char* value;
        const char* event;
        const char* text;  // null: any text
        // 1 when the entry gives none, so a plain "status:quit" acts on the first report.
        int count;
        // Filled by --when-file alone, as the event is by --on; the other of the two stays empty.
        // A '+' in a path starts a delay if a number follows: "x+y" stays a path, while
        // "done.txt+2x" is refused among the bad command lines.
        const char* file;
        double delay;
        // True for a delay with the ending "cpu", which is measured in the job's reported CPU time
        // and not in seconds on the clock.
        bool cpu;
        CONTROL_ACTION action;
    } cases[] = {
        {"--on", "status:quit", "status", nullptr, 1, "", 0, false, CONTROL_ACTION::QUIT},
        {"--on", "status:3:suspend", "status", nullptr, 3, "", 0, false, CONTROL_ACTION::SUSPEND},
        {"--on", "control-taken:2+1.5:resume", "control-taken", nullptr, 2, "", 1.5, false,
         CONTROL_ACTION::RESUME},
        {"--on", "status+0.2cpu:status-hold", "status", nullptr, 1, "", 0.2, true,
         CONTROL_ACTION::STATUS_HOLD},
        {"--on", "control-taken=<suspend/>+3:resume", "control-taken", "<suspend/>", 1, "", 3,
         false, CONTROL_ACTION::RESUME},
        {"--on", "task-state=stopped:2:heartbeat-stop", "task-state", "stopped", 2, "", 0, false,
         CONTROL_ACTION::HEARTBEAT_STOP},
        // Only the last ':' names the action, and a text may hold '='.
        {"--on", "exit=0 job done=x:abort", "exit", "0 job done=x", 1, "", 0, false,
         CONTROL_ACTION::ABORT},
        {"--when-file", "task.pid:suspend", "", nullptr, 1, "task.pid", 0, false,
         CONTROL_ACTION::SUSPEND},
        {"--when-file", "out/done.txt+0.5:quit", "", nullptr, 1, "out/done.txt", 0.5, false,
         CONTROL_ACTION::QUIT},
        {"--when-file", "a+b.txt+1cpu:abort", "", nullptr, 1, "a+b.txt", 1, true,
         CONTROL_ACTION::ABORT},
        // A path of its own with a drive's colon, and a '+' not before a number.
        {"--when-file", "C:\\slots\\x+y:network", "", nullptr, 1, "C:\\slots\\x+y", 0, false,
         CONTROL_ACTION::NETWORK},
    };
    for (const auto& c : cases) {
        CLIENT_OPTIONS o;
        std::string error;
        ASSERT_EQ(parse({c.option, c.value, "--", "p"}, o, error), 0) << c.value << ": " << error;
        ASSERT_EQ(o.triggers.size(), 1u) << c.value;
        // Entries that wait for something live in a list of their own, since they have no fixed
        // time that the schedule could be sorted by.
        EXPECT_TRUE(o.schedule.empty()) << c.value;
        const TRIGGER_ENTRY& e = o.triggers[0];
        EXPECT_EQ(e.event, c.event) << c.value;
        // A flag of its own tells "any text" from a given text, because the text is an empty
        // string when none was given.
        EXPECT_EQ(e.match_text, c.text != nullptr) << c.value;
        EXPECT_EQ(e.text, c.text ? c.text : "") << c.value;
        EXPECT_EQ(e.count, c.count) << c.value;
        EXPECT_EQ(e.file, c.file) << c.value;
        EXPECT_DOUBLE_EQ(e.delay, c.delay) << c.value;
        EXPECT_EQ(e.delay_is_cpu, c.cpu) << c.value;
        EXPECT_EQ(e.action, c.action) << c.value;
    }
    // Several keep their command-line order beside the --at entries.
    CLIENT_OPTIONS o;
    std::string error;
    ASSERT_EQ(
        parse({"--on", "status:2:quit", "--at", "1:suspend", "--when-file", "f:resume", "--", "p"},
              o, error),
        0)
        << error;
    // The --at entry stands between the two on the command line and goes to the schedule, so the
    // triggers close up to indices 0 and 1.
    ASSERT_EQ(o.triggers.size(), 2u);
    EXPECT_EQ(o.triggers[0].action, CONTROL_ACTION::QUIT);
    EXPECT_EQ(o.triggers[1].file, "f");
    EXPECT_EQ(o.schedule.size(), 1u);
}

// The Nth matching event arms an entry, once; its delay runs in seconds or in the CPU time of
// the status reports from that moment.
TEST(MiniClientSchedule, AnEntryIsDueAfterItsNthEventAndItsDelay) {
    // A non-fatal check, because the fatal ASSERT macros need a function that returns nothing, and
    // this one returns the entry.
    auto entry = [](const char* value) {
        TRIGGER_ENTRY e;
        std::string error;
        EXPECT_EQ(parse_trigger_entry("--on", value, e, error), 0) << error;
        return e;
    };
    const std::vector<TRIGGER_ENTRY> entries = {
        entry("control-taken=<resume/>:2+1:quit"),  // the second resume taken, 1 s later
        entry("status:2+0.5cpu:suspend"),           // 0.5 CPU seconds after the second report
        entry("status:resume"),                     // at the first report
    };
    // One state for each entry at the same index. The entries stay constant while the states
    // change, so the two vectors must keep equal length and order.
    std::vector<TRIGGER_STATE> st(entries.size());
    // Asks for the case that a report exists. The case without one is called directly further
    // down.
    auto due = [&](size_t i, double elapsed, double cpu) {
        return trigger_due(entries[i], st[i], elapsed, true, cpu);
    };
    // Events of other kinds or texts do not count.
    trigger_count_event(entries, st, "control-sent", "<resume/>", 1, 0);
    // The last two arguments are the elapsed seconds and the CPU time at the moment of the event;
    // an entry that gets armed keeps them as the start of its delay.
    trigger_count_event(entries, st, "control-taken", "<suspend/>", 1, 0);
    trigger_count_event(entries, st, "control-taken", "<resume/>", 2, 0);
    // Of the three events so far one matched in both kind and text. The entry wants two, so it is
    // not armed, and no amount of elapsed time makes it due.
    EXPECT_EQ(st[0].seen, 1);
    EXPECT_FALSE(st[0].armed);
    EXPECT_FALSE(due(0, 100, 0));
    // The second match, at 3 s, arms the entry. With its delay of 1 s it is due at 4 s, that
    // moment included, and not yet at 3.9 s.
    trigger_count_event(entries, st, "control-taken", "<resume/>", 3, 0);
    EXPECT_TRUE(st[0].armed);
    EXPECT_FALSE(due(0, 3.9, 0));
    EXPECT_TRUE(due(0, 4, 0));
    // A third one leaves the armed entry as it was.
    trigger_count_event(entries, st, "control-taken", "<resume/>", 3.5, 0);
    // Still 3 and not 3.5. If later matches moved the start, a frequent event could put the action
    // off again and again.
    EXPECT_DOUBLE_EQ(st[0].armed_at, 3);

    // The first report arms entry 2, which has no delay and is due at once. For entry 1 it is the
    // first of the two it needs.
    trigger_count_event(entries, st, "status", "r1", 1, 0.2);
    EXPECT_TRUE(due(2, 1, 0.2));
    EXPECT_FALSE(st[1].armed);
    // Arms entry 1 at a CPU time of 0.3. Its delay of 0.5 CPU seconds ends at 0.8, so 0.79 is too
    // early even after 60 s, and 0.8 is enough after 2.5 s.
    trigger_count_event(entries, st, "status", "r2", 2, 0.3);
    EXPECT_TRUE(st[1].armed);
    EXPECT_FALSE(due(1, 60, 0.79)) << "seconds pass, but the CPU time has not grown enough";
    EXPECT_TRUE(due(1, 2.5, 0.8));
    EXPECT_FALSE(trigger_due(entries[1], st[1], 60, false, 0)) << "no report to read the CPU of";
    // The test sets the mark itself here. From then on the entry is not due, though its CPU delay
    // is long over.
    st[1].done = true;
    EXPECT_FALSE(due(1, 60, 10)) << "an entry is carried out once";
}

// Two entries share the time 1, and a sort that may swap equal elements could put the resume
// before its suspend. The order has to be stable, a promise std::sort does not make.
TEST(MiniClientSchedule, SameTimeKeepsCommandLineOrder) {
    std::vector<SCHEDULE_ENTRY> s = {{5, CONTROL_ACTION::QUIT},
                                     {1, CONTROL_ACTION::SUSPEND},
                                     {1, CONTROL_ACTION::RESUME},
                                     {0.5, CONTROL_ACTION::ABORT}};
    sort_schedule(s);
    EXPECT_EQ(s[0].action, CONTROL_ACTION::ABORT);
    EXPECT_EQ(s[1].action, CONTROL_ACTION::SUSPEND);
    EXPECT_EQ(s[2].action, CONTROL_ACTION::RESUME);
    EXPECT_EQ(s[3].action, CONTROL_ACTION::QUIT);
}

TEST(MiniClientStatus, ReportValuesAndMissingOnes) {
    // Used for several parses in a row on purpose, so values left over from an earlier report
    // would show.
    STATUS_REPORT r;
    ASSERT_TRUE(
        parse_status_report("<current_cpu_time>1.250000e+01</current_cpu_time>\n"
                            "<checkpoint_cpu_time>1.000000e+01</checkpoint_cpu_time>\n"
                            "<want_network>1</want_network>\n"
                            "<fraction_done>4.000000e-01</fraction_done>\n",
                            r));
    EXPECT_DOUBLE_EQ(r.current_cpu_time, 12.5);
    EXPECT_DOUBLE_EQ(r.checkpoint_cpu_time, 10);
    EXPECT_DOUBLE_EQ(r.fraction_done, 0.4);
    EXPECT_TRUE(r.want_network);

    // A report before the first fraction has none; a text with no value is no report.
    ASSERT_TRUE(parse_status_report("<current_cpu_time>2</current_cpu_time>", r));
    // The report before set 0.4 and a wanted network in the same variable, so the parser has to
    // put absent values back: below 0 for the fraction, false for the flag.
    EXPECT_LT(r.fraction_done, 0);
    EXPECT_FALSE(r.want_network);
    EXPECT_FALSE(parse_status_report("<web_graphics_url>x</web_graphics_url>", r));
    // A known tag whose content is no number counts as no value, and without a single value the
    // text is not a report.
    EXPECT_FALSE(parse_status_report("<fraction_done>abc</fraction_done>", r));
}

// The fraction is left unset to show how each format writes a missing number: an empty column in
// TSV, null in JSONL.
TEST(MiniClientStatus, LogLinesInBothFormats) {
    STATUS_REPORT r;
    r.current_cpu_time = 2.5;
    r.checkpoint_cpu_time = 1;
    LOG_EVENT e;
    e.elapsed = 3.25;
    e.kind = "status";
    e.status = &r;
    e.suspended = true;
    // Holds each character that could break a record. TSV escapes the tab, the backslash and the
    // newline, so an event stays one line of seven columns, and leaves quotes alone. JSONL has to
    // escape the quotes as well.
    e.raw = "<a>\t\"x\\\"\n";
    EXPECT_EQ(log_header(LOG_FORMAT::TSV),
              "elapsed\tevent\tcurrent_cpu_time\tcheckpoint_cpu_time\tfraction_done\tsuspended"
              "\traw\n");
    EXPECT_EQ(log_line(LOG_FORMAT::TSV, e),
              "3.250\tstatus\t2.500000\t1.000000\t\t1\t<a>\\t\"x\\\\\"\\n\n");
    // Empty, because each JSON line names its own fields.
    EXPECT_EQ(log_header(LOG_FORMAT::JSONL), "");
    EXPECT_EQ(log_line(LOG_FORMAT::JSONL, e),
              "{\"elapsed\":3.250,\"event\":\"status\",\"current_cpu_time\":2.500000,"
              "\"checkpoint_cpu_time\":1.000000,\"fraction_done\":null,\"suspended\":true,"
              "\"raw\":\"<a>\\t\\\"x\\\\\\\"\\n\"}\n");

    // An event without a report. The three number columns are empty but their tabs remain, so the
    // raw text is still in the seventh column.
    LOG_EVENT other;
    other.kind = "control-sent";
    other.raw = "<quit/>";
    EXPECT_EQ(log_line(LOG_FORMAT::TSV, other), "0.000\tcontrol-sent\t\t\t\t0\t<quit/>\n");
}

TEST(MiniClientStatus, ProgressLineShowsTheState) {
    STATUS_REPORT r;
    r.current_cpu_time = 75;
    r.checkpoint_cpu_time = 60;
    // Half of the bar's eight cells, so four are filled.
    r.fraction_done = 0.5;
    PROGRESS_VIEW v;
    v.last = &r;
    // 3725 s is 1 h, 2 min and 5 s. The hours are left out below one hour, as 75 s gives 1:15 and
    // 1800 s gives 30:00.
    v.elapsed = 3725;
    v.left = 1800;
    v.suspended = true;
    v.heartbeat = false;
    std::string line = progress_line(v);
    EXPECT_EQ(line.find("[####....]  50.0%"), 0u) << line;
    EXPECT_NE(line.find("elapsed 1:02:05"), std::string::npos) << line;
    EXPECT_NE(line.find("cpu 1:15"), std::string::npos) << line;
    EXPECT_NE(line.find("ckpt 1:00"), std::string::npos) << line;
    EXPECT_NE(line.find("left 30:00"), std::string::npos) << line;
    EXPECT_NE(line.find("SUSPENDED"), std::string::npos) << line;
    EXPECT_NE(line.find("no-hb"), std::string::npos) << line;
    // One less than the usual 80 columns of a terminal, with all the state words present.
    EXPECT_LE(line.size(), 79u);

    PROGRESS_VIEW before;  // no report yet
    before.keys = true;
    line = progress_line(before);
    EXPECT_NE(line.find("-.-%"), std::string::npos) << line;
    EXPECT_NE(line.find("left ?"), std::string::npos) << line;
    EXPECT_NE(line.find("running"), std::string::npos) << line;
    EXPECT_NE(line.find("[s r q a]"), std::string::npos) << line;  // there is room for it
}

// The estimate is the fraction still to go times the seconds since the first report, divided by
// the fraction gained since then. For the restart at 40 % that is 0.4 * 50 / 0.2 = 100 s. Counting
// from zero would credit this run with progress it did not make. Where the gain or the time is
// zero, or no fraction is known, the answer is -1.
TEST(MiniClientStatus, TimeLeftComesFromTheProgressSinceTheFirstReport) {
    struct CASE {
        double fraction, now, first_fraction, first_at, left;
    } cases[] = {
        {0.5, 100, 0, 0, 100},     // half done in 100 s: as long again
        {0.6, 100, 0.4, 50, 100},  // a restart at 40 %: 20 % in 50 s, 40 % to go
        {1, 100, 0, 0, 0},         // done
        {0.3, 100, 0.3, 0, -1},    // no progress yet
        {0.5, 10, 0, 10, -1},      // no time has passed
        {-1, 100, 0, 0, -1},       // no fraction reported
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(estimate_seconds_left(c.fraction, c.now, c.first_fraction, c.first_at),
                         c.left)
            << c.fraction << " at " << c.now;
}

// Exit codes are negative numbers inside the wrapper, and 8 bits keep only the remainder: -148
// arrives as 108 and -108 as 148. The rows show when the real code can be told from the wrapper's
// log, when it can just be guessed at, and how the marker files and a sent abort change the
// meaning.
TEST(MiniClientSummary, ExitCodeMeanings) {
    MARKERS none, finished, temporary;
    finished.finish_called = true;
    temporary.temporary_exit = true;
    temporary.delay = 600;
    temporary.reason = "Waiting to acquire lock";
    // Fits an exit code of 148, which is -108 in 8 bits. With 144, which would be -112, the log
    // does not match, so that row keeps the code as it arrived.
    const std::string job_log =
        "10:00:01 (42): can't open job file job.xml\n"
        "10:00:01 (42): can't parse job file: -108\n";
    // Holds no code at all, just the messages of a failed launch, and still lets 108 be read as
    // -148.
    const std::string launch_log = "can't run app: No such file\nError: app_path is 'x'\n";
    struct CASE {
        int code;
        int signal;
        const MARKERS* markers;
        // How much of the exit code survives. With 32 bits a 108 is really 108 and plainly
        // "failed", and -148 arrives whole.
        int bits;
        // Turns an exit that would be "ended without finishing" (0) or a failure (194) into the
        // client's own abort, which does not count as failed.
        bool abort_sent;
        const std::string* log;
        const char* meaning;
        // The code after the log was consulted, so it differs from the first column just where the
        // log settles the matter.
        int own_code;  // as shown
        bool failed;
    } cases[] = {
        {0, 0, &finished, 8, false, nullptr, "job done", 0, false},
        {0, 0, &temporary, 8, false, nullptr,
         "temporary exit, restart in 600 s: Waiting to acquire lock", 0, false},
        {0, 0, &none, 8, false, nullptr, "ended without finishing", 0, false},
        {0, 0, &none, 8, true, nullptr, "aborted (the client's abort, carried out", 0, false},
        {195, 0, &none, 8, false, nullptr, "task failed", 195, true},
        {194, 0, &none, 32, false, nullptr, "aborted", 194, true},
        {194, 0, &none, 8, true, nullptr, "aborted (the client's abort)", 194, false},
        {1, 0, &none, 32, false, nullptr, "checkpoint mismatch or configuration error", 1, true},
        {-148, 0, &none, 32, false, nullptr, "error -148: exec() failed", -148, true},
        {108, 0, &none, 8, false, nullptr, "error -148 (exec() failed) cut to 8 bits", 108, true},
        {108, 0, &none, 8, false, &launch_log,
         "exec() failed (the wrapper's code -148, read "
         "from stderr.txt; 108 is what 8 bits leave",
         -148, true},
        {148, 0, &none, 8, false, &job_log, "fopen() failed (the wrapper's code -108", -108, true},
        {144, 0, &none, 8, false, &job_log, "error -112 (unexpected XML tag or syntax) cut", 144,
         true},
        {108, 0, &none, 32, false, nullptr, "failed", 108, true},
        {139, 11, &none, 8, false, nullptr, "killed by signal 11", 139, true},
    };
    for (const auto& c : cases) {
        EXIT_FACTS f;
        f.exit_code = c.code;
        f.signal = c.signal;
        f.markers = *c.markers;
        f.code_bits = c.bits;
        f.abort_sent = c.abort_sent;
        if (c.log)
            f.wrapper_log = *c.log;
        std::string meaning = exit_meaning(f);
        // The meaning has to begin with the expected text; what follows it is free.
        EXPECT_EQ(meaning.find(c.meaning), 0u) << c.code << ": " << meaning;
        EXPECT_EQ(wrapper_exit_code(f), c.own_code) << c.code << ": " << meaning;
        EXPECT_EQ(run_failed(f), c.failed) << c.code << ": " << meaning;
    }
    EXPECT_EQ(markers_text(none), "none");
    EXPECT_EQ(markers_text(temporary), "zentu_temporary_exit (600 s: Waiting to acquire lock)");
    // The last line counts although no newline ends it.
    EXPECT_EQ(last_lines("a\r\nb\nc\nd", 2), (std::vector<std::string>{"c", "d"}));
}

// A restart needs exit code 0 and either a temporary exit or a quit. A finished job is not started
// again even after a quit, and with 195 the temporary exit marker does not help.
TEST(MiniClientSummary, RestartAfterTemporaryExitOrQuitOnly) {
    MARKERS none, finished, temporary;
    finished.finish_called = true;
    temporary.temporary_exit = true;
    EXPECT_TRUE(run_wants_restart(0, temporary, false));
    EXPECT_TRUE(run_wants_restart(0, none, true));
    EXPECT_FALSE(run_wants_restart(0, none, false));
    EXPECT_FALSE(run_wants_restart(0, finished, true));
    EXPECT_FALSE(run_wants_restart(194, none, true));
    EXPECT_FALSE(run_wants_restart(195, temporary, false));
}

TEST(MiniClientPlot, ThePictureHoldsBothSeriesTheSpansAndTheMarks) {
    auto status = [](double t, double cpu, double ckpt, double f, bool suspended) {
        PLOT_EVENT e;
        e.elapsed = t;
        e.kind = "status";
        e.cpu = cpu;
        e.checkpoint = ckpt;
        e.fraction = f;
        e.suspended = suspended;
        return e;
    };
    PLOT_EVENT start;
    start.kind = "start";
    // A restart is simply a further event of the kind "start"; its place after the first one makes
    // it a restart.
    PLOT_EVENT restart = start;
    restart.elapsed = 4.5;
    std::vector<PLOT_EVENT> events = {start,
                                      status(1, 1, 0, 0.1, false),
                                      status(2, 1, 0, 0.1, true),
                                      status(3, 1, 0, 0.1, true),
                                      status(4, 2, 2, 0.3, false),
                                      restart,
                                      status(5, 2.5, 2, 0.35, false),
                                      status(6, 3, 3, 0.5, false)};
    std::string svg = run_svg(events, "a <test> & more");
    // Counts matches anywhere in the picture, so the fragments carry enough of the tag to fit just
    // the elements meant.
    auto count = [&](const std::string& part) {
        size_t n = 0;
        for (size_t at = svg.find(part); at != std::string::npos; at = svg.find(part, at + 1))
            ++n;
        return n;
    };
    // A search that may match at position 0 alone, which makes it a test of how the text begins.
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_EQ(count("<polyline id=\"fraction-done\""), 1u);
    EXPECT_EQ(count("<polyline id=\"cpu-time\""), 1u);
    EXPECT_EQ(count("<rect class=\"suspended\""), 1u);  // 2 s to 4 s is one span
    EXPECT_EQ(count("<line class=\"restart\""), 1u);    // the first start is no restart
    // The checkpoint times of the reports are 0, 0, 0, 2, 2 and 3. A mark stands where the value
    // grows, at 4 s and 6 s, and the repeated 2 at 5 s gets none.
    EXPECT_EQ(count("<circle class=\"checkpoint\""), 2u);
    EXPECT_NE(svg.find("a &lt;test&gt; &amp; more"), std::string::npos);
    // Six reports, six points in each series.
    size_t at = svg.find("id=\"fraction-done\"");
    // Skips the 8 characters of the attribute's name, equals sign and opening quote, so the list
    // runs from there to the closing quote.
    size_t points = svg.find("points=\"", at) + 8;
    std::string list = svg.substr(points, svg.find('"', points) - points);
    // A point is written as x,y, so commas count points. The two start events add none.
    EXPECT_EQ(std::count(list.begin(), list.end(), ','), 6) << list;
    // The closing tag and its newline are 7 characters, and nothing may follow them.
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}
