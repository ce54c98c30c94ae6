// The coprocessor list and the parts every coprocessor shares: type names, PCI entries, the
// generic coproc element, and the coprocs element that holds the GPU kinds.
#include "records/coprocs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "records/record_items.h"
#include "support/error_codes.h"
#include "xml/xml_reader.h"
#include "xml/xml_text.h"

const char* proc_type_name_xml(int proc_type) {
    switch (proc_type) {
        case PROC_TYPE_CPU:
            return "CPU";
        case PROC_TYPE_NVIDIA_GPU:
            return "NVIDIA";
        case PROC_TYPE_AMD_GPU:
            return "ATI";
        case PROC_TYPE_INTEL_GPU:
            return "intel_gpu";
        default:
            return "unknown";
    }
}

const char* proc_type_name(int proc_type) {
    switch (proc_type) {
        case PROC_TYPE_CPU:
            return "CPU";
        case PROC_TYPE_NVIDIA_GPU:
            return "NVIDIA GPU";
        case PROC_TYPE_AMD_GPU:
            return "AMD/ATI GPU";
        case PROC_TYPE_INTEL_GPU:
            return "Intel GPU";
        default:
            return "unknown";
    }
}

void pci_info_clear(PCI_INFO& pci) {
    pci.bus_id = 0;
    pci.device_id = 0;
    pci.domain_id = 0;
}

int pci_info_parse(PCI_INFO& pci, XML_READER& xp) {
    pci_info_clear(pci);
    for (;;) {
        int item = next_record_tag(xp, "/pci_info");
        if (item < 0)
            return item;
        if (item == RECORD_END)
            return 0;
        if (xp.read_int("bus_id", pci.bus_id))
            continue;
        if (xp.read_int("device_id", pci.device_id))
            continue;
        if (xp.read_int("domain_id", pci.domain_id))
            continue;
    }
}

void pci_info_write(const PCI_INFO& pci, TEXT_STREAM& out) {
    out.print(
        "<pci_info>\n"
        "   <bus_id>%d</bus_id>\n"
        "   <device_id>%d</device_id>\n"
        "   <domain_id>%d</domain_id>\n"
        "</pci_info>\n",
        pci.bus_id, pci.device_id, pci.domain_id);
}

void coproc_clear(COPROC& c) {
    std::memset(&c, 0, sizeof c);
}

void coproc_write(const COPROC& c, TEXT_STREAM& out) {
    out.print("<coproc>\n   <type>%s</type>\n   <count>%d</count>\n</coproc>\n",
              xml_escaped(c.type).c_str(), c.count);
}

int coproc_parse(COPROC& c, XML_READER& xp) {
    coproc_clear(c);
    for (int i = 0; i < MAX_COPROC_INSTANCES; i++)
        c.device_nums[i] = i;
    char nums[1024];
    for (;;) {
        int item = next_record_tag(xp, "/coproc");
        if (item < 0)
            return item;
        if (item == RECORD_END)
            return c.type[0] != 0 ? 0 : ERR_XML_PARSE;
        if (xp.read_chars("type", c.type, sizeof c.type))
            continue;
        if (xp.read_int("count", c.count))
            continue;
        if (xp.read_double("peak_flops", c.peak_flops))
            continue;
        if (xp.read_chars("device_nums", nums, sizeof nums)) {
            // Numbers separated by spaces; at most one per device entry is kept.
            const char* p = nums;
            for (int i = 0; i < MAX_COPROC_INSTANCES; i++) {
                char* end = nullptr;
                long v = std::strtol(p, &end, 10);
                if (end == p)
                    break;
                c.device_nums[i] = static_cast<int>(v);
                p = end;
            }
            continue;
        }
    }
}

COPROCS::COPROCS() {
    coprocs_clear(*this);
}

void coprocs_clear(COPROCS& cp) {
    for (COPROC& c : cp.entries)
        coproc_clear(c);
    coproc_cuda_clear(cp.nvidia);
    coproc_ati_clear(cp.ati);
    coproc_intel_gpu_clear(cp.intel_gpu);
    cp.entry_count = 0;
    COPROC cpu;
    coproc_clear(cpu);
    std::snprintf(cpu.type, sizeof cpu.type, "%s", proc_type_name_xml(PROC_TYPE_CPU));
    coprocs_add(cp, cpu);
}

int coprocs_add(COPROCS& cp, const COPROC& c) {
    if (cp.entry_count >= MAX_RSC)
        return ERR_BUFFER_OVERFLOW;
    // Entry 0 is the CPU; the GPU kinds are listed once each.
    for (int i = 1; i < cp.entry_count; i++) {
        if (std::strcmp(cp.entries[i].type, c.type) == 0)
            return ERR_COPROC_DUPLICATE;
    }
    cp.entries[cp.entry_count++] = c;
    return 0;
}

namespace {

// A kind parsed successfully is listed by a copy of its common part. A full list refuses it,
// as coprocs_add does, so that the entries never overflow.
void list_kind(COPROCS& cp, const COPROC& c) {
    if (cp.entry_count >= MAX_RSC)
        return;
    cp.entries[cp.entry_count++] = c;
}

}  // namespace

int coprocs_parse(COPROCS& cp, XML_READER& xp) {
    coprocs_clear(cp);
    for (;;) {
        int item = next_record_tag(xp, "/coprocs");
        if (item < 0)
            return item;
        if (item == RECORD_END)
            return 0;
        const char* tag = xp.current_tag;
        if (std::strcmp(tag, "coproc_cuda") == 0) {
            if (coproc_cuda_parse(cp.nvidia, xp) == 0)
                list_kind(cp, cp.nvidia.common);
            else
                coproc_cuda_clear(cp.nvidia);
        } else if (std::strcmp(tag, "coproc_ati") == 0) {
            if (coproc_ati_parse(cp.ati, xp) == 0)
                list_kind(cp, cp.ati.common);
            else
                coproc_ati_clear(cp.ati);
        } else if (std::strcmp(tag, "coproc_intel_gpu") == 0) {
            if (coproc_intel_gpu_parse(cp.intel_gpu, xp) == 0)
                list_kind(cp, cp.intel_gpu.common);
            else
                coproc_intel_gpu_clear(cp.intel_gpu);
        }
    }
}

void coprocs_write(const COPROCS& cp, TEXT_STREAM& out, bool for_scheduler) {
    out.print("    <coprocs>\n");
    if (cp.nvidia.common.count != 0)
        coproc_cuda_write(cp.nvidia, out, for_scheduler);
    if (cp.ati.common.count != 0)
        coproc_ati_write(cp.ati, out, for_scheduler);
    if (cp.intel_gpu.common.count != 0)
        coproc_intel_gpu_write(cp.intel_gpu, out, for_scheduler);
    out.print("    </coprocs>\n");
}
