// The three GPU kinds (NVIDIA through CUDA, AMD/ATI through CAL, Intel): clearing, parsing with
// the estimates of what the client left at 0, and writing.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "records/coprocs.h"
#include "records/record_items.h"
#include "xml/xml_reader.h"
#include "xml/xml_text.h"

namespace {

// The speed assumed when nothing better can be estimated.
constexpr double DEFAULT_PEAK_FLOPS = 5e10;
constexpr double DEFAULT_INTEL_PEAK_FLOPS = 4.5e10;

void clear_common(COPROC& c, int proc_type) {
    coproc_clear(c);
    std::snprintf(c.type, sizeof c.type, "%s", proc_type_name_xml(proc_type));
    c.estimated_delay = -1;
}

// The tags every kind shares. 1: the tag was taken; 0: not ours; ERR_XML_PARSE: the OpenCL
// description was cut off.
int parse_common(COPROC& c, XML_READER& xp) {
    if (xp.read_int("count", c.count))
        return 1;
    if (xp.read_double("peak_flops", c.peak_flops))
        return 1;
    if (xp.read_double("available_ram", c.available_ram))
        return 1;
    if (xp.read_double("req_secs", c.req_secs))
        return 1;
    if (xp.read_double("req_instances", c.req_instances))
        return 1;
    if (xp.read_double("estimated_delay", c.estimated_delay))
        return 1;
    if (xp.read_bool("have_opencl", c.have_opencl))
        return 1;
    if (std::strcmp(xp.current_tag, "coproc_opencl") == 0) {
        int retval = opencl_parse(c.opencl, xp, "/coproc_opencl");
        return retval != 0 ? retval : 1;
    }
    return 0;
}

// The loop step of every kind: the next tag inside the kind's element up to end_tag, with the
// tags that every kind shares taken on the way. RECORD_TAG (a tag of the kind's own is in
// current_tag), RECORD_END, or ERR_XML_PARSE.
int next_kind_tag(XML_READER& xp, COPROC& c, const char* end_tag) {
    for (;;) {
        int item = next_record_tag(xp, end_tag);
        if (item != RECORD_TAG)
            return item;
        int common = parse_common(c, xp);
        if (common < 0)
            return common;
        if (common == 0)
            return RECORD_TAG;
    }
}

// Up to three numbers separated by single spaces; a missing one leaves its field unchanged.
void parse_triple(const char* text, int values[3]) {
    values[0] = std::atoi(text);
    const char* p = text;
    for (int i = 1; i < 3; i++) {
        p = std::strchr(p, ' ');
        if (p == nullptr)
            return;
        p++;
        values[i] = std::atoi(p);
    }
}

void write_common_head(const COPROC& c, TEXT_STREAM& out, const char* name) {
    out.print("   <count>%d</count>\n   <name>%s</name>\n   <available_ram>%f</available_ram>\n",
              c.count, xml_escaped(name).c_str(), c.available_ram);
}

void write_requests(const COPROC& c, TEXT_STREAM& out) {
    out.print(
        "   <req_secs>%f</req_secs>\n"
        "   <req_instances>%f</req_instances>\n"
        "   <estimated_delay>%f</estimated_delay>\n",
        c.req_secs, c.req_instances, c.estimated_delay);
}

void write_opencl_if_any(const COPROC& c, TEXT_STREAM& out) {
    if (c.have_opencl)
        opencl_write(c.opencl, out, "coproc_opencl", false);
}

void estimate_cuda(COPROC_CUDA& cc) {
    COPROC& c = cc.common;
    if (c.peak_flops == 0) {
        double estimate;
        if (cc.clockRate != 0) {
            int cores_per_mp = 192;
            if (cc.major == 1)
                cores_per_mp = 8;
            else if (cc.major == 2)
                cores_per_mp = cc.minor == 0 ? 32 : 48;
            int flops_per_clock = cc.major == 1 ? 3 : 2;
            estimate =
                cc.clockRate * 1000.0 * cc.multiProcessorCount * cores_per_mp * flops_per_clock;
        } else if (c.opencl.max_compute_units != 0) {
            estimate = static_cast<double>(c.opencl.max_compute_units) *
                       c.opencl.max_clock_frequency * 16 * 1e6;
        } else {
            estimate = DEFAULT_PEAK_FLOPS;
        }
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
        if (i > 0 && *p++ != '.')
            return false;
        char* end;
        errno = 0;
        long long v = std::strtoll(p, &end, 10);
        if (end == p || errno || v > LIMIT || v < -LIMIT)
            return false;
        parts[i] = v;
        p = end;
    }
    number = parts[0] * 10000000 + parts[1] * 10000 + parts[2];
    return number >= INT32_MIN && number <= INT32_MAX;
}

void estimate_ati(COPROC_ATI& ca) {
    COPROC& c = ca.common;
    long long number = 0;
    if (cal_version_number_of(ca.CALVersion, number))
        ca.cal_version_number = static_cast<int>(number);
    if (c.peak_flops == 0) {
        double estimate;
        if (ca.numberOfSIMD != 0)
            estimate =
                static_cast<double>(ca.wavefrontSize) * ca.engineClock * ca.numberOfSIMD * 5 * 1e6;
        else
            estimate = static_cast<double>(c.opencl.max_compute_units) *
                       c.opencl.max_clock_frequency * 80 * 1e6;
        c.peak_flops = estimate > 0 ? estimate : DEFAULT_PEAK_FLOPS;
    }
    if (c.available_ram == 0)
        c.available_ram = ca.localRAM * 1048576.0;
}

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
    COPROC& c = cc.common;
    int pci_count = 0;
    char triple[256];
    for (;;) {
        int item = next_kind_tag(xp, c, "/coproc_cuda");
        if (item < 0)
            return item;
        if (item == RECORD_END)
            break;
        if (xp.read_bool("have_cuda", c.have_cuda))
            continue;
        if (xp.read_int("cudaVersion", cc.cudaVersion))
            continue;
        if (xp.read_int("drvVersion", cc.drvVersion))
            continue;
        if (xp.read_chars("name", cc.name, sizeof cc.name))
            continue;
        if (xp.read_double("totalGlobalMem", cc.totalGlobalMem))
            continue;
        if (xp.read_double("sharedMemPerBlock", cc.sharedMemPerBlock))
            continue;
        if (xp.read_double("memPitch", cc.memPitch))
            continue;
        if (xp.read_double("totalConstMem", cc.totalConstMem))
            continue;
        if (xp.read_double("textureAlignment", cc.textureAlignment))
            continue;
        if (xp.read_int("regsPerBlock", cc.regsPerBlock))
            continue;
        if (xp.read_int("warpSize", cc.warpSize))
            continue;
        if (xp.read_int("maxThreadsPerBlock", cc.maxThreadsPerBlock))
            continue;
        if (xp.read_int("clockRate", cc.clockRate))
            continue;
        if (xp.read_int("major", cc.major))
            continue;
        if (xp.read_int("minor", cc.minor))
            continue;
        if (xp.read_int("deviceOverlap", cc.deviceOverlap))
            continue;
        if (xp.read_int("multiProcessorCount", cc.multiProcessorCount))
            continue;
        if (xp.read_chars("maxThreadsDim", triple, sizeof triple)) {
            parse_triple(triple, cc.maxThreadsDim);
            continue;
        }
        if (xp.read_chars("maxGridSize", triple, sizeof triple)) {
            parse_triple(triple, cc.maxGridSize);
            continue;
        }
        if (std::strcmp(xp.current_tag, "pci_info") == 0) {
            // Entries beyond the last device slot are read and dropped.
            PCI_INFO pci;
            if (pci_info_parse(pci, xp) == 0 && pci_count < MAX_COPROC_INSTANCES)
                c.pci_infos[pci_count++] = pci;
            continue;
        }
    }
    estimate_cuda(cc);
    return 0;
}

int coproc_ati_parse(COPROC_ATI& ca, XML_READER& xp) {
    coproc_ati_clear(ca);
    COPROC& c = ca.common;
    int n;
    for (;;) {
        int item = next_kind_tag(xp, c, "/coproc_ati");
        if (item < 0)
            return item;
        if (item == RECORD_END)
            break;
        if (xp.read_bool("have_cal", c.have_cal))
            continue;
        if (xp.read_chars("name", ca.name, sizeof ca.name))
            continue;
        if (xp.read_chars("CALVersion", ca.CALVersion, sizeof ca.CALVersion))
            continue;
        if (xp.read_bool("amdrt_detected", ca.amdrt_detected))
            continue;
        if (xp.read_bool("atirt_detected", ca.atirt_detected))
            continue;
        if (xp.read_int("target", ca.target))
            continue;
        if (xp.read_int("localRAM", ca.localRAM))
            continue;
        if (xp.read_int("uncachedRemoteRAM", ca.uncachedRemoteRAM))
            continue;
        if (xp.read_int("cachedRemoteRAM", ca.cachedRemoteRAM))
            continue;
        if (xp.read_int("engineClock", ca.engineClock))
            continue;
        if (xp.read_int("memoryClock", ca.memoryClock))
            continue;
        if (xp.read_int("wavefrontSize", ca.wavefrontSize))
            continue;
        if (xp.read_int("numberOfSIMD", ca.numberOfSIMD))
            continue;
        if (xp.read_int("doublePrecision", n)) {
            ca.doublePrecision = n != 0;
            continue;
        }
        if (xp.read_int("pitch_alignment", ca.pitch_alignment))
            continue;
        if (xp.read_int("surface_alignment", ca.surface_alignment))
            continue;
        if (xp.read_int("maxResource1DWidth", ca.maxResource1DWidth))
            continue;
        if (xp.read_int("maxResource2DWidth", ca.maxResource2DWidth))
            continue;
        if (xp.read_int("maxResource2DHeight", ca.maxResource2DHeight))
            continue;
    }
    estimate_ati(ca);
    return 0;
}

int coproc_intel_gpu_parse(COPROC_INTEL_GPU& ci, XML_READER& xp) {
    coproc_intel_gpu_clear(ci);
    COPROC& c = ci.common;
    for (;;) {
        int item = next_kind_tag(xp, c, "/coproc_intel_gpu");
        if (item < 0)
            return item;
        if (item == RECORD_END)
            break;
        if (xp.read_chars("name", ci.name, sizeof ci.name))
            continue;
        if (xp.read_chars("version", ci.version, sizeof ci.version))
            continue;
    }
    estimate_intel(ci);
    return 0;
}

void coproc_cuda_write(const COPROC_CUDA& cc, TEXT_STREAM& out, bool for_scheduler) {
    const COPROC& c = cc.common;
    out.print("<coproc_cuda>\n");
    write_common_head(c, out, cc.name);
    out.print("   <have_cuda>%d</have_cuda>\n   <have_opencl>%d</have_opencl>\n",
              c.have_cuda ? 1 : 0, c.have_opencl ? 1 : 0);
    if (for_scheduler)
        write_requests(c, out);
    out.print(
        "   <peak_flops>%f</peak_flops>\n"
        "   <cudaVersion>%d</cudaVersion>\n"
        "   <drvVersion>%d</drvVersion>\n"
        "   <totalGlobalMem>%f</totalGlobalMem>\n"
        "   <sharedMemPerBlock>%f</sharedMemPerBlock>\n"
        "   <regsPerBlock>%d</regsPerBlock>\n"
        "   <warpSize>%d</warpSize>\n"
        "   <memPitch>%f</memPitch>\n"
        "   <maxThreadsPerBlock>%d</maxThreadsPerBlock>\n"
        "   <maxThreadsDim>%d %d %d</maxThreadsDim>\n"
        "   <maxGridSize>%d %d %d</maxGridSize>\n"
        "   <clockRate>%d</clockRate>\n"
        "   <totalConstMem>%f</totalConstMem>\n"
        "   <major>%d</major>\n"
        "   <minor>%d</minor>\n"
        "   <textureAlignment>%f</textureAlignment>\n"
        "   <deviceOverlap>%d</deviceOverlap>\n"
        "   <multiProcessorCount>%d</multiProcessorCount>\n",
        c.peak_flops, cc.cudaVersion, cc.drvVersion, cc.totalGlobalMem, cc.sharedMemPerBlock,
        cc.regsPerBlock, cc.warpSize, cc.memPitch, cc.maxThreadsPerBlock, cc.maxThreadsDim[0],
        cc.maxThreadsDim[1], cc.maxThreadsDim[2], cc.maxGridSize[0], cc.maxGridSize[1],
        cc.maxGridSize[2], cc.clockRate, cc.totalConstMem, cc.major, cc.minor, cc.textureAlignment,
        cc.deviceOverlap, cc.multiProcessorCount);
    write_opencl_if_any(c, out);
    if (!for_scheduler) {
        // One entry per device, never more than the record holds.
        int n = c.count < MAX_COPROC_INSTANCES ? c.count : MAX_COPROC_INSTANCES;
        for (int i = 0; i < n; i++)
            pci_info_write(c.pci_infos[i], out);
    }
    out.print("</coproc_cuda>\n");
}

void coproc_ati_write(const COPROC_ATI& ca, TEXT_STREAM& out, bool for_scheduler) {
    const COPROC& c = ca.common;
    out.print("<coproc_ati>\n");
    write_common_head(c, out, ca.name);
    out.print("   <have_cal>%d</have_cal>\n   <have_opencl>%d</have_opencl>\n", c.have_cal ? 1 : 0,
              c.have_opencl ? 1 : 0);
    if (for_scheduler)
        write_requests(c, out);
    out.print(
        "   <peak_flops>%f</peak_flops>\n"
        "   <CALVersion>%s</CALVersion>\n"
        "   <target>%d</target>\n"
        "   <localRAM>%d</localRAM>\n"
        "   <uncachedRemoteRAM>%d</uncachedRemoteRAM>\n"
        "   <cachedRemoteRAM>%d</cachedRemoteRAM>\n"
        "   <engineClock>%u</engineClock>\n"
        "   <memoryClock>%d</memoryClock>\n"
        "   <wavefrontSize>%d</wavefrontSize>\n"
        "   <numberOfSIMD>%d</numberOfSIMD>\n"
        "   <doublePrecision>%d</doublePrecision>\n"
        "   <pitch_alignment>%d</pitch_alignment>\n"
        "   <surface_alignment>%d</surface_alignment>\n"
        "   <maxResource1DWidth>%d</maxResource1DWidth>\n"
        "   <maxResource2DWidth>%d</maxResource2DWidth>\n"
        "   <maxResource2DHeight>%d</maxResource2DHeight>\n",
        c.peak_flops, xml_escaped(ca.CALVersion).c_str(), ca.target, ca.localRAM,
        ca.uncachedRemoteRAM, ca.cachedRemoteRAM, static_cast<unsigned>(ca.engineClock),
        ca.memoryClock, ca.wavefrontSize, ca.numberOfSIMD, ca.doublePrecision ? 1 : 0,
        ca.pitch_alignment, ca.surface_alignment, ca.maxResource1DWidth, ca.maxResource2DWidth,
        ca.maxResource2DHeight);
    if (ca.atirt_detected)
        out.print("    <atirt_detected/>\n");
    if (ca.amdrt_detected)
        out.print("    <amdrt_detected/>\n");
    write_opencl_if_any(c, out);
    out.print("</coproc_ati>\n");
}

void coproc_intel_gpu_write(const COPROC_INTEL_GPU& ci, TEXT_STREAM& out, bool for_scheduler) {
    const COPROC& c = ci.common;
    out.print("<coproc_intel_gpu>\n");
    write_common_head(c, out, ci.name);
    out.print("   <have_opencl>%d</have_opencl>\n", c.have_opencl ? 1 : 0);
    if (for_scheduler)
        write_requests(c, out);
    out.print("   <peak_flops>%f</peak_flops>\n   <version>%s</version>\n", c.peak_flops,
              xml_escaped(ci.version).c_str());
    write_opencl_if_any(c, out);
    out.print("</coproc_intel_gpu>\n");
}
