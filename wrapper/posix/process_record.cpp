// The slot's record of the job's processes on POSIX (wrapper/process_record.h): one line
// "PID START_TICKS" a process.
//
// Quirks: a new process costs one appended line, written by one write call, which a kill never
// cuts in two; the file is written whole again (a temporary file, then a rename) only once it
// holds many lines of ended processes. The start time is the kernel's count of clock ticks
// since boot (/proc/<pid>/stat), the same in every process, so a later wrapper compares it with
// what it reads for the id now: a line that names an ended process, or one whose id was given
// to a new process, matches nothing; after a reboot nothing of the job runs.
#include "wrapper/process_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "files/file_system.h"
#include "files/posix/no_wait_open.h"
#include "wrapper/job_log.h"

namespace {

constexpr double PREDECESSOR_END_SECONDS = 5;  // bound of the repeated ending
constexpr const char* RECORD_TEMP = "wrapper_processes.txt.temp";
constexpr size_t SPARE_LINES = 64;  // lines of ended processes before the file is written anew

struct RECORD {
    std::set<PROCESS_IDENTITY> processes;  // every line of the file
    int fd = -1;                           // the file, open for appending
    size_t written_whole = 0;              // processes when the file was last written whole
};

RECORD& record() {
    static RECORD r;
    return r;
}

bool still_runs(const PROCESS_IDENTITY& id) {
    PROCESS_IDENTITY now;
    return process_identity(id.pid, now) && now.created == id.created;
}

void append_line(std::string& text, const PROCESS_IDENTITY& id) {
    char line[48];
    std::snprintf(line, sizeof line, "%d %lld\n", id.pid, static_cast<long long>(id.created));
    text += line;
}

bool write_all(int fd, const std::string& text) {
    return write(fd, text.data(), text.size()) == ssize_t(text.size());
}

void close_record() {
    if (record().fd >= 0)
        close(record().fd);
    record().fd = -1;
}

// Leaves out the processes that have ended and writes the file whole.
void rewrite_record() {
    RECORD& r = record();
    std::erase_if(r.processes, [](const PROCESS_IDENTITY& id) { return !still_runs(id); });
    std::string text;
    for (const PROCESS_IDENTITY& id : r.processes)
        append_line(text, id);
    close_record();
    const int fd = open_no_wait(RECORD_TEMP, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool written = fd >= 0 && write_all(fd, text);
    if (fd >= 0)
        close(fd);
    if (!written || rename_once(RECORD_TEMP, PROCESS_RECORD_FILE) != 0) {
        zentu_delete_file(RECORD_TEMP);
        return;
    }
    r.written_whole = r.processes.size();
    r.fd = open_no_wait(PROCESS_RECORD_FILE, O_WRONLY | O_APPEND | O_CLOEXEC, 0);
}

}  // namespace

void record_job_processes(const PROCESS_IDENTITIES& identities) {
    RECORD& r = record();
    std::string text;
    for (const PROCESS_IDENTITY& id : identities) {
        if (r.processes.insert(id).second)
            append_line(text, id);
    }
    if (text.empty())
        return;
    if (r.fd < 0 || r.processes.size() > 2 * r.written_whole + SPARE_LINES ||
        !write_all(r.fd, text))
        rewrite_record();
}

void end_predecessor_processes() {
    PROCESS_IDENTITIES left;
    if (FILE* f = open_once(PROCESS_RECORD_FILE, "r")) {
        int pid = 0;
        long long start = 0;
        while (std::fscanf(f, "%d %lld", &pid, &start) == 2) {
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
    close_record();
    record() = RECORD{};
    zentu_delete_file(PROCESS_RECORD_FILE);
}
