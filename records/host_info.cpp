// The host description: clearing, and the table of the host_info element that its parser and
// writer walk.
#include "records/host_info.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "records/field_table.h"
#include "records/record_items.h"
#include "xml/text_stream.h"
#include "xml/xml_reader.h"

namespace {

// How the reader takes a field beyond what its kind does.
enum HOST_READ : int {
    HOST_AS_IS,
    HOST_ABSOLUTE,    // kept positive
    HOST_LOWER_CASE,  // a text kept in lower case
    HOST_NEVER,       // written only; the element passes item by item
};

// When host_info_write writes a field.
enum HOST_WRITE : int {
    HOST_ALWAYS,
    HOST_WITH_NETWORK,  // only with the network part
    HOST_WHEN_GIVEN,    // only when the text is not empty
};

struct HOST_ROW {
    FIELD field;
    HOST_READ read;
    bool benchmark;  // read in the benchmarks-only form too
    HOST_WRITE write;
};

#define AT(member) FIELD_PLACE(HOST_INFO, member)

// In the order written; the coprocessors and the processor platforms follow the rows.
// clang-format off
constexpr HOST_ROW HOST_ROWS[] = {
    {{"timezone", FIELD_INT, AT(timezone)}, HOST_AS_IS, false, HOST_ALWAYS},
    {{"domain_name", FIELD_TEXT, AT(domain_name)}, HOST_AS_IS, false, HOST_WITH_NETWORK},
    {{"ip_addr", FIELD_TEXT, AT(ip_addr)}, HOST_AS_IS, false, HOST_WITH_NETWORK},
    {{"host_cpid", FIELD_TEXT, AT(host_cpid)}, HOST_AS_IS, true, HOST_ALWAYS},
    {{"p_ncpus", FIELD_INT, AT(p_ncpus)}, HOST_AS_IS, false, HOST_ALWAYS},
    {{"p_vendor", FIELD_TEXT, AT(p_vendor)}, HOST_AS_IS, false, HOST_ALWAYS},
    {{"p_model", FIELD_TEXT, AT(p_model)}, HOST_AS_IS, false, HOST_ALWAYS},
    {{"p_features", FIELD_TEXT, AT(p_features)}, HOST_LOWER_CASE, false, HOST_ALWAYS},
    {{"p_fpops", FIELD_DOUBLE, AT(p_fpops)}, HOST_ABSOLUTE, true, HOST_ALWAYS},
    {{"p_iops", FIELD_DOUBLE, AT(p_iops)}, HOST_ABSOLUTE, true, HOST_ALWAYS},
    {{"p_membw", FIELD_DOUBLE, AT(p_membw)}, HOST_ABSOLUTE, true, HOST_ALWAYS},
    {{"p_calculated", FIELD_DOUBLE, AT(p_calculated)}, HOST_AS_IS, true, HOST_ALWAYS},
    {{"p_vm_extensions_disabled", FIELD_BOOL, AT(p_vm_extensions_disabled)}, HOST_AS_IS, true,
     HOST_ALWAYS},
    {{"m_nbytes", FIELD_DOUBLE, AT(m_nbytes)}, HOST_AS_IS, false, HOST_ALWAYS},
    {{"m_cache", FIELD_DOUBLE, AT(m_cache)}, HOST_AS_IS, false, HOST_ALWAYS},
    {{"m_swap", FIELD_DOUBLE, AT(m_swap)}, HOST_AS_IS, false, HOST_ALWAYS},
    {{"d_total", FIELD_DOUBLE, AT(d_total)}, HOST_AS_IS, false, HOST_ALWAYS},
    {{"d_free", FIELD_DOUBLE, AT(d_free)}, HOST_AS_IS, false, HOST_ALWAYS},
    {{"os_name", FIELD_TEXT, AT(os_name)}, HOST_AS_IS, false, HOST_ALWAYS},
    {{"os_version", FIELD_TEXT, AT(os_version)}, HOST_AS_IS, false, HOST_ALWAYS},
    {{"product_name", FIELD_TEXT, AT(product_name)}, HOST_NEVER, false, HOST_WHEN_GIVEN},
    {{"mac_address", FIELD_TEXT, AT(mac_address)}, HOST_NEVER, false, HOST_WHEN_GIVEN},
    {{"virtualbox_version", FIELD_TEXT, AT(virtualbox_version)}, HOST_AS_IS, false,
     HOST_WHEN_GIVEN},
};
// clang-format on

#undef AT

static_assert(std::is_standard_layout_v<HOST_INFO>);
static_assert(rows_fit(HOST_ROWS));

// The element in the reader's current tag, when it is a row's (with benchmarks_only, a
// benchmark row's): true when its value was taken.
bool read_row(XML_READER& xp, HOST_INFO& h, bool benchmarks_only) {
    for (const HOST_ROW& row : HOST_ROWS) {
        if (row.read == HOST_NEVER || (benchmarks_only && !row.benchmark))
            continue;
        if (!field_read(xp, row.field, &h))
            continue;
        if (row.read == HOST_ABSOLUTE)
            set_field_number(row.field, &h, std::fabs(field_number(row.field, &h)));
        if (row.read == HOST_LOWER_CASE) {
            for (char* p = field_text(row.field, &h); *p; p++)
                *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        }
        return true;
    }
    return false;
}

}  // namespace

// Resets, reads and writes the host description as an XML host_info element, whose start tag the
// caller has already consumed when parsing begins. Parsing is a loop that takes one tag at a time
// and offers it to typed readers until one accepts it, handing nested coprocessor and OpenCL
// records to their own parsers. Parsing never clears the record, so a caller wanting only the
// document's values must clear it first. Clearing resets opencl_cpu_count but not the array behind
// it, which is why construction also clears each entry.
HOST_INFO::HOST_INFO() {
    host_info_clear(*this);
    for (OPENCL_CPU_PROP& prop : opencl_cpu_props)
        opencl_cpu_prop_clear(prop);
}

// Texts are emptied by their first byte alone, so the bytes behind it keep whatever they held;
// read these arrays as C strings, never as whole buffers. Old opencl_cpu_props entries also stay,
// but a count of 0 keeps the writer from visiting them and makes the next parse fill from index 0.
void host_info_clear(HOST_INFO& h) {
    h.timezone = 0;
    h.domain_name[0] = 0;
    h.ip_addr[0] = 0;
    h.host_cpid[0] = 0;
    h.p_ncpus = 0;
    h.p_vendor[0] = 0;
    h.p_model[0] = 0;
    h.p_features[0] = 0;
    h.p_fpops = 0;
    h.p_iops = 0;
    h.p_membw = 0;
    h.p_calculated = 0;
    h.p_vm_extensions_disabled = false;
    h.m_nbytes = 0;
    h.m_cache = 0;
    h.m_swap = 0;
    h.d_total = 0;
    h.d_free = 0;
    h.os_name[0] = 0;
    h.os_version[0] = 0;
    h.product_name[0] = 0;
    h.mac_address[0] = 0;
    h.virtualbox_version[0] = 0;
    h.opencl_cpu_count = 0;
}

int host_info_parse(HOST_INFO& h, XML_READER& xp, bool benchmarks_only) {
    for (;;) {
        int item = next_record_tag(xp, "/host_info");
        if (item < 0)
            return item;
        if (item == RECORD_END)
            return 0;
        const char* tag = xp.current_tag;
        if (read_row(xp, h, benchmarks_only))
            continue;
        if (benchmarks_only)
            continue;
        if (std::strcmp(tag, "coprocs") == 0) {
            // A cut-off coprocessor list keeps what it read; the host description goes on.
            coprocs_parse(h.coprocs, xp);
            continue;
        }
        if (std::strcmp(tag, "opencl_cpu_prop") == 0) {
            // Only four platforms fit; a further one is read into a scratch record and
            // dropped.
            if (h.opencl_cpu_count < MAX_OPENCL_CPU_PLATFORMS) {
                if (opencl_cpu_prop_parse(h.opencl_cpu_props[h.opencl_cpu_count], xp) == 0)
                    h.opencl_cpu_count++;
            } else {
                OPENCL_CPU_PROP surplus;
                opencl_cpu_prop_parse(surplus, xp);
            }
            continue;
        }
    }
}

int host_info_write(const HOST_INFO& h, TEXT_STREAM& out, bool with_network, bool with_coprocs) {
    out.print("<host_info>\n");
    for (const HOST_ROW& row : HOST_ROWS) {
        if (row.write == HOST_ALWAYS || (row.write == HOST_WITH_NETWORK && with_network) ||
            (row.write == HOST_WHEN_GIVEN && field_is_set(row.field, &h)))
            field_write(out, row.field, &h, "    ");
    }
    if (with_coprocs)
        coprocs_write(h.coprocs, out, false);
    int n = h.opencl_cpu_count < MAX_OPENCL_CPU_PLATFORMS ? h.opencl_cpu_count
                                                          : MAX_OPENCL_CPU_PLATFORMS;
    for (int i = 0; i < n; i++)
        opencl_cpu_prop_write(h.opencl_cpu_props[i], out);
    out.print("</host_info>\n");
    return 0;
}
