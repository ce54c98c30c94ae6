// The benchmark file: the processor benchmark results of a host, one element per line, read
// back line by line without the XML reader.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "records/field_table.h"
#include "records/host_info.h"
#include "xml/text_stream.h"

namespace {

// In the order written; a line is taken by the first of them that it holds.
constexpr FIELD BENCHMARK_FIELDS[] = {
    {"p_fpops", FIELD_DOUBLE, FIELD_PLACE(HOST_INFO, p_fpops)},
    {"p_iops", FIELD_DOUBLE, FIELD_PLACE(HOST_INFO, p_iops)},
    {"p_membw", FIELD_DOUBLE, FIELD_PLACE(HOST_INFO, p_membw)},
    {"p_calculated", FIELD_DOUBLE, FIELD_PLACE(HOST_INFO, p_calculated)},
    {"m_cache", FIELD_DOUBLE, FIELD_PLACE(HOST_INFO, m_cache)},
};

static_assert(fields_fit(BENCHMARK_FIELDS));

// When line holds the field's start tag: true, and the number after it is stored when it
// converts cleanly and is finite.
bool read_line_field(const char* line, const FIELD& f, HOST_INFO& h) {
    char start_tag[64];
    std::snprintf(start_tag, sizeof start_tag, "<%s>", f.tag);
    const char* p = std::strstr(line, start_tag);
    if (p == nullptr)
        return false;
    errno = 0;
    double v = std::strtod(p + std::strlen(start_tag), nullptr);
    if (errno == 0 && std::isfinite(v))
        set_field_number(f, &h, v);
    return true;
}

}  // namespace

int benchmarks_write(const HOST_INFO& h, FILE* f) {
    TEXT_STREAM out;
    out.attach_file(f);
    out.print("<cpu_benchmarks>\n");
    for (const FIELD& field : BENCHMARK_FIELDS)
        field_write(out, field, &h, "    ");
    out.print("</cpu_benchmarks>\n");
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
        for (const FIELD& field : BENCHMARK_FIELDS) {
            if (read_line_field(line, field, h))
                break;
        }
    }
    return 0;
}
