// The stack walker on POSIX: stacks walked with libunwind from a signal context, function names
// and source lines from the debug information through libdw (elfutils). Both libraries are
// loaded by name when the first report is written, as the debug-help library is on Windows, so
// a machine without them still runs the program and only loses the stacks.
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
#include <cstdlib>
#include <cstring>

#include "diagnostics/crash_report.h"
#include "diagnostics/crash_report_os.h"
#include "diagnostics/posix/fault_record.h"

namespace {

constexpr int MAX_FRAMES = 256;             // a stack overflow has many thousand frames
constexpr double CAPTURE_WAIT_SECONDS = 3;  // for a thread to answer the context signal

struct WALKER {
    bool tried = false;
    bool ready = false;
    decltype(&unw_init_local2) init_local2 = nullptr;
    decltype(&unw_step) step = nullptr;
    decltype(&unw_get_reg) get_reg = nullptr;
    Dwfl* dwfl = nullptr;
    decltype(&dwfl_addrmodule) addrmodule = nullptr;
    decltype(&dwfl_module_addrinfo) addrinfo = nullptr;
    decltype(&dwfl_module_getsrc) getsrc = nullptr;
    decltype(&dwfl_lineinfo) lineinfo = nullptr;
    decltype(&dwfl_module_info) module_info = nullptr;
};

WALKER g_walker;
Dwfl_Callbacks g_callbacks;

std::atomic<int32_t> g_capture_tid{0};
std::atomic<ucontext_t*> g_capture_context{nullptr};

template <typename FN>
bool find(void* library, const char* name, FN& out) {
    out = reinterpret_cast<FN>(library ? dlsym(library, name) : nullptr);
    return out != nullptr;
}

void* load(const char* name) {
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library)
        crash_printf("Loaded Library    : %s\n", name);
    else
        crash_printf("dlopen( %s ): %s\n", name, dlerror());
    return library;
}

// libunwind's names carry the machine's prefix; the header's macros give them.
#define ZENTU_NAME_OF(x) ZENTU_NAME_TEXT(x)
#define ZENTU_NAME_TEXT(x) #x

bool init_walker() {
    WALKER& w = g_walker;
    if (w.tried)
        return w.ready;
    w.tried = true;
    void* unwind = load("libunwind.so.8");
    void* dw = load("libdw.so.1");
    bool ok = find(unwind, ZENTU_NAME_OF(unw_init_local2), w.init_local2) &&
              find(unwind, ZENTU_NAME_OF(unw_step), w.step) &&
              find(unwind, ZENTU_NAME_OF(unw_get_reg), w.get_reg);
    if (!ok) {
        crash_printf("dlsym(): libunwind functions missing.\n");
        return false;
    }
    decltype(&dwfl_begin) begin = nullptr;
    decltype(&dwfl_linux_proc_report) proc_report = nullptr;
    decltype(&dwfl_report_end) report_end = nullptr;
    bool names =
        find(dw, "dwfl_begin", begin) && find(dw, "dwfl_linux_proc_report", proc_report) &&
        find(dw, "dwfl_report_end", report_end) &&
        find(dw, "dwfl_linux_proc_find_elf", g_callbacks.find_elf) &&
        find(dw, "dwfl_standard_find_debuginfo", g_callbacks.find_debuginfo) &&
        find(dw, "dwfl_addrmodule", w.addrmodule) && find(dw, "dwfl_module_addrinfo", w.addrinfo) &&
        find(dw, "dwfl_module_getsrc", w.getsrc) && find(dw, "dwfl_lineinfo", w.lineinfo) &&
        find(dw, "dwfl_module_info", w.module_info);
    if (names) {
        w.dwfl = begin(&g_callbacks);
        if (w.dwfl && (proc_report(w.dwfl, getpid()) != 0 || report_end(w.dwfl, nullptr, nullptr)))
            w.dwfl = nullptr;
    }
    if (!w.dwfl)
        crash_printf("libdw: no symbol information, stacks show addresses only.\n");
    w.ready = true;
    return true;
}

// The version information an ELF module carries in its loaded image: its soname (from the
// dynamic section) and its build id (the GNU note), read in memory, nothing opened. Addresses
// outside the module's loaded range are never read.
struct MODULE_RANGE {
    uintptr_t low, high;
    bool holds(uintptr_t at, size_t length) const {
        return at >= low && at <= high && length <= high - at;
    }
};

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
    return 0;
}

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
    unsigned long long csgsfs = r(REG_CSGSFS);
    crash_printf("cs=%.4llx  gs=%.4llx  fs=%.4llx  err=%.8llx  trapno=%.8llx  efl=%.8llx\n\n",
                 csgsfs & 0xffff, (csgsfs >> 16) & 0xffff, (csgsfs >> 32) & 0xffff, r(REG_ERR),
                 r(REG_TRAPNO), r(REG_EFL));
}

// One frame: "stack pointer, instruction pointer, module!function+offset (file:line)".
void frame_line(unw_word_t sp, unw_word_t ip, bool exact) {
    WALKER& w = g_walker;
    // A return address points after the call; its line is that of the call.
    Dwarf_Addr at = exact || ip == 0 ? ip : ip - 1;
    const char* module = "";
    const char* function = nullptr;
    GElf_Off offset = 0;
    const char* file = nullptr;
    int line = 0;
    if (w.dwfl) {
        if (Dwfl_Module* m = w.addrmodule(w.dwfl, at)) {
            module =
                w.module_info(m, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            GElf_Sym sym;
            function = w.addrinfo(m, at, &offset, &sym, nullptr, nullptr, nullptr);
            if (Dwfl_Line* l = w.getsrc(m, at))
                file = w.lineinfo(l, nullptr, &line, nullptr, nullptr, nullptr);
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
    if (function) {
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

void walk(ucontext_t* uc) {
    registers(*uc);
    crash_printf(
        "- Callstack -\nStackPtr         InstrPtr         Module!Function+Offset (File:Line)\n");
    WALKER& w = g_walker;
    unw_cursor_t cursor;
    if (w.init_local2(&cursor, reinterpret_cast<unw_context_t*>(uc), UNW_INIT_SIGNAL_FRAME) < 0) {
        crash_printf("\nStackWalk(): the context cannot be walked\n");
        return;
    }
    for (int frame = 0; frame < MAX_FRAMES; frame++) {
        unw_word_t ip = 0, sp = 0;
        w.get_reg(&cursor, UNW_REG_IP, &ip);
        w.get_reg(&cursor, UNW_REG_SP, &sp);
        frame_line(sp, ip, frame == 0);
        int rc = w.step(&cursor);
        if (rc == 0)
            return;
        if (rc < 0) {
            crash_printf("\nStackWalk(): error %d - Possible stack corruption.\n", rc);
            return;
        }
    }
    crash_printf("... (the walk stops after %d frames)\n", MAX_FRAMES);
}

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

ucontext_t* capture_context(int32_t tid) {
    static bool installed = false;
    if (!installed) {
        struct sigaction sa {};
        sa.sa_sigaction = capture_handler;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
        sigfillset(&sa.sa_mask);
        sigaction(capture_signal(), &sa, nullptr);
        installed = true;
    }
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

bool os_crash_modules() {
    if (!init_walker()) {
        crash_printf("Stackwalker not initialized (or was not able to initialize)!\n");
        return false;
    }
    crash_printf("\n\n");
    dl_iterate_phdr(list_module, nullptr);
    crash_printf("\n\n");
    return true;
}

void os_crash_thread_stack(const DIAG_THREAD_ENTRY& entry) {
    if (entry.exception_pointers) {
        const auto* fault = static_cast<const POSIX_FAULT*>(entry.exception_pointers);
        if (fault->context)
            walk(fault->context);
        return;
    }
    if (ucontext_t* uc = capture_context(entry.thread_id))
        walk(uc);
    else
        crash_printf("- Callstack -\n(no stack: the thread did not answer the context signal)\n");
}
