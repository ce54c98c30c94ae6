// Macro expansion of job.xml values (wrapper/macros.h).
#include "wrapper/macros.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "support/bounded_string.h"
#include "support/error_codes.h"

int replace_all(char* text, std::size_t size, const char* pattern, const char* replacement) {
    if (!text || size == 0 || !std::strstr(text, pattern))
        return 0;
    // The result is built in a buffer of its own, so an overflow returns with text still
    // untouched.
    std::vector<char> result(size);
    int r = replace_all_bounded(text, result.data(), size, pattern, replacement);
    if (r)
        return r;
    std::memcpy(text, result.data(), std::strlen(result.data()) + 1);
    return 0;
}

int expand_macros(char* text, std::size_t size, const JOB_MACROS& macros) {
    if (!text || size == 0)
        return 0;
    const char* project_dir = macros.project_dir.empty() ? "." : macros.project_dir.c_str();
    char threads[16];
    std::snprintf(threads, sizeof threads, "%d", macros.thread_count);
    // Both steps succeed or the text stays as it was.
    std::vector<char> work(size);
    std::memcpy(work.data(), text, std::strlen(text) + 1);
    int r = replace_all(work.data(), size, "$PROJECT_DIR", project_dir);
    if (!r)
        r = replace_all(work.data(), size, "$NTHREADS", threads);
    if (!r)
        std::memcpy(text, work.data(), std::strlen(work.data()) + 1);
    return r;
}
