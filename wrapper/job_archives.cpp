// The driver's three staging steps, carried out by archive staging (wrapper/archive_staging.h).
#include "wrapper/job_archives.h"

#include "wrapper/archive_staging.h"

void stage_input_archives(JOB_DESC& job) {
    extract_input_archives(job);
}

void record_first_start_files(JOB_DESC&) {
    record_initial_files();
}

void stage_output_archive(JOB_DESC& job) {
    pack_output_archive(job);
}
