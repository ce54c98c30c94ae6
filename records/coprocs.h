// The graphics coprocessors the client found on the host, as it describes them to an
// application: the common part of every kind, the NVIDIA (CUDA), AMD/ATI (CAL) and Intel kinds,
// the list that holds them, and their XML forms inside the coprocs element. Nothing here probes
// hardware; the derived values (peak speed, available memory) are estimated after parsing.
#pragma once

#include "records/opencl_info.h"

struct XML_READER;
struct TEXT_STREAM;

constexpr int MAX_COPROC_INSTANCES = 64;  // devices of one kind (pci_infos entries)
constexpr int MAX_RSC = 8;                // entries of a COPROCS list, the CPU included

// coprocs_add: an entry of that type is already listed. The catalogue leaves this code without
// a text of its own.
constexpr int ERR_COPROC_DUPLICATE = -220;

// Processor-type codes, for display.
enum : int {
    PROC_TYPE_CPU = 0,
    PROC_TYPE_NVIDIA_GPU = 1,
    PROC_TYPE_AMD_GPU = 2,
    PROC_TYPE_INTEL_GPU = 3,
};

// "CPU", "NVIDIA", "ATI", "intel_gpu"; "unknown" for another code.
const char* proc_type_name_xml(int proc_type);
// "CPU", "NVIDIA GPU", "AMD/ATI GPU", "Intel GPU"; "unknown" for another code.
const char* proc_type_name(int proc_type);

struct PCI_INFO {
    int bus_id;
    int device_id;
    int domain_id;
};

void pci_info_clear(PCI_INFO& pci);
// Reads a pci_info element after its start tag: 0 or ERR_XML_PARSE.
int pci_info_parse(PCI_INFO& pci, XML_READER& reader);
void pci_info_write(const PCI_INFO& pci, TEXT_STREAM& out);

// The part every coprocessor description shares.
struct COPROC {
    char type[256];  // "CPU", "NVIDIA", "ATI" or "intel_gpu"
    int count;       // devices of this kind
    double peak_flops;
    bool have_cuda;
    bool have_cal;
    bool have_opencl;      // an OpenCL description follows
    double available_ram;  // bytes
    double req_secs;
    double req_instances;
    double estimated_delay;                    // -1 after clearing a GPU kind
    PCI_INFO pci_infos[MAX_COPROC_INSTANCES];  // one per device, in order
    int device_nums[MAX_COPROC_INSTANCES];     // of the generic element; 0, 1, 2, ... by default
    COPROC_OPENCL opencl;
};

// All numbers zero, texts empty, type empty.
void coproc_clear(COPROC& c);
// The generic element: "<coproc>" with type and count.
void coproc_write(const COPROC& c, TEXT_STREAM& out);
// Reads a generic coproc element after its start tag: type, count, peak_flops and device_nums.
// ERR_XML_PARSE when it ends without a type.
int coproc_parse(COPROC& c, XML_READER& reader);

struct COPROC_CUDA {
    COPROC common;
    int cudaVersion;  // 1000 * major + 10 * minor
    int drvVersion;   // 100 * major + minor
    char name[256];
    double totalGlobalMem;  // bytes
    double sharedMemPerBlock;
    int regsPerBlock;
    int warpSize;
    double memPitch;
    int maxThreadsPerBlock;
    int maxThreadsDim[3];
    int maxGridSize[3];
    int clockRate;  // kHz
    double totalConstMem;
    int major;  // compute capability
    int minor;
    double textureAlignment;
    int deviceOverlap;
    int multiProcessorCount;
};

struct COPROC_ATI {
    COPROC common;
    char name[256];
    char CALVersion[50];
    bool atirt_detected;
    bool amdrt_detected;
    int target;
    int localRAM;  // MB
    int uncachedRemoteRAM;
    int cachedRemoteRAM;
    int engineClock;  // MHz
    int memoryClock;
    int wavefrontSize;
    int numberOfSIMD;
    bool doublePrecision;
    int pitch_alignment;
    int surface_alignment;
    int maxResource1DWidth;
    int maxResource2DWidth;
    int maxResource2DHeight;
    int cal_version_number;  // derived from CALVersion "a.b.c": a * 10^7 + b * 10^4 + c
};

struct COPROC_INTEL_GPU {
    COPROC common;
    char name[256];
    char version[50];
};

// A cleared kind keeps its type text, has count 0 and estimated_delay -1.
void coproc_cuda_clear(COPROC_CUDA& cc);
void coproc_ati_clear(COPROC_ATI& ca);
void coproc_intel_gpu_clear(COPROC_INTEL_GPU& ci);

// Each reads its element after the start tag, then estimates what the element left at 0.
// 0 or ERR_XML_PARSE.
int coproc_cuda_parse(COPROC_CUDA& cc, XML_READER& reader);
int coproc_ati_parse(COPROC_ATI& ca, XML_READER& reader);
int coproc_intel_gpu_parse(COPROC_INTEL_GPU& ci, XML_READER& reader);

// for_scheduler adds the request lines; the CUDA element lists its PCI entries only when not
// for the scheduler.
void coproc_cuda_write(const COPROC_CUDA& cc, TEXT_STREAM& out, bool for_scheduler);
void coproc_ati_write(const COPROC_ATI& ca, TEXT_STREAM& out, bool for_scheduler);
void coproc_intel_gpu_write(const COPROC_INTEL_GPU& ci, TEXT_STREAM& out, bool for_scheduler);

// Entry 0 is always the CPU; then one copy of the common part of each GPU kind found, in the
// order parsed. A kind is in use when its count is not 0.
struct COPROCS {
    int entry_count;
    COPROC entries[MAX_RSC];
    COPROC_CUDA nvidia;
    COPROC_ATI ati;
    COPROC_INTEL_GPU intel_gpu;

    COPROCS();
};

// Every entry and kind cleared, then the CPU entry added (entry_count 1).
void coprocs_clear(COPROCS& cp);
// 0; ERR_BUFFER_OVERFLOW when all entries are used; ERR_COPROC_DUPLICATE when a GPU entry of
// the same type is already listed.
int coprocs_add(COPROCS& cp, const COPROC& c);
// Reads a coprocs element after its start tag: 0 or ERR_XML_PARSE.
int coprocs_parse(COPROCS& cp, XML_READER& reader);
void coprocs_write(const COPROCS& cp, TEXT_STREAM& out, bool for_scheduler);

// Description texts, each bounded by len.
// "%s (driver version %s, CUDA version %s, compute capability %d.%d, %.0fMB, %.0fMB available,
// %.0f GFLOPS peak)"
void coproc_cuda_description(const COPROC_CUDA& cc, char* buf, int len);
// "%s (CAL version %s, %dMB, %.0fMB available, %.0f GFLOPS peak)"
void coproc_ati_description(const COPROC_ATI& ca, char* buf, int len);
// "[CUDA|...][CAL|...][INTEL|...]", one bracket per kind in use.
void coprocs_summary_string(const COPROCS& cp, char* buf, int len);
