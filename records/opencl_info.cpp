// OpenCL properties of one device: parse, write, the version numbers derived from the device
// version text, and the description texts.
#include "records/opencl_info.h"

#include <cmath>
#include <cstdio>
#include <cstring>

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

}  // namespace

void opencl_clear(COPROC_OPENCL& cl) {
    std::memset(&cl, 0, sizeof cl);
}

int opencl_parse(COPROC_OPENCL& cl, XML_READER& xp, const char* end_tag) {
    uint64_t u64;
    int n;
    for (;;) {
        int item = next_record_tag(xp, end_tag);
        if (item < 0)
            return item;
        if (item == RECORD_END)
            break;
        if (xp.read_chars("name", cl.name, sizeof cl.name))
            continue;
        if (xp.read_chars("vendor", cl.vendor, sizeof cl.vendor))
            continue;
        if (xp.read_uint64("vendor_id", u64)) {
            cl.vendor_id = static_cast<uint32_t>(u64);
            continue;
        }
        if (xp.read_uint64("half_fp_config", cl.half_fp_config))
            continue;
        if (xp.read_uint64("single_fp_config", cl.single_fp_config))
            continue;
        if (xp.read_uint64("double_fp_config", cl.double_fp_config))
            continue;
        if (xp.read_uint64("execution_capabilities", cl.execution_capabilities))
            continue;
        if (xp.read_uint64("global_mem_size", cl.global_mem_size))
            continue;
        if (xp.read_uint64("local_mem_size", cl.local_mem_size))
            continue;
        if (xp.read_int("available", cl.available))
            continue;
        if (xp.read_int("endian_little", cl.endian_little))
            continue;
        if (xp.read_int("max_clock_frequency", n)) {
            cl.max_clock_frequency = static_cast<uint32_t>(n);
            continue;
        }
        if (xp.read_int("max_compute_units", n)) {
            cl.max_compute_units = static_cast<uint32_t>(n);
            continue;
        }
        if (xp.read_int("is_used", cl.is_used))
            continue;
        if (xp.read_int("device_num", cl.device_num))
            continue;
        if (xp.read_int("opencl_device_index", cl.opencl_device_index))
            continue;
        if (xp.read_chars("extensions", cl.extensions, sizeof cl.extensions))
            continue;
        if (xp.read_chars("opencl_platform_version", cl.opencl_platform_version,
                          sizeof cl.opencl_platform_version))
            continue;
        if (xp.read_chars("opencl_device_version", cl.opencl_device_version,
                          sizeof cl.opencl_device_version))
            continue;
        if (xp.read_chars("opencl_driver_version", cl.opencl_driver_version,
                          sizeof cl.opencl_driver_version))
            continue;
        if (xp.read_double("peak_flops", cl.peak_flops))
            continue;
        if (xp.read_double("opencl_available_ram", cl.opencl_available_ram))
            continue;
        // Unknown tags pass item by item; their text and end tags match nothing.
    }
    derive_version_numbers(cl);
    return 0;
}

void opencl_write(const COPROC_OPENCL& cl, TEXT_STREAM& out, const char* element, bool usage) {
    out.print(
        "   <%s>\n"
        "      <name>%s</name>\n"
        "      <vendor>%s</vendor>\n"
        "      <vendor_id>%lu</vendor_id>\n"
        "      <available>%d</available>\n"
        "      <half_fp_config>%llu</half_fp_config>\n"
        "      <single_fp_config>%llu</single_fp_config>\n"
        "      <double_fp_config>%llu</double_fp_config>\n"
        "      <endian_little>%d</endian_little>\n"
        "      <execution_capabilities>%llu</execution_capabilities>\n"
        "      <extensions>%s</extensions>\n"
        "      <global_mem_size>%llu</global_mem_size>\n"
        "      <local_mem_size>%llu</local_mem_size>\n"
        "      <max_clock_frequency>%lu</max_clock_frequency>\n"
        "      <max_compute_units>%lu</max_compute_units>\n"
        "      <opencl_platform_version>%s</opencl_platform_version>\n"
        "      <opencl_device_version>%s</opencl_device_version>\n"
        "      <opencl_driver_version>%s</opencl_driver_version>\n",
        element, xml_escaped(cl.name).c_str(), xml_escaped(cl.vendor).c_str(),
        static_cast<unsigned long>(cl.vendor_id), cl.available ? 1 : 0,
        static_cast<unsigned long long>(cl.half_fp_config),
        static_cast<unsigned long long>(cl.single_fp_config),
        static_cast<unsigned long long>(cl.double_fp_config), cl.endian_little ? 1 : 0,
        static_cast<unsigned long long>(cl.execution_capabilities),
        xml_escaped(cl.extensions).c_str(), static_cast<unsigned long long>(cl.global_mem_size),
        static_cast<unsigned long long>(cl.local_mem_size),
        static_cast<unsigned long>(cl.max_clock_frequency),
        static_cast<unsigned long>(cl.max_compute_units),
        xml_escaped(cl.opencl_platform_version).c_str(),
        xml_escaped(cl.opencl_device_version).c_str(),
        xml_escaped(cl.opencl_driver_version).c_str());
    if (usage) {
        out.print(
            "      <is_used>%d</is_used>\n"
            "      <device_num>%d</device_num>\n"
            "      <peak_flops>%f</peak_flops>\n"
            "      <opencl_available_ram>%f</opencl_available_ram>\n"
            "      <opencl_device_index>%d</opencl_device_index>\n",
            cl.is_used, cl.device_num, cl.peak_flops, cl.opencl_available_ram,
            cl.opencl_device_index);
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
