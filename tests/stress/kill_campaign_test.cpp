// The kill campaign: a job of five tasks (with an input archive, an output archive and a
// daemon in some runs) whose wrapper is killed hard, at random moments and at aimed ones (the
// wrapper's test-only stop points: inside the checkpoint write, at task boundaries, at
// start-up), then started again in the same slot until the job is done. Each run is counted:
// whether it ends in the right final state, tasks skipped, tasks run twice other than the
// interrupted one, a task running beside its own copy, torn or empty checkpoints, processes of
// the job alive after it ended, wrong archive contents.
//
// ZENTU_KILL_CAMPAIGN_RUNS sets the number of runs (by default the suite's short form, a few;
// the by-hand form, tests/stress/kill_campaign.sh, runs 100), ZENTU_KILL_CAMPAIGN_SEED the
// first run's seed, and ZENTU_KILL_CAMPAIGN_OPEN names the counts that are reported but not
// required to be 0 (comma-separated; by default those of the build's short form, for faults
// whose mends have not landed; set and empty: every count is required).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "archive/zip_kit.h"
#include "archive/zip_reader.h"
#include "processes/process_table.h"
#include "tests/common/job_slot.h"
#include "tests/common/spawn.h"
#include "tests/common/test_environment.h"
#include "tests/common/test_support.h"
#include "tests/common/wait_until.h"

namespace {

constexpr int TASKS = 5;
constexpr int MAX_STARTS = 25;          // starts of one run before it counts as not finishing
constexpr double START_DEADLINE = 120;  // seconds one start may take
constexpr double RANDOM_KILL_SECONDS = 5;

struct COUNTS {
    int runs = 0;
    int right = 0;          // runs that ended in the right final state
    int not_finished = 0;   // runs whose job never finished or failed
    int skipped = 0;        // tasks that never ran to their end
    int twice = 0;          // extra runs of a task beyond those its interruptions allow
    int beside = 0;         // task starts while a copy of the same task was alive
    int torn = 0;           // checkpoint files found torn or empty after a kill
    int alive = 0;          // processes of the job alive after the job ended
    int wrong_archive = 0;  // runs whose output archive held other than the tasks' outputs
    int kills_random = 0;
    int kills_aimed = 0;
};

int env_int(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

std::set<std::string> open_counts() {
    std::set<std::string> open;
    const char* text = std::getenv("ZENTU_KILL_CAMPAIGN_OPEN");
    for (const std::string& part : split_text(text ? text : ZENTU_KILL_CAMPAIGN_SHORT_OPEN, ','))
        if (!part.empty())
            open.insert(part);
    return open;
}

std::string task_name(int i) {
    return "T" + std::to_string(i + 1);
}

// The job of a run: five steps that checkpoint while they spin and write an output file each.
std::string campaign_job(bool input_archive, bool output_archive, bool daemon) {
    const std::string step = job_program("job_step");
    std::vector<std::string> elements;
    if (daemon)
        elements.push_back(task_element(step, "D --spin -1 --alone lock_D", "<daemon/>"));
    for (int i = 0; i < TASKS; i++) {
        const std::string n = task_name(i);
        elements.push_back(task_element(step,
                                        n + " --spin 0.6 --checkpoint cp_" + n +
                                            ".txt --alone lock_" + n + " --write out_" + n + ".txt",
                                        xml_element("checkpoint_filename", "cp_" + n + ".txt")));
    }
    if (input_archive)
        elements.push_back("<unzip_input>" + xml_element("zipfilename", "in.zip") +
                           "</unzip_input>");
    if (output_archive)
        elements.push_back("<zip_output>" + xml_element("zipfilename", "result.zip") +
                           xml_element("filename", "^(out_|input)") + "</zip_output>");
    return job_xml(elements);
}

bool make_input_archive(const JOB_SLOT& slot) {
    const std::string input = slot.dir + "/input.txt";
    if (!write_file_text(input, "input of the job\n"))
        return false;
    std::string archive = slot.path("in.zip");
    std::vector<std::string> args = {"zip", "-jq", archive, input};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return zip_main(static_cast<int>(args.size()), argv.data()) == 0;
}

// The checkpoint file is whole when it holds one line "N CPU" and nothing else (the line ends
// in CR LF on Windows, where the file is written in text mode).
bool checkpoint_whole(std::string text, int& n) {
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
        text.erase(text.size() - 2, 1);
    double cpu = 0;
    char end = 0;
    int used = 0;
    return std::sscanf(text.c_str(), "%d %lf%c%n", &n, &cpu, &end, &used) == 3 && end == '\n' &&
           static_cast<size_t>(used) == text.size();
}

int checkpoint_count(const JOB_SLOT& slot, bool& torn) {
    torn = false;
    if (!slot.exists("wrapper_checkpoint.txt"))
        return 0;
    int n = 0;
    if (!checkpoint_whole(slot.read("wrapper_checkpoint.txt"), n)) {
        torn = true;
        return 0;
    }
    return n;
}

// The names and texts of the output archive's entries; false when it cannot be read.
bool archive_entries(const std::string& path, std::map<std::string, std::string>& entries) {
    ZIP_ARCHIVE archive;
    if (zip_archive_open(path, archive) != ZR_OK)
        return false;
    bool ok = true;
    for (const ZIP_ENTRY& e : archive.entries) {
        std::string text;
        ZIP_SINK sink{[](void* c, const uint8_t* d, size_t n) {
                          static_cast<std::string*>(c)->append(reinterpret_cast<const char*>(d), n);
                          return 0;
                      },
                      &text};
        uint32_t crc = 0;
        ok = ok && zip_entry_read(archive, e, sink, crc) == ZR_OK;
        entries[e.name] = text;
    }
    zip_archive_close(archive);
    return ok;
}

// The stop points a start may be aimed at, for a run of this shape.
std::vector<std::string> aimed_points(bool input_archive, bool output_archive, bool daemon) {
    std::vector<std::string> points = {"start"};
    for (const char* p :
         {"checkpoint-open", "checkpoint-write", "created", "launched", "ended", "recorded"})
        for (int k = 1; k <= 3; k++)
            points.push_back(std::string(p) + ":" + std::to_string(k));
    if (input_archive)
        points.push_back("unzipped");
    if (output_archive) {
        points.push_back("listed");
        points.push_back("packed");
    }
    if (daemon)
        points.push_back("daemons");
    return points;
}

// Ends whatever the run's processes left running (counted before), so that runs stay apart.
void end_job_processes(const std::vector<int>& pids) {
    PROCESS_ID_LIST alive;
    for (int pid : pids)
        if (pid > 0 && process_exists(pid))
            alive.push_back(pid);
    if (!alive.empty())
        terminate_processes(alive);
}

// Processes of a task program that one of the run's wrappers started and that outlive the job,
// also those that never ran far enough to write their pid (a wrapper ended between creating a
// task and placing it in the task's job object would leave one created suspended, holding the
// streams it inherited). Windows keeps the creator's id; POSIX gives an orphan a new parent.
std::vector<int> orphans_of(const std::vector<int>& wrappers) {
    PROCESS_TABLE table;
    build_process_table(table);
    std::vector<int> found;
    for (const auto& [pid, record] : table) {
        const std::string image = record.image_name;
        if (image.rfind("job_step", 0) == 0 &&
            std::find(wrappers.begin(), wrappers.end(), record.parent_pid) != wrappers.end())
            found.push_back(pid);
    }
    return found;
}

std::vector<int> job_pids(const JOB_SLOT& slot) {
    std::vector<int> pids;
    for (const std::string& line : slot.lines("pids.txt"))
        pids.push_back(std::atoi(line.c_str()));
    return pids;
}

void run_once(unsigned seed, COUNTS& counts) {
    std::mt19937 rng(seed);
    const bool input_archive = rng() % 2 == 0;
    const bool output_archive = rng() % 3 != 0;
    const bool daemon = rng() % 4 == 1;
    const int kills = 1 + static_cast<int>(rng() % 3);
    const std::vector<std::string> points = aimed_points(input_archive, output_archive, daemon);

    JOB_SLOT slot("kill_campaign");
    ASSERT_TRUE(slot.write("job.xml", campaign_job(input_archive, output_archive, daemon)));
    if (input_archive) {
        ASSERT_TRUE(make_input_archive(slot));
    }

    counts.runs++;
    std::vector<int> allowed(TASKS, 0);  // runs beyond the first that interruptions allow
    int exit_code = -1;
    int starts = 0;
    bool run_torn = false;
    std::vector<int> wrappers;  // the process ids of the run's starts
    for (; starts < MAX_STARTS; starts++) {
        const bool kill = starts < kills;
        const bool aimed = kill && rng() % 2 == 0;
        const std::string point = aimed ? points[rng() % points.size()] : "";
        ASSERT_TRUE(set_test_environment("ZENTU_TEST_STOP_AT", aimed ? point.c_str() : nullptr));
        SPAWNED_PROCESS wrapper;
        SPAWN_OPTIONS options;
        options.working_dir = slot.slot;
        ASSERT_EQ(spawn_process({built_program("zentu_wrapper")}, wrapper, options), 0);
        wrappers.push_back(wrapper.pid);
        bool killed = false;
        if (kill && !aimed) {
            const double delay =
                std::uniform_real_distribution<double>(0, RANDOM_KILL_SECONDS)(rng);
            if (!wait_process(wrapper, delay)) {
                kill_process(wrapper);
                killed = true;
                counts.kills_random++;
            }
        }
        if (!wrapper.reaped && !wait_process(wrapper, START_DEADLINE)) {
            kill_process(wrapper);
            ADD_FAILURE() << "seed " << seed << ": a start took longer than " << START_DEADLINE
                          << " s";
        }
        ASSERT_TRUE(set_test_environment("ZENTU_TEST_STOP_AT", nullptr));
        exit_code = wrapper.exit_code;
        if (aimed && exit_code != 0)
            counts.kills_aimed++;
        bool torn = false;
        const int n = checkpoint_count(slot, torn);
        if (torn) {
            counts.torn++;
            run_torn = true;
            std::printf("seed %u: torn checkpoint \"%s\"\n", seed,
                        slot.read("wrapper_checkpoint.txt").c_str());
        }
        if (exit_code == 0)
            break;
        if (!killed && !aimed) {
            std::printf("seed %u: start %d ended with %d\n", seed, starts, exit_code);
            break;
        }
        if (n < TASKS)
            allowed[n]++;
    }

    // The job has ended: what is left of its processes ends with it (a grace for the end of
    // the last tree), and the journal tells what ran how often.
    std::vector<int> pids = job_pids(slot);
    wait_until(
        [&] {
            for (int pid : pids)
                if (process_exists(pid))
                    return false;
            return orphans_of(wrappers).empty();
        },
        10);
    int alive = 0;
    for (int pid : pids)
        alive += process_exists(pid);
    for (int pid : orphans_of(wrappers)) {
        if (std::find(pids.begin(), pids.end(), pid) != pids.end())
            continue;
        std::printf("seed %u: task process %d, started by a wrapper of the run, outlives the job\n",
                    seed, pid);
        pids.push_back(pid);
        alive++;
    }
    end_job_processes(pids);
    counts.alive += alive;

    std::map<std::string, int> ends, besides;
    for (const std::string& line : slot.lines("journal.txt")) {
        const std::vector<std::string> f = split_text(line, ' ');
        if (f.size() >= 2 && f[1] == "end")
            ends[f[0]]++;
        if (f.size() >= 2 && f[1] == "beside")
            besides[f[0]]++;
    }
    int skipped = 0, twice = 0, beside = 0;
    for (int i = 0; i < TASKS; i++) {
        const int e = ends[task_name(i)];
        skipped += e == 0;
        twice += e > 1 + allowed[i] ? e - 1 - allowed[i] : 0;
        beside += besides[task_name(i)];
    }
    counts.skipped += skipped;
    counts.twice += twice;
    counts.beside += beside;

    bool archive_right = true;
    if (output_archive && exit_code == 0) {
        std::map<std::string, std::string> entries, expected;
        for (int i = 0; i < TASKS; i++)
            expected["out_" + task_name(i) + ".txt"] = task_name(i);
        archive_right = archive_entries(slot.path("result.zip"), entries) && entries == expected;
        if (!archive_right) {
            counts.wrong_archive++;
            std::printf("seed %u: output archive holds", seed);
            for (const auto& [name, text] : entries)
                std::printf(" %s", name.c_str());
            std::printf("\n");
        }
    }
    bool torn_now = false;
    const bool finished = exit_code == 0 && checkpoint_count(slot, torn_now) == TASKS;
    counts.not_finished += !finished;
    const bool right = finished && skipped == 0 && twice == 0 && beside == 0 && !run_torn &&
                       alive == 0 && archive_right;
    counts.right += right;
    if (!right)
        std::printf(
            "seed %u (input %d, output %d, daemon %d, %d starts): exit %d, skipped %d, "
            "twice %d, beside %d, alive %d\n",
            seed, input_archive, output_archive, daemon, starts + 1, exit_code, skipped, twice,
            beside, alive);
}

TEST(KillCampaign, EveryRunEndsInTheRightState) {
    const int runs = env_int("ZENTU_KILL_CAMPAIGN_RUNS", ZENTU_KILL_CAMPAIGN_SHORT_RUNS);
    const unsigned seed = static_cast<unsigned>(env_int("ZENTU_KILL_CAMPAIGN_SEED", 1));
    COUNTS c;
    for (int r = 0; r < runs; r++) {
        run_once(seed + r, c);
        if (HasFatalFailure())
            return;
    }
    std::printf(
        "kill campaign: %d runs, %d right; not finished %d, tasks skipped %d, run twice "
        "%d, beside their copy %d, torn checkpoints %d, processes alive %d, wrong "
        "archives %d (kills: %d random, %d aimed)\n",
        c.runs, c.right, c.not_finished, c.skipped, c.twice, c.beside, c.torn, c.alive,
        c.wrong_archive, c.kills_random, c.kills_aimed);
    const std::set<std::string> open = open_counts();
    const std::map<std::string, int> required = {
        {"right", c.runs - c.right}, {"finished", c.not_finished}, {"skipped", c.skipped},
        {"twice", c.twice},          {"beside", c.beside},         {"torn", c.torn},
        {"alive", c.alive},          {"archive", c.wrong_archive}};
    for (const auto& [name, bad] : required) {
        if (open.count(name))
            continue;
        EXPECT_EQ(bad, 0) << name;
    }
}

}  // namespace
