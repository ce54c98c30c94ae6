// Turning a TASK into a running child process: the application path, the arguments appended
// from the wrapper's own command line, the redirected standard streams, the environment block,
// and the messages of a launch that fails. The process creation itself is the platform's
// (wrapper/task_os.h).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "processes/process_table.h"
#include "runtime/init_data.h"
#include "runtime/runtime.h"
#include "support/error_codes.h"
#include "support/system_helpers.h"
#include "wrapper/job_log.h"
#include "wrapper/process_priority.h"
#include "wrapper/task_launch.h"
#include "wrapper/task_os.h"
#include "wrapper/task_process.h"
#include "wrapper/waiting_file.h"

namespace {

constexpr char PROJECT_DIR_MACRO[] = "$PROJECT_DIR";
constexpr int EXIT_APPLICATION_MISSING = 1;

// Opens the file that a logical stream name resolves to; NO_OS_HANDLE when that fails, also
// for a FIFO, which is named (what: the element that names the stream).
OS_HANDLE open_stream(const char* what, const std::string& logical, const char* mode) {
    std::string physical;
    zentu_follow_soft_link(logical.c_str(), physical);
    if (refuse_waiting_file(what, physical.c_str()))
        return NO_OS_HANDLE;
    return os_open_redirect_handle(physical.c_str(), mode);
}

// The three standard streams in the order the launch opens them: output, input, error.
void open_task_streams(const TASK& task, TASK_START& start) {
    if (!task.spec.stdout_filename.empty()) {
        start.std_out = open_stream("stdout_filename", task.spec.stdout_filename, "a");
        if (start.std_out == NO_OS_HANDLE)
            std::fputs("Error: startup_info.hStdOutput is NULL\n", stderr);
    }
    if (!task.spec.stdin_filename.empty()) {
        start.std_in = open_stream("stdin_filename", task.spec.stdin_filename, "r");
        if (start.std_in == NO_OS_HANDLE)
            std::fputs("Error: startup_info.hStdInput is NULL\n", stderr);
    }
    if (!task.spec.stderr_filename.empty()) {
        start.std_err = open_stream("stderr_filename", task.spec.stderr_filename, "a");
        if (start.std_err == NO_OS_HANDLE)
            std::fputs("Error: startup_info.hStdError is NULL\n", stderr);
    } else {
        start.std_err = os_open_redirect_handle("stderr.txt", "a");
    }
}

void close_task_streams(TASK_START& start) {
    os_close_redirect_handle(start.std_in);
    os_close_redirect_handle(start.std_out);
    os_close_redirect_handle(start.std_err);
}

}  // namespace

std::string task_app_path(const std::string& application, const char* project_dir) {
    const size_t at = application.find(PROJECT_DIR_MACRO);
    if (at != std::string::npos)
        return project_dir + application.substr(at + sizeof(PROJECT_DIR_MACRO) - 1);
    std::string physical;
    zentu_follow_soft_link(application.c_str(), physical);
    return physical;
}

std::string missing_application_hint(const std::string& application, const std::string& app_path) {
    // A path from the root, or with a drive on Windows, stands as it is.
    const bool absolute = !app_path.empty() && (app_path[0] == '/' || app_path[0] == '\\' ||
                                                (app_path.size() > 1 && app_path[1] == ':'));
    std::string where = app_path;
    char dir[ZENTU_PATH_MAX];
    if (!absolute && current_dir(dir))
        where = std::string(dir) + "/" + app_path;
    return "  looked for " + where + " (the application " + application +
           " of job.xml); PATH is not searched: give the program's path, $PROJECT_DIR/..., or "
           "a file or soft link of that name in the slot";
}

std::string task_command_text(const std::string& app_path, const std::string& command_line) {
    return "\"" + app_path + "\" " + command_line;
}

void to_backslashes(std::string& path) {
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
}

std::vector<char> build_environment_block(const std::vector<std::string>& entries) {
    std::vector<char> block;
    for (const std::string& entry : entries) {
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(0);
    }
    block.push_back(0);
    return block;
}

int TASK::launch(int argc, char** argv, const char* project_dir) {
    if (!spec.fraction_done_filename.empty())
        zentu_delete_file(spec.fraction_done_filename.c_str());

    TASK_START start;
    start.app_path = task_app_path(spec.application, project_dir);
    if (!file_exists(start.app_path.c_str())) {
        std::fprintf(stderr, "application %s missing\n", start.app_path.c_str());
        // The system's reason: a loop of soft links or a name too long is no missing file.
        if (const int reason = path_status_error(start.app_path.c_str())) {
            char text[512];
            std::fprintf(stderr, "  reason: %s\n", system_error_text(reason, text, sizeof text));
        }
        std::fprintf(stderr, "%s\n",
                     missing_application_hint(spec.application, start.app_path).c_str());
        // Daemons started before this task would outlive the wrapper; the runtime's exit path
        // releases the slot lock as on every other way out.
        end_leftover_processes();
        runtime_exit(EXIT_APPLICATION_MISSING);
    }
    // A FIFO cannot run, and the soft-link file that names it was not read.
    if (refuse_waiting_file("application", start.app_path.c_str())) {
        std::fprintf(stderr, "can't run app: %s is not a program\n", start.app_path.c_str());
        return ERR_EXEC;
    }
    std::string command_line = spec.command_line;
    if (spec.append_cmdline_args) {
        for (int i = 1; i < argc && argv[i]; i++) {
            command_line += ' ';
            command_line += argv[i];
        }
    }
    launched_command_line = command_line;
    job_log("wrapper: running %s (%s)\n", start.app_path.c_str(), command_line.c_str());

    os_native_app_path(start.app_path);
    start.command = task_command_text(start.app_path, command_line);
    start.command_line = command_line;
    start.exec_dir = spec.exec_dir;
    open_task_streams(*this, start);
    if (!spec.setenv.empty())
        start.environment = build_environment_block(spec.setenv);
    start.idle_priority = tasks_at_idle_priority();

    wrapper_become_subreaper();
    int os_error = 0;
    const int rc = os_create_task_process(start, *this, os_error);
    close_task_streams(start);
    if (rc != 0) {
        char text[1024];
        system_error_text(os_error, text, sizeof text);
        std::fprintf(stderr, "can't run app: %s\n", text);
        std::fprintf(stderr, "Error: app_path is '%s'\n", start.app_path.c_str());
        std::fprintf(stderr, "Error: command is '%s'\n", start.command.c_str());
        std::fprintf(stderr, "Error: exec_dir is '%s'\n", spec.exec_dir.c_str());
        return os_launch_error_is_shortage(os_error) ? LAUNCH_SHORTAGE : ERR_EXEC;
    }
    is_suspended = false;
    run_seconds = 0;
    return 0;
}

bool wrapper_become_subreaper() {
    static const bool adopts = become_child_subreaper();
    return adopts;
}
