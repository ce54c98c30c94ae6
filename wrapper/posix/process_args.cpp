// POSIX: the wrapper's arguments are the process's argv as the system passed it.
#include "wrapper/process_args.h"

int get_wrapper_arguments(int argc, char** argv, WRAPPER_ARGS& args) {
    return copy_wrapper_arguments(argc, argv, args);
}
