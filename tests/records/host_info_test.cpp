// The host description: the client's host_info element, its writer read back, the benchmark
// file, and the surplus OpenCL processor platforms.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "records/host_info.h"
#include "support/error_codes.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/test_support.h"
#include "tests/records/record_io.h"

namespace {

// Checks the host record by pushing text through the parser and the writers and comparing fields.
// The parsing tests hand parse_host a text that begins just after the host_info start tag, since
// the parser is called with that tag already taken, and the text has to carry the end tag itself
// for the parse to succeed. The round trip goes from a filled record to text and into a second,
// fresh record, so that no value can pass by having been there before. The benchmark test does the
// same through a file, then reads twice more into the same record to show which fields a read
// leaves alone.
int parse_host(HOST_INFO& h, const std::string& doc, bool benchmarks_only = false) {
    MEMORY_READER in(doc);
    return host_info_parse(h, in.reader, benchmarks_only);
}

// The vendor goes into the text unescaped, so it must hold no markup characters. The rest is the
// same in every element, which leaves the vendor as the one value that tells two platforms apart.
std::string opencl_cpu_prop(const char* vendor) {
    return std::string("<opencl_cpu_prop>\n   <platform_vendor>") + vendor +
           "</platform_vendor>\n"
           "   <opencl_cpu_info>\n"
           "      <name>Ryzen CPU</name>\n"
           "      <max_compute_units>16</max_compute_units>\n"
           "      <opencl_device_version>OpenCL 1.2 (3224.4)</opencl_device_version>\n"
           "   </opencl_cpu_info>\n"
           "</opencl_cpu_prop>\n";
}

// The host_info element after its start tag, as the client writes it into the init data.
const char* const CLIENT_HOST = R"(    <timezone>3600</timezone>
    <domain_name>lab-pc-7</domain_name>
    <ip_addr>192.168.1.17</ip_addr>
    <host_cpid>7f3e2a0c9b1d4e5f6a7b8c9d0e1f2a3b</host_cpid>
    <p_ncpus>16</p_ncpus>
    <p_vendor>AuthenticAMD</p_vendor>
    <p_model>AMD Ryzen 7 5800X 8-Core Processor [Family 25 Model 33 Stepping 2]</p_model>
    <p_features>FPU VME SSE2 AVX AVX2</p_features>
    <p_fpops>-3000000000.000000</p_fpops>
    <p_iops>12000000000.000000</p_iops>
    <p_membw>1000000000.000000</p_membw>
    <p_calculated>1700000000.000000</p_calculated>
    <p_vm_extensions_disabled>0</p_vm_extensions_disabled>
    <m_nbytes>34359738368.000000</m_nbytes>
    <m_cache>524288.000000</m_cache>
    <m_swap>8589934592.000000</m_swap>
    <d_total>1000204886016.000000</d_total>
    <d_free>400000000000.000000</d_free>
    <os_name>Microsoft Windows 10</os_name>
    <os_version>Professional x64 Edition, (10.00.19045.00)</os_version>
    <product_name>Desktop</product_name>
    <mac_address>00:11:22:33:44:55</mac_address>
    <virtualbox_version>7.0.10</virtualbox_version>
    <n_usable_coprocs>1</n_usable_coprocs>
    <coprocs>
<coproc_cuda>
   <count>1</count>
   <name>GeForce RTX 3060</name>
   <available_ram>12000000000.000000</available_ram>
   <have_cuda>1</have_cuda>
   <have_opencl>0</have_opencl>
   <peak_flops>12000000000000.000000</peak_flops>
   <cudaVersion>12020</cudaVersion>
   <drvVersion>53698</drvVersion>
   <totalGlobalMem>12884901888.000000</totalGlobalMem>
   <clockRate>1777000</clockRate>
   <major>8</major>
   <minor>6</minor>
   <multiProcessorCount>28</multiProcessorCount>
</coproc_cuda>
    </coprocs>
)";

}  // namespace

// Besides plain copying, this pins the values the parser changes on the way in: the features come
// out in lower case, the negative p_fpops of -3000000000 comes out as 3e9, and the OpenCL version
// text becomes a number.
TEST(HostInfo, ParsesTheClientsHostDescription) {
    auto h = std::make_unique<HOST_INFO>();
    // The processor element is put behind the coprocs element, so it is found only if the parser
    // leaves the nested coprocessor tags at the right place.
    ASSERT_EQ(parse_host(*h, std::string(CLIENT_HOST) + opencl_cpu_prop("Advanced Micro Devices") +
                                 "</host_info>\n"),
              0);
    EXPECT_EQ(h->timezone, 3600);
    EXPECT_STREQ(h->domain_name, "lab-pc-7");
    EXPECT_STREQ(h->ip_addr, "192.168.1.17");
    EXPECT_STREQ(h->host_cpid, "7f3e2a0c9b1d4e5f6a7b8c9d0e1f2a3b");
    EXPECT_EQ(h->p_ncpus, 16);
    EXPECT_STREQ(h->p_features, "fpu vme sse2 avx avx2");
    EXPECT_EQ(h->p_fpops, 3e9);
    EXPECT_EQ(h->p_iops, 12e9);
    EXPECT_EQ(h->m_nbytes, 34359738368.0);
    EXPECT_EQ(h->d_free, 4e11);
    EXPECT_STREQ(h->os_version, "Professional x64 Edition, (10.00.19045.00)");
    EXPECT_STREQ(h->virtualbox_version, "7.0.10");
    // Written for the client's other readers, never read back.
    EXPECT_STREQ(h->product_name, "");
    EXPECT_STREQ(h->mac_address, "");
    // The one card in the text gives two entries, because entry 0 is there without any card; the
    // card found is entry 1. The count is asserted because the next line indexes by it.
    ASSERT_EQ(h->coprocs.entry_count, 2);
    EXPECT_STREQ(h->coprocs.entries[1].type, "NVIDIA");
    EXPECT_EQ(h->coprocs.nvidia.drvVersion, 53698);
    ASSERT_EQ(h->opencl_cpu_count, 1);
    EXPECT_STREQ(h->opencl_cpu_props[0].platform_vendor, "Advanced Micro Devices");
    EXPECT_EQ(h->opencl_cpu_props[0].opencl_prop.max_compute_units, 16u);
    // Major version times 100 plus minor: "OpenCL 1.2 (3224.4)" gives 1 * 100 + 2 = 102, and the
    // number in brackets plays no part.
    EXPECT_EQ(h->opencl_cpu_props[0].opencl_prop.device_version_number, 102);
}

// The same text as in the full parse is used, so a field that is still zero or empty here was
// skipped, not missing from the input.
TEST(HostInfo, BenchmarksOnlyTakesTheBenchmarkResults) {
    auto h = std::make_unique<HOST_INFO>();
    ASSERT_EQ(parse_host(*h, std::string(CLIENT_HOST) + "</host_info>\n", true), 0);
    EXPECT_EQ(h->p_fpops, 3e9);
    EXPECT_EQ(h->p_membw, 1e9);
    EXPECT_EQ(h->p_calculated, 1.7e9);
    // The host's identifier is taken along with the benchmark numbers even in this mode.
    EXPECT_STREQ(h->host_cpid, "7f3e2a0c9b1d4e5f6a7b8c9d0e1f2a3b");
    EXPECT_EQ(h->timezone, 0);
    EXPECT_EQ(h->p_ncpus, 0);
    EXPECT_STREQ(h->os_name, "");
    // The coproc_cuda element in the text is passed over: the count stays at 1, where the full
    // parse of the same text reaches 2.
    EXPECT_EQ(h->coprocs.entry_count, 1);
}

TEST(HostInfo, OnlyFourProcessorPlatformsAreKept) {
    auto h = std::make_unique<HOST_INFO>();
    std::string doc;
    doc += opencl_cpu_prop("");  // no vendor: not counted
    // Six named platforms exceed the limit by two. As the one without a vendor came first, finding
    // P1 at index 0 shows that it used up no place, and P4 at index 3 shows that the earliest ones
    // are kept, not the latest.
    for (const char* v : {"P1", "P2", "P3", "P4", "P5", "P6"})
        doc += opencl_cpu_prop(v);
    doc += "<os_name>Linux Debian</os_name>\n</host_info>\n";
    ASSERT_EQ(parse_host(*h, doc), 0);
    ASSERT_EQ(h->opencl_cpu_count, MAX_OPENCL_CPU_PLATFORMS);
    EXPECT_STREQ(h->opencl_cpu_props[0].platform_vendor, "P1");
    EXPECT_STREQ(h->opencl_cpu_props[3].platform_vendor, "P4");
    // The surplus elements are read through: what follows them is still taken.
    EXPECT_STREQ(h->os_name, "Linux Debian");
}

// The text stops inside the coprocessor element. What was complete before it, p_ncpus, stays in
// the record, but the card's count of 1 does not reach the record although its own tag was closed:
// an unfinished card is not taken over. A caller that gets the error therefore holds a partly
// filled record.
TEST(HostInfo, CutOffDescriptionFailsAndKeepsWhatWasRead) {
    auto h = std::make_unique<HOST_INFO>();
    EXPECT_EQ(parse_host(*h, "<p_ncpus>4</p_ncpus>\n<coprocs>\n<coproc_cuda>\n<count>1</count>\n"),
              ERR_XML_PARSE);
    EXPECT_EQ(h->p_ncpus, 4);
    EXPECT_EQ(h->coprocs.nvidia.common.count, 0);
}

TEST(HostInfo, WriterOutputReadsBackTheSameValues) {
    auto h = std::make_unique<HOST_INFO>();
    h->timezone = -18000;
    std::snprintf(h->domain_name, sizeof h->domain_name, "%s", "build-host");
    std::snprintf(h->ip_addr, sizeof h->ip_addr, "%s", "10.0.0.5");
    std::snprintf(h->host_cpid, sizeof h->host_cpid, "%s", "0123456789abcdef");
    h->p_ncpus = 8;
    // Holds both characters that need escaping, and a '>' that the writer leaves as it is; the
    // exact written form is checked further down.
    std::snprintf(h->p_vendor, sizeof h->p_vendor, "%s", "Genuine <Intel> & co");
    // The three escaped bytes are one UTF-8 character, which must come through unchanged. The
    // blank after them also ends the last hex escape, which would otherwise swallow the digits
    // that follow.
    std::snprintf(h->p_model, sizeof h->p_model, "%s", "Core i7 \xe2\x84\xa2 9700");
    std::snprintf(h->p_features, sizeof h->p_features, "%s", "sse2 avx");
    h->p_fpops = 4.5e9;
    h->p_iops = 1.25e10;
    h->p_membw = 2e9;
    // A half is exact in binary, so the value can be compared with EXPECT_EQ after its trip
    // through decimal text, provided that the writer keeps the fraction.
    h->p_calculated = 1699999999.5;
    h->p_vm_extensions_disabled = true;
    h->m_nbytes = 17179869184.0;
    h->m_cache = 262144;
    h->m_swap = 2147483648.0;
    h->d_total = 5e11;
    h->d_free = 1.5e11;
    std::snprintf(h->os_name, sizeof h->os_name, "%s", "Linux Debian");
    std::snprintf(h->os_version, sizeof h->os_version, "%s", "Debian GNU/Linux 12 [6.1.0]");
    std::snprintf(h->product_name, sizeof h->product_name, "%s", "ThinkStation");
    std::snprintf(h->mac_address, sizeof h->mac_address, "%s", "aa:bb:cc:dd:ee:ff");
    std::snprintf(h->virtualbox_version, sizeof h->virtualbox_version, "%s", "6.1 & more");
    // Clearing has to come before the fields below are set, or it could undo them.
    coproc_intel_gpu_clear(h->coprocs.intel_gpu);
    h->coprocs.intel_gpu.common.count = 1;
    h->coprocs.intel_gpu.common.peak_flops = 4e11;
    h->coprocs.intel_gpu.common.available_ram = 1e9;
    std::snprintf(h->coprocs.intel_gpu.name, sizeof h->coprocs.intel_gpu.name, "%s", "UHD 630");
    // The count must match the entries filled below, and both need a vendor: the parser does not
    // count a platform without one, so the number read back would be lower.
    h->opencl_cpu_count = 2;
    std::snprintf(h->opencl_cpu_props[0].platform_vendor, 256, "%s", "Intel(R) Corporation");
    // 2 to the power 34 does not fit in 32 bits, so a writer or reader that cut the size down
    // would be noticed.
    h->opencl_cpu_props[0].opencl_prop.global_mem_size = 1ull << 34;
    std::snprintf(h->opencl_cpu_props[1].platform_vendor, 256, "%s", "The pocl project");

    // With both flags on, the writer gives the network names and the coprocessors too; the next
    // test turns both off.
    std::string text =
        written_text([&](TEXT_STREAM& out) { EXPECT_EQ(host_info_write(*h, out, true, true), 0); });
    EXPECT_NE(text.find("<p_vendor>Genuine &lt;Intel> &amp; co</p_vendor>"), std::string::npos);
    EXPECT_NE(text.find("<mac_address>aa:bb:cc:dd:ee:ff</mac_address>"), std::string::npos);
    // rfind with position 0 can match only at the very start, so this is a test for a prefix. It
    // also fixes timezone as the first element and shows that its minus sign is written.
    ASSERT_EQ(text.rfind("<host_info>\n    <timezone>-18000</timezone>\n", 0), 0u);
    ASSERT_EQ(text.find("<host_info>\n"), 0u);
    // The 12 characters of the start tag line are cut off, because the parser expects to begin
    // behind them. The assertion above makes sure that they really are at the front.
    size_t start = std::string("<host_info>\n").size();

    auto q = std::make_unique<HOST_INFO>();
    ASSERT_EQ(parse_host(*q, text.substr(start)), 0);
    EXPECT_EQ(q->timezone, h->timezone);
    EXPECT_STREQ(q->domain_name, h->domain_name);
    EXPECT_STREQ(q->ip_addr, h->ip_addr);
    EXPECT_STREQ(q->host_cpid, h->host_cpid);
    EXPECT_EQ(q->p_ncpus, h->p_ncpus);
    EXPECT_STREQ(q->p_vendor, h->p_vendor);
    EXPECT_STREQ(q->p_model, h->p_model);
    EXPECT_STREQ(q->p_features, h->p_features);
    EXPECT_EQ(q->p_fpops, h->p_fpops);
    EXPECT_EQ(q->p_iops, h->p_iops);
    EXPECT_EQ(q->p_membw, h->p_membw);
    EXPECT_EQ(q->p_calculated, h->p_calculated);
    EXPECT_EQ(q->p_vm_extensions_disabled, h->p_vm_extensions_disabled);
    EXPECT_EQ(q->m_nbytes, h->m_nbytes);
    EXPECT_EQ(q->m_cache, h->m_cache);
    EXPECT_EQ(q->m_swap, h->m_swap);
    EXPECT_EQ(q->d_total, h->d_total);
    EXPECT_EQ(q->d_free, h->d_free);
    EXPECT_STREQ(q->os_name, h->os_name);
    EXPECT_STREQ(q->os_version, h->os_version);
    EXPECT_STREQ(q->virtualbox_version, h->virtualbox_version);
    // Both were set in h, and the mac address was seen in the text above, so their being empty
    // here comes from the reader passing them over.
    EXPECT_STREQ(q->product_name, "");
    EXPECT_STREQ(q->mac_address, "");
    ASSERT_EQ(q->coprocs.entry_count, 2);
    EXPECT_STREQ(q->coprocs.entries[1].type, "intel_gpu");
    EXPECT_STREQ(q->coprocs.intel_gpu.name, "UHD 630");
    EXPECT_EQ(q->coprocs.intel_gpu.common.peak_flops, 4e11);
    ASSERT_EQ(q->opencl_cpu_count, 2);
    EXPECT_STREQ(q->opencl_cpu_props[0].platform_vendor, "Intel(R) Corporation");
    EXPECT_EQ(q->opencl_cpu_props[0].opencl_prop.global_mem_size, 1ull << 34);
    EXPECT_STREQ(q->opencl_cpu_props[1].platform_vendor, "The pocl project");
}

// The domain name and a card are set on purpose: their absence from the text then comes from the
// flags and not from there being nothing to write.
TEST(HostInfo, WriterLeavesOutWhatItIsNotAskedFor) {
    auto h = std::make_unique<HOST_INFO>();
    std::snprintf(h->domain_name, sizeof h->domain_name, "%s", "secret-host");
    h->coprocs.nvidia.common.count = 1;
    std::string text =
        written_text([&](TEXT_STREAM& out) { host_info_write(*h, out, false, false); });
    EXPECT_EQ(text.find("domain_name"), std::string::npos);
    EXPECT_EQ(text.find("ip_addr"), std::string::npos);
    EXPECT_EQ(text.find("coprocs"), std::string::npos);
    EXPECT_EQ(text.find("product_name"), std::string::npos);  // empty texts are left out
    // The end tag shows that the writer got to its end, so the elements not found above were left
    // out and not cut off by an early stop.
    EXPECT_NE(text.find("</host_info>\n"), std::string::npos);
}

// A clear resets the host's own fields, including the count of processor platforms, but a caller
// who also wants the coprocessors gone has to clear them separately.
TEST(HostInfo, ClearingKeepsTheCoprocessors) {
    auto h = std::make_unique<HOST_INFO>();
    h->p_ncpus = 4;
    h->opencl_cpu_count = 3;
    std::snprintf(h->os_name, sizeof h->os_name, "%s", "x");
    h->coprocs.nvidia.common.count = 2;
    host_info_clear(*h);
    EXPECT_EQ(h->p_ncpus, 0);
    EXPECT_EQ(h->opencl_cpu_count, 0);
    EXPECT_STREQ(h->os_name, "");
    EXPECT_EQ(h->coprocs.nvidia.common.count, 2);
}

TEST(HostInfo, BenchmarkFileRoundTrip) {
    const SCRATCH_DIR scratch("bench");
    const std::string& dir = scratch.dir;
    // With an empty directory name the path below would become "/cpu_benchmarks", at the root of
    // the file system, so the test stops here.
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/cpu_benchmarks";

    auto h = std::make_unique<HOST_INFO>();
    h->p_fpops = 3.5e9;
    h->p_iops = 1.1e10;
    h->p_membw = 4e9;
    h->p_calculated = 1700000123.25;
    h->m_cache = 1048576;
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // An EXPECT lets the test go on to the fclose below even when the write fails. The file has to
    // be closed before it is opened for reading, since buffered output may not have reached it
    // until then.
    EXPECT_EQ(benchmarks_write(*h, f), 0);
    std::fclose(f);

    auto q = std::make_unique<HOST_INFO>();
    // A marker in a field the benchmark file does not carry: it must still be 77 after the read,
    // which shows that reading does not clear the record first.
    q->m_nbytes = 77;
    f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(benchmarks_read(*q, f), 0);
    std::fclose(f);
    EXPECT_EQ(q->p_fpops, h->p_fpops);
    EXPECT_EQ(q->p_iops, h->p_iops);
    EXPECT_EQ(q->p_membw, h->p_membw);
    EXPECT_EQ(q->p_calculated, h->p_calculated);
    EXPECT_EQ(q->m_cache, h->m_cache);
    EXPECT_EQ(q->m_nbytes, 77);

    // A number out of range or not finite leaves its field as it was; lines after the end tag
    // are not read.
    ASSERT_TRUE(write_file_text(path,
                                "<cpu_benchmarks>\n"
                                "    <p_fpops>1e999</p_fpops>\n"
                                "    <p_iops>inf</p_iops>\n"
                                "    <p_membw>5e9</p_membw>\n"
                                "</cpu_benchmarks>\n"
                                "    <m_cache>1</m_cache>\n"));
    f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    // q still holds the values of the first read. The two unusable numbers do not make the call
    // fail: p_fpops stays at 3.5e9 and p_iops at 1.1e10, while p_membw on the next line goes from
    // 4e9 to 5e9. The m_cache after the end tag is 1, yet 1048576 remains.
    EXPECT_EQ(benchmarks_read(*q, f), 0);
    std::fclose(f);
    EXPECT_EQ(q->p_fpops, h->p_fpops);
    EXPECT_EQ(q->p_iops, h->p_iops);
    EXPECT_EQ(q->p_membw, 5e9);
    EXPECT_EQ(q->m_cache, h->m_cache);

    ASSERT_TRUE(write_file_text(path, ""));
    f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    // An empty file is no error either, and p_membw keeps the 5e9 of the read before.
    EXPECT_EQ(benchmarks_read(*q, f), 0);
    std::fclose(f);
    EXPECT_EQ(q->p_membw, 5e9);
}
