// OpenCL properties of one device: parse, write, the version numbers derived from the device
// version text, and the description texts.
#include "records/opencl_info.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "records/field_table.h"
#include "records/record_items.h"
#include "support/error_codes.h"
#include "xml/xml_reader.h"
#include "xml/xml_text.h"

namespace {

constexpr double MEGABYTE = 1024.0 * 1024.0;

// The device version text is "OpenCL <major>.<minor> <vendor text>", and some drivers add
// their revision in parentheses at the end.
void derive_version_numbers(COPROC_OPENCL& cl) {
    int major = 0, minor = 0;
    if (std::sscanf(cl.opencl_device_version, "OpenCL %d.%d", &major, &minor) == 2)
        cl.device_version_number = major * 100 + minor;
    cl.driver_revision = 0;
    const char* paren = std::strrchr(cl.opencl_device_version, '(');
    float revision = 0;
    if (paren != nullptr && std::sscanf(paren, "(%f", &revision) == 1)
        cl.driver_revision = static_cast<int>(std::lround(revision * 100));
}

// Where opencl_write puts a field: in both forms, or only in the form with the client's usage.
enum OPENCL_WRITE : int {
    OPENCL_ALWAYS,
    OPENCL_USAGE,
};

struct OPENCL_ROW {
    FIELD field;
    OPENCL_WRITE write;
};

#define AT(member) FIELD_PLACE(COPROC_OPENCL, member)

// In the order written; the reader takes every row.
// clang-format off
constexpr OPENCL_ROW OPENCL_ROWS[] = {
    {{"name", FIELD_TEXT, AT(name)}, OPENCL_ALWAYS},
    {{"vendor", FIELD_TEXT, AT(vendor)}, OPENCL_ALWAYS},
    {{"vendor_id", FIELD_UINT32_FROM_64, AT(vendor_id)}, OPENCL_ALWAYS},
    {{"available", FIELD_INT_AS_FLAG, AT(available)}, OPENCL_ALWAYS},
    {{"half_fp_config", FIELD_UINT64, AT(half_fp_config)}, OPENCL_ALWAYS},
    {{"single_fp_config", FIELD_UINT64, AT(single_fp_config)}, OPENCL_ALWAYS},
    {{"double_fp_config", FIELD_UINT64, AT(double_fp_config)}, OPENCL_ALWAYS},
    {{"endian_little", FIELD_INT_AS_FLAG, AT(endian_little)}, OPENCL_ALWAYS},
    {{"execution_capabilities", FIELD_UINT64, AT(execution_capabilities)}, OPENCL_ALWAYS},
    {{"extensions", FIELD_TEXT, AT(extensions)}, OPENCL_ALWAYS},
    {{"global_mem_size", FIELD_UINT64, AT(global_mem_size)}, OPENCL_ALWAYS},
    {{"local_mem_size", FIELD_UINT64, AT(local_mem_size)}, OPENCL_ALWAYS},
    {{"max_clock_frequency", FIELD_UINT32_FROM_INT, AT(max_clock_frequency)}, OPENCL_ALWAYS},
    {{"max_compute_units", FIELD_UINT32_FROM_INT, AT(max_compute_units)}, OPENCL_ALWAYS},
    {{"opencl_platform_version", FIELD_TEXT, AT(opencl_platform_version)}, OPENCL_ALWAYS},
    {{"opencl_device_version", FIELD_TEXT, AT(opencl_device_version)}, OPENCL_ALWAYS},
    {{"opencl_driver_version", FIELD_TEXT, AT(opencl_driver_version)}, OPENCL_ALWAYS},
    {{"is_used", FIELD_INT, AT(is_used)}, OPENCL_USAGE},
    {{"device_num", FIELD_INT, AT(device_num)}, OPENCL_USAGE},
    {{"peak_flops", FIELD_DOUBLE, AT(peak_flops)}, OPENCL_USAGE},
    {{"opencl_available_ram", FIELD_DOUBLE, AT(opencl_available_ram)}, OPENCL_USAGE},
    {{"opencl_device_index", FIELD_INT, AT(opencl_device_index)}, OPENCL_USAGE},
};
// clang-format on

#undef AT

static_assert(std::is_standard_layout_v<COPROC_OPENCL>);
static_assert(rows_fit(OPENCL_ROWS));

}  // namespace

void opencl_clear(COPROC_OPENCL& cl) {
    std::memset(&cl, 0, sizeof cl);
}

int opencl_parse(COPROC_OPENCL& cl, XML_READER& xp, const char* end_tag) {
    for (;;) {
        int item = next_record_tag(xp, end_tag);
        if (item < 0)
            return item;
        if (item == RECORD_END)
            break;
        // Unknown tags pass item by item; their text and end tags match nothing.
        for (const OPENCL_ROW& row : OPENCL_ROWS) {
            if (field_read(xp, row.field, &cl))
                break;
        }
    }
    derive_version_numbers(cl);
    return 0;
}

void opencl_write(const COPROC_OPENCL& cl, TEXT_STREAM& out, const char* element, bool usage) {
    out.print("   <%s>\n", element);
    for (const OPENCL_ROW& row : OPENCL_ROWS) {
        if (row.write == OPENCL_ALWAYS || usage)
            field_write(out, row.field, &cl, "      ");
    }
    out.print("   </%s>\n", element);
}

void opencl_cpu_prop_clear(OPENCL_CPU_PROP& prop) {
    prop.platform_vendor[0] = 0;
    opencl_clear(prop.opencl_prop);
}

int opencl_cpu_prop_parse(OPENCL_CPU_PROP& prop, XML_READER& xp) {
    opencl_cpu_prop_clear(prop);
    for (;;) {
        int item = next_record_tag(xp, "/opencl_cpu_prop");
        if (item < 0)
            return item;
        if (item == RECORD_END)
            return prop.platform_vendor[0] != 0 ? 0 : ERR_XML_PARSE;
        if (xp.read_chars("platform_vendor", prop.platform_vendor, sizeof prop.platform_vendor))
            continue;
        if (std::strcmp(xp.current_tag, "opencl_cpu_info") == 0) {
            int retval = opencl_parse(prop.opencl_prop, xp, "/opencl_cpu_info");
            if (retval != 0)
                return retval;
        }
    }
}

void opencl_cpu_prop_write(const OPENCL_CPU_PROP& prop, TEXT_STREAM& out) {
    out.print("<opencl_cpu_prop>\n   <platform_vendor>%s</platform_vendor>\n",
              xml_escaped(prop.platform_vendor).c_str());
    opencl_write(prop.opencl_prop, out, "opencl_cpu_info", false);
    out.print("</opencl_cpu_prop>\n");
}

void opencl_description(const COPROC_OPENCL& cl, char* buf, int len) {
    if (len <= 0)
        return;
    char version[sizeof cl.opencl_device_version];
    std::snprintf(version, sizeof version, "%s", cl.opencl_device_version);
    size_t n = std::strlen(version);
    if (n > 0 && version[n - 1] == ' ')
        version[n - 1] = 0;
    std::snprintf(buf, static_cast<size_t>(len),
                  "%s (driver version %s, device version %s, %.0fMB, %.0fMB available, %.0f "
                  "GFLOPS peak)",
                  cl.name, cl.opencl_driver_version, version,
                  static_cast<double>(cl.global_mem_size) / MEGABYTE,
                  cl.opencl_available_ram / MEGABYTE, cl.peak_flops / 1e9);
}

void opencl_usage_line(const COPROC_OPENCL& cl, const char* type, char* buf, int len) {
    if (len <= 0)
        return;
    char device[256];
    opencl_description(cl, device, sizeof device);
    const char* format = "OpenCL: %s %d (not used): %s";
    if (cl.is_used == OPENCL_USED)
        format = "OpenCL: %s %d: %s";
    else if (cl.is_used == OPENCL_IGNORED)
        format = "OpenCL: %s %d (ignored by config): %s";
    std::snprintf(buf, static_cast<size_t>(len), format, type, cl.device_num, device);
}
