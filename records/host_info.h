// The client's description of the host: processor, memory, disk, operating system, benchmark
// results and the coprocessors it found, as an application reads it from the init data file.
#pragma once

#include <cstdio>

#include "records/coprocs.h"

struct XML_READER;
struct TEXT_STREAM;

constexpr int MAX_OPENCL_CPU_PLATFORMS = 4;

struct HOST_INFO {
    int timezone;  // seconds east of UTC
    char domain_name[256];
    char ip_addr[256];
    char host_cpid[64];
    int p_ncpus;
    char p_vendor[256];
    char p_model[256];
    char p_features[1024];  // lower case
    double p_fpops;         // never negative after parsing
    double p_iops;          // never negative after parsing
    double p_membw;         // never negative after parsing
    double p_calculated;    // when the benchmarks ran, seconds since 1970
    bool p_vm_extensions_disabled;
    double m_nbytes;
    double m_cache;
    double m_swap;
    double d_total;
    double d_free;
    char os_name[256];
    char os_version[256];
    char product_name[256];  // written, not parsed
    char mac_address[256];   // written, not parsed
    char virtualbox_version[256];
    COPROCS coprocs;
    int opencl_cpu_count;  // used entries of opencl_cpu_props
    OPENCL_CPU_PROP opencl_cpu_props[MAX_OPENCL_CPU_PLATFORMS];

    HOST_INFO();
};

// Every text empty, every number and flag zero, opencl_cpu_count 0; coprocs is left alone.
void host_info_clear(HOST_INFO& host);
// Reads the elements of a host_info element after its start tag; benchmarks_only takes the
// benchmark results and host_cpid alone. 0 or ERR_XML_PARSE.
int host_info_parse(HOST_INFO& host, XML_READER& reader, bool benchmarks_only);
// with_network adds domain_name and ip_addr, with_coprocs the coprocs element.
int host_info_write(const HOST_INFO& host, TEXT_STREAM& out, bool with_network, bool with_coprocs);

// The benchmark file: the processor benchmarks and the cache size in a cpu_benchmarks
// element. Reading keeps the values of fields the file does not give. Both return 0.
int benchmarks_write(const HOST_INFO& host, FILE* f);
int benchmarks_read(HOST_INFO& host, FILE* f);
