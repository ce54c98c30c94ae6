// zentu_wrapper: runs the tasks of job.xml as jobs of the ZENTU client. The client starts it in
// a slot directory; it links to the client (holding the slot from then on), reads the job,
// restores its progress, starts the daemons and runs every unfinished task, reporting once a
// second, and finishes with the status that tells the client how the job ended.
#include <cstdio>
#include <cstring>

#include "runtime/runtime.h"
#include "wrapper/client_link.h"
#include "wrapper/job_archives.h"
#include "wrapper/job_driver.h"
#include "wrapper/job_guard.h"
#include "wrapper/job_log.h"
#include "wrapper/process_args.h"
#include "wrapper/process_priority.h"
#include "wrapper/process_record.h"
#include "wrapper/quit_signals.h"
#include "wrapper/test_stop.h"

int main(int argc, char** argv) {
    guard_job_processes();
    catch_quit_signals();
    // Before the command line is read, so that its messages reach stderr.txt; the rest of the
    // diagnostics comes with the client link. A slot that cannot hold stderr.txt has been told
    // of on the standard error the wrapper was started with, and nothing of it is touched.
    if (zentu_redirect_output() != 0)
        return 1;
    test_stop_point("start");
    WRAPPER_ARGS args;
    if (get_wrapper_arguments(argc, argv, args) != 0)
        return 1;
    // Every other argument belongs to the tasks (append_cmdline_args), so only a lone
    // --version is the wrapper's own.
    if (args.argc == 2 && std::strcmp(args.argv[1], "--version") == 0) {
        std::printf("zentu_wrapper %s\n", ZENTU_VERSION);
        return 0;
    }
    JOB_RUN run;
    run.argc = args.argc;
    run.argv = args.argv;

    set_own_priority_normal();
    read_thread_count(run.argc, run.argv, run.thread_count);
    // The slot's lock first: a second wrapper in the slot reads and changes nothing of it.
    init_client_link();
    wake_on_quit_signal(zentu_request_event());
    // What a wrapper killed with its guard left goes before anything is read or started.
    end_predecessor_processes();
    job_log("wrapper: starting\n");
    zentu_copy_init_data(run.init_data);
    read_job_or_finish(run);
    stage_input_archives(run.job);
    restore_progress(run);
    check_checkpoint_count(run);

    start_job_daemons(run);
    run_tasks(run);
    finish_job(run);
}
