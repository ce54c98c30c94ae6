// Records with a distinct value in every field, none of them the default, for the writers'
// golden tests: a writer that drops a field, swaps two or changes the form of a number shows in
// its text. Every text holds markup, so that a text written unescaped shows too. Numbers carry
// fractions that are exact in binary, so that no target rounds them differently.
#pragma once

#include <cstdio>
#include <cstring>

#include "records/coprocs.h"
#include "records/global_prefs.h"
#include "records/host_info.h"
#include "records/opencl_info.h"
#include "records/proxy_info.h"

template <int N>
void fill_text(char (&field)[N], const char* text) {
    std::snprintf(field, N, "%s", text);
}

inline void fill_prefs(GLOBAL_PREFS& p) {
    p.mod_time = 1700000123.25;
    p.battery_charge_min_pct = 81.5;
    p.battery_max_temperature = 42.125;
    p.confirm_before_connecting = false;
    p.cpu_scheduling_period_minutes = 61.75;
    p.cpu_hours.default_range = {true, 7.5, 22.25};
    p.cpu_hours.set_day(1, 1.5, 2.75);
    p.cpu_hours.set_day(3, 3.25, 4.5);
    p.cpu_usage_limit = 77.5;
    p.daily_xfer_limit_mb = 1234.5;
    p.daily_xfer_period_days = 9;
    p.disk_interval = 301.5;
    p.disk_max_used_gb = 21.25;
    p.disk_max_used_pct = 55.5;
    p.disk_min_free_gb = 2.75;
    p.dont_verify_images = true;
    p.hangup_if_dialed = true;
    p.idle_time_to_run = 6.5;
    p.leave_apps_in_memory = true;
    p.max_bytes_sec_down = 500001.5;
    p.max_bytes_sec_up = 100001.25;
    p.max_cpus = 7;
    p.max_ncpus_pct = 87.5;
    p.net_hours.default_range = {true, 23.5, 5.25};
    p.net_hours.set_day(3, 5.75, 6.25);
    p.net_hours.set_day(5, 7.25, 8.5);
    p.network_wifi_only = true;
    p.ram_max_used_busy = 0.375;
    p.ram_max_used_idle = 0.8125;
    p.run_gpu_if_user_active = true;
    p.run_if_user_active = false;
    p.run_on_batteries = false;
    p.suspend_cpu_usage = 33.5;
    p.suspend_if_no_recent_input = 45.25;
    p.vm_max_used = 0.625;
    p.work_buf_additional_days = 1.75;
    p.work_buf_min_days = 0.625;
    fill_text(p.source_project, "http://zentu.example.org/a&b<c>/");
    fill_text(p.source_scheduler, "http://zentu.example.org/<sched>");
    p.host_specific = true;
    p.override_file_present = true;
}

// base keeps the records of two devices apart.
inline void fill_opencl(COPROC_OPENCL& cl, int base) {
    char text[128];
    std::snprintf(text, sizeof text, "Device %d <&>", base);
    fill_text(cl.name, text);
    std::snprintf(text, sizeof text, "Vendor %d & sons", base);
    fill_text(cl.vendor, text);
    cl.vendor_id = 4000000000u + static_cast<uint32_t>(base);
    cl.available = 5;  // written as 1
    cl.half_fp_config = (1ull << 40) + static_cast<uint64_t>(base) + 1;
    cl.single_fp_config = (1ull << 41) + static_cast<uint64_t>(base) + 2;
    cl.double_fp_config = (1ull << 42) + static_cast<uint64_t>(base) + 3;
    cl.endian_little = 7;  // written as 1
    cl.execution_capabilities = 18446744073709551000ull + static_cast<uint64_t>(base);
    fill_text(cl.extensions, "cl_khr_fp64 <cl_ext> &more");
    cl.global_mem_size = 6442450944ull + static_cast<uint64_t>(base);
    cl.local_mem_size = 65536 + static_cast<uint64_t>(base);
    cl.max_clock_frequency = 3000000000u + static_cast<uint32_t>(base);
    cl.max_compute_units = 40 + static_cast<uint32_t>(base);
    fill_text(cl.opencl_platform_version, "OpenCL 3.0 <platform>");
    fill_text(cl.opencl_device_version, "OpenCL 2.1 Dev&ice (31.5)");
    cl.device_version_number = 201;
    cl.driver_revision = 3150;
    fill_text(cl.opencl_driver_version, "31.5 <drv>");
    cl.device_num = 3 + base;
    cl.peak_flops = 1.5e12 + base;
    cl.is_used = 2 + base;
    cl.opencl_available_ram = 4.5e9 + base;
    cl.opencl_device_index = 4 + base;
}

inline void fill_common(COPROC& c, int base) {
    c.count = 2;
    c.peak_flops = 8.5e12 + base;
    c.have_cuda = true;
    c.have_cal = true;
    c.have_opencl = true;
    c.available_ram = 7.5e9 + base;
    c.req_secs = 100.25 + base;
    c.req_instances = 1.5 + base;
    c.estimated_delay = 12.75 + base;
    c.pci_infos[0] = {base + 1, base + 2, base + 3};
    c.pci_infos[1] = {base + 4, base + 5, base + 6};
    c.device_nums[0] = base + 7;
    c.device_nums[1] = base + 8;
    fill_opencl(c.opencl, base);
}

inline void fill_cuda(COPROC_CUDA& n) {
    fill_common(n.common, 100);
    n.cudaVersion = 11040;
    n.drvVersion = 47214;
    fill_text(n.name, "GeForce <GTX> & 1080");
    n.totalGlobalMem = 8589934592.5;
    n.sharedMemPerBlock = 49152.25;
    n.regsPerBlock = 65536;
    n.warpSize = 32;
    n.memPitch = 2147483647.75;
    n.maxThreadsPerBlock = 1024;
    n.maxThreadsDim[0] = 1025;
    n.maxThreadsDim[1] = 1026;
    n.maxThreadsDim[2] = 64;
    n.maxGridSize[0] = 2147483647;
    n.maxGridSize[1] = 65535;
    n.maxGridSize[2] = 65534;
    n.clockRate = 1733500;
    n.totalConstMem = 65536.5;
    n.major = 6;
    n.minor = 1;
    n.textureAlignment = 512.25;
    n.deviceOverlap = 3;
    n.multiProcessorCount = 20;
}

inline void fill_ati(COPROC_ATI& a) {
    fill_common(a.common, 200);
    fill_text(a.name, "Radeon <HD> & 7970");
    fill_text(a.CALVersion, "1.4.<1848>&");
    a.atirt_detected = true;
    a.amdrt_detected = true;
    a.target = 20;
    a.localRAM = 3072;
    a.uncachedRemoteRAM = 1024;
    a.cachedRemoteRAM = 2048;
    a.engineClock = -925;  // written as unsigned
    a.memoryClock = 1375;
    a.wavefrontSize = 64;
    a.numberOfSIMD = 33;
    a.doublePrecision = true;
    a.pitch_alignment = 256;
    a.surface_alignment = 4096;
    a.maxResource1DWidth = 16384;
    a.maxResource2DWidth = 16385;
    a.maxResource2DHeight = 16386;
    a.cal_version_number = 10041848;
}

inline void fill_intel(COPROC_INTEL_GPU& i) {
    fill_common(i.common, 300);
    fill_text(i.name, "Intel <HD> & 530");
    fill_text(i.version, "OpenCL 2.1 <NEO>&");
}

inline void fill_coprocs(COPROCS& cp) {
    fill_cuda(cp.nvidia);
    fill_ati(cp.ati);
    fill_intel(cp.intel_gpu);
}

inline void fill_host(HOST_INFO& h) {
    h.timezone = -18000;
    fill_text(h.domain_name, "lab<pc>&7");
    fill_text(h.ip_addr, "192.168.1.<17>");
    fill_text(h.host_cpid, "7f3e<2a0c>&9b1d");
    h.p_ncpus = 16;
    fill_text(h.p_vendor, "Authentic<AMD>&");
    fill_text(h.p_model, "Ryzen <7> & 5800X");
    fill_text(h.p_features, "fpu <sse2> & avx2");
    h.p_fpops = 3000000000.5;
    h.p_iops = 12000000000.25;
    h.p_membw = 1000000000.75;
    h.p_calculated = 1700000000.125;
    h.p_vm_extensions_disabled = true;
    h.m_nbytes = 34359738368.5;
    h.m_cache = 524288.25;
    h.m_swap = 8589934592.75;
    h.d_total = 1000204886016.5;
    h.d_free = 400000000000.25;
    fill_text(h.os_name, "Linux <distro>&");
    fill_text(h.os_version, "6.1.<0>&-amd64");
    fill_text(h.product_name, "Desktop <7>&");
    fill_text(h.mac_address, "00:11:<22>&:33");
    fill_text(h.virtualbox_version, "7.0.<10>&");
    fill_coprocs(h.coprocs);
    h.opencl_cpu_count = 2;
    fill_text(h.opencl_cpu_props[0].platform_vendor, "Platform <one>&");
    fill_opencl(h.opencl_cpu_props[0].opencl_prop, 400);
    fill_text(h.opencl_cpu_props[1].platform_vendor, "Platform <two>&");
    fill_opencl(h.opencl_cpu_props[1].opencl_prop, 500);
}

inline void fill_proxy(PROXY_INFO& pi) {
    pi.present = true;
    pi.use_http_proxy = true;
    pi.use_http_auth = true;
    fill_text(pi.http_server_name, "http<proxy>&.example.org");
    pi.http_server_port = 3128;
    fill_text(pi.http_user_name, "http<user>&");
    fill_text(pi.http_user_passwd, "http<pass>&");
    pi.use_socks_proxy = true;
    fill_text(pi.socks_server_name, "socks<gate>&.example.org");
    pi.socks_server_port = 1080;
    fill_text(pi.socks5_user_name, "socks<user>&");
    fill_text(pi.socks5_user_passwd, "socks<pass>&");
    fill_text(pi.no_proxy, "localhost,<lan>&");
    pi.autodetect_protocol = 2;
    fill_text(pi.autodetect_server_name, "wpad<auto>&.example.org");
    pi.autodetect_port = 8080;
}
