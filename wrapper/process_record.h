// The slot's record of the job's processes, the second line of custody behind the guard: a
// wrapper killed together with its guard (SIGKILL to both at once) leaves its tasks and daemons
// running, since each leads a process group of its own, and a wrapper started again in the slot
// must not run a task beside its live copy. POSIX: "wrapper_processes.txt" names every process
// that the wrapper launched or saw in the job's tree by its id and start time, a line appended
// (by one write call) for each new one, and written whole anew (temporary file, then rename)
// once it holds many lines of ended processes. Windows: nothing; the job objects end their
// processes with the wrapper however it dies.
#pragma once

#include "processes/process_table.h"

inline constexpr const char* PROCESS_RECORD_FILE = "wrapper_processes.txt";

// Adds processes of the job to the record; only those new to it cost a write.
void record_job_processes(const PROCESS_IDENTITIES& identities);

// Called once at start, with the slot's lock held and before anything is launched: ends every
// process that the record of an earlier wrapper names and that still runs (the same id with the
// same start time, never an id alone), with its tree and the process group it leads, says so in
// stderr.txt, and deletes the record.
void end_predecessor_processes();

// Deletes the record once every process of the job has ended.
void clear_process_record();
