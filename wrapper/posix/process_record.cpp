// The slot's record of the job's processes on POSIX (wrapper/process_record.h): one line
// "PID START_TICKS" a process.
//
// Quirks: the start time is the kernel's count of clock ticks since boot (/proc/<pid>/stat),
// the same in every process, so a later wrapper compares it with what it reads for the id now;
// after a reboot nothing of the job runs and an id that names a new process has another start
// time. A record cut off by a kill is never read: the rename replaces it whole or not at all.
#include "wrapper/process_record.h"

#include <cstdio>
#include <set>

#include "support/file_system.h"
#include "wrapper/job_log.h"

namespace {

constexpr double PREDECESSOR_END_SECONDS = 5;  // bound of the repeated ending
constexpr const char* RECORD_TEMP = "wrapper_processes.txt.temp";

std::set<PROCESS_IDENTITY>& recorded() {
    static std::set<PROCESS_IDENTITY> processes;
    return processes;
}

bool still_runs(const PROCESS_IDENTITY& id) {
    PROCESS_IDENTITY now;
    return process_identity(id.pid, now) && now.start_time == id.start_time;
}

void write_record() {
    FILE* f = std::fopen(RECORD_TEMP, "w");
    if (!f)
        return;
    for (const PROCESS_IDENTITY& id : recorded())
        std::fprintf(f, "%d %llu\n", id.pid, static_cast<unsigned long long>(id.start_time));
    if (std::fclose(f) != 0 || rename_once(RECORD_TEMP, PROCESS_RECORD_FILE) != 0)
        zentu_delete_file(RECORD_TEMP);
}

}  // namespace

void record_job_processes(const PROCESS_IDENTITIES& identities) {
    bool grew = false;
    for (const PROCESS_IDENTITY& id : identities)
        grew = recorded().insert(id).second || grew;
    if (!grew)
        return;
    std::erase_if(recorded(), [](const PROCESS_IDENTITY& id) { return !still_runs(id); });
    write_record();
}

void end_predecessor_processes() {
    PROCESS_IDENTITIES left;
    if (FILE* f = std::fopen(PROCESS_RECORD_FILE, "r")) {
        int pid = 0;
        unsigned long long start = 0;
        while (std::fscanf(f, "%d %llu", &pid, &start) == 2) {
            const PROCESS_IDENTITY id{pid, start};
            if (pid > 0 && start > 0 && still_runs(id))
                left.push_back(id);
        }
        std::fclose(f);
    }
    zentu_delete_file(RECORD_TEMP);
    if (!left.empty()) {
        job_log("ending %d processes that an earlier wrapper of this slot left running\n",
                int(left.size()));
        if (int still = end_identified_processes(left, PREDECESSOR_END_SECONDS))
            job_log("%d processes of the earlier wrapper could not be ended\n", still);
    }
    zentu_delete_file(PROCESS_RECORD_FILE);
}

void clear_process_record() {
    recorded().clear();
    zentu_delete_file(PROCESS_RECORD_FILE);
}
