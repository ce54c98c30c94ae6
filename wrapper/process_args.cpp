// The wrapper's command-line table and its --nthreads option (wrapper/process_args.h).
#include "wrapper/process_args.h"

#include <climits>
#include <cstring>

#include "support/command_line.h"
#include "support/error_codes.h"
#include "wrapper/job_log.h"

namespace {

void report_too_many() {
    job_log("too many command-line arguments: at most %d, the program name included\n",
            WRAPPER_MAX_ARGS);
}

// Leading decimal digits as an int, saturated at INT_MAX.
int leading_number(const char* text) {
    long long n = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        n = n * 10 + (*text - '0');
        // Testing after each digit keeps n far below the long long limit however long the text:
        // "2147483648" returns INT_MAX at its last digit.
        if (n > INT_MAX)
            return INT_MAX;
    }
    return static_cast<int>(n);
}

}  // namespace

int split_wrapper_arguments(const char* line, WRAPPER_ARGS& args) {
    // The copy includes the terminating null. argv points into this buffer, so line must not be
    // changed or reallocated while argv is in use.
    args.line.assign(line, line + std::strlen(line) + 1);
    int n = split_command_line(args.line.data(), args.argv, WRAPPER_MAX_ARGS + 1);
    if (n < 0) {
        args.argc = 0;
        args.argv[0] = nullptr;
        if (n == ERR_BUFFER_OVERFLOW)
            report_too_many();
        return n;
    }
    args.argc = n;
    return 0;
}

int copy_wrapper_arguments(int argc, char** argv, WRAPPER_ARGS& args) {
    args.argc = 0;
    args.argv[0] = nullptr;
    // 100 arguments pass and put the null entry in argv[100], the last slot; 101 are refused
    // before any is copied.
    if (argc > WRAPPER_MAX_ARGS) {
        report_too_many();
        return ERR_BUFFER_OVERFLOW;
    }
    // Only the pointers are copied, so the caller's strings must outlive args.
    for (int i = 0; i < argc; i++)
        args.argv[i] = argv[i];
    args.argv[argc] = nullptr;
    args.argc = argc;
    return 0;
}

void read_thread_count(int argc, char* const* argv, int& count) {
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--nthreads") != 0)
            continue;
        if (i + 1 >= argc) {
            job_log("--nthreads without a value; the thread count stays %d\n", count);
            return;
        }
        // The increment consumes the value, whatever it is: "--nthreads --nthreads 4" sets count
        // to 0 and ignores the 4.
        count = leading_number(argv[++i]);
    }
}
