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
// guard's death from a pipe that only the guard holds open and then ends everything below
// itself at once and exits. The guard passes SIGTERM, SIGINT and SIGHUP on to the wrapper.
// Returns in the process that runs the job; the guard itself never returns. Windows: nothing.
void guard_job_processes();
