// Every thread of a program that links the runtime gets the crash monitor's alternate signal
// stack before its own function runs, so that a stack overflow on any thread leaves a report:
// the kernel delivers the fault's signal on the thread's own stack otherwise, which has no room
// left, and the process dies without a word. The runtime defines pthread_create, which the
// program and its shared libraries (std::thread in the C++ library among them) then call in
// place of the C library's: the symbol interposition that the sanitizers use for the same call.
// It starts the thread through a trampoline that sets the stack up and calls the C library's
// pthread_create (the next definition, from dlsym with RTLD_NEXT).
//
// Reaches: every thread made by pthread_create or std::thread, from the program or any library.
// Not reached: threads made by clone directly, and the C library's own helper threads (timers
// with SIGEV_THREAD, asynchronous I/O), which it starts without the exported call.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>

#include <cstdlib>

#include "diagnostics/crash_monitor.h"

namespace {

using PTHREAD_CREATE = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

struct THREAD_START {
    void* (*function)(void*);
    void* argument;
};

void* start_thread_with_alt_stack(void* start) {
    const THREAD_START s = *static_cast<THREAD_START*>(start);
    std::free(start);
    diagnostics_setup_thread();
    return s.function(s.argument);
}

PTHREAD_CREATE next_pthread_create() {
    static const auto next = reinterpret_cast<PTHREAD_CREATE>(dlsym(RTLD_NEXT, "pthread_create"));
    return next;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*function)(void*), void* argument) {
    PTHREAD_CREATE next = next_pthread_create();
    if (!next)
        return EAGAIN;
    auto* start = static_cast<THREAD_START*>(std::malloc(sizeof(THREAD_START)));
    if (!start)
        return EAGAIN;
    *start = {function, argument};
    const int rc = next(thread, attributes, start_thread_with_alt_stack, start);
    if (rc != 0)
        std::free(start);
    return rc;
}
