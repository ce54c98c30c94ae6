// The running task's fraction-done and checkpoint files, and the job's weighted fraction done
// (wrapper/task_progress.h).
#include "wrapper/task_progress.h"

#include <cmath>
#include <cstdio>

#include "files/file_system.h"
#include "wrapper/waiting_file.h"

double read_fraction_done(const char* path) {
    // Binary mode: the offset from the end counts bytes on every platform; a CR before the
    // newline does not disturb the conversion.
    if (refuse_waiting_file_once("fraction_done_filename", path))
        return 0;
    FILE* f = open_once(path, "rb");
    if (!f)
        return 0;
    // The seek can land inside a line, whose tail may convert as a number of its own; a later line
    // that converts replaces it.
    if (std::fseek(f, -32, SEEK_END) != 0)
        std::fseek(f, 0, SEEK_SET);
    double fraction = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        double v;
        // Text after the number is ignored, and "inf" passes this test, to be cut to 1 below.
        if (std::sscanf(line, "%lf", &v) == 1 && !std::isnan(v))
            fraction = v;
    }
    std::fclose(f);
    if (fraction < 0)
        fraction = 0;
    if (fraction > 1)
        fraction = 1;
    return fraction;
}

void note_checkpoint_at_launch(TASK& task) {
    int64_t mtime = 0;
    task.checkpoint_unseen = task.spec.checkpoint_filename.empty() ||
                             file_mtime(task.spec.checkpoint_filename.c_str(), mtime) != 0;
    // The 0 is only a filler: while checkpoint_unseen is set, task_checkpoint_changed does not
    // depend on the stored time.
    task.checkpoint_mtime = task.checkpoint_unseen ? 0 : mtime;
}

bool task_checkpoint_changed(TASK& task) {
    if (task.spec.checkpoint_filename.empty() ||
        refuse_waiting_file_once("checkpoint_filename", task.spec.checkpoint_filename.c_str()))
        return false;
    int64_t mtime;
    if (file_mtime(task.spec.checkpoint_filename.c_str(), mtime) != 0)
        return false;
    // Any difference counts, so a file replaced by one with an older time is a change too.
    const bool changed = task.checkpoint_unseen || mtime != task.checkpoint_mtime;
    task.checkpoint_unseen = false;
    task.checkpoint_mtime = mtime;
    return changed;
}

double job_fraction_done(const JOB_PROGRESS& progress, double task_weight, double f) {
    if (progress.total_weight == 0) {
        if (progress.task_count == 0)
            return 1;
        // Without the cast the integer division would give 0 until the last task is done; 1 of 4
        // gives 0.25.
        return static_cast<double>(progress.tasks_done) / progress.task_count;
    }
    // With weight_done 2, total_weight 8, task_weight 4 and f 0.5 this is (2 + 2) / 8 = 0.5.
    return (progress.weight_done + f * task_weight) / progress.total_weight;
}
