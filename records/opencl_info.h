// OpenCL properties of one device as the client found them: written inside a GPU element (tag
// coproc_opencl) or, for the processor offered as an OpenCL device by one platform, inside an
// opencl_cpu_prop element (tag opencl_cpu_info).
#pragma once

#include <cstdint>

struct XML_READER;
struct TEXT_STREAM;

// is_used values: what the client's configuration made of the device.
enum : int {
    OPENCL_IGNORED = 0,  // ignored by configuration
    OPENCL_USED = 2,     // used; any other value: not used
};

struct COPROC_OPENCL {
    char name[256];
    char vendor[256];
    uint32_t vendor_id;
    int available;  // written as 0 or 1
    uint64_t half_fp_config;
    uint64_t single_fp_config;
    uint64_t double_fp_config;
    int endian_little;  // written as 0 or 1
    uint64_t execution_capabilities;
    char extensions[1024];
    uint64_t global_mem_size;      // bytes
    uint64_t local_mem_size;       // bytes
    uint32_t max_clock_frequency;  // MHz
    uint32_t max_compute_units;
    char opencl_platform_version[64];
    char opencl_device_version[64];  // "OpenCL 1.2 ... (9.5)"
    int device_version_number;       // derived: major * 100 + minor
    int driver_revision;             // derived: the number in the last parentheses * 100
    char opencl_driver_version[32];
    int device_num;
    double peak_flops;
    int is_used;
    double opencl_available_ram;  // bytes
    int opencl_device_index;
};

// One OpenCL platform that offers the processor as a device.
struct OPENCL_CPU_PROP {
    char platform_vendor[256];
    COPROC_OPENCL opencl_prop;
};

// Every text empty, every number zero.
void opencl_clear(COPROC_OPENCL& cl);
// Reads the elements of the record up to end_tag ("/coproc_opencl" or "/opencl_cpu_info"),
// then derives the version numbers. 0 or ERR_XML_PARSE.
int opencl_parse(COPROC_OPENCL& cl, XML_READER& reader, const char* end_tag);
// Writes the record as the element named element; with usage also the client's usage fields.
void opencl_write(const COPROC_OPENCL& cl, TEXT_STREAM& out, const char* element, bool usage);

void opencl_cpu_prop_clear(OPENCL_CPU_PROP& prop);
// Reads an opencl_cpu_prop element after its start tag. ERR_XML_PARSE also when the element
// names no platform vendor.
int opencl_cpu_prop_parse(OPENCL_CPU_PROP& prop, XML_READER& reader);
void opencl_cpu_prop_write(const OPENCL_CPU_PROP& prop, TEXT_STREAM& out);

// "%s (driver version %s, device version %s, %.0fMB, %.0fMB available, %.0f GFLOPS peak)",
// bounded by len.
void opencl_description(const COPROC_OPENCL& cl, char* buf, int len);
// "OpenCL: <type> <device_num>[ (ignored by config)| (not used)]: <description>", bounded by len.
void opencl_usage_line(const COPROC_OPENCL& cl, const char* type, char* buf, int len);
