// Parsing of the mini client's command line. Every option takes its value as the next argument
// or after "=", and everything after "--" is the program to run.
#include "tools/zentu_mini_client/client_options.h"

#include <climits>
#include <cstdlib>

namespace {

// Decides two things: whether parse_client_options fetches a value (NONE takes none), and how
// apply_option converts it before it looks at the name, COUNT to an int and SECONDS to a double.
// TEXT goes on unconverted, to be judged by the option's own branch. SECONDS also serves the byte
// sizes of --wss and --max-wss, as it stands for a number with decimals allowed.
enum class VALUE_KIND { NONE, TEXT, COUNT, SECONDS };

struct OPTION_INFO {
    // Spelled with its dashes, because it is compared with the whole argument, or with the part
    // before "=".
    const char* name;
    VALUE_KIND kind;
};

// An option needs both a row here and a branch in apply_option. Without the row it is refused as
// unknown; with a row but no branch its value would be accepted and dropped in silence, since the
// chain of branches has no final else.
constexpr OPTION_INFO OPTION_TABLE[] = {
    {"--help", VALUE_KIND::NONE},
    {"-h", VALUE_KIND::NONE},
    {"--version", VALUE_KIND::NONE},
    {"--check", VALUE_KIND::TEXT},
    {"--plot", VALUE_KIND::TEXT},
    {"--fresh", VALUE_KIND::NONE},
    {"--job", VALUE_KIND::TEXT},
    {"--slot", VALUE_KIND::TEXT},
    {"--keep-slot", VALUE_KIND::NONE},
    {"--file", VALUE_KIND::TEXT},
    {"--link", VALUE_KIND::TEXT},
    {"--project-dir", VALUE_KIND::TEXT},
    {"--init-data", VALUE_KIND::TEXT},
    {"--nthreads", VALUE_KIND::COUNT},
    {"--checkpoint-period", VALUE_KIND::SECONDS},
    {"--wu-cpu-time", VALUE_KIND::SECONDS},
    {"--fraction-done-range", VALUE_KIND::TEXT},
    {"--client-pid", VALUE_KIND::TEXT},
    {"--wss", VALUE_KIND::SECONDS},
    {"--max-wss", VALUE_KIND::SECONDS},
    {"--at", VALUE_KIND::TEXT},
    {"--on", VALUE_KIND::TEXT},
    {"--when-file", VALUE_KIND::TEXT},
    {"--log", VALUE_KIND::TEXT},
    {"--log-format", VALUE_KIND::TEXT},
    {"--restart", VALUE_KIND::COUNT},
    {"--timeout", VALUE_KIND::SECONDS},
    {"--grace", VALUE_KIND::SECONDS},
    {"--status-period", VALUE_KIND::SECONDS},
    {"--watch-pid-file", VALUE_KIND::TEXT},
};

// Compares whole names, case included, so abbreviations such as "--proj" are not found. The result
// points into the constant table and stays valid for the life of the program; null means an
// unknown name.
const OPTION_INFO* find_option(const std::string& name) {
    for (const auto& o : OPTION_TABLE)
        if (name == o.name)
            return &o;
    return nullptr;
}

// Returns the exit code for a bad command line, so that a caller can set the message and leave in
// one statement.
int bad(std::string& error, const std::string& message) {
    error = message;
    return 2;
}

// Writes to the options only after the whole range has passed, so a refused value leaves the
// earlier range in place. The bounds START < END and END <= 1 are tested here; refusing a negative
// START is left to parse_decimal.
int parse_fraction_range(const std::string& value, CLIENT_OPTIONS& o, std::string& error) {
    size_t colon = value.find(':');
    double a = 0, b = 0;
    // The missing colon must be tested first: npos + 1 wraps to 0, and the second substr would
    // then take the whole value as END. With "0:0.5" the colon is at 1, the halves give a = 0 and
    // b = 0.5, and the range passes; "0.5:0.5" is refused because it is empty.
    if (colon == std::string::npos || !parse_decimal(value.substr(0, colon), a) ||
        !parse_decimal(value.substr(colon + 1), b) || a >= b || b > 1)
        return bad(error, "--fraction-done-range " + value +
                              ": expected START:END with 0 <= START < END <= 1, for example 0:0.5");
    // The flag is needed because the numbers alone cannot show that the option was given: "0:1"
    // stores the same bounds as the defaults.
    o.fraction_range = true;
    o.fraction_done_start = a;
    o.fraction_done_end = b;
    return 0;
}

// Leaves the mode KEEP out of the accepted words: that mode stays only when the option is absent.
// A later self or none does not clear a number stored by an earlier --client-pid, so client_pid
// counts only while the mode is NUMBER.
int parse_client_pid(const std::string& value, CLIENT_OPTIONS& o, std::string& error) {
    int pid = 0;
    if (value == "self") {
        o.client_pid_mode = CLIENT_PID_MODE::SELF;
    } else if (value == "none") {
        o.client_pid_mode = CLIENT_PID_MODE::NONE;
    } else if (parse_count(value, pid) && pid > 0) {
        // A count of 0 does not get here although parse_count may take it: a client_pid of 0 means
        // watching the heartbeats, which is asked for with none.
        o.client_pid_mode = CLIENT_PID_MODE::NUMBER;
        o.client_pid = pid;
    } else {
        return bad(error, "--client-pid " + value + ": expected self, none or a process id");
    }
    return 0;
}

// Stores one option's value; 0 or 2.
int apply_option(const std::string& name, const std::string& value, CLIENT_OPTIONS& o,
                 std::string& error) {
    // Used below without a null test, so the name must already have been found in the table.
    // parse_client_options makes sure of that before it calls.
    const OPTION_INFO* info = find_option(name);
    int count = 0;
    double number = 0;
    // Conversion comes before the branches, so that they can use count or number directly and a
    // value that does not parse changes no option. For the other kinds both variables stay 0.
    if (info->kind == VALUE_KIND::COUNT && !parse_count(value, count))
        return bad(error, name + " " + value + ": expected a whole number (0 or more)");
    if (info->kind == VALUE_KIND::SECONDS && !parse_decimal(value, number))
        return bad(error, name + " " + value + ": expected a number (0 or more, decimals allowed)");

    if (name == "--help" || name == "-h") {
        // Only noted here, and parsing goes on: "--help --bogus" still ends with 2 and the
        // unknown-option message.
        o.help = true;
    } else if (name == "--version") {
        o.version = true;
    } else if (name == "--check") {
        o.check_file = value;
    } else if (name == "--plot") {
        o.plot_path = value;
    } else if (name == "--fresh") {
        o.fresh = true;
    } else if (name == "--job") {
        o.job_file = value;
    } else if (name == "--slot") {
        o.slot_dir = value;
    } else if (name == "--keep-slot") {
        o.keep_slot = true;
    } else if (name == "--file") {
        // The list options add an entry each time they are given, while an option with a single
        // field overwrites it: "--slot a --slot b" leaves b.
        o.files.push_back(value);
    } else if (name == "--link") {
        o.links.push_back(value);
    } else if (name == "--project-dir") {
        o.project_dir = value;
    } else if (name == "--init-data") {
        o.init_data_file = value;
    } else if (name == "--nthreads") {
        // 0 is a valid count but means "not given" in nthreads, so it is refused here instead of
        // being silently ignored.
        if (count < 1)
            return bad(error, "--nthreads " + value + ": expected 1 or more");
        o.nthreads = count;
    } else if (name == "--checkpoint-period") {
        // 0 is kept as a given value; the field is negative when the option was not given.
        o.checkpoint_period = number;
    } else if (name == "--wu-cpu-time") {
        o.wu_cpu_time = number;
    } else if (name == "--fraction-done-range") {
        // The helper has set both the code and the message, so its result goes back unchanged.
        return parse_fraction_range(value, o, error);
    } else if (name == "--client-pid") {
        return parse_client_pid(value, o, error);
    } else if (name == "--wss") {
        o.wss = number;
    } else if (name == "--max-wss") {
        o.max_wss = number;
    } else if (name == "--at") {
        // Parsed into a local entry, so that a refused one never reaches the schedule. Entries
        // gather in command-line order and are sorted once at the end of parse_client_options.
        SCHEDULE_ENTRY entry;
        if (parse_schedule_entry(value, entry, error) != 0)
            return 2;
        o.schedule.push_back(entry);
    } else if (name == "--on" || name == "--when-file") {
        // Both options share one parser and one list; the option's name goes along to tell an
        // event from a file. Unlike the schedule, this list is not sorted afterwards.
        TRIGGER_ENTRY entry;
        if (parse_trigger_entry(name, value, entry, error) != 0)
            return 2;
        o.triggers.push_back(entry);
    } else if (name == "--log") {
        o.log_path = value;
    } else if (name == "--log-format") {
        if (value == "tsv")
            o.log_format = LOG_FORMAT::TSV;
        else if (value == "jsonl")
            o.log_format = LOG_FORMAT::JSONL;
        else
            return bad(error, "--log-format " + value + ": expected tsv or jsonl");
    } else if (name == "--restart") {
        o.restarts = count;
    } else if (name == "--timeout") {
        // A timeout of 0 stands for no limit in the options, so "--timeout 0" is refused, while
        // "--timeout 0.5" passes.
        if (number <= 0)
            return bad(error, "--timeout " + value + ": expected more than 0 seconds");
        o.timeout = number;
    } else if (name == "--grace") {
        // 0 is accepted and differs from leaving the option out, which keeps the default of 10
        // seconds.
        o.grace = number;
    } else if (name == "--status-period") {
        o.status_period = number;
    } else if (name == "--watch-pid-file") {
        // Reached by "--watch-pid-file=" or an empty next argument. An empty name is also the
        // field's default, so storing it would look as if the option had not been given.
        if (value.empty())
            return bad(error, "--watch-pid-file needs a file name");
        o.watch_pid_file = value;
    }
    return 0;
}

}  // namespace

// Works in two stages: options are applied one by one up to "--", then the rest is copied as the
// program, and only then are rules that span several options checked. It stops at the first error,
// and options then holds whatever was stored before it, with the schedule still unsorted.
int parse_client_options(int argc, const char* const* argv, CLIENT_OPTIONS& options,
                         std::string& error) {
    // Puts back the defaults, so a record used for an earlier parse passes nothing on, not even
    // list entries.
    options = CLIENT_OPTIONS{};
    error.clear();
    // Declared outside the loop because the copying loop below goes on from it. Without "--" it
    // ends at argc and no program is copied. It starts at 1 to pass over the client's own name.
    int i = 1;
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        // Must come before the lookup, which would refuse "--" as an unknown option. The extra
        // increment is needed because break skips the loop's own.
        if (arg == "--") {
            ++i;
            break;
        }
        std::string name = arg, value;
        bool inline_value = false;
        size_t eq = arg.find('=');
        // Splits at the first "=" only, so a value may hold more of them:
        // "--on=control-taken=<suspend/>:resume" gives the name "--on" and the value
        // "control-taken=<suspend/>:resume". Short options are not split, so "-h=1" is looked up
        // whole and refused.
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inline_value = true;
        }
        const OPTION_INFO* info = find_option(name);
        if (!info) {
            // Tells a mistyped option from a bare word, which is most likely a program given
            // without the "--" before it.
            if (arg.rfind("-", 0) == 0)
                return bad(error, "unknown option " + name + " (see --help)");
            return bad(error, "unexpected argument \"" + arg +
                                  "\": the program to run and its arguments come after --");
        }
        if (info->kind == VALUE_KIND::NONE) {
            // Tests the flag, not the value, so that "--fresh=" is refused too. For the same
            // reason "--log=" counts as having an empty value and does not take the next argument.
            if (inline_value)
                return bad(error, name + " takes no value");
        } else if (!inline_value) {
            if (i + 1 >= argc)
                return bad(error, name + " needs a value (see --help)");
            // Takes the next argument whatever it looks like: "--job --fresh" names a job file
            // "--fresh" and does not set fresh, and a "--" in this place is a value, not the
            // separator. The increment keeps the loop from reading the value as an option.
            value = argv[++i];
        }
        // The message is already in error when this fails.
        if (apply_option(name, value, options, error) != 0)
            return 2;
    }
    // Copied without being looked at, so options after "--" belong to the program: "-- prog
    // --help" hands --help to prog.
    for (; i < argc; ++i)
        options.program.push_back(argv[i]);
    // Comes before the program check, so that --help or --version can stand alone.
    if (options.help || options.version)
        return 0;
    // A check, or a picture of an earlier run's log, runs no program.
    bool plot_only = !options.plot_path.empty() && !options.log_path.empty();
    // "--plot run.svg" alone is refused, since the picture would be of a run that has no program;
    // with "--log run.tsv" added it passes. A "--" with nothing after it counts as no program.
    if (options.program.empty() && options.check_file.empty() && !plot_only)
        return bad(error,
                   "no program to run: give it after --, for example -- "
                   "build/linux/bin/zentu_wrapper (a path: the program is not looked up on PATH "
                   "unless it is a plain name)");
    // Done after the last --at is in, because entries may be given in any order: "--at 8:resume
    // --at 5:suspend" must leave the entry for 5 seconds first.
    sort_schedule(options.schedule);
    return 0;
}

// The text is one raw string, printed with its line breaks and blanks as they stand, and it ends
// at the first closing parenthesis followed directly by a double quote, so the text itself must
// not hold that pair. Nothing ties it to the code: a change to OPTION_TABLE, to a check in
// apply_option or to a default in CLIENT_OPTIONS, such as the grace of 10 or the status period of
// 0.1, has to be repeated here by hand.
std::string client_usage_text() {
    return R"(usage: zentu_mini_client [OPTIONS] -- PROGRAM [ARGUMENTS...]
       zentu_mini_client --check JOB_FILE [--file PATH]... [--link PATH]... [--project-dir DIR]
       zentu_mini_client --plot FILE.svg --log RUN.tsv

Plays the ZENTU client for one slot: prepares a slot directory, writes init_data.xml, creates
the shared-memory segment, starts PROGRAM (normally zentu_wrapper) in the slot directory, sends
a heartbeat once a second, shows the status reports, sends control messages, and at the end
reports how the job ended. Its exit code is the program's. PROGRAM given by a plain name is
taken from the slot, else from beside zentu_mini_client, else from PATH.

Slot directory:
  --slot DIR                 use DIR as the slot (created if missing; never removed); refused
                             while another run's wrapper holds it
  --fresh                    empty DIR of an earlier run first; without it the wrapper goes on
                             from the checkpoint an earlier run left there (with a note)
  --keep-slot                keep the temporary slot directory after the run (it is kept
                             anyway when the job failed)
  --job FILE                 copy FILE into the slot as job.xml, whatever its name
  --file PATH                copy PATH into the slot (repeatable)
  --link PATH                write a soft-link file of PATH's name into the slot that
                             points to PATH, as the client does for project files (repeatable)
  --project-dir DIR          the project directory, written to init data's project_dir

Init data (init_data.xml; a fresh comm_obj_name every run):
  --init-data FILE           start from this init data file instead of an empty one
  --nthreads N               number of CPUs for the job (ncpus)
  --checkpoint-period S      seconds between checkpoints
  --wu-cpu-time S            CPU seconds the job used in earlier runs
  --fraction-done-range A:B  range onto which the fraction done is mapped (0 <= A < B <= 1)
  --client-pid self|none|PID the client's process id: self (the program watches this
                             process), none (it watches the heartbeats; the default)

Messages:
  --wss BYTES, --max-wss BYTES
                             working-set sizes sent with every heartbeat
  --at T:ACTION              at T seconds after the start (decimals allowed) do ACTION:
                             suspend, resume, quit, abort, reread (init data changed),
                             network (network available), heartbeat-stop, heartbeat-start,
                             trickle-down (notice of a trickle-down file), upload-status
                             (answer every upload request with status 0, then notify),
                             status-hold (take no status report out of the segment until
                             the program has taken the next control message);
                             repeatable. A message waits while its slot is full.
  --on EVENT[=TEXT][:N][+DELAY]:ACTION
                             do ACTION once the Nth (default first) event of that kind has
                             been logged since the start, counting only events whose text is
                             TEXT when given (TEXT holds no ':' or '+'), and DELAY later:
                             seconds ("2", "0.5") or CPU seconds of the status reports
                             ("0.2cpu": once a report shows that much more CPU time than the
                             last one before the event). EVENT is one of the events under
                             --log-format; for example --on control-taken=<suspend/>+3:resume,
                             --on status:2+0.2cpu:suspend, --on task-state=running:quit;
                             repeatable, each done once
  --when-file PATH[+DELAY]:ACTION
                             do ACTION once PATH exists (a relative PATH in the slot
                             directory), DELAY later as for --on; for example
                             --when-file task.pid:suspend
  On a terminal the keys s, r, q and a suspend, resume, quit and abort.

Output:
  --log FILE                 one line per event into FILE (without it, on standard output
                             when that is not a terminal; on a terminal a progress line)
  --log-format tsv|jsonl     tsv (default): a header line, then tab-separated columns
                             elapsed, event, current_cpu_time, checkpoint_cpu_time,
                             fraction_done, suspended, raw; jsonl: one JSON object a line
                             with the same names. Events: start, status, graphics, trickle,
                             trickle-file, upload-request, control-sent, control-taken (the
                             program emptied control_in), status-hold, task-state,
                             heartbeat, interrupt, timeout, kill, exit, marker, restart.
  --watch-pid-file FILE      after every status report taken out, a task-state event with
                             the state (running, stopped, gone, unknown) of the process
                             whose id the program wrote into FILE of the slot directory
  --plot FILE                write an SVG picture of the run: fraction done and CPU time
                             over the elapsed time, suspended spans, restarts, checkpoints;
                             with --log of an earlier run (tsv) and no PROGRAM, of that run

Runs:
  --restart N                start the program again, in the same slot and segment, up to N
                             times after a temporary exit or after a quit
  --timeout S                end the run after S seconds as on Ctrl-C; exit code 124
  --grace S                  seconds to wait after a forwarded quit before the program is
                             killed (default 10)
  --status-period S          take a status report out of the segment at most every S seconds
                             (default 0.1; a busy client looks about once a second)

Checking a job file:
  --check JOB_FILE           read JOB_FILE as the wrapper does and report, line by line,
                             unknown or misspelled elements, values that do not parse, and
                             (with the run's --file, --link, --job and --project-dir) an
                             application the slot will not hold; exit 0 when the wrapper
                             will run it, 1 when not

  -h, --help                 this text
  --version                  the version

Ctrl-C or a termination request forwards <quit/>, waits up to the grace time, then kills the
program; a second Ctrl-C kills it at once. The segment is removed in every case.

Exit codes: the program's (0 done, quit or temporary exit; 195 task failed; 1 checkpoint
mismatch or configuration error; 194 aborted; a negative code of the wrapper arrives as 256 +
code on POSIX); 2 bad command line; 3 the slot or the segment could not be set up; 124 timed
out; 127 the program could not be started; after Ctrl-C or a termination request 128 + the
signal (130, 143) on POSIX, STATUS_CONTROL_C_EXIT (0xC000013A) on Windows.

Example (from the top of the source tree, with the linux preset built):
  build/linux/bin/zentu_mini_client --keep-slot --job examples/job.xml \
      --file build/linux/bin/pi_estimate --file build/linux/bin/pi_report \
      --file build/linux/bin/pi_monitor --project-dir examples \
      --at 5:suspend --at 8:resume --log run.tsv --plot run.svg -- build/linux/bin/zentu_wrapper
)";
}
