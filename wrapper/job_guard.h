// The guard that keeps every process of the job from outliving the wrapper, however the wrapper
// ends: a quit, a crash, or a hard kill by the client (SIGKILL, TerminateProcess) that no code of
// the wrapper sees. Windows: the job objects of the launch layer, which end their processes when
// the wrapper's handles close, need nothing more here.
#pragma once

// Called first in main, before anything is opened. POSIX: the process that the client started
// stays behind as a small guard and the rest of the wrapper runs in its child, so that whichever
// of the two dies first, the other ends every process of the job: the guard is a child
// subreaper, so it inherits everything below the wrapper when the wrapper dies, ends it and
// then exits as the wrapper did (its code, or death by its signal); the wrapper learns of the
// guard's death from a pipe that only the guard holds open and then, after one line in
// stderr.txt, ends everything below itself at once and exits (code 1). The guard passes SIGTERM, SIGINT and SIGHUP on to the wrapper.
// Returns in the process that runs the job; the guard itself never returns. Windows: nothing.
void guard_job_processes();

// Called by the driver before it reports a task's end or finishes the job. POSIX: once the
// wrapper has found its guard gone it is ending the job's processes and itself, and a task that
// ends meanwhile was ended by that, not by a failure of its own: the calling thread then waits
// here until the process ends, so that nothing of the job's end is reported. Otherwise, and
// always on Windows, it returns at once.
void hold_if_guard_gone();
