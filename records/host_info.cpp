// The host description: clearing, the host_info element's parser and writer.
#include "records/host_info.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "records/record_items.h"
#include "xml/xml_reader.h"
#include "xml/xml_text.h"

HOST_INFO::HOST_INFO() {
    host_info_clear(*this);
    for (OPENCL_CPU_PROP& prop : opencl_cpu_props)
        opencl_cpu_prop_clear(prop);
}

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
        if (xp.read_double("p_fpops", h.p_fpops)) {
            h.p_fpops = std::fabs(h.p_fpops);
            continue;
        }
        if (xp.read_double("p_iops", h.p_iops)) {
            h.p_iops = std::fabs(h.p_iops);
            continue;
        }
        if (xp.read_double("p_membw", h.p_membw)) {
            h.p_membw = std::fabs(h.p_membw);
            continue;
        }
        if (xp.read_double("p_calculated", h.p_calculated))
            continue;
        if (xp.read_bool("p_vm_extensions_disabled", h.p_vm_extensions_disabled))
            continue;
        if (xp.read_chars("host_cpid", h.host_cpid, sizeof h.host_cpid))
            continue;
        if (benchmarks_only)
            continue;
        if (xp.read_int("timezone", h.timezone))
            continue;
        if (xp.read_chars("domain_name", h.domain_name, sizeof h.domain_name))
            continue;
        if (xp.read_chars("ip_addr", h.ip_addr, sizeof h.ip_addr))
            continue;
        if (xp.read_int("p_ncpus", h.p_ncpus))
            continue;
        if (xp.read_chars("p_vendor", h.p_vendor, sizeof h.p_vendor))
            continue;
        if (xp.read_chars("p_model", h.p_model, sizeof h.p_model))
            continue;
        if (xp.read_chars("p_features", h.p_features, sizeof h.p_features)) {
            for (char* p = h.p_features; *p; p++)
                *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
            continue;
        }
        if (xp.read_double("m_nbytes", h.m_nbytes))
            continue;
        if (xp.read_double("m_cache", h.m_cache))
            continue;
        if (xp.read_double("m_swap", h.m_swap))
            continue;
        if (xp.read_double("d_total", h.d_total))
            continue;
        if (xp.read_double("d_free", h.d_free))
            continue;
        if (xp.read_chars("os_name", h.os_name, sizeof h.os_name))
            continue;
        if (xp.read_chars("os_version", h.os_version, sizeof h.os_version))
            continue;
        if (xp.read_chars("virtualbox_version", h.virtualbox_version, sizeof h.virtualbox_version))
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
    out.print("<host_info>\n    <timezone>%d</timezone>\n", h.timezone);
    if (with_network)
        out.print("    <domain_name>%s</domain_name>\n    <ip_addr>%s</ip_addr>\n",
                  xml_escaped(h.domain_name).c_str(), xml_escaped(h.ip_addr).c_str());
    out.print(
        "    <host_cpid>%s</host_cpid>\n"
        "    <p_ncpus>%d</p_ncpus>\n"
        "    <p_vendor>%s</p_vendor>\n"
        "    <p_model>%s</p_model>\n"
        "    <p_features>%s</p_features>\n"
        "    <p_fpops>%f</p_fpops>\n"
        "    <p_iops>%f</p_iops>\n"
        "    <p_membw>%f</p_membw>\n"
        "    <p_calculated>%f</p_calculated>\n"
        "    <p_vm_extensions_disabled>%d</p_vm_extensions_disabled>\n"
        "    <m_nbytes>%f</m_nbytes>\n"
        "    <m_cache>%f</m_cache>\n"
        "    <m_swap>%f</m_swap>\n"
        "    <d_total>%f</d_total>\n"
        "    <d_free>%f</d_free>\n"
        "    <os_name>%s</os_name>\n"
        "    <os_version>%s</os_version>\n",
        xml_escaped(h.host_cpid).c_str(), h.p_ncpus, xml_escaped(h.p_vendor).c_str(),
        xml_escaped(h.p_model).c_str(), xml_escaped(h.p_features).c_str(), h.p_fpops, h.p_iops,
        h.p_membw, h.p_calculated, h.p_vm_extensions_disabled ? 1 : 0, h.m_nbytes, h.m_cache,
        h.m_swap, h.d_total, h.d_free, xml_escaped(h.os_name).c_str(),
        xml_escaped(h.os_version).c_str());
    if (h.product_name[0] != 0)
        out.print("    <product_name>%s</product_name>\n", xml_escaped(h.product_name).c_str());
    if (h.mac_address[0] != 0)
        out.print("    <mac_address>%s</mac_address>\n", xml_escaped(h.mac_address).c_str());
    if (h.virtualbox_version[0] != 0)
        out.print("    <virtualbox_version>%s</virtualbox_version>\n",
                  xml_escaped(h.virtualbox_version).c_str());
    if (with_coprocs)
        coprocs_write(h.coprocs, out, false);
    int n = h.opencl_cpu_count < MAX_OPENCL_CPU_PLATFORMS ? h.opencl_cpu_count
                                                          : MAX_OPENCL_CPU_PLATFORMS;
    for (int i = 0; i < n; i++)
        opencl_cpu_prop_write(h.opencl_cpu_props[i], out);
    out.print("</host_info>\n");
    return 0;
}
