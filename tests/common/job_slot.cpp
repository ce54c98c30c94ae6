// End-to-end runs of the wrapper under the mini client (tests/common/job_slot.h).
#include "tests/common/job_slot.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "processes/process_table.h"
#include "runtime/init_data.h"
#include "runtime/shm_segment.h"
#include "tests/common/client_log.h"
#include "tests/common/test_support.h"
#include "tests/common/wait_until.h"

namespace {

// Appends to events and status without clearing them, so a second call on the same client would
// double its rows.
void read_client_log(JOB_CLIENT& client) {
    for (const CLIENT_LOG_ROW& r : read_client_log_rows(client.log_path)) {
        client.events.push_back(r.kind + " " + r.raw);
        if (r.kind == "status")
            client.status.push_back(STATUS_ROW{r.elapsed, r.cpu, r.checkpoint_cpu, r.fraction});
    }
}

// The segment name that the client wrote into the slot's init data.
std::string segment_name(const std::string& slot_dir) {
    // Gives an empty string while the file is missing, does not parse or names no segment.
    // send_control_message_to takes that as "not yet" and tries again.
    FILE* f = std::fopen((slot_dir + "/init_data.xml").c_str(), "rb");
    if (!f)
        return {};
    APP_INIT_DATA aid;
    const int rc = parse_init_data_file(f, aid);
    std::fclose(f);
    char name[SHM_NAME_MAX];
    if (rc != 0 || !aid.comm_obj_name[0] ||
        shm_segment_name(aid.comm_obj_name, name, sizeof name) != 0)
        return {};
    return name;
}

// A test that fails may leave task processes behind; they are ended here, but only processes
// that still run one of the task programs under the id their pid file gives.
void end_leftover_tasks(const JOB_SLOT& slot) {
    std::error_code ec;
    std::vector<int> pids;
    // With ec passed, a slot directory that cannot be opened gives an empty loop instead of an
    // exception, which matters because this runs from a destructor.
    for (const auto& entry : std::filesystem::directory_iterator(slot.slot, ec)) {
        if (entry.path().extension() == ".pid")
            pids.push_back(read_pid_file(entry.path().string()));
    }
    // Runs that left no pid file skip the cost of a process snapshot.
    if (pids.empty())
        return;
    PROCESS_TABLE table;
    build_process_table(table);
    for (int pid : pids) {
        auto it = table.find(pid);
        // read_pid_file gives 0 for an empty file or one without a number; that is no task's id
        // and must not reach terminate_processes.
        if (pid <= 0 || it == table.end())
            continue;
        // The system may have given an old id to an unrelated process, so the image name decides.
        // It is matched as a prefix: "job_step" and "job_step.exe" both pass.
        const std::string image = it->second.image_name;
        // Children that task programs start of themselves run as /proc/self/exe on Linux.
        if (image.rfind("task_tree", 0) == 0 || image.rfind("job_step", 0) == 0 || image == "exe")
            terminate_processes({pid});
    }
}

}  // namespace

JOB_SLOT::JOB_SLOT(const std::string& tag) : scratch(tag), dir(scratch.dir), slot(dir + "/slot") {
    std::error_code ec;
    std::filesystem::create_directory(slot, ec);
}

JOB_SLOT::~JOB_SLOT() {
    // Task processes end first; the scratch directory goes with the members.
    end_leftover_tasks(*this);
}

std::string JOB_SLOT::path(const std::string& name) const {
    return slot + "/" + name;
}

bool JOB_SLOT::write(const std::string& name, const std::string& text) const {
    return write_file_text(path(name), text);
}

std::string JOB_SLOT::read(const std::string& name) const {
    return read_file_text(path(name));
}

std::vector<std::string> JOB_SLOT::lines(const std::string& name) const {
    return file_lines(path(name));
}

std::vector<std::string> file_lines(const std::string& path) {
    return text_lines(read_file_text(path));
}

// Tests by opening for reading, so a file that is there but cannot be opened counts as absent.
bool JOB_SLOT::exists(const std::string& name) const {
    FILE* f = std::fopen(path(name).c_str(), "rb");
    if (f)
        std::fclose(f);
    return f != nullptr;
}

// Returns as soon as the client process is spawned. events, status and exit_code stay unset until
// finish_job_client. A different run name per start keeps the .log, .err and .out files of earlier
// runs in the same slot.
bool start_job_client(const JOB_SLOT& slot, const std::string& run,
                      const std::vector<std::string>& client_args,
                      const std::vector<std::string>& wrapper_args, JOB_CLIENT& client) {
    client.log_path = slot.dir + "/" + run + ".log";
    client.err_path = slot.dir + "/" + run + ".err";
    std::vector<std::string> argv = {
        job_program("zentu_mini_client"), "--slot", slot.slot, "--log", client.log_path,
        "--fraction-done-range",          "0:1"};
    // The order matters: the client's own options come before "--", and after it the wrapper's
    // path followed by the wrapper's arguments.
    argv.insert(argv.end(), client_args.begin(), client_args.end());
    argv.push_back("--");
    argv.push_back(job_program("zentu_wrapper"));
    argv.insert(argv.end(), wrapper_args.begin(), wrapper_args.end());
    SPAWN_OPTIONS options;
    options.stdout_path = slot.dir + "/" + run + ".out";
    options.stderr_path = client.err_path;
    return spawn_process(argv, client.proc, options) == 0;
}

// Call once for each started client. After a timeout ended stays false although the process is
// gone, and the log is still read, so a test can see how far the run came.
void finish_job_client(JOB_CLIENT& client, double deadline) {
    client.ended = wait_process(client.proc, deadline);
    if (!client.ended)
        kill_process(client.proc);
    // Copied after a possible kill, because kill_process also fills in the code: on POSIX a killed
    // client shows 128 + 9 = 137.
    client.exit_code = client.proc.exit_code;
    read_client_log(client);
}

// When the start fails the client comes back with ended false and exit_code -1, so a test that
// checks these notices it.
JOB_CLIENT run_job_client(const JOB_SLOT& slot, const std::string& run,
                          const std::vector<std::string>& client_args,
                          const std::vector<std::string>& wrapper_args) {
    JOB_CLIENT client;
    if (start_job_client(slot, run, client_args, wrapper_args, client))
        finish_job_client(client);
    return client;
}

// Reads the file afresh at each call and leaves client.status alone, so polling does not add
// duplicates to what finish_job_client collects later. A last line still being written is left out
// while it lacks columns.
std::vector<STATUS_ROW> status_rows_so_far(const JOB_CLIENT& client) {
    std::vector<STATUS_ROW> rows;
    for (const CLIENT_LOG_ROW& r : read_client_log_rows(client.log_path)) {
        if (r.kind == "status")
            rows.push_back(STATUS_ROW{r.elapsed, r.cpu, r.checkpoint_cpu, r.fraction});
    }
    return rows;
}

bool fraction_reported(const JOB_CLIENT& client, double fraction) {
    for (const STATUS_ROW& row : status_rows_so_far(client)) {
        if (std::abs(row.fraction - fraction) < 1e-6)
            return true;
    }
    return false;
}

bool send_control_message(const JOB_SLOT& slot, const char* message) {
    return send_control_message_to(slot.slot, message);
}

// Works in two waits: first for the segment to become reachable, then for room in its control
// channel. The client may have only just started, so init data or a segment that is not there yet
// is retried and not taken as a failure.
bool send_control_message_to(const std::string& slot_dir, const char* message) {
    void* address = nullptr;
    SHM_MAPPING* mapping = nullptr;
    wait_until(
        [&] {
            // The name is read again on each try, since the init data may appear or become
            // complete between two tries.
            const std::string name = segment_name(slot_dir);
            if (!name.empty())
                mapping = shm_attach(name.c_str(), &address);
            return mapping != nullptr;
        },
        10);
    if (!mapping)
        return false;
    auto* segment = static_cast<SHM_SEGMENT*>(address);
    const bool sent = wait_until([&] { return channel_send(&segment->control_in, message); }, 30);
    // Detached whether or not the message was sent; segment points into the mapping and must not
    // be used after this.
    shm_detach(mapping, address);
    return sent;
}

bool journal_has(const JOB_SLOT& slot, const std::string& prefix) {
    for (const auto& line : slot.lines("journal.txt")) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

int read_pid_file(const std::string& path) {
    return std::atoi(read_file_text(path).c_str());
}

// text goes in as it stands, so a caller must escape characters such as & and < itself, and may
// pass nested elements.
std::string xml_element(const std::string& tag, const std::string& text) {
    return "<" + tag + ">" + text + "</" + tag + ">";
}

// more must hold complete elements, for example the result of xml_element, since it is placed
// directly before the closing tag.
std::string task_element(const std::string& application, const std::string& command_line,
                         const std::string& more) {
    return "<task>" + xml_element("application", application) +
           xml_element("command_line", command_line) + more + "</task>";
}

std::string job_xml(const std::vector<std::string>& elements) {
    std::string text = "<job_desc>\n";
    for (const auto& e : elements)
        text += "  " + e + "\n";
    return text + "</job_desc>\n";
}

// Both separators count, whatever the platform: "C:\\a/b.txt" gives "b.txt". A path that ends in a
// separator gives an empty string.
std::string base_name(const std::string& path) {
    const size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

// The result has one entry per pid in the same order, so callers can pair them by index. All
// values come from the same snapshot and can be compared with each other.
std::vector<double> process_cpu_seconds(const std::vector<int>& pids) {
    PROCESS_TABLE table;
    build_process_table(table);
    std::vector<double> out;
    for (int pid : pids) {
        auto it = table.find(pid);
        out.push_back(it == table.end() ? -1 : it->second.user_time + it->second.kernel_time);
    }
    return out;
}

int exit_code_seen(int code) {
    const int bits = job_platform().exit_code_bits;
    // With 8 bits the mask is 255: 300 becomes 44 and -1 becomes 255. Widths of 32 and more return
    // early, because shifting an int by 32 is undefined.
    return bits >= 32 ? code : code & ((1 << bits) - 1);
}
