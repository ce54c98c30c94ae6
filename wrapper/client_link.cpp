// The driver's side of the client link (wrapper/client_link.h). The runtime only records the
// client's requests; every decision about the task and the wrapper's end is taken here, on the
// driver's thread, but one: a lost client that the driver does not come to in time (its thread
// held in a call that does not return) ends the job through the hook given to the runtime.
#include "wrapper/client_link.h"

#include "runtime/runtime.h"
#include "wrapper/job_log.h"
#include "wrapper/process_priority.h"
#include "wrapper/quit_signals.h"
#include "wrapper/task_os.h"
#include "wrapper/task_process.h"

// Quit, abort and a lost client end the job alike: nothing of it may outlive the wrapper. The
// job's progress stays as wrapper_checkpoint.txt last recorded it. A client reads the marker
// files; without one only the exit code can tell a batch system that the job is not done.
void end_job_for_client(TASK& task, std::vector<TASK>& daemons) {
    task.terminate();
    stop_daemons(daemons);
    end_leftover_processes();
    runtime_exit(zentu_standalone_mode() ? ZENTU_EXIT_TEMPFAIL : 0);
}

namespace {

// The runtime calls this from its timer thread when the driver has not ended the job a few
// seconds after the client was lost: the driver's thread is held in a call that does not
// return. The job's processes end as end_job_for_client ends them, but without the task's record
// that the driver's thread holds, and without the standard error stream, whose lock that thread
// may hold; the exit code is that of end_job_for_client.
int end_job_unattended() {
    os_end_job_processes_unattended();
    return 0;
}

}  // namespace

void init_client_link() {
    zentu_set_lost_client_hook(end_job_unattended);
    RUNTIME_OPTIONS options{};
    options.owns_slot = 1;
    options.watch_client = 1;
    options.control_enabled = 1;
    // A quit or abort that arrives while the driver writes its checkpoint is carried out by the
    // runtime itself as the driver leaves that critical section, through its own exit path: the
    // task and the daemons must end there too, or they would outlive the wrapper.
    options.kill_children_on_exit = os_job_processes_end_with_wrapper() ? 0 : 1;
    // The runtime lowers the driver's thread to idle priority, except under the tests' switch.
    options.keep_main_priority = tasks_at_idle_priority() ? 0 : 1;
    // Only the streams' redirection gives its failure back (told where the wrapper was started);
    // the runtime ends the process itself on every other failure of its start.
    if (zentu_runtime_init(options) != 0)
        runtime_exit(1);
}

bool check_client_requests(TASK& task, std::vector<TASK>& daemons) {
    RUNTIME_STATUS status{};
    zentu_read_status(status);
    if (status.client_lost || status.abort_requested)
        end_job_for_client(task, daemons);
    if (status.quit_requested || quit_signal_received()) {
        if (task.grace_deadline == 0 && !task.ask_to_end())
            end_job_for_client(task, daemons);
        return true;
    }
    // An asked task is left running until it ends or its time is up.
    if (task.grace_deadline != 0)
        return false;
    if (status.suspended && !task.is_suspended)
        task.suspend();
    else if (!status.suspended && task.is_suspended)
        task.resume();
    return false;
}
