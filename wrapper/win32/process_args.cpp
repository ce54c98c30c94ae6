// Windows: the wrapper's arguments are split from the process command line with the system's
// own splitter, not taken from the C runtime's argv, whose quoting rules differ.
#include <windows.h>

#include "wrapper/process_args.h"

int get_wrapper_arguments(int, char**, WRAPPER_ARGS& args) {
    return split_wrapper_arguments(GetCommandLineA(), args);
}
