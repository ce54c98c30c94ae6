// The driver's link to the client, through the runtime: the runtime options of the wrapper
// (the runtime records the client's requests and the driver acts on them), and the driver's
// reaction to them for the running task once per poll pass.
#pragma once

#include <vector>

#include "wrapper/task.h"

// Initialises the runtime with the wrapper's options: the slot is owned, the client watched and
// control messages read; the runtime itself acts on none of them.
void init_client_link();

// Acts on the client's requests for the running task: a quit, an abort or a lost client ends
// every process below the wrapper and the wrapper itself (exit code 0); a suspension or a
// resumption is carried out once per change of the request.
void check_client_requests(TASK& task, std::vector<TASK>& daemons);
