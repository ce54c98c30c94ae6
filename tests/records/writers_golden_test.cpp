// The record writers' exact output, byte for byte, against golden files in tests/records/data/:
// every writer with a value in every field, again with zeros and defaults where a field is
// written only when set, and the text written after reading documents that meet every read
// rule (clamps, units, derived values), so that the rules and the forms stay as they are.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "records/coprocs.h"
#include "records/global_prefs.h"
#include "records/host_info.h"
#include "records/opencl_info.h"
#include "records/proxy_info.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/test_support.h"
#include "tests/records/filled_records.h"
#include "tests/records/golden.h"
#include "tests/records/record_io.h"

namespace {

void expect_records_golden(const std::string& written, const char* name) {
    expect_golden(written, "records", name);
}

std::string prefs_for_app(const GLOBAL_PREFS& p) {
    return written_text([&](TEXT_STREAM& out) { EXPECT_EQ(p.write_for_app(out), 0); });
}

std::string prefs_selected(const GLOBAL_PREFS& p, const PREFS_SEEN& seen) {
    return written_text([&](TEXT_STREAM& out) { EXPECT_EQ(p.write_selected(out, seen), 0); });
}

PREFS_SEEN every_preference_seen() {
    PREFS_SEEN seen;
    // Every member is a flag.
    std::memset(static_cast<void*>(&seen), 1, sizeof seen);
    return seen;
}

// Each element meets the rule its value is read by: clamps, percent kept as a fraction,
// values refused, flags not reported, a self-closing flag, a malformed number, an element
// that is written but never read, and one that is not known.
const char* const PREFS_EDGES = R"(<global_preferences>
   <source_project>http://zentu.example.org/&amp;x</source_project>
   <source_scheduler>http://zentu.example.org/sched</source_scheduler>
   <mod_time>1000.5</mod_time>
   <battery_charge_min_pct>-1.5</battery_charge_min_pct>
   <battery_max_temperature>140.25</battery_max_temperature>
   <run_on_batteries/>
   <run_if_user_active>7</run_if_user_active>
   <run_gpu_if_user_active>0</run_gpu_if_user_active>
   <idle_time_to_run>-2.5</idle_time_to_run>
   <suspend_if_no_recent_input>1e3</suspend_if_no_recent_input>
   <suspend_cpu_usage>0x10</suspend_cpu_usage>
   <start_hour>25.5</start_hour>
   <end_hour>-1</end_hour>
   <net_start_hour>30</net_start_hour>
   <net_end_hour>-2.25</net_end_hour>
   <day_prefs>
      <day_of_week>2</day_of_week>
      <start_hour>1.5</start_hour>
      <end_hour>2.5</end_hour>
      <net_start_hour>3.5</net_start_hour>
      <net_end_hour>4.5</net_end_hour>
   </day_prefs>
   <day_prefs>
      <day_of_week>9</day_of_week>
      <start_hour>1</start_hour>
   </day_prefs>
   <leave_apps_in_memory>1</leave_apps_in_memory>
   <confirm_before_connecting>1</confirm_before_connecting>
   <hangup_if_dialed>1</hangup_if_dialed>
   <dont_verify_images>1</dont_verify_images>
   <work_buf_min_days>-1</work_buf_min_days>
   <work_buf_additional_days>-0.5</work_buf_additional_days>
   <max_ncpus_pct>150</max_ncpus_pct>
   <max_cpus>-3</max_cpus>
   <disk_interval>-10</disk_interval>
   <cpu_scheduling_period_minutes>0.00001</cpu_scheduling_period_minutes>
   <disk_max_used_gb>-4.5</disk_max_used_gb>
   <disk_max_used_pct>250</disk_max_used_pct>
   <disk_min_free_gb>-0.25</disk_min_free_gb>
   <vm_max_used_pct>250</vm_max_used_pct>
   <ram_max_used_busy_pct>0</ram_max_used_busy_pct>
   <ram_max_used_idle_pct>45.5</ram_max_used_idle_pct>
   <max_bytes_sec_up>-1</max_bytes_sec_up>
   <max_bytes_sec_down>-2</max_bytes_sec_down>
   <max_bytes_sec_down>fast</max_bytes_sec_down>
   <cpu_usage_limit>120</cpu_usage_limit>
   <daily_xfer_limit_mb>-1</daily_xfer_limit_mb>
   <daily_xfer_period_days>-4</daily_xfer_period_days>
   <network_wifi_only>0</network_wifi_only>
   <host_specific>1</host_specific>
   <override_file_present>1</override_file_present>
   <not_a_preference><max_cpus>5</max_cpus></not_a_preference>
</global_preferences>
)";

// The other side of the rules: values at the edges that are accepted, a percentage below 0
// and a full-memory percentage given as 0.
const char* const PREFS_ACCEPTED = R"(<global_preferences>
   <max_ncpus_pct>-5</max_ncpus_pct>
   <cpu_scheduling_period_minutes>0.5</cpu_scheduling_period_minutes>
   <ram_max_used_idle_pct>0</ram_max_used_idle_pct>
   <cpu_usage_limit>100</cpu_usage_limit>
   <daily_xfer_limit_mb>0</daily_xfer_limit_mb>
   <daily_xfer_period_days>0</daily_xfer_period_days>
</global_preferences>
)";

std::string read_and_written(const char* doc) {
    GLOBAL_PREFS p;
    MEMORY_READER in(doc);
    bool found_venue = true;
    PREFS_SEEN seen;
    EXPECT_EQ(p.parse_from(in.reader, "", found_venue, seen), 0);
    EXPECT_FALSE(found_venue);
    // The fields read that neither writer writes, after the two forms.
    return prefs_for_app(p) + prefs_selected(p, seen) + "source_scheduler " + p.source_scheduler +
           ", host_specific " + (p.host_specific ? "1" : "0") + "\n";
}

}  // namespace

TEST(GlobalPrefsGolden, ApplicationForm) {
    GLOBAL_PREFS p;
    fill_prefs(p);
    expect_records_golden(prefs_for_app(p), "prefs_for_app.xml");
}

TEST(GlobalPrefsGolden, ApplicationFormOfTheDefaults) {
    // No processor count and no weekday entry: neither is written.
    GLOBAL_PREFS p;
    expect_records_golden(prefs_for_app(p), "prefs_for_app_defaults.xml");
}

TEST(GlobalPrefsGolden, SelectedForm) {
    GLOBAL_PREFS p;
    fill_prefs(p);
    expect_records_golden(prefs_selected(p, every_preference_seen()), "prefs_selected_all.xml");

    PREFS_SEEN some;
    some.network_wifi_only = true;
    some.max_cpus = true;
    some.cpu_usage_limit = true;
    some.run_on_batteries = true;
    expect_records_golden(prefs_selected(p, some), "prefs_selected_some.xml");

    // No flag at all: nothing, weekday entries included.
    EXPECT_EQ(prefs_selected(p, PREFS_SEEN{}), "");
}

TEST(GlobalPrefsGolden, EveryReadRule) {
    expect_records_golden(read_and_written(PREFS_EDGES), "prefs_read_rules.xml");
    expect_records_golden(read_and_written(PREFS_ACCEPTED), "prefs_read_accepted.xml");
}

TEST(OpenCLGolden, BothFormsAndTheProcessorPlatform) {
    COPROC_OPENCL cl;
    fill_opencl(cl, 0);
    OPENCL_CPU_PROP prop;
    fill_text(prop.platform_vendor, "Platform <x>&");
    fill_opencl(prop.opencl_prop, 10);
    std::string text = written_text([&](TEXT_STREAM& out) {
        opencl_write(cl, out, "coproc_opencl", false);
        opencl_write(cl, out, "opencl_cpu_info", true);
        opencl_cpu_prop_write(prop, out);
    });
    expect_records_golden(text, "opencl.xml");

    opencl_clear(cl);
    opencl_cpu_prop_clear(prop);
    text = written_text([&](TEXT_STREAM& out) {
        opencl_write(cl, out, "coproc_opencl", true);
        opencl_cpu_prop_write(prop, out);
    });
    expect_records_golden(text, "opencl_cleared.xml");
}

TEST(OpenCLGolden, EveryReadRule) {
    // Numbers read wider or narrower than they are kept, flags kept as numbers, texts decoded.
    MEMORY_READER in(R"(
      <name>Dev &amp; ice</name>
      <vendor>V</vendor>
      <vendor_id>4294967301</vendor_id>
      <available>9</available>
      <half_fp_config>18446744073709551615</half_fp_config>
      <single_fp_config>-1</single_fp_config>
      <double_fp_config>0x3f</double_fp_config>
      <endian_little>-4</endian_little>
      <execution_capabilities>3</execution_capabilities>
      <extensions>cl_a cl_b</extensions>
      <global_mem_size>6442450944</global_mem_size>
      <local_mem_size>32768</local_mem_size>
      <max_clock_frequency>-1</max_clock_frequency>
      <max_compute_units>4294967296</max_compute_units>
      <opencl_platform_version>OpenCL 3.0</opencl_platform_version>
      <opencl_device_version>OpenCL 1.2 AMD-APP (9.5)</opencl_device_version>
      <opencl_driver_version>9.5</opencl_driver_version>
      <is_used>2</is_used>
      <device_num>-3</device_num>
      <peak_flops>1e12</peak_flops>
      <opencl_available_ram>-5</opencl_available_ram>
      <opencl_device_index>7</opencl_device_index>
      <unknown><name>not this</name></unknown>
   </coproc_opencl>
)");
    COPROC_OPENCL cl;
    opencl_clear(cl);
    ASSERT_EQ(opencl_parse(cl, in.reader, "/coproc_opencl"), 0);
    EXPECT_EQ(cl.device_version_number, 102);
    EXPECT_EQ(cl.driver_revision, 950);
    std::string text =
        written_text([&](TEXT_STREAM& out) { opencl_write(cl, out, "coproc_opencl", true); });
    expect_records_golden(text, "opencl_read_rules.xml");
}

TEST(CoprocsGolden, ClientAndSchedulerForms) {
    auto cp = std::make_unique<COPROCS>();
    fill_coprocs(*cp);
    expect_records_golden(written_text([&](TEXT_STREAM& out) { coprocs_write(*cp, out, false); }),
                          "coprocs_client.xml");
    expect_records_golden(written_text([&](TEXT_STREAM& out) { coprocs_write(*cp, out, true); }),
                          "coprocs_scheduler.xml");
}

TEST(CoprocsGolden, FlagsOffAndKindsUnused) {
    // Without OpenCL and without the runtime flags; the NVIDIA kind has no device and is left
    // out; a cleared list holds nothing.
    auto cp = std::make_unique<COPROCS>();
    fill_coprocs(*cp);
    cp->nvidia.common.count = 0;
    cp->ati.common.count = 1;
    cp->ati.common.have_opencl = false;
    cp->ati.common.have_cal = false;
    cp->ati.atirt_detected = false;
    cp->ati.amdrt_detected = false;
    cp->ati.doublePrecision = false;
    cp->intel_gpu.common.have_opencl = false;
    auto empty = std::make_unique<COPROCS>();
    COPROC generic;
    coproc_clear(generic);
    fill_text(generic.type, "apple<gpu>&");
    generic.count = 3;
    std::string text = written_text([&](TEXT_STREAM& out) {
        coprocs_write(*cp, out, false);
        coprocs_write(*cp, out, true);
        coprocs_write(*empty, out, false);
        coproc_write(generic, out);
        pci_info_write(PCI_INFO{-1, 2, 3}, out);
    });
    expect_records_golden(text, "coprocs_sparse.xml");

    // A cleared kind written on its own: every number 0, the delay -1.
    text = written_text([&](TEXT_STREAM& out) {
        coproc_cuda_write(empty->nvidia, out, true);
        coproc_ati_write(empty->ati, out, true);
        coproc_intel_gpu_write(empty->intel_gpu, out, true);
    });
    expect_records_golden(text, "coprocs_cleared_kinds.xml");
}

TEST(CoprocsGolden, EveryReadRule) {
    // Triples cut short or too long, a flag given as a number, a clock read as unsigned, PCI
    // entries beyond the device count, estimates of what the client left at 0, and the
    // version number derived from the CAL version.
    MEMORY_READER in(R"(
<coproc_cuda>
   <count>1</count>
   <name>Cu &amp; da</name>
   <have_cuda>1</have_cuda>
   <cudaVersion>12020</cudaVersion>
   <drvVersion>53698</drvVersion>
   <totalGlobalMem>12884901888</totalGlobalMem>
   <clockRate>1777000</clockRate>
   <major>2</major>
   <minor>1</minor>
   <multiProcessorCount>28</multiProcessorCount>
   <maxThreadsDim>7 8</maxThreadsDim>
   <maxGridSize>1 2 3 4</maxGridSize>
   <pci_info><bus_id>1</bus_id><device_id>2</device_id><domain_id>3</domain_id></pci_info>
   <pci_info><bus_id>4</bus_id><unknown>5</unknown></pci_info>
   <req_secs>5</req_secs>
   <req_instances>6</req_instances>
   <estimated_delay>7</estimated_delay>
</coproc_cuda>
<coproc_ati>
   <count>2</count>
   <name>Ati</name>
   <have_cal>1</have_cal>
   <CALVersion>1.4.1848</CALVersion>
   <localRAM>3072</localRAM>
   <engineClock>-1</engineClock>
   <wavefrontSize>64</wavefrontSize>
   <doublePrecision>5</doublePrecision>
   <amdrt_detected/>
   <have_opencl>1</have_opencl>
   <coproc_opencl>
      <max_compute_units>32</max_compute_units>
      <max_clock_frequency>925</max_clock_frequency>
   </coproc_opencl>
</coproc_ati>
<coproc_intel_gpu>
   <count>1</count>
   <name>Intel</name>
   <version>2.1</version>
   <coproc_opencl>
      <global_mem_size>2147483648</global_mem_size>
      <max_compute_units>24</max_compute_units>
      <max_clock_frequency>1150</max_clock_frequency>
   </coproc_opencl>
</coproc_intel_gpu>
    </coprocs>
)");
    auto cp = std::make_unique<COPROCS>();
    ASSERT_EQ(coprocs_parse(*cp, in.reader), 0);
    EXPECT_EQ(cp->ati.cal_version_number, 10041848);
    char summary[512];
    coprocs_summary_string(*cp, summary, sizeof summary);
    std::string text = written_text([&](TEXT_STREAM& out) {
        coprocs_write(*cp, out, false);
        coprocs_write(*cp, out, true);
    });
    expect_records_golden(text + summary + "\n", "coprocs_read_rules.xml");
}

TEST(HostInfoGolden, EveryPart) {
    auto h = std::make_unique<HOST_INFO>();
    fill_host(*h);
    std::string text =
        written_text([&](TEXT_STREAM& out) { EXPECT_EQ(host_info_write(*h, out, true, true), 0); });
    expect_records_golden(text, "host_info_full.xml");
}

TEST(HostInfoGolden, NothingOptional) {
    // No network part, no coprocessors, no processor platform, and the texts written only when
    // given left empty; more platforms than fit are written as the four that do.
    auto h = std::make_unique<HOST_INFO>();
    fill_host(*h);
    h->product_name[0] = 0;
    h->mac_address[0] = 0;
    h->virtualbox_version[0] = 0;
    h->opencl_cpu_count = 0;
    std::string text = written_text(
        [&](TEXT_STREAM& out) { EXPECT_EQ(host_info_write(*h, out, false, false), 0); });
    auto cleared = std::make_unique<HOST_INFO>();
    cleared->opencl_cpu_count = 9;
    text += written_text(
        [&](TEXT_STREAM& out) { EXPECT_EQ(host_info_write(*cleared, out, true, false), 0); });
    expect_records_golden(text, "host_info_bare.xml");
}

TEST(HostInfoGolden, EveryReadRule) {
    // Benchmarks kept positive, features in lower case, texts the writer writes but the reader
    // never takes, and the benchmarks-only form.
    const std::string doc = R"(    <timezone>-3600</timezone>
    <domain_name>Lab &amp; PC</domain_name>
    <ip_addr>10.0.0.1</ip_addr>
    <host_cpid>CPID</host_cpid>
    <p_ncpus>4</p_ncpus>
    <p_vendor>Vendor</p_vendor>
    <p_model>Model</p_model>
    <p_features>FPU VME SSE2 &amp;AVX</p_features>
    <p_fpops>-3000000000.5</p_fpops>
    <p_iops>-12.25</p_iops>
    <p_membw>-0.5</p_membw>
    <p_calculated>-5</p_calculated>
    <p_vm_extensions_disabled/>
    <m_nbytes>1024</m_nbytes>
    <m_cache>-2</m_cache>
    <m_swap>3</m_swap>
    <d_total>4</d_total>
    <d_free>5</d_free>
    <os_name>Os</os_name>
    <os_version>Version</os_version>
    <product_name>Product</product_name>
    <mac_address>00:11</mac_address>
    <virtualbox_version>7.0</virtualbox_version>
    <opencl_cpu_prop>
       <opencl_cpu_info><name>no vendor: dropped</name></opencl_cpu_info>
    </opencl_cpu_prop>
    <opencl_cpu_prop>
       <platform_vendor>P</platform_vendor>
       <opencl_cpu_info><name>Cpu</name></opencl_cpu_info>
    </opencl_cpu_prop>
</host_info>
)";
    std::string text;
    for (bool benchmarks_only : {false, true}) {
        auto h = std::make_unique<HOST_INFO>();
        MEMORY_READER in(doc);
        ASSERT_EQ(host_info_parse(*h, in.reader, benchmarks_only), 0);
        text += written_text(
            [&](TEXT_STREAM& out) { EXPECT_EQ(host_info_write(*h, out, true, false), 0); });
    }
    expect_records_golden(text, "host_info_read_rules.xml");
}

TEST(HostInfoGolden, BenchmarkFile) {
    auto h = std::make_unique<HOST_INFO>();
    fill_host(*h);
    const SCRATCH_DIR scratch("benchmarks_golden");
    std::string path = scratch.path("benchmarks.xml");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(benchmarks_write(*h, f), 0);
    std::fclose(f);
    expect_records_golden(read_file_text(path), "benchmarks.xml");
}

TEST(ProxyInfoGolden, EveryField) {
    PROXY_INFO pi;
    fill_proxy(pi);
    expect_records_golden(
        written_text([&](TEXT_STREAM& out) { EXPECT_EQ(proxy_info_write(pi, out), 0); }),
        "proxy_full.xml");
}

TEST(ProxyInfoGolden, NoFlagsAndNoDetectedProxy) {
    // A detected proxy whose name is written empty (control bytes only) is left out.
    PROXY_INFO pi;
    proxy_info_clear(pi);
    pi.autodetect_protocol = 1;
    fill_text(pi.autodetect_server_name, "\x01\x02");
    expect_records_golden(
        written_text([&](TEXT_STREAM& out) { EXPECT_EQ(proxy_info_write(pi, out), 0); }),
        "proxy_bare.xml");
}

TEST(ProxyInfoGolden, EveryReadRule) {
    // Flags as elements with or without a value, ports not given reading as 0, and the
    // enabling form switching on what is configured.
    const std::string doc = R"(
    <use_http_proxy>0</use_http_proxy>
    <use_socks_proxy/>
    <http_server_name>Proxy &amp; Co</http_server_name>
    <http_user_name>user</http_user_name>
    <socks_server_port>1080</socks_server_port>
    <autodetect_protocol>3</autodetect_protocol>
    <autodetect_server_name>wpad</autodetect_server_name>
    <unknown>x</unknown>
</proxy_info>
)";
    std::string text;
    for (bool enable : {false, true}) {
        PROXY_INFO pi;
        proxy_info_clear(pi);
        MEMORY_READER in(doc);
        ASSERT_EQ(
            enable ? proxy_info_parse_and_enable(pi, in.reader) : proxy_info_parse(pi, in.reader),
            0);
        EXPECT_TRUE(pi.present);
        text += written_text([&](TEXT_STREAM& out) { EXPECT_EQ(proxy_info_write(pi, out), 0); });
    }
    expect_records_golden(text, "proxy_read_rules.xml");
}
