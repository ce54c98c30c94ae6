// Archive staging is not part of this wrapper yet: a job that names input or output archives
// is refused at start-up, before anything in the slot has changed, so that no job runs to its
// end without the files it was given or without delivering the archive it promised.
#include "wrapper/job_archives.h"

#include <cstdlib>

#include "wrapper/job_log.h"

void stage_input_archives(JOB_DESC& job) {
    if (job.input_archives.empty() && job.output_archive.empty() && job.output_patterns.empty())
        return;
    job_log(
        "job.xml names ZIP archives (unzip_input or zip_output), which this wrapper does "
        "not support yet\n");
    std::exit(1);
}

// Not reached: a job with archives has been refused by stage_input_archives.
void record_first_start_files(JOB_DESC&) {}
void stage_output_archive(JOB_DESC&) {}
