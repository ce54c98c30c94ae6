// The benchmark file: the processor benchmark results of a host, one element per line, read
// back line by line without the XML reader.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "records/host_info.h"

namespace {

// The number after tag on line, kept only when it converts cleanly and is finite.
bool read_field(const char* line, const char* tag, double& out) {
    const char* p = std::strstr(line, tag);
    if (p == nullptr)
        return false;
    errno = 0;
    double v = std::strtod(p + std::strlen(tag), nullptr);
    if (errno == 0 && std::isfinite(v))
        out = v;
    return true;
}

}  // namespace

int benchmarks_write(const HOST_INFO& h, FILE* f) {
    std::fprintf(f,
                 "<cpu_benchmarks>\n"
                 "    <p_fpops>%f</p_fpops>\n"
                 "    <p_iops>%f</p_iops>\n"
                 "    <p_membw>%f</p_membw>\n"
                 "    <p_calculated>%f</p_calculated>\n"
                 "    <m_cache>%f</m_cache>\n"
                 "</cpu_benchmarks>\n",
                 h.p_fpops, h.p_iops, h.p_membw, h.p_calculated, h.m_cache);
    return 0;
}

int benchmarks_read(HOST_INFO& h, FILE* f) {
    char line[256];
    // The first line holds the element's start tag.
    if (std::fgets(line, sizeof line, f) == nullptr)
        return 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strstr(line, "<cpu_benchmarks>") != nullptr)
            continue;
        if (std::strstr(line, "</cpu_benchmarks>") != nullptr)
            break;
        if (read_field(line, "<p_fpops>", h.p_fpops))
            continue;
        if (read_field(line, "<p_iops>", h.p_iops))
            continue;
        if (read_field(line, "<p_membw>", h.p_membw))
            continue;
        if (read_field(line, "<p_calculated>", h.p_calculated))
            continue;
        read_field(line, "<m_cache>", h.m_cache);
    }
    return 0;
}
