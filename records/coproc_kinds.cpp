// The three GPU kinds (NVIDIA through CUDA, AMD/ATI through CAL, Intel): clearing, the table of
// each kind's element that its reader and writer walk, and the estimates of what the client
// left at 0.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <type_traits>

#include "records/coprocs.h"
#include "records/field_table.h"
#include "records/record_items.h"
#include "xml/text_stream.h"
#include "xml/xml_reader.h"

namespace {

// The speed assumed when nothing better can be estimated.
constexpr double DEFAULT_PEAK_FLOPS = 5e10;
// Used by estimate_intel alone; the other two kinds fall back on DEFAULT_PEAK_FLOPS.
constexpr double DEFAULT_INTEL_PEAK_FLOPS = 4.5e10;

// Puts the shared part of a record into its starting state. The type and the delay are set after
// coproc_clear so that they stand whatever that call leaves there. A record whose XML has no
// estimated_delay keeps the -1 and is written with it.
void clear_common(COPROC& c, int proc_type) {
    coproc_clear(c);
    std::snprintf(c.type, sizeof c.type, "%s", proc_type_name_xml(proc_type));
    c.estimated_delay = -1;
}

// Where a kind's writer puts a field: in both forms, or only in the scheduler's (the request
// lines).
enum KIND_WRITE : int {
    KIND_ALWAYS,
    KIND_SCHEDULER,
};

struct KIND_ROW {
    FIELD field;
    KIND_WRITE write;
};

// Each kind's element in the order written; the reader takes every row. The part every kind
// shares is the kind's first member, common. The OpenCL description follows the rows, and the
// NVIDIA kind's PCI entries follow that.
#define AT(member) FIELD_PLACE(COPROC_CUDA, member)
// clang-format off
constexpr KIND_ROW CUDA_ROWS[] = {
    {{"count", FIELD_INT, AT(common.count)}, KIND_ALWAYS},
    {{"name", FIELD_TEXT, AT(name)}, KIND_ALWAYS},
    {{"available_ram", FIELD_DOUBLE, AT(common.available_ram)}, KIND_ALWAYS},
    {{"have_cuda", FIELD_BOOL, AT(common.have_cuda)}, KIND_ALWAYS},
    {{"have_opencl", FIELD_BOOL, AT(common.have_opencl)}, KIND_ALWAYS},
    {{"req_secs", FIELD_DOUBLE, AT(common.req_secs)}, KIND_SCHEDULER},
    {{"req_instances", FIELD_DOUBLE, AT(common.req_instances)}, KIND_SCHEDULER},
    {{"estimated_delay", FIELD_DOUBLE, AT(common.estimated_delay)}, KIND_SCHEDULER},
    {{"peak_flops", FIELD_DOUBLE, AT(common.peak_flops)}, KIND_ALWAYS},
    {{"cudaVersion", FIELD_INT, AT(cudaVersion)}, KIND_ALWAYS},
    {{"drvVersion", FIELD_INT, AT(drvVersion)}, KIND_ALWAYS},
    {{"totalGlobalMem", FIELD_DOUBLE, AT(totalGlobalMem)}, KIND_ALWAYS},
    {{"sharedMemPerBlock", FIELD_DOUBLE, AT(sharedMemPerBlock)}, KIND_ALWAYS},
    {{"regsPerBlock", FIELD_INT, AT(regsPerBlock)}, KIND_ALWAYS},
    {{"warpSize", FIELD_INT, AT(warpSize)}, KIND_ALWAYS},
    {{"memPitch", FIELD_DOUBLE, AT(memPitch)}, KIND_ALWAYS},
    {{"maxThreadsPerBlock", FIELD_INT, AT(maxThreadsPerBlock)}, KIND_ALWAYS},
    {{"maxThreadsDim", FIELD_INT_TRIPLE, AT(maxThreadsDim)}, KIND_ALWAYS},
    {{"maxGridSize", FIELD_INT_TRIPLE, AT(maxGridSize)}, KIND_ALWAYS},
    {{"clockRate", FIELD_INT, AT(clockRate)}, KIND_ALWAYS},
    {{"totalConstMem", FIELD_DOUBLE, AT(totalConstMem)}, KIND_ALWAYS},
    {{"major", FIELD_INT, AT(major)}, KIND_ALWAYS},
    {{"minor", FIELD_INT, AT(minor)}, KIND_ALWAYS},
    {{"textureAlignment", FIELD_DOUBLE, AT(textureAlignment)}, KIND_ALWAYS},
    {{"deviceOverlap", FIELD_INT, AT(deviceOverlap)}, KIND_ALWAYS},
    {{"multiProcessorCount", FIELD_INT, AT(multiProcessorCount)}, KIND_ALWAYS},
};
// clang-format on
#undef AT

#define AT(member) FIELD_PLACE(COPROC_ATI, member)
// clang-format off
constexpr KIND_ROW ATI_ROWS[] = {
    {{"count", FIELD_INT, AT(common.count)}, KIND_ALWAYS},
    {{"name", FIELD_TEXT, AT(name)}, KIND_ALWAYS},
    {{"available_ram", FIELD_DOUBLE, AT(common.available_ram)}, KIND_ALWAYS},
    {{"have_cal", FIELD_BOOL, AT(common.have_cal)}, KIND_ALWAYS},
    {{"have_opencl", FIELD_BOOL, AT(common.have_opencl)}, KIND_ALWAYS},
    {{"req_secs", FIELD_DOUBLE, AT(common.req_secs)}, KIND_SCHEDULER},
    {{"req_instances", FIELD_DOUBLE, AT(common.req_instances)}, KIND_SCHEDULER},
    {{"estimated_delay", FIELD_DOUBLE, AT(common.estimated_delay)}, KIND_SCHEDULER},
    {{"peak_flops", FIELD_DOUBLE, AT(common.peak_flops)}, KIND_ALWAYS},
    {{"CALVersion", FIELD_TEXT, AT(CALVersion)}, KIND_ALWAYS},
    {{"target", FIELD_INT, AT(target)}, KIND_ALWAYS},
    {{"localRAM", FIELD_INT, AT(localRAM)}, KIND_ALWAYS},
    {{"uncachedRemoteRAM", FIELD_INT, AT(uncachedRemoteRAM)}, KIND_ALWAYS},
    {{"cachedRemoteRAM", FIELD_INT, AT(cachedRemoteRAM)}, KIND_ALWAYS},
    {{"engineClock", FIELD_INT_AS_UNSIGNED, AT(engineClock)}, KIND_ALWAYS},
    {{"memoryClock", FIELD_INT, AT(memoryClock)}, KIND_ALWAYS},
    {{"wavefrontSize", FIELD_INT, AT(wavefrontSize)}, KIND_ALWAYS},
    {{"numberOfSIMD", FIELD_INT, AT(numberOfSIMD)}, KIND_ALWAYS},
    {{"doublePrecision", FIELD_BOOL_AS_INT, AT(doublePrecision)}, KIND_ALWAYS},
    {{"pitch_alignment", FIELD_INT, AT(pitch_alignment)}, KIND_ALWAYS},
    {{"surface_alignment", FIELD_INT, AT(surface_alignment)}, KIND_ALWAYS},
    {{"maxResource1DWidth", FIELD_INT, AT(maxResource1DWidth)}, KIND_ALWAYS},
    {{"maxResource2DWidth", FIELD_INT, AT(maxResource2DWidth)}, KIND_ALWAYS},
    {{"maxResource2DHeight", FIELD_INT, AT(maxResource2DHeight)}, KIND_ALWAYS},
    {{"atirt_detected", FIELD_SET_FLAG, AT(atirt_detected)}, KIND_ALWAYS},
    {{"amdrt_detected", FIELD_SET_FLAG, AT(amdrt_detected)}, KIND_ALWAYS},
};
// clang-format on
#undef AT

#define AT(member) FIELD_PLACE(COPROC_INTEL_GPU, member)
// clang-format off
constexpr KIND_ROW INTEL_ROWS[] = {
    {{"count", FIELD_INT, AT(common.count)}, KIND_ALWAYS},
    {{"name", FIELD_TEXT, AT(name)}, KIND_ALWAYS},
    {{"available_ram", FIELD_DOUBLE, AT(common.available_ram)}, KIND_ALWAYS},
    {{"have_opencl", FIELD_BOOL, AT(common.have_opencl)}, KIND_ALWAYS},
    {{"req_secs", FIELD_DOUBLE, AT(common.req_secs)}, KIND_SCHEDULER},
    {{"req_instances", FIELD_DOUBLE, AT(common.req_instances)}, KIND_SCHEDULER},
    {{"estimated_delay", FIELD_DOUBLE, AT(common.estimated_delay)}, KIND_SCHEDULER},
    {{"peak_flops", FIELD_DOUBLE, AT(common.peak_flops)}, KIND_ALWAYS},
    {{"version", FIELD_TEXT, AT(version)}, KIND_ALWAYS},
};
// clang-format on
#undef AT

static_assert(std::is_standard_layout_v<COPROC_CUDA> && std::is_standard_layout_v<COPROC_ATI> &&
              std::is_standard_layout_v<COPROC_INTEL_GPU>);
static_assert(rows_fit(CUDA_ROWS) && rows_fit(ATI_ROWS) && rows_fit(INTEL_ROWS));

// Reads a kind's element after its start tag up to end_tag into kind, whose common part is c:
// its rows, the OpenCL description, and with pci the PCI entries. Unknown tags pass item by
// item. 0, or ERR_XML_PARSE when the element or its OpenCL description is cut off.
int parse_kind(std::span<const KIND_ROW> rows, void* kind, COPROC& c, XML_READER& xp,
               const char* end_tag, bool pci) {
    int pci_count = 0;
    for (;;) {
        int item = next_record_tag(xp, end_tag);
        if (item < 0)
            return item;
        if (item == RECORD_END)
            return 0;
        if (std::strcmp(xp.current_tag, "coproc_opencl") == 0) {
            int retval = opencl_parse(c.opencl, xp, "/coproc_opencl");
            if (retval != 0)
                return retval;
            continue;
        }
        if (pci && std::strcmp(xp.current_tag, "pci_info") == 0) {
            // Entries beyond the last device slot are read and dropped.
            PCI_INFO entry;
            if (pci_info_parse(entry, xp) == 0 && pci_count < MAX_COPROC_INSTANCES)
                c.pci_infos[pci_count++] = entry;
            continue;
        }
        for (const KIND_ROW& row : rows) {
            if (field_read(xp, row.field, kind))
                break;
        }
    }
}

void write_kind(std::span<const KIND_ROW> rows, const void* kind, const COPROC& c,
                const char* element, TEXT_STREAM& out, bool for_scheduler, bool pci) {
    out.print("<%s>\n", element);
    for (const KIND_ROW& row : rows) {
        if (row.write == KIND_SCHEDULER && !for_scheduler)
            continue;
        // The AMD kind's runtime flags go one blank deeper than the other lines.
        field_write(out, row.field, kind, row.field.kind == FIELD_SET_FLAG ? "    " : "   ");
    }
    if (c.have_opencl)
        opencl_write(c.opencl, out, "coproc_opencl", false);
    if (pci && !for_scheduler) {
        // One entry per device, never more than the record holds.
        int n = c.count < MAX_COPROC_INSTANCES ? c.count : MAX_COPROC_INSTANCES;
        for (int i = 0; i < n; i++)
            pci_info_write(c.pci_infos[i], out);
    }
    out.print("</%s>\n", element);
}

// Replaces only values that are still 0, so a speed or memory size given in the XML wins. It must
// run after the whole element is parsed, since it combines fields that may arrive in any order.
void estimate_cuda(COPROC_CUDA& cc) {
    COPROC& c = cc.common;
    if (c.peak_flops == 0) {
        double estimate;
        if (cc.clockRate != 0) {
            // The count of cores per multiprocessor goes by the compute capability: 8 for 1.x, 32
            // for 2.0, 48 for other 2.x. The starting 192 covers everything else, including a
            // major of 0 when the tag was absent.
            int cores_per_mp = 192;
            if (cc.major == 1)
                cores_per_mp = 8;
            else if (cc.major == 2)
                cores_per_mp = cc.minor == 0 ? 32 : 48;
            int flops_per_clock = cc.major == 1 ? 3 : 2;
            // clockRate is in kHz, hence the 1000. That factor is a double and comes first, so the
            // whole product is computed in floating point and not in int. Example: 1500000 kHz, 10
            // multiprocessors and major 3 give 1.5e9 * 10 * 192 * 2 = 5.76e12.
            estimate =
                cc.clockRate * 1000.0 * cc.multiProcessorCount * cores_per_mp * flops_per_clock;
        } else if (c.opencl.max_compute_units != 0) {
            // Without a CUDA clock the OpenCL description serves: units times MHz times 16
            // operations a clock. Ten units at 1000 MHz give 1.6e11.
            estimate = static_cast<double>(c.opencl.max_compute_units) *
                       c.opencl.max_clock_frequency * 16 * 1e6;
        } else {
            estimate = DEFAULT_PEAK_FLOPS;
        }
        // The clock branch still yields 0 when multiProcessorCount was absent, and negative input
        // can make the product negative. Both end at the default, so the speed stored here is
        // above 0.
        c.peak_flops = estimate > 0 ? estimate : DEFAULT_PEAK_FLOPS;
    }
    if (c.available_ram == 0)
        c.available_ram = cc.totalGlobalMem;
}

// "a.b.c" as a * 10^7 + b * 10^4 + c, computed wide: false (nothing derived) when the text is
// not three numbers or the number does not fit 32 bits.
bool cal_version_number_of(const char* text, long long& number) {
    constexpr long long LIMIT = 1000000000000LL;  // beyond any 32-bit result, never overflows
    long long parts[3];
    const char* p = text;
    for (int i = 0; i < 3; i++) {
        // The dot is required, and stepped over, before the second and third numbers only.
        // Whatever follows the third number is ignored, so "1.4.1734 beta" is read like
        // "1.4.1734".
        if (i > 0 && *p++ != '.')
            return false;
        char* end;
        errno = 0;
        long long v = std::strtoll(p, &end, 10);
        // end == p means that no digits were found, which is how an empty text or "1..3" is
        // refused. errno is reset before each conversion because strtoll sets it on a range error
        // but never clears it.
        if (end == p || errno || v > LIMIT || v < -LIMIT)
            return false;
        parts[i] = v;
        p = end;
    }
    // "1.4.1734" becomes 10000000 + 40000 + 1734 = 10041734.
    number = parts[0] * 10000000 + parts[1] * 10000 + parts[2];
    // The largest result accepted is 2147483647, as from "214.748.3647"; "215.0.0" gives
    // 2150000000 and is refused. number has been assigned by then, so a caller must go by the
    // return value.
    return number >= INT32_MIN && number <= INT32_MAX;
}

void estimate_ati(COPROC_ATI& ca) {
    COPROC& c = ca.common;
    long long number = 0;
    // The number comes from the text alone, as no tag carries it. If the text is refused, the
    // field keeps the 0 from clearing. The range check in cal_version_number_of is what allows the
    // cast to int.
    if (cal_version_number_of(ca.CALVersion, number))
        ca.cal_version_number = static_cast<int>(number);
    if (c.peak_flops == 0) {
        double estimate;
        // With a SIMD count the speed is wavefront size * MHz * SIMDs * 5: 64 * 800 * 10 * 5 * 1e6
        // = 2.56e12. Otherwise the OpenCL units are taken at 80 operations a clock. The cast on
        // the first factor makes the product floating point from the start.
        if (ca.numberOfSIMD != 0)
            estimate =
                static_cast<double>(ca.wavefrontSize) * ca.engineClock * ca.numberOfSIMD * 5 * 1e6;
        else
            estimate = static_cast<double>(c.opencl.max_compute_units) *
                       c.opencl.max_clock_frequency * 80 * 1e6;
        c.peak_flops = estimate > 0 ? estimate : DEFAULT_PEAK_FLOPS;
    }
    // localRAM counts megabytes and available_ram bytes. The factor is a double because 4096 MB is
    // already 4294967296 bytes, more than an int holds.
    if (c.available_ram == 0)
        c.available_ram = ca.localRAM * 1048576.0;
}

// This kind has no clock or unit fields of its own, so both estimates rest on the OpenCL
// description. 24 units at 1150 MHz give 24 * 1150 * 8 * 1e6 = 2.208e11; a product of 0 gives the
// Intel default.
void estimate_intel(COPROC_INTEL_GPU& ci) {
    COPROC& c = ci.common;
    if (c.peak_flops == 0) {
        double estimate = static_cast<double>(c.opencl.max_compute_units) *
                          c.opencl.max_clock_frequency * 8 * 1e6;
        c.peak_flops = estimate > 0 ? estimate : DEFAULT_INTEL_PEAK_FLOPS;
    }
    if (c.available_ram == 0)
        c.available_ram = static_cast<double>(c.opencl.global_mem_size);
}

}  // namespace

// The order matters in all three clear functions: memset would wipe the type and the -1 delay that
// clear_common sets. Zeroing by bytes also requires the records to stay plain data, so a member
// such as std::string must not be added to them.
void coproc_cuda_clear(COPROC_CUDA& cc) {
    std::memset(&cc, 0, sizeof cc);
    clear_common(cc.common, PROC_TYPE_NVIDIA_GPU);
}

void coproc_ati_clear(COPROC_ATI& ca) {
    std::memset(&ca, 0, sizeof ca);
    clear_common(ca.common, PROC_TYPE_AMD_GPU);
}

void coproc_intel_gpu_clear(COPROC_INTEL_GPU& ci) {
    std::memset(&ci, 0, sizeof ci);
    clear_common(ci.common, PROC_TYPE_INTEL_GPU);
}

int coproc_cuda_parse(COPROC_CUDA& cc, XML_READER& xp) {
    coproc_cuda_clear(cc);
    int retval = parse_kind(CUDA_ROWS, &cc, cc.common, xp, "/coproc_cuda", true);
    if (retval != 0)
        return retval;
    estimate_cuda(cc);
    return 0;
}

int coproc_ati_parse(COPROC_ATI& ca, XML_READER& xp) {
    coproc_ati_clear(ca);
    int retval = parse_kind(ATI_ROWS, &ca, ca.common, xp, "/coproc_ati", false);
    if (retval != 0)
        return retval;
    estimate_ati(ca);
    return 0;
}

int coproc_intel_gpu_parse(COPROC_INTEL_GPU& ci, XML_READER& xp) {
    coproc_intel_gpu_clear(ci);
    int retval = parse_kind(INTEL_ROWS, &ci, ci.common, xp, "/coproc_intel_gpu", false);
    if (retval != 0)
        return retval;
    estimate_intel(ci);
    return 0;
}

void coproc_cuda_write(const COPROC_CUDA& cc, TEXT_STREAM& out, bool for_scheduler) {
    write_kind(CUDA_ROWS, &cc, cc.common, "coproc_cuda", out, for_scheduler, true);
}

void coproc_ati_write(const COPROC_ATI& ca, TEXT_STREAM& out, bool for_scheduler) {
    write_kind(ATI_ROWS, &ca, ca.common, "coproc_ati", out, for_scheduler, false);
}

void coproc_intel_gpu_write(const COPROC_INTEL_GPU& ci, TEXT_STREAM& out, bool for_scheduler) {
    write_kind(INTEL_ROWS, &ci, ci.common, "coproc_intel_gpu", out, for_scheduler, false);
}
