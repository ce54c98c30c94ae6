// The coprocessor list and the parts every coprocessor shares: type names, PCI entries, the
// generic coproc element, and the coprocs element that holds the GPU kinds.
#include "records/coprocs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "records/field_table.h"
#include "records/record_items.h"
#include "support/error_codes.h"
#include "xml/text_stream.h"
#include "xml/xml_reader.h"

// Keeps a host's coprocessors as one list whose first entry is the CPU, followed by copies of the
// common part of the GPU kinds, next to the full record of each kind. Clearing a list rebuilds the
// CPU entry, and parsing begins with that clearing, then hands each GPU element to the parser of
// its kind and lists the result if it succeeded. Writing goes by the full records and their
// counts, not by the list. The smaller parsers for PCI data and the generic element also clear
// their record before reading.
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

// Display texts only; the type texts kept in records and compared by coprocs_add are the XML names
// above.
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

namespace {

// clang-format off
constexpr FIELD PCI_FIELDS[] = {
    {"bus_id", FIELD_INT, FIELD_PLACE(PCI_INFO, bus_id)},
    {"device_id", FIELD_INT, FIELD_PLACE(PCI_INFO, device_id)},
    {"domain_id", FIELD_INT, FIELD_PLACE(PCI_INFO, domain_id)},
};

// The generic element: its reader also takes peak_flops and device_nums, its writer writes
// type and count alone.
struct COPROC_ROW {
    FIELD field;
    bool written;
};

constexpr COPROC_ROW COPROC_ROWS[] = {
    {{"type", FIELD_TEXT, FIELD_PLACE(COPROC, type)}, true},
    {{"count", FIELD_INT, FIELD_PLACE(COPROC, count)}, true},
    {{"peak_flops", FIELD_DOUBLE, FIELD_PLACE(COPROC, peak_flops)}, false},
};
// clang-format on

static_assert(std::is_standard_layout_v<PCI_INFO> && std::is_standard_layout_v<COPROC>);
static_assert(fields_fit(PCI_FIELDS));
static_assert(rows_fit(COPROC_ROWS));

// Numbers separated by spaces; at most one per device entry is kept.
void parse_device_nums(const char* text, int device_nums[MAX_COPROC_INSTANCES]) {
    const char* p = text;
    for (int i = 0; i < MAX_COPROC_INSTANCES; i++) {
        char* end = nullptr;
        long v = std::strtol(p, &end, 10);
        if (end == p)
            break;
        device_nums[i] = static_cast<int>(v);
        p = end;
    }
}

}  // namespace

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
        for (const FIELD& f : PCI_FIELDS) {
            if (field_read(xp, f, &pci))
                break;
        }
    }
}

void pci_info_write(const PCI_INFO& pci, TEXT_STREAM& out) {
    out.print("<pci_info>\n");
    for (const FIELD& f : PCI_FIELDS)
        field_write(out, f, &pci, "   ");
    out.print("</pci_info>\n");
}

// Zeroing by memset is valid only while COPROC and its members stay plain data; a member such as
// std::string would be corrupted.
void coproc_clear(COPROC& c) {
    std::memset(&c, 0, sizeof c);
}

void coproc_write(const COPROC& c, TEXT_STREAM& out) {
    out.print("<coproc>\n");
    for (const COPROC_ROW& row : COPROC_ROWS) {
        if (row.written)
            field_write(out, row.field, &c, "   ");
    }
    out.print("</coproc>\n");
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
        if (xp.read_chars("device_nums", nums, sizeof nums)) {
            parse_device_nums(nums, c.device_nums);
            continue;
        }
        for (const COPROC_ROW& row : COPROC_ROWS) {
            if (field_read(xp, row.field, &c))
                break;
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
    // Must be 0 before coprocs_add runs, both to put the CPU in entry 0 and because the
    // constructor arrives here with the count unset.
    cp.entry_count = 0;
    COPROC cpu;
    coproc_clear(cpu);
    std::snprintf(cpu.type, sizeof cpu.type, "%s", proc_type_name_xml(PROC_TYPE_CPU));
    coprocs_add(cp, cpu);
}

// The full check comes first, so a full list reports ERR_BUFFER_OVERFLOW even for a type it
// already holds. The entry is a copy; later changes to c do not reach it.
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
    // The refusal is silent: the kind's own record stays filled and coprocs_write still writes it.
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
            // The copy is taken after parsing, so it includes what the kind's parser estimated. A
            // failed element is cleared back to count 0, which keeps it out of the written form,
            // and reading goes on with the next tag.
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

// The entries list is not consulted, so the CPU gets no element here.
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
