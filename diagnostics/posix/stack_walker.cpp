// The stack walker on POSIX: stacks walked with libunwind from a signal context, function names
// and source lines from the debug information through libdw (elfutils). Both libraries are
// loaded by name, as the debug-help library is on Windows, so a machine without them still runs
// the program and only loses the stacks. They are loaded and prepared at set-up, never after a
// fault: a fault inside the loader (a library's constructor during dlopen) holds the loader's
// lock, which dlopen and dlsym need. Set-up also reads every module's symbol table and walks
// its own stack once, so that the report needs the heap for source lines and demangled names
// only; a walk that blocks there gives way and is done again with names only, then with module
// offsets only (crash_report_os.h).
//
// Another thread's context is taken by a signal sent to that thread: its handler publishes the
// interrupted context and waits there, so the stack holds still while it is walked. A thread
// that blocks the signal (or has ended) is listed without a stack.
#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <link.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "diagnostics/crash_report.h"
#include "diagnostics/crash_report_os.h"
#include "diagnostics/posix/fault_record.h"

namespace {

constexpr int MAX_FRAMES = 256;             // a stack overflow has many thousand frames
constexpr double CAPTURE_WAIT_SECONDS = 2;  // for a thread to answer the context signal
constexpr size_t MAX_MODULES = 512;
constexpr size_t MAX_OWN_MODULES = 32;

struct WALKER {
    bool tried = false;
    bool ready = false;
    decltype(&unw_init_local2) init_local2 = nullptr;
    decltype(&unw_step) step = nullptr;
    decltype(&unw_get_reg) get_reg = nullptr;
    decltype(&unw_is_signal_frame) is_signal_frame = nullptr;
    Dwfl* dwfl = nullptr;
    decltype(&dwfl_module_addrinfo) addrinfo = nullptr;
    decltype(&dwfl_module_getsrc) getsrc = nullptr;
    decltype(&dwfl_lineinfo) lineinfo = nullptr;
    decltype(&dwfl_module_info) module_info = nullptr;
    decltype(&dwfl_begin) begin = nullptr;
    decltype(&dwfl_report_begin) report_begin = nullptr;
    decltype(&dwfl_getmodules) getmodules = nullptr;
    Dwfl* late = nullptr;  // the modules loaded since set-up, told at the first fault
    decltype(&dwfl_report_module) report_module = nullptr;
    decltype(&dwfl_report_end) report_end = nullptr;
    char loaded[1024] = "";               // what set-up loaded, as the report tells it
    uintptr_t own[MAX_OWN_MODULES] = {};  // load addresses of the modules the walker brought in
    size_t own_count = 0;
};

constexpr int MAX_SEGMENTS = 8;

// A loaded module as the loader has it at the fault. Frames find their module here, by the
// module's own segments: a small library may be mapped into a gap between the segments of
// another, which libdw's ranges (first to last mapping) would take for the other one's.
struct MODULE_SPAN {
    uintptr_t low, high;                  // from the first segment's page to the end of the last
    uintptr_t bias;                       // load address: offsets into the module are taken from it
    const char* name;                     // the loader's name of it (empty for the program)
    uintptr_t segments[MAX_SEGMENTS][2];  // loaded segments, [start, end)
    int segment_count;
    Dwfl_Module* dwfl_module;  // libdw's module for it, or null
};

WALKER g_walker;
Dwfl_Callbacks g_callbacks;
MODULE_SPAN g_spans[MAX_MODULES];
size_t g_span_count = 0;

std::atomic<int32_t> g_capture_tid{0};
std::atomic<ucontext_t*> g_capture_context{nullptr};
int32_t g_walked_tid = 0;  // the thread walked last, and the context walked
ucontext_t* g_walked_context = nullptr;

// Resolves one symbol into a typed pointer. A null library gives a null pointer and false, so a
// failed load needs no check of its own: the && chains in init_walker simply stop at the first
// name.
template <typename FN>
bool find(void* library, const char* name, FN& out) {
    out = reinterpret_cast<FN>(library ? dlsym(library, name) : nullptr);
    return out != nullptr;
}

void note_loaded(const char* a, const char* b, const char* c) {
    WALKER& w = g_walker;
    size_t used = std::strlen(w.loaded);
    std::snprintf(w.loaded + used, sizeof w.loaded - used, "%s%s%s\n", a, b, c);
}

void* load(const char* name) {
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library) {
        note_loaded("Loaded Library    : ", name, "");
    } else {
        const char* why = dlerror();
        char text[512];
        std::snprintf(text, sizeof text, "dlopen( %s ): ", name);
        note_loaded(text, why ? why : "", "");
    }
    return library;
}

int note_base(struct dl_phdr_info* info, size_t, void* data) {
    auto* list = static_cast<MODULE_SPAN*>(data);
    for (size_t i = 0; i < MAX_MODULES; i++) {
        if (!list[i].name) {
            list[i] = MODULE_SPAN{};
            list[i].bias = info->dlpi_addr;
            list[i].name = info->dlpi_name ? info->dlpi_name : "";
            break;
        }
    }
    return 0;
}

bool listed(const MODULE_SPAN* list, uintptr_t base) {
    for (size_t i = 0; i < MAX_MODULES && list[i].name; i++) {
        if (list[i].bias == base)
            return true;
    }
    return false;
}

// libunwind's names carry the machine's prefix; the header's macros give them.
#define ZENTU_NAME_OF(x) ZENTU_NAME_TEXT(x)
#define ZENTU_NAME_TEXT(x) #x

// Loads the libraries and notes the modules that came with them: the walker's own.
void load_libraries(void*& unwind, void*& dw) {
    WALKER& w = g_walker;
    static MODULE_SPAN before[MAX_MODULES], after[MAX_MODULES];
    dl_iterate_phdr(note_base, before);
    unwind = load("libunwind.so.8");
    dw = load("libdw.so.1");
    dl_iterate_phdr(note_base, after);
    for (size_t i = 0; i < MAX_MODULES && after[i].name; i++) {
        if (!listed(before, after[i].bias) && w.own_count < MAX_OWN_MODULES)
            w.own[w.own_count++] = after[i].bias;
    }
}

bool find_unwind(void* unwind) {
    WALKER& w = g_walker;
    bool ok = find(unwind, ZENTU_NAME_OF(unw_init_local2), w.init_local2) &&
              find(unwind, ZENTU_NAME_OF(unw_step), w.step) &&
              find(unwind, ZENTU_NAME_OF(unw_get_reg), w.get_reg);
    find(unwind, ZENTU_NAME_OF(unw_is_signal_frame), w.is_signal_frame);
    return ok;
}

decltype(&dwfl_module_getsymtab) g_getsymtab = nullptr;
decltype(&dwfl_module_getsym_info) g_getsym_info = nullptr;

// Reads a module's symbol table, and looks one of its symbols up by address, which sets up the
// rest of what a look-up needs (libdw's machine backend for the module).
int read_symbols(Dwfl_Module* module, void**, const char*, Dwarf_Addr, void*) {
    const WALKER& w = g_walker;
    const int count = g_getsymtab(module);
    for (int i = count - 1; i > 0; i--) {
        GElf_Sym sym;
        GElf_Addr address = 0;
        if (!g_getsym_info(module, i, &sym, &address, nullptr, nullptr, nullptr) || !address)
            continue;
        GElf_Off offset = 0;
        w.addrinfo(module, address, &offset, &sym, nullptr, nullptr, nullptr);
        break;
    }
    return DWARF_CB_OK;
}

// The modules of the process as libdw sees them, each with its symbol table read.
void prepare_names(void* dw) {
    WALKER& w = g_walker;
    decltype(&dwfl_linux_proc_report) proc_report = nullptr;
    bool names =
        find(dw, "dwfl_begin", w.begin) && find(dw, "dwfl_linux_proc_report", proc_report) &&
        find(dw, "dwfl_report_end", w.report_end) &&
        find(dw, "dwfl_report_begin", w.report_begin) &&
        find(dw, "dwfl_report_module", w.report_module) &&
        find(dw, "dwfl_getmodules", w.getmodules) &&
        find(dw, "dwfl_module_getsymtab", g_getsymtab) &&
        find(dw, "dwfl_module_getsym_info", g_getsym_info) &&
        find(dw, "dwfl_linux_proc_find_elf", g_callbacks.find_elf) &&
        find(dw, "dwfl_build_id_find_debuginfo", g_callbacks.find_debuginfo) &&
        find(dw, "dwfl_module_addrinfo", w.addrinfo) && find(dw, "dwfl_module_getsrc", w.getsrc) &&
        find(dw, "dwfl_lineinfo", w.lineinfo) && find(dw, "dwfl_module_info", w.module_info);
    if (names) {
        w.dwfl = w.begin(&g_callbacks);
        if (w.dwfl &&
            (proc_report(w.dwfl, getpid()) != 0 || w.report_end(w.dwfl, nullptr, nullptr)))
            w.dwfl = nullptr;
    }
    if (w.dwfl)
        w.getmodules(w.dwfl, read_symbols, nullptr, 0);
    else
        note_loaded("libdw: no symbol information, stacks show addresses only.", "", "");
}

// One walk of the calling thread, so that libunwind has set itself up before any fault.
void walk_once() {
    WALKER& w = g_walker;
    ucontext_t here;
    if (getcontext(&here) != 0)
        return;
    unw_cursor_t cursor;
    if (w.init_local2(&cursor, reinterpret_cast<unw_context_t*>(&here), 0) < 0)
        return;
    for (int frame = 0; frame < 4 && w.step(&cursor) > 0; frame++) {
    }
}

// The version information an ELF module carries in its loaded image: its soname (from the
// dynamic section) and its build id (the GNU note), read in memory, nothing opened. Addresses
// outside the module's loaded range are never read.
struct MODULE_RANGE {
    uintptr_t low, high;
    // Compares the length with the space left instead of computing at + length, which could wrap
    // round for a corrupt size. For the range 0x1000 to 0x3000, at 0x2ff0 a length of 0x10 fits
    // and 0x11 does not.
    bool holds(uintptr_t at, size_t length) const {
        return at >= low && at <= high && length <= high - at;
    }
};

// Returns a pointer into the module's own string table, valid while the module stays loaded, or
// null when there is no soname or an address falls outside the range.
const char* module_soname(const dl_phdr_info* info, const MODULE_RANGE& range) {
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& p = info->dlpi_phdr[i];
        if (p.p_type != PT_DYNAMIC)
            continue;
        const uintptr_t at = info->dlpi_addr + p.p_vaddr;
        if (!range.holds(at, p.p_memsz))
            return nullptr;
        const auto* dyn = reinterpret_cast<const ElfW(Dyn)*>(at);
        const size_t count = p.p_memsz / sizeof(ElfW(Dyn));
        uintptr_t strtab = 0;
        // SIZE_MAX marks "not seen", since 0 is a possible string offset. Both entries are
        // collected before use because their order in the section is not fixed.
        size_t soname = SIZE_MAX;
        for (size_t d = 0; d < count && dyn[d].d_tag != DT_NULL; d++) {
            if (dyn[d].d_tag == DT_STRTAB)
                strtab = dyn[d].d_un.d_ptr;
            else if (dyn[d].d_tag == DT_SONAME)
                soname = dyn[d].d_un.d_val;
        }
        if (!strtab || soname == SIZE_MAX)
            return nullptr;
        // The loader relocates the entry in place, except in a read-only dynamic section (the
        // kernel's vDSO), which keeps the module's own offset.
        if (strtab < info->dlpi_addr)
            strtab += info->dlpi_addr;
        // The address must lie in the range and the terminator must come before its end: strnlen
        // returning the full room means that no zero was found, and such a name is refused.
        const uintptr_t name = strtab + soname;
        if (!range.holds(name, 1))
            return nullptr;
        const size_t room = range.high - name;
        return strnlen(reinterpret_cast<const char*>(name), room) < room
                   ? reinterpret_cast<const char*>(name)
                   : nullptr;
    }
    return nullptr;
}

// The build id in hex, or an empty text.
void module_build_id(const dl_phdr_info* info, const MODULE_RANGE& range, char* out, size_t size) {
    out[0] = 0;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& p = info->dlpi_phdr[i];
        const uintptr_t at = info->dlpi_addr + p.p_vaddr;
        if (p.p_type != PT_NOTE || !range.holds(at, p.p_memsz))
            continue;
        // Notes lie back to back, with name and descriptor each padded to 4 bytes. A GNU build id
        // of 20 bytes takes 12 + 4 + 20 = 36 bytes, so the next note starts 36 further on. A note
        // that claims more than the segment has left ends the scan of that segment.
        for (size_t offset = 0; offset + sizeof(ElfW(Nhdr)) <= p.p_memsz;) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at + offset);
            const size_t name_size = (note->n_namesz + 3) & ~size_t(3);
            const size_t desc_size = (note->n_descsz + 3) & ~size_t(3);
            const size_t whole = sizeof(ElfW(Nhdr)) + name_size + desc_size;
            if (whole > p.p_memsz - offset)
                break;
            const auto* name = reinterpret_cast<const char*>(note + 1);
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
                std::memcmp(name, "GNU", 4) == 0) {
                const auto* id = reinterpret_cast<const unsigned char*>(name + name_size);
                static const char digits[] = "0123456789abcdef";
                size_t n = 0;
                // Two digits go in per byte while room for the terminator remains. The caller's
                // 129 bytes hold 64 id bytes as 128 digits; a longer id is cut off.
                for (size_t b = 0; b < note->n_descsz && n + 2 < size; b++) {
                    out[n++] = digits[id[b] >> 4];
                    out[n++] = digits[id[b] & 15];
                }
                out[n] = 0;
                return;
            }
            offset += whole;
        }
    }
}

int list_module(struct dl_phdr_info* info, size_t, void*) {
    uintptr_t low = UINTPTR_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& p = info->dlpi_phdr[i];
        if (p.p_type != PT_LOAD)
            continue;
        low = p.p_vaddr < low ? p.p_vaddr : low;
        high = p.p_vaddr + p.p_memsz > high ? p.p_vaddr + p.p_memsz : high;
    }
    if (high == 0)
        return 0;
    const char* name = info->dlpi_name && info->dlpi_name[0] ? info->dlpi_name : "(program)";
    if (std::strcmp(name, "(program)") == 0) {
        static char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            self[n] = 0;
            name = self;
        }
    }
    crash_printf("ModLoad: %.16lx %.16lx %s\n", static_cast<unsigned long>(info->dlpi_addr + low),
                 static_cast<unsigned long>(high - low), name);
    const MODULE_RANGE range{info->dlpi_addr + low, info->dlpi_addr + high};
    if (const char* soname = module_soname(info, range))
        crash_printf("    Soname                : %s\n", soname);
    char build_id[2 * 64 + 1];
    module_build_id(info, range, build_id, sizeof build_id);
    if (build_id[0])
        crash_printf("    Build ID              : %s\n", build_id);
    const WALKER& w = g_walker;
    for (size_t i = 0; i < w.own_count; i++) {
        if (w.own[i] == info->dlpi_addr)
            crash_printf("    Loaded For            : the report's stack walker\n");
    }
    return 0;
}

// Notes a module as the loader has it.
int note_span(struct dl_phdr_info* info, size_t, void*) {
    if (g_span_count >= MAX_MODULES)
        return 0;
    MODULE_SPAN m{};
    m.bias = info->dlpi_addr;
    m.name = info->dlpi_name;
    m.low = UINTPTR_MAX;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& p = info->dlpi_phdr[i];
        if (p.p_type != PT_LOAD)
            continue;
        const uintptr_t align = p.p_align ? p.p_align : 1;
        const uintptr_t start = info->dlpi_addr + p.p_vaddr;
        if (m.low == UINTPTR_MAX)
            m.low = start & ~(align - 1);  // where the loader mapped the first segment
        m.high = start + p.p_memsz > m.high ? start + p.p_memsz : m.high;
        if (m.segment_count < MAX_SEGMENTS) {
            m.segments[m.segment_count][0] = start;
            m.segments[m.segment_count][1] = start + p.p_memsz;
            m.segment_count++;
        }
    }
    if (m.segment_count)
        g_spans[g_span_count++] = m;
    return 0;
}

// Pairs a module of libdw's with the loader's module that starts where it does.
int pair_module(Dwfl_Module* module, void**, const char*, Dwarf_Addr start, void*) {
    for (size_t i = 0; i < g_span_count; i++) {
        if (g_spans[i].low == start && !g_spans[i].dwfl_module)
            g_spans[i].dwfl_module = module;
    }
    return DWARF_CB_OK;
}

// libdw's module for each module the loader has: those of set-up, and for the modules loaded
// since, a libdw session of their own (made at the first fault, with the heap; nothing of it
// when no module is new).
void pair_modules() {
    WALKER& w = g_walker;
    if (!w.dwfl)
        return;
    w.getmodules(w.dwfl, pair_module, nullptr, 0);
    bool fresh = false;
    for (size_t i = 0; i < g_span_count; i++)
        fresh = fresh || (!g_spans[i].dwfl_module && g_spans[i].name && g_spans[i].name[0]);
    if (!fresh)
        return;
    if (!w.late && (w.late = w.begin(&g_callbacks)) != nullptr) {
        w.report_begin(w.late);
        for (size_t i = 0; i < g_span_count; i++) {
            const MODULE_SPAN& m = g_spans[i];
            if (m.dwfl_module || !m.name || !m.name[0])
                continue;
            Dwfl_Module* late = w.report_module(w.late, m.name, m.low, m.high);
            void** userdata = nullptr;
            if (late &&
                w.module_info(late, &userdata, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr) &&
                userdata)
                *userdata = reinterpret_cast<void*>(intptr_t(getpid()));  // libdw reads from it
        }
        w.report_end(w.late, nullptr, nullptr);
    }
    if (w.late)
        w.getmodules(w.late, pair_module, nullptr, 0);
}

void note_modules() {
    g_span_count = 0;
    dl_iterate_phdr(note_span, nullptr);
    pair_modules();
}

// The loader's module that holds the address, or null.
const MODULE_SPAN* span_at(uintptr_t at) {
    for (size_t i = 0; i < g_span_count; i++) {
        const MODULE_SPAN& m = g_spans[i];
        for (int k = 0; k < m.segment_count; k++) {
            if (at >= m.segments[k][0] && at < m.segments[k][1])
                return &m;
        }
    }
    return nullptr;
}

// Prints the x86-64 general registers saved in the context, those of the interrupted code and not
// of the handler.
void registers(const ucontext_t& uc) {
    const greg_t* g = uc.uc_mcontext.gregs;
    auto r = [&](int i) { return static_cast<unsigned long long>(g[i]); };
    crash_printf("- Registers -\n");
    crash_printf("rax=%.16llx rbx=%.16llx rcx=%.16llx rdx=%.16llx rsi=%.16llx rdi=%.16llx\n",
                 r(REG_RAX), r(REG_RBX), r(REG_RCX), r(REG_RDX), r(REG_RSI), r(REG_RDI));
    crash_printf("r8=%.16llx r9=%.16llx r10=%.16llx r11=%.16llx r12=%.16llx r13=%.16llx\n",
                 r(REG_R8), r(REG_R9), r(REG_R10), r(REG_R11), r(REG_R12), r(REG_R13));
    crash_printf("r14=%.16llx r15=%.16llx rip=%.16llx rsp=%.16llx rbp=%.16llx\n", r(REG_R14),
                 r(REG_R15), r(REG_RIP), r(REG_RSP), r(REG_RBP));
    // One slot packs three 16-bit selectors, cs lowest, then gs, then fs: 0x000300020001 prints as
    // cs=0001, gs=0002, fs=0003.
    unsigned long long csgsfs = r(REG_CSGSFS);
    crash_printf("cs=%.4llx  gs=%.4llx  fs=%.4llx  err=%.8llx  trapno=%.8llx  efl=%.8llx\n\n",
                 csgsfs & 0xffff, (csgsfs >> 16) & 0xffff, (csgsfs >> 32) & 0xffff, r(REG_ERR),
                 r(REG_TRAPNO), r(REG_EFL));
}

// A frame with its module and the offset into it only, from the module list: nothing of the
// debug information is read, and nothing is allocated.
void offsets_frame_line(unw_word_t sp, unw_word_t ip, bool exact) {
    const uintptr_t at = exact || ip == 0 ? ip : ip - 1;
    if (const MODULE_SPAN* span = span_at(at)) {
        const MODULE_SPAN& m = *span;
        const char* name = m.name && m.name[0] ? m.name : "";
        if (!name[0]) {
            static char self[4096];
            ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
            self[n > 0 ? n : 0] = 0;
            name = self;
        }
        if (const char* slash = std::strrchr(name, '/'))
            name = slash + 1;
        crash_printf("%.16lx %.16lx %s!-nosymbols-+0x%lx\n", static_cast<unsigned long>(sp),
                     static_cast<unsigned long>(ip), name, static_cast<unsigned long>(ip - m.bias));
        return;
    }
    crash_printf("%.16lx %.16lx -nosymbols-\n", static_cast<unsigned long>(sp),
                 static_cast<unsigned long>(ip));
}

// One frame: "stack pointer, instruction pointer, module!function+offset (file:line)". Names
// only: the symbol's own name, no line (demangling and line tables take the heap).
void frame_line(unw_word_t sp, unw_word_t ip, bool exact, CRASH_WALK walk) {
    if (walk == CRASH_WALK_OFFSETS) {
        offsets_frame_line(sp, ip, exact);
        return;
    }
    WALKER& w = g_walker;
    // A return address points after the call; its line is that of the call.
    Dwarf_Addr at = exact || ip == 0 ? ip : ip - 1;
    const char* module = "";
    const char* function = nullptr;
    GElf_Off offset = 0;
    const char* file = nullptr;
    int line = 0;
    if (w.dwfl) {
        const MODULE_SPAN* span = span_at(at);
        if (Dwfl_Module* m = span ? span->dwfl_module : nullptr) {
            module =
                w.module_info(m, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            GElf_Sym sym;
            function = w.addrinfo(m, at, &offset, &sym, nullptr, nullptr, nullptr);
            if (walk == CRASH_WALK_FULL) {
                if (Dwfl_Line* l = w.getsrc(m, at))
                    file = w.lineinfo(l, nullptr, &line, nullptr, nullptr, nullptr);
            }
        }
    }
    if (module) {
        if (const char* slash = std::strrchr(module, '/'))
            module = slash + 1;
    } else {
        module = "";
    }
    if (ip == 0) {
        crash_printf("%.16lx %.16lx (-nosymbols- PC == 0)\n", static_cast<unsigned long>(sp), 0ul);
        return;
    }
    char* readable = nullptr;
    if (function && walk == CRASH_WALK_FULL) {
        int status = 0;
        readable = abi::__cxa_demangle(function, nullptr, nullptr, &status);
    }
    const char* name = readable ? readable : function ? function : "-nosymbols-";
    if (!exact)
        offset += 1;
    if (file)
        crash_printf("%.16lx %.16lx %s!%s+0x%lx (%s:%d)\n", static_cast<unsigned long>(sp),
                     static_cast<unsigned long>(ip), module, name,
                     static_cast<unsigned long>(offset), file, line);
    else
        crash_printf("%.16lx %.16lx %s!%s+0x%lx\n", static_cast<unsigned long>(sp),
                     static_cast<unsigned long>(ip), module, name,
                     static_cast<unsigned long>(offset));
    std::free(readable);
}

// A signal frame (the return into the C library's signal trampoline): the frames above it
// were interrupted by a signal, the ones below it are the handler's. With the fault of that
// signal, the fault itself.
void signal_frame_line(unw_word_t sp, unw_word_t ip, const POSIX_FAULT* fault) {
    SAFE_LINE line{};
    if (fault) {
        safe_append(line, ": ");
        fault_summary(*fault, line);
    }
    crash_printf("%.16lx %.16lx <signal frame%s>\n", static_cast<unsigned long>(sp),
                 static_cast<unsigned long>(ip), line.text);
}

struct FRAME {
    unw_word_t sp, ip;
    bool exact;  // ip is the instruction itself, not a return address after a call
};

// The call stack from a context. With later (the thread's fault met during the report), the
// walk goes through the handler's frames and the signal frame into the code that faulted; when
// it cannot get there, the rest is walked from the fault's own context. libunwind marks the
// frame a signal interrupted, so each frame is written once the next is known: the one before
// a marked frame is the trampoline, written as the signal frame.
void call_stack(ucontext_t* uc, CRASH_WALK walk, const POSIX_FAULT* later) {
    crash_printf(
        "- Callstack -\nStackPtr         InstrPtr         Module!Function+Offset (File:Line)\n");
    WALKER& w = g_walker;
    unw_cursor_t cursor;
    if (w.init_local2(&cursor, reinterpret_cast<unw_context_t*>(uc), UNW_INIT_SIGNAL_FRAME) < 0) {
        crash_printf("\nStackWalk(): the context cannot be walked\n");
        return;
    }
    const unw_word_t fault_ip =
        later && later->context ? unw_word_t(later->context->uc_mcontext.gregs[REG_RIP]) : 0;
    bool reached = false, have = false;
    FRAME pending{};
    for (int frame = 0; frame < MAX_FRAMES; frame++) {
        FRAME f{0, 0, frame == 0};
        w.get_reg(&cursor, UNW_REG_IP, &f.ip);
        w.get_reg(&cursor, UNW_REG_SP, &f.sp);
        const bool interrupted = frame > 0 && w.is_signal_frame && w.is_signal_frame(&cursor) > 0;
        f.exact = f.exact || interrupted;
        if (have && interrupted)
            signal_frame_line(pending.sp, pending.ip, fault_ip == f.ip ? later : nullptr);
        else if (have)
            frame_line(pending.sp, pending.ip, pending.exact, walk);
        pending = f;
        have = true;
        reached = reached || (fault_ip && f.ip == fault_ip);
        int rc = w.step(&cursor);
        if (rc <= 0) {
            frame_line(pending.sp, pending.ip, pending.exact, walk);
            have = false;
            if (rc < 0)
                crash_printf("\nStackWalk(): error %d - Possible stack corruption.\n", rc);
            break;
        }
    }
    if (have) {
        frame_line(pending.sp, pending.ip, pending.exact, walk);
        crash_printf("... (the walk stops after %d frames)\n", MAX_FRAMES);
    }
    if (later && later->context && !reached) {
        crash_printf("(the walk did not reach the fault; from the fault's own context:)\n");
        signal_frame_line(0, 0, later);
        call_stack(later->context, walk, nullptr);
    }
}

// Runs on the thread being captured. The context lives in this handler's signal frame, so the
// published pointer stays valid only because the handler never returns.
void capture_handler(int, siginfo_t*, void* context) {
    if (static_cast<int32_t>(syscall(SYS_gettid)) == g_capture_tid.load()) {
        g_capture_context.store(static_cast<ucontext_t*>(context));
    }
    // The thread stays here, its stack still, until the process ends.
    for (;;)
        pause();
}

int capture_signal() {
    // SIGRTMIN + 3 stops the runtime's own threads; this one is the report's.
    return SIGRTMIN + 4;
}

void install_capture_handler() {
    struct sigaction sa {};
    sa.sa_sigaction = capture_handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigfillset(&sa.sa_mask);
    sigaction(capture_signal(), &sa, nullptr);
}

ucontext_t* capture_context(int32_t tid) {
    g_capture_context.store(nullptr);
    g_capture_tid.store(tid);
    if (syscall(SYS_tgkill, getpid(), tid, capture_signal()) != 0)
        return nullptr;
    struct timespec pause {
        0, 2000000
    };
    for (double waited = 0; waited < CAPTURE_WAIT_SECONDS; waited += 0.002) {
        if (ucontext_t* uc = g_capture_context.load())
            return uc;
        nanosleep(&pause, nullptr);
    }
    g_capture_tid.store(0);
    return nullptr;
}

}  // namespace

void os_crash_prepare() {
    WALKER& w = g_walker;
    if (w.tried)
        return;
    w.tried = true;
    // The report's time stamps: the C library reads the time zone here, with the heap.
    std::time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    install_capture_handler();
    void* unwind = nullptr;
    void* dw = nullptr;
    load_libraries(unwind, dw);
    if (!find_unwind(unwind)) {
        note_loaded("dlsym(): libunwind functions missing.", "", "");
        return;
    }
    prepare_names(dw);
    walk_once();
    w.ready = true;
}

bool os_crash_walker_ready() {
    return g_walker.ready;
}

void os_crash_modules() {
    WALKER& w = g_walker;
    os_crash_write(w.loaded, std::strlen(w.loaded));
    if (!w.ready)
        crash_printf("Stackwalker not initialized (or was not able to initialize)!\n");
    note_modules();
    crash_printf("\n\n");
    dl_iterate_phdr(list_module, nullptr);
    crash_printf("\n\n");
}

void os_crash_thread_stack(const DIAG_THREAD_ENTRY& entry, CRASH_WALK walk, bool again) {
    if (g_span_count == 0)
        note_modules();
    ucontext_t* uc = nullptr;
    const POSIX_FAULT* later = nullptr;
    if (again && g_walked_tid == entry.thread_id) {
        uc = g_walked_context;
    } else if (entry.exception_pointers) {
        uc = static_cast<const POSIX_FAULT*>(entry.exception_pointers)->context;
    } else {
        uc = capture_context(entry.thread_id);
        if (!uc) {
            crash_printf(
                "- Callstack -\n(no stack: the thread did not answer the context signal)\n");
            return;
        }
    }
    if (!entry.exception_pointers)
        later = static_cast<const POSIX_FAULT*>(os_crash_later_fault(entry.thread_id));
    g_walked_tid = entry.thread_id;
    g_walked_context = uc;
    if (!uc)
        return;
    if (!again)
        registers(*uc);
    call_stack(uc, walk, later);
}
