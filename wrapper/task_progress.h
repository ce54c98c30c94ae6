// What the driver's poll pass learns about the running task from its files, and the job's
// fraction done that it reports: the task's fraction-done file, the task's checkpoint file and
// the weights of the tasks.
#pragma once

#include <cstddef>

#include "wrapper/task.h"

// The task's fraction done from the last 32 bytes of the file (the whole file when it is
// shorter): the last line whose beginning converts as a number, limited to [0, 1]. 0 when the
// file cannot be opened or no line converts; a line reading "nan" does not count.
double read_fraction_done(const char* path);

// Notes, just before the task is launched, whether its checkpoint_filename exists and its
// modification time. A file present then was left by an earlier start or an earlier task: it
// counts only once its time changes. A file absent then counts at its first appearance.
void note_checkpoint_at_launch(TASK& task);

// Takes the modification time of the task's checkpoint_filename. True when the file appears
// for the first time after being absent at launch, or when its time differs from the one last
// seen; a file that cannot be looked at and an empty checkpoint_filename are never a change.
// Updates checkpoint_mtime and checkpoint_unseen.
bool task_checkpoint_changed(TASK& task);

// Where the job stands when a task's fraction done is reported: the weights of the tasks before
// it and of all tasks, and how many tasks there are and are finished.
struct JOB_PROGRESS {
    double weight_done = 0;   // sum of the weights of the finished tasks
    double total_weight = 0;  // sum of the weights of all tasks
    size_t tasks_done = 0;    // tasks finished
    size_t task_count = 0;    // tasks of the job
};

// weight_done / total_weight + f * task_weight / total_weight. When all weights are 0 the
// weights say nothing: the fraction done is then the share of finished tasks (1 for a job
// without tasks).
double job_fraction_done(const JOB_PROGRESS& progress, double task_weight, double f);
