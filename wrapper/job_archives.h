// The archive staging of a job as the driver calls it: input archives before the checkpoint
// is read, the list of the files present at the first start, and the output archive after the
// last task. All three end the process with exit code 1 on failure.
#pragma once

#include "wrapper/task.h"

// Unpacks the job's input archives into the slot directory.
void stage_input_archives(JOB_DESC& job);

// Remembers which files the slot held at the first start, so that they are never packed;
// wrapper_checkpoint.txt counts among them although the first start writes it only afterwards.
void record_first_start_files(JOB_DESC& job);

// Packs the new files that match the output patterns into the output archive.
void stage_output_archive(JOB_DESC& job);
