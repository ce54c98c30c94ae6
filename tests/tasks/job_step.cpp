// Task program: one step of a test job. It records its starts and ends in journal.txt of its
// working directory, writes a fraction done and touches a checkpoint file while it burns CPU,
// and can play a task that never ends on its first start or that kills the wrapper hard.
//   usage: job_step NAME [--spin SECONDS] [--burn CPU_SECONDS] [--wait-for FILE]
//                   [--fraction FILE VALUE] [--checkpoint FILE] [--pid-file FILE]
//                   [--endless-first] [--kill-parent-first] [--exit CODE]
//                   [--alone LOCKFILE] [--write FILE] [--breakaway CHILD]
//                   [--burst WAVES COUNT RECORD] [--listed-in RECORD]
// journal.txt gets "NAME start CHECKPOINT" (the wrapper's checkpoint line as it stood, or
// "none") and, unless the task is ended first, "NAME end CPU" with its own CPU seconds.
// --spin burns CPU for SECONDS of wall time (a negative value: until the task is ended), and
// --checkpoint rewrites FILE whenever the wall-clock second changes meanwhile. After the spin,
// --burn uses CPU_SECONDS more of CPU time (so that its work does not depend on the machine's
// load), and --wait-for waits, using next to no CPU, until FILE exists (a test writes it once it
// has seen what it waits for), going on rewriting the checkpoint file. The two -first
// options act only when the journal holds no earlier start of NAME: --endless-first spins until
// the task is ended, --kill-parent-first ends the parent process (the wrapper) after the spin.
// --alone takes an exclusive lock on LOCKFILE for the life of the process and, when another
// live process holds it (a copy of the same task), adds "NAME beside" to the journal; either
// way it appends its process id to pids.txt. --write writes NAME into FILE before the end line.
// --on-term (POSIX) makes a termination request (SIGTERM) write "NAME asked to end" into FILE
// two seconds later, as a task that saves its work takes a while, and then end the process with
// code 0: only a wrapper that gives the task its grace period finds the file. --ignore-term
// (POSIX) makes the process ignore the request. Both do nothing on Windows, which has no such
// request for a process without a console.
// --breakaway starts "job_step CHILD" outside the task's job object (Windows) before the spin and
// journals "NAME breakaway ok" or "NAME breakaway failed ERROR"; CHILD may hold the child's own
// options after its name, separated by blanks.
// --listed-in waits (at most 30 s, after the other waits) until a line of RECORD, the wrapper's
// record of the job's processes, begins with this process's id, and journals "NAME unlisted"
// when that wait runs out. --burst, before the spin, starts WAVES waves of COUNT copies
// "NAME-burst --listed-in RECORD", each wave once the copies of the one before have ended, and
// then journals "NAME burst done": many short-lived processes, each named by the record while
// it ran.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "tests/tasks/task_os.h"

namespace {

constexpr const char* JOURNAL = "journal.txt";
constexpr int TERM_SAVE_MS = 2000;          // the wait between the request and the marker
constexpr double LISTED_WAIT_SECONDS = 30;  // bound of --listed-in

void append_line(const char* path, const std::string& line) {
    if (FILE* f = std::fopen(path, "ab")) {
        std::fputs((line + "\n").c_str(), f);
        std::fclose(f);
    }
}

std::string checkpoint_line() {
    std::string text = task_read_file("wrapper_checkpoint.txt");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text.empty() ? "none" : text;
}

bool started_before(const std::string& name) {
    const std::string journal = "\n" + task_read_file(JOURNAL);
    return journal.find("\n" + name + " start ") != std::string::npos;
}

// Burns CPU for seconds of wall time (forever when negative), rewriting the checkpoint file
// once in every new second.
void spin(double seconds, const char* checkpoint) {
    const std::time_t start = std::time(nullptr);
    std::time_t touched = 0;
    for (;;) {
        const std::time_t now = std::time(nullptr);
        if (checkpoint && now != touched) {
            task_write_file(checkpoint, std::to_string(now) + "\n");
            touched = now;
        }
        if (seconds >= 0 && double(now - start) >= seconds)
            return;
        task_burn_cpu(task_own_cpu_seconds() + 0.02);
    }
}

// Waits until path exists, rewriting the checkpoint file once in every new second.
void wait_for_file(const char* path, const char* checkpoint) {
    std::time_t touched = 0;
    while (!task_file_exists(path)) {
        const std::time_t now = std::time(nullptr);
        if (checkpoint && now != touched) {
            task_write_file(checkpoint, std::to_string(now) + "\n");
            touched = now;
        }
        task_sleep_ms(10);
    }
}

// Whether a line of the record begins with this process's id.
bool listed_in(const char* record) {
    const std::string own = std::to_string(task_own_pid()) + " ";
    const std::string text = "\n" + task_read_file(record);
    return text.find("\n" + own) != std::string::npos;
}

void wait_until_listed(const std::string& name, const char* record) {
    const std::time_t start = std::time(nullptr);
    while (!listed_in(record)) {
        if (double(std::time(nullptr) - start) >= LISTED_WAIT_SECONDS) {
            append_line(JOURNAL, name + " unlisted");
            return;
        }
        task_sleep_ms(10);
    }
}

// The waves of --burst: each copy is waited for on a thread of its own, so that a wave's copies
// run side by side.
void run_burst(const std::string& name, int waves, int count, const char* record) {
    const std::vector<std::string> args = {name + "-burst", "--listed-in", record};
    for (int w = 0; w < waves; w++) {
        std::vector<std::thread> copies;
        for (int i = 0; i < count; i++)
            copies.emplace_back([&args] { task_spawn_self(args, true, nullptr); });
        for (std::thread& t : copies)
            t.join();
    }
    append_line(JOURNAL, name + " burst done");
}

// --breakaway: "job_step CHILD" started outside the task's job object, and the journal's word
// on it.
void start_breakaway(const std::string& name, const char* breakaway) {
    int error = 0;
    std::vector<std::string> child;
    for (const char* p = breakaway; *p;) {
        const char* end = std::strchr(p, ' ');
        if (!end)
            end = p + std::strlen(p);
        if (end > p)
            child.emplace_back(p, end);
        p = *end ? end + 1 : end;
    }
    const bool started = task_spawn_self(child, false, nullptr, true, &error) != 0;
    append_line(JOURNAL, name + " breakaway " +
                             (started ? std::string("ok") : "failed " + std::to_string(error)));
}

// The options of the command line; null or 0 where they are not given.
struct STEP_OPTIONS {
    std::string name;
    double seconds = 0, burn = 0;
    const char* wait_for = nullptr;
    const char* fraction_file = nullptr;
    const char* fraction_value = nullptr;
    const char* checkpoint = nullptr;
    const char* pid_file = nullptr;
    const char* alone = nullptr;
    const char* write_file = nullptr;
    const char* breakaway = nullptr;
    const char* listed = nullptr;
    const char* burst_record = nullptr;
    int burst_waves = 0, burst_count = 0;
    bool endless_first = false, kill_parent_first = false;
    int code = 0;
};

// Reads the options after NAME; --on-term and --ignore-term take effect at once. False, with a
// message, on one it does not know.
bool read_options(int argc, char** argv, STEP_OPTIONS& o) {
    for (int i = 2; i < argc; i++) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--spin" && more) {
            o.seconds = std::atof(argv[++i]);
        } else if (a == "--burn" && more) {
            o.burn = std::atof(argv[++i]);
        } else if (a == "--wait-for" && more) {
            o.wait_for = argv[++i];
        } else if (a == "--fraction" && i + 2 < argc) {
            o.fraction_file = argv[++i];
            o.fraction_value = argv[++i];
        } else if (a == "--checkpoint" && more) {
            o.checkpoint = argv[++i];
        } else if (a == "--pid-file" && more) {
            o.pid_file = argv[++i];
        } else if (a == "--alone" && more) {
            o.alone = argv[++i];
        } else if (a == "--write" && more) {
            o.write_file = argv[++i];
        } else if (a == "--on-term" && more) {
            task_on_term_write(argv[++i], o.name + " asked to end\n", TERM_SAVE_MS);
        } else if (a == "--ignore-term") {
            task_ignore_term();
        } else if (a == "--breakaway" && more) {
            o.breakaway = argv[++i];
        } else if (a == "--listed-in" && more) {
            o.listed = argv[++i];
        } else if (a == "--burst" && i + 3 < argc) {
            o.burst_waves = std::atoi(argv[++i]);
            o.burst_count = std::atoi(argv[++i]);
            o.burst_record = argv[++i];
        } else if (a == "--endless-first") {
            o.endless_first = true;
        } else if (a == "--kill-parent-first") {
            o.kill_parent_first = true;
        } else if (a == "--exit" && more) {
            o.code = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "job_step: unknown argument %s\n", a.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: job_step NAME [OPTIONS]\n", stderr);
        return 2;
    }
    STEP_OPTIONS o;
    o.name = argv[1];
    if (!read_options(argc, argv, o))
        return 2;
    const std::string& name = o.name;
    const bool first = !started_before(name);
    append_line(JOURNAL, name + " start " + checkpoint_line());
    if (o.alone) {
        if (!task_lock_alone(o.alone))
            append_line(JOURNAL, name + " beside");
        append_line("pids.txt", std::to_string(task_own_pid()));
    }
    if (o.pid_file)
        task_write_file(o.pid_file, std::to_string(task_own_pid()) + "\n");
    if (o.fraction_file)
        append_line(o.fraction_file, o.fraction_value);
    if (o.breakaway)
        start_breakaway(name, o.breakaway);
    if (o.burst_record)
        run_burst(name, o.burst_waves, o.burst_count, o.burst_record);
    spin(first && o.endless_first ? -1 : o.seconds, o.checkpoint);
    if (o.burn > 0)
        task_burn_cpu(task_own_cpu_seconds() + o.burn);
    if (o.wait_for)
        wait_for_file(o.wait_for, o.checkpoint);
    if (o.listed)
        wait_until_listed(name, o.listed);
    if (first && o.kill_parent_first) {
        task_kill_parent();
        return 0;
    }
    if (o.write_file)
        task_write_file(o.write_file, name);
    char cpu[64];
    std::snprintf(cpu, sizeof cpu, "%.3f", task_own_cpu_seconds());
    append_line(JOURNAL, name + " end " + cpu);
    return o.code;
}
