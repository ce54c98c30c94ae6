// One-line descriptions of the coprocessors, for the messages that name the GPUs of a host.
#include <cstdio>
#include <cstring>

#include "records/coprocs.h"
#include "support/bounded_string.h"

namespace {

// Fills caller-supplied buffers with readable texts built from coprocessor records, which are only
// read. Two functions describe a single CUDA or CAL record in full; the third puts the kinds in
// use into one compact line, emptying the buffer first and then appending bracket by bracket. A
// len of 0 or less leaves the buffer untouched. The constant is a double, so dividing by it never
// becomes an integer division.
constexpr double MEGABYTE = 1024.0 * 1024.0;

// Appends what format gives to the text in buf, never beyond len bytes in total.
template <typename... ARGS>
void append_formatted(char* buf, int len, const char* format, ARGS... args) {
    // A piece longer than 511 characters is cut here, before len is considered.
    char piece[512];
    std::snprintf(piece, sizeof piece, format, args...);
    bounded_append(buf, piece, static_cast<size_t>(len));
}

}  // namespace

void coproc_cuda_description(const COPROC_CUDA& cc, char* buf, int len) {
    // Checked before the cast below, which would turn a negative len into a huge size.
    if (len <= 0)
        return;
    char driver[32] = "unknown";
    char cuda[32] = "unknown";
    // The minor part keeps two digits: 47005 gives "470.05". A version of 0 leaves "unknown".
    if (cc.drvVersion != 0)
        std::snprintf(driver, sizeof driver, "%d.%02d", cc.drvVersion / 100, cc.drvVersion % 100);
    // 11020 gives 11 and 20 / 10, so "11.2".
    if (cc.cudaVersion != 0)
        std::snprintf(cuda, sizeof cuda, "%d.%d", cc.cudaVersion / 1000,
                      (cc.cudaVersion % 1000) / 10);
    std::snprintf(buf, static_cast<size_t>(len),
                  "%s (driver version %s, CUDA version %s, compute capability %d.%d, %.0fMB, "
                  "%.0fMB available, %.0f GFLOPS peak)",
                  cc.name, driver, cuda, cc.major, cc.minor, cc.totalGlobalMem / MEGABYTE,
                  cc.common.available_ram / MEGABYTE, cc.common.peak_flops / 1e9);
}

void coproc_ati_description(const COPROC_ATI& ca, char* buf, int len) {
    if (len <= 0)
        return;
    // localRAM is in megabytes already, while available_ram is in bytes and has to be divided.
    std::snprintf(buf, static_cast<size_t>(len),
                  "%s (CAL version %s, %dMB, %.0fMB available, %.0f GFLOPS peak)", ca.name,
                  ca.CALVersion, ca.localRAM, ca.common.available_ram / MEGABYTE,
                  ca.common.peak_flops / 1e9);
}

void coprocs_summary_string(const COPROCS& cp, char* buf, int len) {
    if (len <= 0)
        return;
    // Appending needs a terminated text to start from, and a host without GPUs gets an empty
    // string.
    buf[0] = 0;
    if (cp.nvidia.common.count != 0)
        append_formatted(buf, len, "[CUDA|%s|%d|%dMB|%d|%d]", cp.nvidia.name,
                         cp.nvidia.common.count,
                         static_cast<int>(cp.nvidia.totalGlobalMem / MEGABYTE),
                         cp.nvidia.drvVersion, cp.nvidia.common.opencl.device_version_number);
    if (cp.ati.common.count != 0)
        append_formatted(buf, len, "[CAL|%s|%d|%dMB|%s|%d]", cp.ati.name, cp.ati.common.count,
                         cp.ati.localRAM, cp.ati.CALVersion,
                         cp.ati.common.opencl.device_version_number);
    // Intel has no memory field of its own, so the OpenCL global memory size is used.
    if (cp.intel_gpu.common.count != 0)
        append_formatted(
            buf, len, "[INTEL|%s|%d|%dMB|%s|%d]", cp.intel_gpu.name, cp.intel_gpu.common.count,
            static_cast<int>(static_cast<double>(cp.intel_gpu.common.opencl.global_mem_size) /
                             MEGABYTE),
            cp.intel_gpu.version, cp.intel_gpu.common.opencl.device_version_number);
}
