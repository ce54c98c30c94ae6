// Windows: exit codes are 32 bits wide. Under Wine the CPU time of another process that has
// ended stays near 0, so the wrapper's last snapshot sample stands for it. Orphans of a task stay
// in the wrapper's job object and end with the job. Wine's loader puts its own entries (WINE...,
// SystemDrive, SystemRoot) into every environment. The CPU of a task's ended processes comes
// from the job object's accounting, which Wine keeps at 0.
#include <windows.h>

#include "tests/common/job_slot.h"
#include "tests/common/test_support.h"

namespace {

bool loader_env_entry(const std::string& entry) {
    return entry.rfind("WINE", 0) == 0 || entry.rfind("SystemDrive=", 0) == 0 ||
           entry.rfind("SystemRoot=", 0) == 0;
}

bool under_wine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace

const JOB_PLATFORM& job_platform() {
    static const char* const wine_accounting =
        "under Wine the job object's accounting reads 0 CPU seconds";
    static const JOB_PLATFORM platform = {
        32,   false, true, under_wine() ? wine_accounting : nullptr, false, 9, loader_env_entry,
        false};
    return platform;
}

// Wine maps the Unix root to drive Z:; a path from the root without a drive would be taken on
// the drive of whatever working directory the program has.
std::string job_program(const std::string& name) {
    std::string path = built_program(name);
    return !path.empty() && path[0] == '/' ? "Z:" + path : path;
}
