// The wrapper's refusal of a FIFO or a socket among the files it opens (wrapper/waiting_file.h).
#include "wrapper/waiting_file.h"

#include <set>
#include <string>

#include "files/no_wait_open.h"
#include "wrapper/job_log.h"

namespace {

void tell(const char* what, const char* path, const char* kind) {
    job_log("%s %s is %s: refused, as its open could wait for good\n", what, path, kind);
}

}  // namespace

bool refuse_waiting_file(const char* what, const char* path) {
    const char* kind = waiting_file_kind(path);
    if (kind)
        tell(what, path, kind);
    return kind != nullptr;
}

bool refuse_waiting_file_once(const char* what, const char* path) {
    const char* kind = waiting_file_kind(path);
    if (!kind)
        return false;
    // The driver's thread alone calls this.
    static std::set<std::string> told;
    if (told.insert(path).second)
        tell(what, path, kind);
    return true;
}
