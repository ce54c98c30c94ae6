// The job driver's steps (wrapper/job_driver.h): reading the job, restoring its progress, the
// daemons, the task loop with its one-second poll passes, and the end of the job.
#include "wrapper/job_driver.h"

#include <chrono>
#include <cstdio>

#include "files/file_system.h"
#include "runtime/init_data.h"
#include "runtime/runtime.h"
#include "runtime/slot_names.h"
#include "support/error_codes.h"
#include "support/system_helpers.h"
#include "wrapper/checkpoint_file.h"
#include "wrapper/client_link.h"
#include "wrapper/job_archives.h"
#include "wrapper/job_file.h"
#include "wrapper/job_guard.h"
#include "wrapper/job_log.h"
#include "wrapper/task_os.h"
#include "wrapper/task_process.h"
#include "wrapper/test_stop.h"

namespace {

constexpr int CPU_SAMPLE_PASSES = 10;   // passes between samples taken from a whole snapshot
constexpr double POLL_SECONDS = 1.0;    // the longest pause of a pass
constexpr int EXIT_TASK_FAILED = 195;   // the finish status of a job whose task failed
constexpr int EXIT_CHECKPOINT_BAD = 1;  // the finish status of a checkpoint that counts too many
constexpr int LAUNCH_RETRY_DELAY = 60;  // seconds the client waits after a launch shortage
constexpr const char* LAUNCH_RETRY_REASON = "not enough resources to start the task";

// The final report of the runtime carries the job's CPU time, the figure of the driver's last
// report, not the wrapper process's own.
[[noreturn]] void finish_run(const JOB_RUN& run, int status) {
    hold_if_guard_gone();
    retry_waiting_checkpoint();
    zentu_set_final_cpu_time(run.reported_cpu_seconds, run.checkpoint_cpu_seconds);
    zentu_finish(status);
}

// A launch that failed for a shortage that may pass (LAUNCH_SHORTAGE) ends the wrapper with the
// temporary exit: the job has not failed, and the client starts it again after the delay. A
// slot where not even the marker can be created ends the job as the failed launch it is, never
// as an exit that could pass for done.
bool checkpoint_is_current();

[[noreturn]] void exit_for_launch_shortage(const JOB_RUN& run) {
    // A start after the temporary exit goes on from the checkpoint: one that does not hold the
    // tasks finished so far would run them again.
    if (!checkpoint_is_current()) {
        job_log(
            "wrapper: no resources to start a process, and %s cannot be written; the launch "
            "counts as failed so that no finished task runs again\n",
            CHECKPOINT_FILE_NAME);
        finish_run(run, ERR_EXEC);
    }
    job_log("wrapper: no resources to start a process now; exiting to be started again later\n");
    zentu_exit_temporarily(LAUNCH_RETRY_DELAY, LAUNCH_RETRY_REASON);
    job_log("can't write %s; the launch counts as failed\n", RUNTIME_TEMPORARY_EXIT_MARKER);
    finish_run(run, ERR_EXEC);
}

// A report that finds the client's slot still full waits there for the client to empty it.
void report(JOB_RUN& run, double cpu_seconds, double fraction) {
    run.reported_cpu_seconds = cpu_seconds;
    zentu_post_app_status(cpu_seconds, run.checkpoint_cpu_seconds, fraction);
}

using poll_clock = std::chrono::steady_clock;

// The running task's figures between passes.
struct TASK_PASS {
    double cpu_sample = 0;                 // the task tree's CPU seconds at the last sample
    int poll_count = 0;                    // reports made so far, one a second
    poll_clock::time_point next_report;    // when the next report is due
    poll_clock::time_point counted_until;  // the task's run_seconds count up to here
    bool quitting = false;                 // a quit asked the task to end; its grace runs
    bool woken = true;                     // the request event may be set: the last pause did
                                           // not run out its time (or none has run yet)
};

// A task's checkpoint: the CPU time sampled now becomes the job's checkpoint CPU time, and the
// task's index is recorded (the task itself is not finished).
void note_task_checkpoint(JOB_RUN& run, size_t index, TASK& task, TASK_PASS& pass) {
    if (!task_checkpoint_changed(task))
        return;
    pass.cpu_sample = task.cpu_seconds();
    run.checkpoint_cpu_seconds = pass.cpu_sample + task.base_cpu_seconds;
    save_checkpoint(static_cast<int>(index), run.checkpoint_cpu_seconds);
}

// Once a second: fraction done, CPU sample, report, checkpoint watch. The tree's CPU is sampled
// on every report where it is found from the task down; where that takes a snapshot of the
// whole machine, on every tenth report only.
void report_task(JOB_RUN& run, size_t index, TASK& task, TASK_PASS& pass) {
    const double f = task.spec.fraction_done_filename.empty()
                         ? 0
                         : read_fraction_done(task.spec.fraction_done_filename.c_str());
    if (task_cpu_is_cheap(task) || pass.poll_count % CPU_SAMPLE_PASSES == 0)
        pass.cpu_sample = task.cpu_seconds();
    report(run, pass.cpu_sample + task.base_cpu_seconds,
           job_fraction_done(run.progress, task.spec.weight, f));
    note_task_checkpoint(run, index, task, pass);
    pass.poll_count++;
}

// One pass of the loop while the task runs: the client's requests, the report when its second
// has come, then a pause until the next report, the task's end or a request that the runtime
// records meanwhile, whichever comes first.
void poll_task(JOB_RUN& run, size_t index, TASK& task, TASK_PASS& pass) {
    // Cleared before the status is read: a request recorded after the read ends the pause. A
    // pause that ran out its time found the event unset, and one set since then ends the next
    // pause at once, so only a pause that ended early leaves something to clear.
    if (pass.woken)
        zentu_clear_request_event();
    retry_waiting_checkpoint();
    const bool was_suspended = task.is_suspended;
    pass.quitting = check_client_requests(task, run.job.daemons);
    if (pass.quitting && wall_clock_seconds() >= task.grace_deadline)
        end_job_for_client(task, run.job.daemons);
    // A suspension that takes hold is sampled at once, so that the figure stands still while
    // the task is stopped.
    if (task.is_suspended && !was_suspended)
        pass.cpu_sample = task.cpu_seconds();
    const poll_clock::duration period = std::chrono::duration_cast<poll_clock::duration>(
        std::chrono::duration<double>(POLL_SECONDS));
    if (poll_clock::now() >= pass.next_report) {
        report_task(run, index, task, pass);
        pass.next_report += period;
        if (pass.next_report <= poll_clock::now())
            pass.next_report = poll_clock::now() + period;
    }
    const std::chrono::duration<double> pause = pass.next_report - poll_clock::now();
    os_wait_task_exit(task, pause.count(), zentu_request_event(), &pass.woken);
    // The time limit's clock: wall-clock time while not suspended, however often the pause
    // ended early.
    const poll_clock::time_point now = poll_clock::now();
    if (!task.is_suspended)
        task.run_seconds += std::chrono::duration<double>(now - pass.counted_until).count();
    pass.counted_until = now;
}

// The daemons, then whatever the job's processes left running below the wrapper.
void stop_job_processes(JOB_RUN& run) {
    stop_daemons(run.job.daemons);
    end_leftover_processes();
}

// The task has ended with status 0 (or by its time limit): it counts as finished.
void record_finished_task(JOB_RUN& run, size_t index, TASK& task) {
    run.checkpoint_cpu_seconds = task.exit_cpu_seconds + task.base_cpu_seconds;
    run.progress.weight_done += task.spec.weight;
    run.progress.tasks_done++;
    report(run, run.checkpoint_cpu_seconds, job_fraction_done(run.progress, 0, 0));
    save_checkpoint(static_cast<int>(index + 1), run.checkpoint_cpu_seconds);
}

void run_task(JOB_RUN& run, size_t index) {
    TASK& task = run.job.tasks[index];
    task.base_cpu_seconds = run.checkpoint_cpu_seconds;
    // Before the launch: a checkpoint file the task makes at once is its own, not a leftover.
    note_checkpoint_at_launch(task);
    if (int rc = task.launch(run.argc, run.argv, run.init_data.project_dir)) {
        // The runtime leaves child processes alone at the finish: the daemons go first.
        stop_job_processes(run);
        if (rc == LAUNCH_SHORTAGE)
            exit_for_launch_shortage(run);
        finish_run(run, rc);
    }
    test_stop_point("launched");
    TASK_PASS pass;
    pass.next_report = pass.counted_until = poll_clock::now();
    int status = 0;
    while (!task.check_exit(status))
        poll_task(run, index, task, pass);
    // A task ended by the wrapper's own end after its guard's death neither failed nor finished.
    hold_if_guard_gone();
    // A task that ends by itself after the quit asked it to is neither finished nor failed.
    if (pass.quitting)
        end_job_for_client(task, run.job.daemons);
    if (status != 0) {
        run.reported_cpu_seconds = task.exit_cpu_seconds + task.base_cpu_seconds;
        report_task_exit_status(status);
        stop_job_processes(run);
        finish_run(run, EXIT_TASK_FAILED);
    }
    test_stop_point("ended");
    record_finished_task(run, index, task);
    test_stop_point("recorded");
}

}  // namespace

JOB_MACROS job_macros(const JOB_RUN& run) {
    return JOB_MACROS{run.init_data.project_dir, run.thread_count};
}

void read_job_or_finish(JOB_RUN& run) {
    if (int rc = read_job_description(run.job, job_macros(run))) {
        job_log("can't parse job file: %d\n", rc);
        finish_run(run, rc);
    }
}

void restore_progress(JOB_RUN& run) {
    if (load_checkpoint(run.ntasks_completed, run.checkpoint_cpu_seconds) != 0 &&
        !run.job.output_archive.empty()) {
        // The list first: a start cut short before the zero checkpoint is a first start again,
        // while a checkpoint without the list would make every later start skip it.
        record_first_start_files(run.job);
        test_stop_point("listed");
        save_checkpoint(0, 0);
    }
    run.reported_cpu_seconds = run.checkpoint_cpu_seconds;
}

void check_checkpoint_count(const JOB_RUN& run) {
    const int ntasks = static_cast<int>(run.job.tasks.size());
    if (run.ntasks_completed > ntasks) {
        job_log("Checkpoint file: ntasks_completed too large: %d > %d\n", run.ntasks_completed,
                ntasks);
        finish_run(run, EXIT_CHECKPOINT_BAD);
    }
}

void start_job_daemons(JOB_RUN& run) {
    if (int rc = start_daemons(run.job.daemons, run.argc, run.argv, run.init_data.project_dir)) {
        if (rc != LAUNCH_SHORTAGE)
            job_log("start_daemons(): %d\n", rc);
        stop_job_processes(run);
        if (rc == LAUNCH_SHORTAGE)
            exit_for_launch_shortage(run);
        finish_run(run, rc);
    }
    test_stop_point("daemons");
}

void run_tasks(JOB_RUN& run) {
    run.progress = JOB_PROGRESS{};
    run.progress.task_count = run.job.tasks.size();
    for (const TASK& task : run.job.tasks)
        run.progress.total_weight += task.spec.weight;
    for (size_t i = 0; i < run.job.tasks.size(); i++) {
        if (static_cast<int>(i) < run.ntasks_completed) {
            run.progress.weight_done += run.job.tasks[i].spec.weight;
            run.progress.tasks_done++;
            continue;
        }
        run_task(run, i);
    }
}

void finish_job(JOB_RUN& run) {
    stop_job_processes(run);
    stage_output_archive(run.job);
    finish_run(run, 0);
}

namespace {

// A checkpoint line whose rename failed waits in the temporary file; every pass tries the
// rename once more, and the first failure of a stretch of them is told in stderr.txt. The
// stretch ends only when a line is put in place: a temporary file that could not even be opened
// (a reader holding it on Windows) is left as it was, with the line that waits in it.
bool g_checkpoint_waiting = false;
bool g_checkpoint_told = false;
// The progress that save_checkpoint was last asked to keep, and whether the file lacks it (a
// write that failed, or a line still waiting in the temporary file).
int g_checkpoint_count = 0;
double g_checkpoint_cpu = 0;
bool g_checkpoint_behind = false;

void settle_checkpoint(int rc) {
    if (rc > 0 && !g_checkpoint_told) {
        job_log("can't replace %s (%d): the new checkpoint waits in %s%s until it can\n",
                CHECKPOINT_FILE_NAME, rc, CHECKPOINT_FILE_NAME, CHECKPOINT_TEMP_SUFFIX);
        g_checkpoint_told = true;
    }
    if (rc != ERR_FOPEN)
        g_checkpoint_waiting = rc > 0;
    g_checkpoint_behind = rc != 0;
    if (rc == 0) {
        g_checkpoint_told = false;
        zentu_checkpoint_done();
    } else {
        zentu_critical_leave();
    }
}

}  // namespace

void save_checkpoint(int ntasks_completed, double cpu_seconds) {
    g_checkpoint_count = ntasks_completed;
    g_checkpoint_cpu = cpu_seconds;
    zentu_critical_enter();
    settle_checkpoint(write_checkpoint_file(CHECKPOINT_FILE_NAME, ntasks_completed, cpu_seconds));
}

void retry_waiting_checkpoint() {
    if (!g_checkpoint_waiting)
        return;
    zentu_critical_enter();
    settle_checkpoint(replace_checkpoint_file(CHECKPOINT_FILE_NAME));
}

namespace {

// Whether wrapper_checkpoint.txt holds the progress last saved, after one more attempt to put it
// there.
bool checkpoint_is_current() {
    retry_waiting_checkpoint();
    if (g_checkpoint_behind && !g_checkpoint_waiting)
        save_checkpoint(g_checkpoint_count, g_checkpoint_cpu);
    return !g_checkpoint_behind;
}

}  // namespace
