// Coprocessors: the GPU kinds as the client describes them, the estimates of what it left at 0,
// the OpenCL version numbers, the list and its limits, the writers read back, and the texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "records/coprocs.h"
#include "support/error_codes.h"
#include "tests/records/record_io.h"

namespace {

// Feeds the parser a body whose opening tag has already been consumed: only the closing tag is
// appended here, so a caller holding a full element must strip its first line, as the round-trip
// test does. The result is coprocs_parse's own code, 0 on success. The same COPROCS can be passed
// again, because a new parse of a kind replaces what an earlier one left in its record.
int parse_coprocs(COPROCS& cp, const std::string& body) {
    MEMORY_READER in(body + "    </coprocs>\n");
    return coprocs_parse(cp, in.reader);
}

// The closing tag follows inner directly, so a test that wants a cut-off element has to shorten
// the returned string, as FailedKindIsClearedAndNotListed does.
std::string cuda_element(const std::string& inner) {
    return "<coproc_cuda>\n" + inner + "</coproc_cuda>\n";
}

// Resumes the search one character after the start of each hit, so overlapping matches count
// separately: "aa" occurs twice in "aaa". The tags counted below cannot overlap themselves, so for
// them this is the plain number of elements.
size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// An AMD card with its OpenCL description, as the client writes it.
const char* const CLIENT_ATI = R"(<coproc_ati>
   <count>1</count>
   <name>Radeon HD 7970</name>
   <have_cal>1</have_cal>
   <have_opencl>1</have_opencl>
   <CALVersion>1.4.1848</CALVersion>
   <target>20</target>
   <localRAM>3072</localRAM>
   <engineClock>925</engineClock>
   <memoryClock>1375</memoryClock>
   <wavefrontSize>64</wavefrontSize>
   <numberOfSIMD>32</numberOfSIMD>
   <doublePrecision>5</doublePrecision>
   <maxResource2DHeight>16384</maxResource2DHeight>
    <atirt_detected/>
   <coproc_opencl>
      <name>Tahiti</name>
      <vendor>Advanced Micro Devices, Inc.</vendor>
      <vendor_id>4098</vendor_id>
      <available>1</available>
      <half_fp_config>0</half_fp_config>
      <single_fp_config>191</single_fp_config>
      <double_fp_config>63</double_fp_config>
      <endian_little>1</endian_little>
      <execution_capabilities>1</execution_capabilities>
      <extensions>cl_khr_fp64 cl_amd_fp64 cl_khr_global_int32_base_atomics</extensions>
      <global_mem_size>3221225472</global_mem_size>
      <local_mem_size>32768</local_mem_size>
      <max_clock_frequency>925</max_clock_frequency>
      <max_compute_units>32</max_compute_units>
      <opencl_platform_version>OpenCL 2.1 AMD-APP (3004.6)</opencl_platform_version>
      <opencl_device_version>OpenCL 1.2 AMD-APP (9.5)</opencl_device_version>
      <opencl_driver_version>3004.6</opencl_driver_version>
   </coproc_opencl>
</coproc_ati>
)";

}  // namespace

// The records of the three GPU kinds carry their type names before anything is parsed, yet none of
// them is on the list. A type name therefore does not show that the hardware is present; the count
// and the list do. The estimated delay starts at -1 and not at 0.
TEST(Coprocs, ConstructionListsOnlyTheCpu) {
    auto cp = std::make_unique<COPROCS>();
    ASSERT_EQ(cp->entry_count, 1);
    EXPECT_STREQ(cp->entries[0].type, "CPU");
    EXPECT_STREQ(cp->nvidia.common.type, "NVIDIA");
    EXPECT_STREQ(cp->ati.common.type, "ATI");
    EXPECT_STREQ(cp->intel_gpu.common.type, "intel_gpu");
    EXPECT_EQ(cp->nvidia.common.count, 0);
    EXPECT_EQ(cp->ati.common.estimated_delay, -1);
}

// Slot 0 belongs to the CPU from construction, and the parsed kinds follow it. The unknown element
// between the two known ones must be skipped with its contents: its count of 4 may neither take a
// slot nor reach another kind's record.
TEST(Coprocs, KindsAreListedInTheOrderParsed) {
    auto cp = std::make_unique<COPROCS>();
    ASSERT_EQ(parse_coprocs(*cp, cuda_element("   <count>2</count>\n   <name>Tesla</name>\n") +
                                     "<unknown_gpu>\n<count>4</count>\n</unknown_gpu>\n"
                                     "<coproc_intel_gpu>\n   <count>1</count>\n"
                                     "   <name>Iris Xe</name>\n</coproc_intel_gpu>\n"),
              0);
    // The CPU, NVIDIA and Intel entries make 3; the unknown element adds none.
    ASSERT_EQ(cp->entry_count, 3);
    EXPECT_STREQ(cp->entries[0].type, "CPU");
    EXPECT_STREQ(cp->entries[1].type, "NVIDIA");
    EXPECT_EQ(cp->entries[1].count, 2);
    EXPECT_STREQ(cp->entries[2].type, "intel_gpu");
    EXPECT_EQ(cp->ati.common.count, 0);
}

// Checks which source wins for peak speed: a value given in the element, then the product of clock
// and processor counts, then the OpenCL description, then a fixed 5e10. Available memory follows a
// similar rule, where a missing value is taken from totalGlobalMem and stays 0 when that is
// missing too.
TEST(Coprocs, CudaEstimates) {
    struct CASE {
        const char* inner;
        double peak_flops;
        double available_ram;
    };
    // The third to fifth factors of a product are multiprocessors, cores in each and operations
    // per clock; major and minor choose the last two. The first row gives 900 * 1000 * 8 * 48 * 2
    // = 691200000. Capability 1.3 uses 8 cores and 3 operations, 2.0 uses 32 and 2, and 7.5 uses
    // 192 and 2. The second row repeats the first with explicit values, which must be kept even
    // though they are far from the estimate.
    const CASE cases[] = {
        // Compute capability 2.1: 48 cores per multiprocessor, 2 operations per clock.
        {"<count>2</count><clockRate>900</clockRate><major>2</major><minor>1</minor>"
         "<multiProcessorCount>8</multiProcessorCount><totalGlobalMem>1073741824</totalGlobalMem>",
         900.0 * 1000 * 8 * 48 * 2, 1073741824.0},
        {"<count>2</count><clockRate>900</clockRate><major>2</major><minor>1</minor>"
         "<multiProcessorCount>8</multiProcessorCount><peak_flops>7</peak_flops>"
         "<available_ram>5</available_ram><totalGlobalMem>1073741824</totalGlobalMem>",
         7, 5},
        {"<clockRate>1300</clockRate><major>1</major><minor>3</minor>"
         "<multiProcessorCount>30</multiProcessorCount>",
         1300.0 * 1000 * 30 * 8 * 3, 0},
        {"<clockRate>1000</clockRate><major>2</major><minor>0</minor>"
         "<multiProcessorCount>16</multiProcessorCount>",
         1000.0 * 1000 * 16 * 32 * 2, 0},
        {"<clockRate>1000</clockRate><major>7</major><minor>5</minor>"
         "<multiProcessorCount>10</multiProcessorCount>",
         1000.0 * 1000 * 10 * 192 * 2, 0},
        // Without a clock rate the OpenCL description gives the estimate.
        {"<coproc_opencl><max_compute_units>20</max_compute_units>"
         "<max_clock_frequency>1500</max_clock_frequency></coproc_opencl>",
         20.0 * 1500 * 16 * 1e6, 0},
        {"<count>1</count>", 5e10, 0},
        // No multiprocessors: a product of 0 is not an estimate.
        {"<clockRate>1000</clockRate><major>3</major>", 5e10, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.inner);
        // A new object for each row, so a value that should come from a fallback cannot be left
        // over from the row before.
        auto cp = std::make_unique<COPROCS>();
        ASSERT_EQ(parse_coprocs(*cp, cuda_element(c.inner)), 0);
        // The expected product is rounded in floating point and may be multiplied in another
        // order, so it gets a tolerance. The memory figure is taken over unchanged and is compared
        // exactly.
        EXPECT_DOUBLE_EQ(cp->nvidia.common.peak_flops, c.peak_flops);
        EXPECT_EQ(cp->nvidia.common.available_ram, c.available_ram);
    }
}

// Parses three ATI elements into one object, each with less to go on than the last: the full
// client text, then only an OpenCL description, then only a count. The later steps thereby also
// show that values of the previous card do not survive a new parse.
TEST(Coprocs, AtiParseAndEstimates) {
    auto cp = std::make_unique<COPROCS>();
    ASSERT_EQ(parse_coprocs(*cp, CLIENT_ATI), 0);
    const COPROC_ATI& a = cp->ati;
    ASSERT_EQ(cp->entry_count, 2);
    EXPECT_STREQ(cp->entries[1].type, "ATI");
    EXPECT_STREQ(a.name, "Radeon HD 7970");
    EXPECT_TRUE(a.common.have_cal);
    // An element without content, written as a lone tag, reads as true; the flag whose tag is
    // absent stays false.
    EXPECT_TRUE(a.atirt_detected);
    EXPECT_FALSE(a.amdrt_detected);
    EXPECT_TRUE(a.doublePrecision);
    EXPECT_EQ(a.maxResource2DHeight, 16384);
    // The three parts of 1.4.1848 are packed into one integer: 10000000 + 40000 + 1848 = 10041848.
    // Two versions can then be compared as plain numbers as long as the lower parts stay below
    // their multipliers.
    EXPECT_EQ(a.cal_version_number, 1 * 10000000 + 4 * 10000 + 1848);
    // Wavefront size, engine clock and SIMD count are multiplied by 5 and 1e6: 64 * 925 * 32 * 5 *
    // 1e6 = 9.472e12. The description test later prints this same figure as 9472 GFLOPS.
    EXPECT_DOUBLE_EQ(a.common.peak_flops, 64.0 * 925 * 32 * 5 * 1e6);
    // The localRAM element counts megabytes while available_ram is in bytes, so 3072 becomes
    // 3221225472.
    EXPECT_EQ(a.common.available_ram, 3072 * 1048576.0);
    const COPROC_OPENCL& cl = a.common.opencl;
    EXPECT_STREQ(cl.vendor, "Advanced Micro Devices, Inc.");
    EXPECT_EQ(cl.vendor_id, 4098u);
    EXPECT_EQ(cl.single_fp_config, 191u);
    EXPECT_EQ(cl.global_mem_size, 3221225472ull);
    EXPECT_EQ(cl.max_compute_units, 32u);
    // Both numbers come from the one device version text. "1.2" becomes 1 * 100 + 2 = 102, and the
    // "9.5" in parentheses becomes 950, that is the value times 100.
    EXPECT_EQ(cl.device_version_number, 102);
    EXPECT_EQ(cl.driver_revision, 950);

    // Without SIMD counts the OpenCL description gives the estimate; without it, the default.
    ASSERT_EQ(parse_coprocs(*cp,
                            "<coproc_ati><count>1</count><coproc_opencl>"
                            "<max_compute_units>10</max_compute_units>"
                            "<max_clock_frequency>800</max_clock_frequency>"
                            "</coproc_opencl></coproc_ati>"),
              0);
    // The OpenCL estimate multiplies units by clock by a factor of the kind, here 80: 10 * 800 *
    // 80 * 1e6 = 6.4e11. The factor is 16 for NVIDIA and 8 for Intel, so the expected values
    // cannot be carried from one kind to another.
    EXPECT_DOUBLE_EQ(cp->ati.common.peak_flops, 10.0 * 800 * 80 * 1e6);
    // The first parse left 10041848 here; 0 shows that the record was reset before the second
    // element was read.
    EXPECT_EQ(cp->ati.cal_version_number, 0);
    ASSERT_EQ(parse_coprocs(*cp, "<coproc_ati><count>1</count></coproc_ati>"), 0);
    EXPECT_EQ(cp->ati.common.peak_flops, 5e10);
}

TEST(Coprocs, CalVersionNumberNeverOverflows) {
    struct {
        const char* version;
        int number;  // 0: not derived
    } cases[] = {
        {"1.4.1848", 1 * 10000000 + 4 * 10000 + 1848},
        {"214.7.3647", 2140073647},
        {"215.0.0", 0},  // beyond 32 bits
        {"-300.0.0", 0},
        {"99999999999999999999.1.1", 0},
        {"1.2", 0},
    };
    // One object serves all rows on purpose or not, and it matters: the 0 expected for 215.0.0
    // comes right after a large valid number, so a stale value would show.
    auto cp = std::make_unique<COPROCS>();
    for (const auto& c : cases) {
        ASSERT_EQ(parse_coprocs(*cp, std::string("<coproc_ati><count>1</count><CALVersion>") +
                                         c.version + "</CALVersion></coproc_ati>"),
                  0);
        EXPECT_EQ(cp->ati.cal_version_number, c.number) << c.version;
    }
}

// Intel has its own default of 4.5e10, lower than the 5e10 of the other kinds, and takes its
// memory from the OpenCL description. With no description there is nothing to take it from, so
// available_ram stays 0.
TEST(Coprocs, IntelEstimates) {
    auto cp = std::make_unique<COPROCS>();
    ASSERT_EQ(parse_coprocs(*cp, "<coproc_intel_gpu><count>1</count></coproc_intel_gpu>"), 0);
    EXPECT_EQ(cp->intel_gpu.common.peak_flops, 4.5e10);
    EXPECT_EQ(cp->intel_gpu.common.available_ram, 0);

    ASSERT_EQ(parse_coprocs(*cp,
                            "<coproc_intel_gpu><count>1</count><coproc_opencl>"
                            "<max_compute_units>24</max_compute_units>"
                            "<max_clock_frequency>1150</max_clock_frequency>"
                            "<global_mem_size>6683783168</global_mem_size>"
                            "</coproc_opencl></coproc_intel_gpu>"),
              0);
    // 24 units * 1150 * 8 * 1e6 = 2.208e11.
    EXPECT_DOUBLE_EQ(cp->intel_gpu.common.peak_flops, 24.0 * 1150 * 8 * 1e6);
    EXPECT_EQ(cp->intel_gpu.common.available_ram, 6683783168.0);
}

// Calls the OpenCL parser directly, since the version numbers are derived there and not by the GPU
// kinds. Text that does not match gives 0 in both numbers and is not an error.
TEST(Coprocs, OpenclVersionNumbers) {
    struct CASE {
        const char* version;
        int number;
        int revision;
    };
    // The third row shows that the revision is not simply whatever stands in the first
    // parentheses: "(Build 17)" is passed over and "(1.25)" gives 125. Without parentheses, as in
    // the second row, the revision is 0 although the version itself is found.
    const CASE cases[] = {
        {"OpenCL 1.2 AMD-APP (9.5)", 102, 950},
        {"OpenCL 3.0 CUDA", 300, 0},
        {"OpenCL 2.0 (Build 17) (1.25)", 200, 125},
        {"Vendor text", 0, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.version);
        // The text starts inside the element, and its closing tag must match the name passed to
        // opencl_parse, which is where that parse stops.
        MEMORY_READER in(std::string("<opencl_device_version>") + c.version +
                         "</opencl_device_version>\n</coproc_opencl>\n");
        COPROC_OPENCL cl;
        // Every OpenCL record in these tests is cleared before it is parsed into or written. Keep
        // that order for new ones: the local has no other step here that gives its fields a known
        // value.
        opencl_clear(cl);
        ASSERT_EQ(opencl_parse(cl, in.reader, "/coproc_opencl"), 0);
        EXPECT_EQ(cl.device_version_number, c.number);
        EXPECT_EQ(cl.driver_revision, c.revision);
    }
}

// The cut at 60 characters keeps the 59 that run through the closing name tag, plus the "<" of the
// tag that follows. Neither the OpenCL element nor the CUDA element is closed, so the parse fails
// after the count of 1 has already been read. That count must then be undone, or a half-read card
// would look present.
TEST(Coprocs, FailedKindIsClearedAndNotListed) {
    auto cp = std::make_unique<COPROCS>();
    EXPECT_EQ(parse_coprocs(
                  *cp, cuda_element("<count>1</count><coproc_opencl><name>x</name>").substr(0, 60)),
              ERR_XML_PARSE);
    EXPECT_EQ(cp->nvidia.common.count, 0);
    EXPECT_EQ(cp->entry_count, 1);
}

// Entries are identified by their type text, so a second "NVIDIA" is refused. A refused entry must
// not use up a slot; the exact final count depends on it.
TEST(Coprocs, AddRefusesDuplicatesAndAFullList) {
    auto cp = std::make_unique<COPROCS>();
    COPROC c;
    coproc_clear(c);
    std::snprintf(c.type, sizeof c.type, "%s", "NVIDIA");
    EXPECT_EQ(coprocs_add(*cp, c), 0);
    EXPECT_EQ(coprocs_add(*cp, c), ERR_COPROC_DUPLICATE);
    // Starts at 2 because the CPU and NVIDIA hold slots 0 and 1, and stops when MAX_RSC slots are
    // taken. The number in each name keeps the types distinct, since a repeated one would fail as
    // a duplicate before the list was full.
    for (int i = 2; i < MAX_RSC; i++) {
        std::snprintf(c.type, sizeof c.type, "gpu_kind_%d", i);
        EXPECT_EQ(coprocs_add(*cp, c), 0) << i;
    }
    EXPECT_EQ(cp->entry_count, MAX_RSC);
    std::snprintf(c.type, sizeof c.type, "%s", "one_more");
    EXPECT_EQ(coprocs_add(*cp, c), ERR_BUFFER_OVERFLOW);
    EXPECT_EQ(cp->entry_count, MAX_RSC);
}

// Surplus input is dropped without failing the parse, unlike a direct coprocs_add, which reports a
// full list. The CUDA element stands last, behind twelve Intel ones, to show that its own record
// is still filled in.
TEST(Coprocs, SurplusElementsNeverOverflowTheArrays) {
    auto cp = std::make_unique<COPROCS>();
    std::string body;
    for (int i = 0; i < 12; i++)
        body += "<coproc_intel_gpu><count>1</count></coproc_intel_gpu>\n";
    std::string pcis;
    // Bus ids start at 1, so slot k holds k + 1 and the last slot holds MAX_COPROC_INSTANCES. Had
    // one of the six surplus entries overwritten it, the id would be higher.
    for (int i = 0; i < MAX_COPROC_INSTANCES + 6; i++)
        pcis += "<pci_info><bus_id>" + std::to_string(i + 1) + "</bus_id></pci_info>\n";
    body += cuda_element("<count>70</count>\n" + pcis);
    ASSERT_EQ(parse_coprocs(*cp, body), 0);
    EXPECT_EQ(cp->entry_count, MAX_RSC);
    EXPECT_EQ(cp->nvidia.common.pci_infos[MAX_COPROC_INSTANCES - 1].bus_id, MAX_COPROC_INSTANCES);

    // A count above the number of entries writes each entry once.
    std::string text = written_text([&](TEXT_STREAM& out) { coprocs_write(*cp, out, false); });
    EXPECT_EQ(count_of(text, "<pci_info>"), static_cast<size_t>(MAX_COPROC_INSTANCES));
}

// The last argument of coprocs_write selects the form: false writes the PCI entries and leaves out
// the request fields, true does the opposite. Nothing is parsed here, so NVIDIA is not on the
// list; the writer works from the kind's own record.
TEST(Coprocs, PciEntriesAreWrittenOnlyForTheClient) {
    auto cp = std::make_unique<COPROCS>();
    cp->nvidia.common.count = 3;
    for (int i = 0; i < 3; i++)
        cp->nvidia.common.pci_infos[i] = {i + 1, 0, 0};
    cp->nvidia.common.req_secs = 100;
    std::string text = written_text([&](TEXT_STREAM& out) { coprocs_write(*cp, out, false); });
    EXPECT_EQ(count_of(text, "<pci_info>"), 3u);
    EXPECT_EQ(text.find("req_secs"), std::string::npos);
    text = written_text([&](TEXT_STREAM& out) { coprocs_write(*cp, out, true); });
    EXPECT_EQ(count_of(text, "<pci_info>"), 0u);
    EXPECT_NE(text.find("   <req_secs>100.000000</req_secs>\n"), std::string::npos);
}

// Fills the three kinds, writes them, parses the text into a second object and compares. Values
// are chosen so that a lost or recomputed field shows. Only ATI was parsed into the source object,
// but the text lists NVIDIA, ATI and Intel in that order, which is the writer's order and not the
// list's. A field added to the writer or the parser needs a line in both halves of this test.
TEST(Coprocs, WriterOutputReadsBackTheSameValues) {
    auto cp = std::make_unique<COPROCS>();
    ASSERT_EQ(parse_coprocs(*cp, CLIENT_ATI), 0);
    COPROC_CUDA& n = cp->nvidia;
    n.common.count = 2;
    n.common.have_cuda = true;
    n.common.have_opencl = true;
    // Speed and memory are set apart from what the clock rate and totalGlobalMem below would
    // yield, so equality after reading proves that the written values were used and not new
    // estimates.
    n.common.peak_flops = 8.5e12;
    n.common.available_ram = 7.5e9;
    std::snprintf(n.name, sizeof n.name, "%s", "GeForce GTX 1080");
    n.cudaVersion = 11040;
    n.drvVersion = 47214;
    n.totalGlobalMem = 8589934592.0;
    n.sharedMemPerBlock = 49152;
    n.regsPerBlock = 65536;
    n.warpSize = 32;
    // The largest signed 32-bit value, here and in maxGridSize, must pass through the text
    // unchanged.
    n.memPitch = 2147483647;
    n.maxThreadsPerBlock = 1024;
    n.maxThreadsDim[0] = 1024;
    n.maxThreadsDim[1] = 1024;
    n.maxThreadsDim[2] = 64;
    n.maxGridSize[0] = 2147483647;
    n.maxGridSize[1] = 65535;
    n.maxGridSize[2] = 65535;
    n.clockRate = 1733500;
    n.totalConstMem = 65536;
    n.major = 6;
    n.minor = 1;
    n.textureAlignment = 512;
    n.deviceOverlap = 1;
    n.multiProcessorCount = 20;
    n.common.pci_infos[0] = {1, 0, 0};
    n.common.pci_infos[1] = {2, 0, 3};
    std::snprintf(n.common.opencl.name, 256, "%s", "GeForce GTX 1080");
    std::snprintf(n.common.opencl.opencl_device_version, 64, "%s", "OpenCL 3.0 CUDA");
    n.common.opencl.max_compute_units = 20;
    // Forty one-bits, so a writer or parser that went through a 32-bit integer would lose the
    // upper eight.
    n.common.opencl.half_fp_config = 0xFFFFFFFFFFull;
    COPROC_INTEL_GPU& i = cp->intel_gpu;
    i.common.count = 1;
    i.common.peak_flops = 3e11;
    i.common.available_ram = 2e9;
    std::snprintf(i.name, sizeof i.name, "%s", "Intel HD 530");
    std::snprintf(i.version, sizeof i.version, "%s", "OpenCL 2.1 NEO");

    std::string text = written_text([&](TEXT_STREAM& out) { coprocs_write(*cp, out, false); });
    // The text has to open with exactly this line, because the next step cuts it off by length
    // before handing the rest to parse_coprocs.
    ASSERT_EQ(text.find("    <coprocs>\n"), 0u);
    auto q = std::make_unique<COPROCS>();
    ASSERT_EQ(parse_coprocs(*q, text.substr(std::strlen("    <coprocs>\n"))), 0);

    ASSERT_EQ(q->entry_count, 4);
    EXPECT_STREQ(q->entries[1].type, "NVIDIA");
    EXPECT_STREQ(q->entries[2].type, "ATI");
    EXPECT_STREQ(q->entries[3].type, "intel_gpu");
    const COPROC_CUDA& m = q->nvidia;
    EXPECT_EQ(m.common.count, 2);
    EXPECT_TRUE(m.common.have_cuda);
    EXPECT_TRUE(m.common.have_opencl);
    EXPECT_EQ(m.common.peak_flops, n.common.peak_flops);
    EXPECT_EQ(m.common.available_ram, n.common.available_ram);
    EXPECT_STREQ(m.name, n.name);
    EXPECT_EQ(m.cudaVersion, n.cudaVersion);
    EXPECT_EQ(m.drvVersion, n.drvVersion);
    EXPECT_EQ(m.totalGlobalMem, n.totalGlobalMem);
    EXPECT_EQ(m.sharedMemPerBlock, n.sharedMemPerBlock);
    EXPECT_EQ(m.regsPerBlock, n.regsPerBlock);
    EXPECT_EQ(m.warpSize, n.warpSize);
    EXPECT_EQ(m.memPitch, n.memPitch);
    EXPECT_EQ(m.maxThreadsPerBlock, n.maxThreadsPerBlock);
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(m.maxThreadsDim[k], n.maxThreadsDim[k]) << k;
        EXPECT_EQ(m.maxGridSize[k], n.maxGridSize[k]) << k;
    }
    EXPECT_EQ(m.clockRate, n.clockRate);
    EXPECT_EQ(m.totalConstMem, n.totalConstMem);
    EXPECT_EQ(m.major, n.major);
    EXPECT_EQ(m.minor, n.minor);
    EXPECT_EQ(m.textureAlignment, n.textureAlignment);
    EXPECT_EQ(m.deviceOverlap, n.deviceOverlap);
    EXPECT_EQ(m.multiProcessorCount, n.multiProcessorCount);
    EXPECT_EQ(m.common.pci_infos[1].bus_id, 2);
    // The third value of the initializer {2, 0, 3} is the domain, not the second.
    EXPECT_EQ(m.common.pci_infos[1].domain_id, 3);
    EXPECT_STREQ(m.common.opencl.name, "GeForce GTX 1080");
    // This number was not set in the source record; the parser derives it from the written version
    // text "OpenCL 3.0 CUDA".
    EXPECT_EQ(m.common.opencl.device_version_number, 300);
    EXPECT_EQ(m.common.opencl.half_fp_config, 0xFFFFFFFFFFull);

    const COPROC_ATI& a = q->ati;
    const COPROC_ATI& b = cp->ati;
    EXPECT_STREQ(a.name, b.name);
    EXPECT_STREQ(a.CALVersion, b.CALVersion);
    EXPECT_EQ(a.cal_version_number, b.cal_version_number);
    EXPECT_EQ(a.localRAM, b.localRAM);
    EXPECT_EQ(a.engineClock, b.engineClock);
    EXPECT_EQ(a.numberOfSIMD, b.numberOfSIMD);
    EXPECT_EQ(a.doublePrecision, b.doublePrecision);
    EXPECT_EQ(a.maxResource2DHeight, b.maxResource2DHeight);
    EXPECT_EQ(a.atirt_detected, b.atirt_detected);
    EXPECT_EQ(a.amdrt_detected, b.amdrt_detected);
    EXPECT_EQ(a.common.peak_flops, b.common.peak_flops);
    EXPECT_STREQ(a.common.opencl.extensions, b.common.opencl.extensions);
    EXPECT_EQ(a.common.opencl.global_mem_size, b.common.opencl.global_mem_size);
    EXPECT_EQ(a.common.opencl.driver_revision, 950);

    EXPECT_STREQ(q->intel_gpu.name, i.name);
    EXPECT_STREQ(q->intel_gpu.version, i.version);
    EXPECT_EQ(q->intel_gpu.common.peak_flops, i.common.peak_flops);
    EXPECT_EQ(q->intel_gpu.common.available_ram, i.common.available_ram);
}

// With the last argument true the writer adds the usage fields, such as the device number and
// index, that the client's card description above does not contain.
TEST(Coprocs, OpenclWriterWithUsage) {
    COPROC_OPENCL cl;
    opencl_clear(cl);
    cl.is_used = OPENCL_USED;
    cl.device_num = 1;
    cl.peak_flops = 2.5e12;
    cl.opencl_available_ram = 4e9;
    cl.opencl_device_index = 3;
    std::string text =
        written_text([&](TEXT_STREAM& out) { opencl_write(cl, out, "coproc_opencl", true); });
    MEMORY_READER in(text);
    // read_tag returns false when it has found a tag. This step consumes the opening tag, which
    // opencl_parse expects to be gone already.
    ASSERT_FALSE(in.reader.read_tag());
    ASSERT_STREQ(in.reader.current_tag, "coproc_opencl");
    COPROC_OPENCL back;
    opencl_clear(back);
    ASSERT_EQ(opencl_parse(back, in.reader, "/coproc_opencl"), 0);
    EXPECT_EQ(back.is_used, OPENCL_USED);
    EXPECT_EQ(back.device_num, 1);
    EXPECT_EQ(back.peak_flops, 2.5e12);
    EXPECT_EQ(back.opencl_available_ram, 4e9);
    EXPECT_EQ(back.opencl_device_index, 3);
}

// Covers the element for a kind without a record of its own. The written form holds just type and
// count here; device numbers are not part of it.
TEST(Coprocs, GenericElement) {
    COPROC c;
    coproc_clear(c);
    std::snprintf(c.type, sizeof c.type, "%s", "apple_gpu");
    c.count = 2;
    std::string text = written_text([&](TEXT_STREAM& out) { coproc_write(c, out); });
    EXPECT_EQ(text, "<coproc>\n   <type>apple_gpu</type>\n   <count>2</count>\n</coproc>\n");

    MEMORY_READER in(text.substr(std::strlen("<coproc>\n")));
    COPROC back;
    // The target is not cleared first, unlike the OpenCL records, so coproc_parse has to set its
    // own starting values. Without a device list, slot i gets the number i.
    ASSERT_EQ(coproc_parse(back, in.reader), 0);
    EXPECT_STREQ(back.type, "apple_gpu");
    EXPECT_EQ(back.count, 2);
    EXPECT_EQ(back.device_nums[0], 0);
    EXPECT_EQ(back.device_nums[5], 5);

    MEMORY_READER nums(
        "<type>x</type><peak_flops>1e12</peak_flops>"
        "<device_nums>4 2 7</device_nums></coproc>");
    ASSERT_EQ(coproc_parse(back, nums.reader), 0);
    EXPECT_EQ(back.peak_flops, 1e12);
    EXPECT_EQ(back.device_nums[0], 4);
    EXPECT_EQ(back.device_nums[1], 2);
    EXPECT_EQ(back.device_nums[2], 7);
    // The list named three devices, so slots 0 to 2 change and slot 3 keeps its starting number.
    // The object still held the result of the previous parse.
    EXPECT_EQ(back.device_nums[3], 3);

    MEMORY_READER untyped("<count>1</count></coproc>");
    // A type is required: without it the entry could not be told from others on the list.
    EXPECT_EQ(coproc_parse(back, untyped.reader), ERR_XML_PARSE);
}

// There are two sets of names. The XML names equal the type texts stored in the records and must
// stay as they are for files to be read back; the others are for display, where AMD becomes
// "AMD/ATI GPU". Numbers outside the known kinds give "unknown" in both and not a null pointer.
TEST(Coprocs, TypeNames) {
    EXPECT_STREQ(proc_type_name_xml(PROC_TYPE_CPU), "CPU");
    EXPECT_STREQ(proc_type_name_xml(PROC_TYPE_NVIDIA_GPU), "NVIDIA");
    EXPECT_STREQ(proc_type_name_xml(PROC_TYPE_AMD_GPU), "ATI");
    EXPECT_STREQ(proc_type_name_xml(PROC_TYPE_INTEL_GPU), "intel_gpu");
    EXPECT_STREQ(proc_type_name_xml(9), "unknown");
    EXPECT_STREQ(proc_type_name(PROC_TYPE_CPU), "CPU");
    EXPECT_STREQ(proc_type_name(PROC_TYPE_NVIDIA_GPU), "NVIDIA GPU");
    EXPECT_STREQ(proc_type_name(PROC_TYPE_AMD_GPU), "AMD/ATI GPU");
    EXPECT_STREQ(proc_type_name(PROC_TYPE_INTEL_GPU), "Intel GPU");
    EXPECT_STREQ(proc_type_name(-1), "unknown");
}

// Runs on one object whose fields change along the way, so the order of the steps matters: the
// summary at the end shows driver 0 because drvVersion was zeroed earlier. The driver number 47214
// prints as 472.14, and CUDA 11040 prints as 11.4, from 11040 / 1000 = 11 and 40 / 10 = 4.
TEST(Coprocs, DescriptionTexts) {
    auto cp = std::make_unique<COPROCS>();
    ASSERT_EQ(parse_coprocs(*cp, CLIENT_ATI), 0);
    COPROC_CUDA& n = cp->nvidia;
    std::snprintf(n.name, sizeof n.name, "%s", "GeForce GTX 1080");
    n.common.count = 1;
    n.drvVersion = 47214;
    n.cudaVersion = 11040;
    n.major = 6;
    n.minor = 1;
    n.totalGlobalMem = 8192.0 * 1048576;
    n.common.available_ram = 8000.0 * 1048576;
    n.common.peak_flops = 8.873e12;
    n.common.opencl.device_version_number = 300;

    char buf[256];
    coproc_cuda_description(n, buf, sizeof buf);
    EXPECT_STREQ(buf,
                 "GeForce GTX 1080 (driver version 472.14, CUDA version 11.4, compute capability "
                 "6.1, 8192MB, 8000MB available, 8873 GFLOPS peak)");
    n.drvVersion = 0;
    n.cudaVersion = 0;
    coproc_cuda_description(n, buf, sizeof buf);
    EXPECT_NE(std::strstr(buf, "(driver version unknown, CUDA version unknown,"), nullptr);

    coproc_ati_description(cp->ati, buf, sizeof buf);
    EXPECT_STREQ(
        buf, "Radeon HD 7970 (CAL version 1.4.1848, 3072MB, 3072MB available, 9472 GFLOPS peak)");

    COPROC_OPENCL& cl = cp->ati.common.opencl;
    // The version ends in a space that the expected text lacks: trailing blanks must go before the
    // comma is added.
    std::snprintf(cl.opencl_device_version, sizeof cl.opencl_device_version, "%s",
                  "OpenCL 1.2 AMD-APP (9.5) ");
    cl.opencl_available_ram = 3000.0 * 1048576;
    cl.peak_flops = 3.79e12;
    opencl_description(cl, buf, sizeof buf);
    EXPECT_STREQ(buf,
                 "Tahiti (driver version 3004.6, device version OpenCL 1.2 AMD-APP (9.5), 3072MB, "
                 "3000MB available, 3790 GFLOPS peak)");

    struct USAGE {
        int is_used;
        const char* prefix;
    };
    // The value 1 is neither of the two named constants and stands for the remaining case, printed
    // as "not used".
    for (USAGE u : {USAGE{OPENCL_USED, "OpenCL: AMD/ATI GPU 0: Tahiti ("},
                    USAGE{OPENCL_IGNORED, "OpenCL: AMD/ATI GPU 0 (ignored by config): Tahiti ("},
                    USAGE{1, "OpenCL: AMD/ATI GPU 0 (not used): Tahiti ("}}) {
        cl.is_used = u.is_used;
        opencl_usage_line(cl, proc_type_name(PROC_TYPE_AMD_GPU), buf, sizeof buf);
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix and ignores the description behind it.
        EXPECT_EQ(std::string(buf).rfind(u.prefix, 0), 0u) << buf;
    }

    // A kind with a count of 0, here Intel, gets no bracket. The last field of each bracket is the
    // OpenCL version number, 300 as set above and 102 as parsed.
    coprocs_summary_string(*cp, buf, sizeof buf);
    EXPECT_STREQ(
        buf, "[CUDA|GeForce GTX 1080|1|8192MB|0|300][CAL|Radeon HD 7970|1|3072MB|1.4.1848|102]");
    // A small buffer is filled and terminated, never overrun.
    char small[16];
    // The array is larger than the size passed, which leaves room to detect a write past the
    // limit. Twelve bytes hold the 11 characters of "[CUDA|GeFor" and the terminator, so index 12
    // is the first byte that must remain untouched.
    std::memset(small, 'x', sizeof small);
    coprocs_summary_string(*cp, small, 12);
    EXPECT_STREQ(small, "[CUDA|GeFor");
    EXPECT_EQ(small[12], 'x');
}
