// The driver's three staging steps, carried out by archive staging (wrapper/archive_staging.h).
#include "wrapper/job_archives.h"

#include "wrapper/archive_staging.h"
#include "wrapper/checkpoint_file.h"

void stage_input_archives(JOB_DESC& job) {
    extract_input_archives(job);
}

void record_first_start_files(JOB_DESC&) {
    // The zero checkpoint is written right after the list, and counts as an initial file.
    record_initial_files({CHECKPOINT_FILE_NAME});
}

void stage_output_archive(JOB_DESC& job) {
    pack_output_archive(job);
}
