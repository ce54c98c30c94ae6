// The job driver's steps (wrapper/job_driver.h): reading the job, restoring its progress, the
// daemons, the task loop with its one-second poll passes, and the end of the job.
#include "wrapper/job_driver.h"

#include <cstdio>

#include "runtime/init_data.h"
#include "runtime/runtime.h"
#include "support/file_system.h"
#include "wrapper/checkpoint_file.h"
#include "wrapper/client_link.h"
#include "wrapper/job_archives.h"
#include "wrapper/job_file.h"
#include "wrapper/job_log.h"
#include "wrapper/job_state.h"
#include "wrapper/task_process.h"
#include "wrapper/task_wait.h"

namespace {

constexpr const char* INIT_DATA_FILE = "init_data.xml";
constexpr int CPU_SAMPLE_PASSES = 10;   // passes between samples taken from a whole snapshot
constexpr double POLL_SECONDS = 1.0;    // the longest pause of a pass
constexpr int EXIT_TASK_FAILED = 195;   // the finish status of a job whose task failed
constexpr int EXIT_CHECKPOINT_BAD = 1;  // the finish status of a checkpoint that counts too many

// The running task's figures between passes.
struct TASK_PASS {
    double cpu_sample = 0;  // the task tree's CPU seconds at the last sample
    int poll_count = 0;     // passes made so far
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

// One pass of the loop while the task runs: requests, fraction done, CPU sample, report,
// checkpoint watch, then a pause until the next second or the task's end. The tree's CPU is
// sampled on every pass where it is found from the task down; where that takes a snapshot of
// the whole machine, on every tenth pass only. A suspension that takes hold is sampled at once,
// so that the figure stands still while the task is stopped.
void poll_task(JOB_RUN& run, size_t index, TASK& task, TASK_PASS& pass) {
    const bool was_suspended = task.is_suspended;
    check_client_requests(task, run.job.daemons);
    const double f = task.fraction_done_filename.empty()
                         ? 0
                         : read_fraction_done(task.fraction_done_filename.c_str());
    if (task_cpu_is_cheap(task) || pass.poll_count % CPU_SAMPLE_PASSES == 0 ||
        (task.is_suspended && !was_suspended))
        pass.cpu_sample = task.cpu_seconds();
    zentu_send_app_status(pass.cpu_sample + task.base_cpu_seconds, run.checkpoint_cpu_seconds,
                          job_fraction_done(run.progress, task.weight, f));
    note_task_checkpoint(run, index, task, pass);
    wait_task_exit(task, POLL_SECONDS);
    if (!task.is_suspended)
        task.run_seconds += 1;
    pass.poll_count++;
}

// The daemons, then whatever the job's processes left running below the wrapper.
void stop_job_processes(JOB_RUN& run) {
    stop_daemons(run.job.daemons);
    end_leftover_processes();
}

// The task has ended with status 0 (or by its time limit): it counts as finished.
void record_finished_task(JOB_RUN& run, size_t index, TASK& task) {
    run.checkpoint_cpu_seconds = task.exit_cpu_seconds + task.base_cpu_seconds;
    run.progress.weight_done += task.weight;
    run.progress.tasks_done++;
    zentu_send_app_status(run.checkpoint_cpu_seconds, run.checkpoint_cpu_seconds,
                          job_fraction_done(run.progress, 0, 0));
    save_checkpoint(static_cast<int>(index + 1), run.checkpoint_cpu_seconds);
}

void run_task(JOB_RUN& run, size_t index) {
    TASK& task = run.job.tasks[index];
    task.base_cpu_seconds = run.checkpoint_cpu_seconds;
    if (int rc = task.launch(run.argc, run.argv)) {
        // The runtime leaves child processes alone at the finish: the daemons go first.
        stop_job_processes(run);
        zentu_finish(rc);
    }
    TASK_PASS pass;
    int status = 0;
    while (!task.check_exit(status))
        poll_task(run, index, task, pass);
    if (status != 0) {
        report_task_exit_status(status);
        stop_job_processes(run);
        zentu_finish(EXIT_TASK_FAILED);
    }
    record_finished_task(run, index, task);
}

}  // namespace

void read_project_dir_early() {
    if (!file_exists(INIT_DATA_FILE))
        return;
    FILE* f = open_with_retry(INIT_DATA_FILE, "r");
    if (!f)
        return;
    APP_INIT_DATA aid;
    const int rc = parse_init_data_file(f, aid);
    std::fclose(f);
    if (rc == 0)
        init_data = aid;
}

void read_job_or_finish(JOB_RUN& run) {
    if (int rc = read_job_description(run.job)) {
        job_log("can't parse job file: %d\n", rc);
        zentu_finish(rc);
    }
}

void restore_progress(JOB_RUN& run) {
    if (load_checkpoint(run.ntasks_completed, run.checkpoint_cpu_seconds) != 0 &&
        !run.job.output_archive.empty()) {
        save_checkpoint(0, 0);
        record_first_start_files(run.job);
    }
}

void check_checkpoint_count(const JOB_RUN& run) {
    const int ntasks = static_cast<int>(run.job.tasks.size());
    if (run.ntasks_completed > ntasks) {
        job_log("Checkpoint file: ntasks_completed too large: %d > %d\n", run.ntasks_completed,
                ntasks);
        zentu_finish(EXIT_CHECKPOINT_BAD);
    }
}

void start_job_daemons(JOB_RUN& run) {
    if (int rc = start_daemons(run.job.daemons, run.argc, run.argv)) {
        job_log("start_daemons(): %d\n", rc);
        stop_job_processes(run);
        zentu_finish(rc);
    }
}

void run_tasks(JOB_RUN& run) {
    run.progress = JOB_PROGRESS{};
    run.progress.task_count = run.job.tasks.size();
    for (const TASK& task : run.job.tasks)
        run.progress.total_weight += task.weight;
    for (size_t i = 0; i < run.job.tasks.size(); i++) {
        if (static_cast<int>(i) < run.ntasks_completed) {
            run.progress.weight_done += run.job.tasks[i].weight;
            run.progress.tasks_done++;
            continue;
        }
        run_task(run, i);
    }
}

void finish_job(JOB_RUN& run) {
    stop_job_processes(run);
    stage_output_archive(run.job);
    zentu_finish(0);
}

void save_checkpoint(int ntasks_completed, double cpu_seconds) {
    zentu_critical_enter();
    if (write_checkpoint_file(CHECKPOINT_FILE_NAME, ntasks_completed, cpu_seconds) == 0)
        zentu_checkpoint_done();
    else
        zentu_critical_leave();
}
