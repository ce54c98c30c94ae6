// The stack walker on Windows: the debug-help library and its companions loaded by name at run
// time (nothing links against them, so a machine without them only loses the stacks), the
// symbol search path, the module list with version information, and registers and a call stack
// per thread. Under Wine the debug-help library reads the DWARF 4 information of a mingw build
// and names its functions; on Windows a mingw build shows exported names and module offsets.
//
// Everything is loaded and the symbols initialised at set-up, never after a fault (loading a
// library takes the loader's lock); what the loading told is kept for the report, and the
// modules it brought in are marked as the walker's own. Only one writer of the report uses the
// walker at a time, and a writer that gave way was ended: the walker keeps no lock of its own,
// which a writer ended inside it would leave held.
#include <windows.h>
// After windows.h, whose types they use.
#include <dbghelp.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diagnostics/crash_report.h"
#include "diagnostics/crash_report_os.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/win32/stack_walker.h"

namespace {

// The symbol servers by kind; none is configured in this build, so no entry names one.
const char* const VENDOR_SYMBOL_SERVER = "";
const char* const MAKER_SYMBOL_STORE = "";
constexpr DWORD SYMBOL_OPTIONS = 0x800b0231;
// Counts the NUL: build_search_path cuts its result to 8095 characters so that the copy in WALKER
// holds it whole.
constexpr size_t SYMBOL_PATH_SIZE = 8096;

// The pointer types come from the headers through decltype, which evaluates nothing and so needs
// no import library. The three version functions may stay null in an initialised walker; the
// debug-help ones may not.
struct FUNCTIONS {
    decltype(&ImagehlpApiVersion) ImagehlpApiVersion;
    decltype(&SymCleanup) SymCleanup;
    decltype(&SymEnumerateModules64) SymEnumerateModules64;
    decltype(&SymFunctionTableAccess64) SymFunctionTableAccess64;
    decltype(&SymGetLineFromAddr64) SymGetLineFromAddr64;
    decltype(&SymGetModuleBase64) SymGetModuleBase64;
    decltype(&SymGetModuleInfo64) SymGetModuleInfo64;
    decltype(&SymGetOptions) SymGetOptions;
    decltype(&SymGetSearchPath) SymGetSearchPath;
    decltype(&SymFromAddr) SymFromAddr;
    decltype(&SymInitialize) SymInitialize;
    decltype(&SymRegisterCallback64) SymRegisterCallback64;
    decltype(&SymSetOptions) SymSetOptions;
    decltype(&StackWalk64) StackWalk64;
    decltype(&UnDecorateSymbolName) UnDecorateSymbolName;
    decltype(&SymLoadModuleEx) SymLoadModuleEx;
    decltype(&GetFileVersionInfoSizeA) GetFileVersionInfoSizeA;
    decltype(&GetFileVersionInfoA) GetFileVersionInfoA;
    decltype(&VerQueryValueA) VerQueryValueA;
};

// Modules beyond this count are still listed in the report, only without the mark that they belong
// to the walker.
constexpr size_t MAX_OWN_MODULES = 32;
constexpr int MAX_FRAMES = 256;  // a stack overflow has many thousand frames

using SYM_REFRESH_MODULE_LIST = BOOL(WINAPI*)(HANDLE);

// The one state shared by set-up and report. Set-up fills it and turns initialised on as its last
// step, so code that finds the flag set may call the required debug-help pointers without testing
// them; refresh and the version functions still need a test.
struct WALKER {
    bool tried = false;
    bool initialised = false;
    bool reporting = false;  // the symbol callback's lines go into the report, not set-up
    HANDLE process = nullptr;
    HMODULE dbghelp = nullptr, symsrv = nullptr, srcsrv = nullptr, version = nullptr;
    FUNCTIONS fn{};
    SYM_REFRESH_MODULE_LIST refresh = nullptr;  // optional: modules loaded since set-up
    char search_path[SYMBOL_PATH_SIZE] = {};
    char loaded[2048] = "";             // what set-up loaded, as the report tells it
    HMODULE own[MAX_OWN_MODULES] = {};  // the modules the walker brought in
    size_t own_count = 0;
};

WALKER g_walker;
DWORD g_walked_tid = 0;  // the thread walked last, and its context
CONTEXT g_walked_context;

// Appends to the text that stackwalker_dump_modules prints later. The format must take the string
// first and the number second; a format without a number ignores b. When the buffer is full, used
// is 2047 and snprintf gets room for the NUL alone, so further notes are dropped and the text
// stays terminated.
void note_loaded(const char* format, const char* a, unsigned long b = 0) {
    WALKER& w = g_walker;
    size_t used = std::strlen(w.loaded);
    std::snprintf(w.loaded + used, sizeof w.loaded - used, format, a, b);
}

// Tries the given directory first, then the bare name by the system's own search order. With dir
// "D:\diag" and "dbghelp.dll" the first try is "D:\diag\dbghelp.dll". Each failure and the final
// success leave a note, so the report shows which copy was taken. Returns null when both tries
// fail.
HMODULE load_library(const char* dir, const char* name) {
    std::string full = dir && *dir ? std::string(dir) + "\\" + name : name;
    HMODULE h = LoadLibraryA(full.c_str());
    if (!h) {
        note_loaded("LoadLibraryA( %s ): GetLastError = %lu\n", full.c_str(), GetLastError());
        h = LoadLibraryA(name);
        if (!h) {
            note_loaded("LoadLibraryA( %s ): GetLastError = %lu\n", name, GetLastError());
            return nullptr;
        }
        note_loaded("Loaded Library    : %s\n", name);
        return h;
    }
    note_loaded("Loaded Library    : %s\n", full.c_str());
    return h;
}

// Stores the entry point under its own type, or null when the library or the export is absent, and
// notes the missing name. The result lets stackwalker_init chain the look-ups with &&.
template <typename FN>
bool find(HMODULE library, const char* name, FN& out) {
    out = library ? reinterpret_cast<FN>(reinterpret_cast<void*>(GetProcAddress(library, name)))
                  : nullptr;
    if (!out)
        note_loaded("GetProcAddress(): %s missing.\n", name);
    return out != nullptr;
}

// The modules of the process now; count 0 when they cannot be listed.
size_t list_modules(HMODULE* modules, size_t room) {
    DWORD bytes = 0;
    if (!EnumProcessModules(GetCurrentProcess(), modules, DWORD(room * sizeof(HMODULE)), &bytes))
        return 0;
    // The system returns the bytes needed for all modules, not the bytes written. With room for
    // 512 and 600 modules loaded, n is 600 and the result must be cut to 512, or callers would
    // read past their array.
    size_t n = bytes / sizeof(HMODULE);
    return n < room ? n : room;
}

// A module handle is the base address of its image, so it can be compared with the base that the
// debug-help library gives.
bool walker_own(DWORD64 base) {
    const WALKER& w = g_walker;
    for (size_t i = 0; i < w.own_count; i++) {
        if (reinterpret_cast<DWORD64>(w.own[i]) == base)
            return true;
    }
    return false;
}

// Receives the debug-help library's own messages. During set-up they are swallowed by claiming
// them as handled, since no report is being written yet; once stackwalker_dump_modules sets
// reporting, they go into the report. Other actions return FALSE, which leaves them to the
// library's default handling.
BOOL CALLBACK symbol_callback(HANDLE, ULONG action, ULONG64 data, ULONG64) {
    if (!g_walker.reporting)
        return action == CBA_DEBUG_INFO || action == CBA_EVENT;
    static const char* const severity[] = {"INFO: %s\n", "PROB: %s\n", "ATTN: %s\n", "FATAL: %s\n"};
    if (action == CBA_DEBUG_INFO) {
        crash_printf("DEBUG: %s\n", reinterpret_cast<const char*>(data));
        return TRUE;
    }
    if (action == CBA_EVENT) {
        const auto* e = reinterpret_cast<const IMAGEHLP_CBA_EVENT*>(data);
        // Severity indexes the table of four formats, so only 0 to 3 may be used; an event with a
        // higher value is claimed but not printed.
        if (e && e->severity < 4)
            crash_printf(severity[e->severity], e->desc);
        return TRUE;
    }
    return FALSE;
}

// Skips empty entries, so a directory that could not be read leaves no stray separator. Each entry
// ends in a semicolon, and build_search_path removes the last one.
void add_entry(std::string& path, const std::string& entry) {
    if (!entry.empty())
        path += entry + ";";
}

// Joins the search path in order of preference: current directory, program directory, the two
// environment variables, then the symbol servers. The order matters because the debug-help library
// searches from left to right.
std::string build_search_path(const char* symbol_store) {
    std::string path;
    char cwd[MAX_PATH] = "";
    GetCurrentDirectoryA(sizeof cwd, cwd);
    add_entry(path, cwd);
    char exe[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, exe, sizeof exe);
    std::string exe_dir = exe;
    size_t cut = exe_dir.find_last_of("\\/:");
    // Cuts the file name off: "D:\bin\app.exe" becomes "D:\bin". When the last separator is a
    // colon it is kept, so "D:app.exe" becomes "D:" and still names the drive.
    if (cut != std::string::npos)
        exe_dir = exe_dir.substr(0, exe_dir[cut] == ':' ? cut + 1 : cut);
    add_entry(path, exe_dir);
    if (const char* v = std::getenv("_NT_SYMBOL_PATH"))
        add_entry(path, v);
    if (const char* v = std::getenv("_NT_ALT_SYMBOL_PATH"))
        add_entry(path, v);
    const bool client = diagnostics_flag_set(DIAG_CLIENT_APPLICATION) != 0;
    // Downloaded symbols are cached beside the program for a client application and under the
    // current directory otherwise.
    const std::string cache = (client ? exe_dir : std::string(cwd)) + "\\symbols";
    const bool store = symbol_store && *symbol_store;
    if (*VENDOR_SYMBOL_SERVER && path.find(VENDOR_SYMBOL_SERVER) == std::string::npos &&
        (!client || store))
        add_entry(path, "srv*" + cache + "*" + VENDOR_SYMBOL_SERVER);
    // The entry has the form srv*cache*store, for example "srv*D:\bin\symbols*" followed by the
    // store. The search in path keeps a store already named by an environment variable from being
    // added twice.
    if (client && store && path.find(symbol_store) == std::string::npos)
        add_entry(path, "srv*" + cache + "*" + symbol_store);
    if (!client && *MAKER_SYMBOL_STORE && path.find(MAKER_SYMBOL_STORE) == std::string::npos)
        add_entry(path, "srv*" + cache + "*" + MAKER_SYMBOL_STORE);
    if (!path.empty())
        path.pop_back();
    if (path.size() >= SYMBOL_PATH_SIZE)
        path.resize(SYMBOL_PATH_SIZE - 1);
    return path;
}

// Returns either a literal or the caller's buffer, which is written only for a type without a name
// here. The buffer must therefore live as long as the result is used.
const char* symbol_kind(SYM_TYPE t, char* buffer, size_t size) {
    switch (t) {
        case SymNone:
            return "-nosymbols-";
        case SymCoff:
            return "COFF";
        case SymCv:
            return "CV";
        case SymPdb:
            return "PDB";
        case SymExport:
            return "-exported-";
        case SymDeferred:
            return "-deferred-";
        case SymSym:
            return "SYM";
        default:
            std::snprintf(buffer, size, "symtype=%ld", static_cast<long>(t));
            return buffer;
    }
}

// The field read tells that the version block was loaded; the strings can still be empty.
// file_version is built from the binary fixed block, while file is the free text of the string
// table, so the two may differ.
struct VERSION_TEXTS {
    bool read = false;
    char file_version[64] = "";
    std::string company, product, file, product_version;
};

// The prefix must end in a backslash, as the name is appended directly. The value found points
// into block, so it is returned as a copy that outlives the block.
std::string version_value(const std::string& block, const char* prefix, const char* name) {
    void* value = nullptr;
    UINT length = 0;
    std::string query = std::string(prefix) + name;
    if (g_walker.fn.VerQueryValueA(const_cast<char*>(block.data()), query.c_str(), &value,
                                   &length) &&
        value && length)
        return static_cast<const char*>(value);
    return "";
}

VERSION_TEXTS read_version(const char* image) {
    VERSION_TEXTS v;
    FUNCTIONS& fn = g_walker.fn;
    // One pointer stands for all three: set-up fails unless version.dll gave all of them or was
    // not loaded at all.
    if (!fn.GetFileVersionInfoSizeA)
        return v;
    DWORD handle = 0;
    DWORD size = fn.GetFileVersionInfoSizeA(image, &handle);
    if (!size)
        return v;
    std::string block(size, '\0');
    if (!fn.GetFileVersionInfoA(image, 0, size, block.data()))
        return v;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (fn.VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length) && fixed)
        std::snprintf(v.file_version, sizeof v.file_version, "%d.%d.%d.%d",
                      HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                      HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
    struct TRANSLATION {
        WORD language, code_page;
    }* translation = nullptr;
    // Strings are stored per language and code page. Only the first pair is used, and the length
    // check makes sure that one whole pair is there.
    if (fn.VerQueryValueA(block.data(), "\\VarFileInfo\\Translation",
                          reinterpret_cast<void**>(&translation), &length) &&
        translation && length >= sizeof *translation) {
        char prefix[64];
        // Both numbers are four hex digits in the key: language 0x0409 with code page 0x04b0 gives
        // "\StringFileInfo\040904b0\".
        std::snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%04x%04x\\", translation->language,
                      translation->code_page);
        v.company = version_value(block, prefix, "CompanyName");
        v.product = version_value(block, prefix, "ProductName");
        v.file = version_value(block, prefix, "FileVersion");
        v.product_version = version_value(block, prefix, "ProductVersion");
        // dump_module calls this function before it prints the module's heading, so these two
        // messages stand above the ModLoad line they belong to.
        if (v.company.empty())
            crash_printf("Get Company Name Failed.\n");
        if (v.product.empty())
            crash_printf("Get Product Name Failed.\n");
    }
    v.read = true;
    return v;
}

// Reads from the own process's memory without a fault on a page that is not there.
bool read_image(DWORD64 base, DWORD64 size, DWORD64 rva, void* out, size_t length) {
    // Testing rva first keeps size - rva from wrapping below zero, and rva + length is never
    // formed, so it cannot overflow. With size 0x1000 and rva 0xff0, 16 bytes remain and a request
    // for 24 is refused.
    if (rva > size || length > size - rva)
        return false;
    SIZE_T got = 0;
    return ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(base + rva), out,
                             length, &got) &&
           got == length;
}

// The build id of a loaded image: the GUID of the CodeView record ("RSDS") in its debug
// directory, which the linker's --build-id writes (the first 16 bytes of the id), in the GUID's
// text order, as binutils shows it and as a debug file's .build-id name uses it. Empty when the
// image has no such record.
void module_build_id(DWORD64 base, DWORD64 size, char* out, size_t out_size) {
    out[0] = 0;
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS64 nt;
    // Each test makes the next one possible: the DOS header gives the offset of the NT headers,
    // and the magic proves the 64-bit layout that nt assumes. A negative e_lfanew turns into a
    // huge unsigned offset, which read_image rejects. The last test confirms that the image has a
    // debug entry in its directory table.
    if (!read_image(base, size, 0, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
        !read_image(base, size, DWORD64(dos.e_lfanew), &nt, sizeof nt) ||
        nt.Signature != IMAGE_NT_SIGNATURE ||
        nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC ||
        nt.OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_DEBUG)
        return;
    const IMAGE_DATA_DIRECTORY& debug =
        nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG];
    // Only whole entries are visited: an entry has 28 bytes, so a size of 56 gives the offsets 0
    // and 28, and a size of 0 gives none.
    for (DWORD at = 0; at + sizeof(IMAGE_DEBUG_DIRECTORY) <= debug.Size;
         at += sizeof(IMAGE_DEBUG_DIRECTORY)) {
        IMAGE_DEBUG_DIRECTORY entry;
        if (!read_image(base, size, DWORD64(debug.VirtualAddress) + at, &entry, sizeof entry))
            return;
        // 'RSDS', the GUID (Data1, Data2, Data3 little-endian, then 8 bytes), the age.
        unsigned char record[24];
        // An entry of another kind is skipped and the search goes on, because a CodeView entry may
        // come after it. AddressOfRawData is an offset in the loaded image, which is what
        // read_image expects.
        if (entry.Type != IMAGE_DEBUG_TYPE_CODEVIEW || entry.SizeOfData < sizeof record ||
            !read_image(base, size, entry.AddressOfRawData, record, sizeof record) ||
            std::memcmp(record, "RSDS", 4) != 0)
            continue;
        const unsigned char* g = record + 4;
        // The first three GUID fields are stored little-endian and are turned round here: the
        // bytes 04 03 02 01 06 05 08 07 print as 0102030405060708. The last eight keep their
        // order. The result is 32 digits and a NUL, which fits the caller's 40 bytes.
        std::snprintf(out, out_size,
                      "%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x", g[3],
                      g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12],
                      g[13], g[14], g[15]);
        return;
    }
}

// Called by the debug-help library for each module. It returns TRUE even when a module cannot be
// described, because FALSE would end the enumeration and lose the modules after it.
BOOL CALLBACK dump_module(PCSTR name, DWORD64 base, PVOID) {
    FUNCTIONS& fn = g_walker.fn;
    IMAGEHLP_MODULE64 info;
    std::memset(&info, 0, sizeof info);
    info.SizeOfStruct = sizeof info;
    if (!fn.SymGetModuleInfo64(g_walker.process, base, &info)) {
        crash_printf("SymGetModuleInfo(): GetLastError = %lu\n", GetLastError());
        return TRUE;
    }
    if (info.SymType == SymDeferred) {
        // A look-up in the module reads its symbols, which set-up left for the report.
        alignas(SYMBOL_INFO) char space[sizeof(SYMBOL_INFO) + 256] = {};
        auto* symbol = reinterpret_cast<SYMBOL_INFO*>(space);
        symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
        symbol->MaxNameLen = 256;
        DWORD64 offset = 0;
        // Only the side effect is wanted, so the result is not tested. The module information is
        // then fetched again, since SymType still said deferred in the first copy.
        fn.SymFromAddr(g_walker.process, base, &offset, symbol);
        fn.SymGetModuleInfo64(g_walker.process, base, &info);
    }
    char kind_buffer[32];
    const char* kind = symbol_kind(info.SymType, kind_buffer, sizeof kind_buffer);
    VERSION_TEXTS v = read_version(info.ImageName);
    crash_printf("ModLoad: %.16llx %.16llx %s ", static_cast<unsigned long long>(info.BaseOfImage),
                 static_cast<unsigned long long>(info.ImageSize), info.ImageName);
    if (v.file_version[0])
        crash_printf("(%s) ", v.file_version);
    crash_printf("(%s Symbols Loaded)\n", kind);
    crash_printf("    Linked PDB Filename   : %s\n", info.LoadedPdbName);
    char build_id[40];
    module_build_id(info.BaseOfImage, info.ImageSize, build_id, sizeof build_id);
    if (build_id[0])
        crash_printf("    Build ID              : %s\n", build_id);
    if (v.read) {
        crash_printf("    File Version          : %s\n", v.file.c_str());
        crash_printf("    Company Name          : %s\n", v.company.c_str());
        crash_printf("    Product Name          : %s\n", v.product.c_str());
        crash_printf("    Product Version       : %s\n", v.product_version.c_str());
    }
    if (walker_own(info.BaseOfImage))
        crash_printf("    Loaded For            : the report's stack walker\n");
    crash_printf("\n");
    return TRUE;
}

// One frame. Names only: no line is looked up; module offsets only: no symbol either.
void frame_line(const STACKFRAME64& frame, CRASH_WALK walk) {
    FUNCTIONS& fn = g_walker.fn;
    DWORD64 pc = frame.AddrPC.Offset;
    if (pc == 0) {
        crash_printf("(-nosymbols- PC == 0)\n");
        return;
    }
    crash_printf("%.8llx ", static_cast<unsigned long long>(frame.AddrFrame.Offset));
    crash_printf("%.8llx ", static_cast<unsigned long long>(frame.AddrReturn.Offset));
    for (int i = 0; i < 4; i++)
        crash_printf("%.8llx ", static_cast<unsigned long long>(frame.Params[i]));

    // SYMBOL_INFO ends in the first character of the name, so the space behind it holds the rest.
    // MaxNameLen tells the library how much it may write.
    alignas(SYMBOL_INFO) char symbol_space[sizeof(SYMBOL_INFO) + 2000];
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(symbol_space);
    std::memset(symbol_space, 0, sizeof symbol_space);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = 2000;
    DWORD64 offset = 0;
    // The walk kind decides what is asked for: offsets only skips this look-up and the line
    // look-up, the full walk makes both, and any other kind asks for the symbol alone.
    BOOL have_symbol =
        walk != CRASH_WALK_OFFSETS && fn.SymFromAddr(g_walker.process, pc, &offset, symbol);
    // The error is read at once, before the next library call can replace it. It stays 0 when no
    // look-up was wanted, so a reduced walk reports no failure.
    DWORD symbol_error = have_symbol || walk == CRASH_WALK_OFFSETS ? 0 : GetLastError();
    IMAGEHLP_LINE64 line;
    std::memset(&line, 0, sizeof line);
    line.SizeOfStruct = sizeof line;
    DWORD line_offset = 0;
    BOOL have_line = walk == CRASH_WALK_FULL &&
                     fn.SymGetLineFromAddr64(g_walker.process, pc, &line_offset, &line);
    DWORD line_error = have_line || walk != CRASH_WALK_FULL ? 0 : GetLastError();
    IMAGEHLP_MODULE64 module;
    std::memset(&module, 0, sizeof module);
    module.SizeOfStruct = sizeof module;
    BOOL have_module = fn.SymGetModuleInfo64(g_walker.process, pc, &module);
    DWORD module_error = have_module ? 0 : GetLastError();

    crash_printf("%s", have_module ? module.ModuleName : "");
    if (have_symbol)
        crash_printf("!%s+", symbol->Name);
    else if (have_module)
        crash_printf("+");
    // The offset is counted from the best base known. For pc 0x140001234 this prints
    // "app!main+0x14" if the symbol begins 0x14 bytes earlier, "app+0x1234" if only the module at
    // 0x140000000 is known, and the bare address if neither is.
    crash_printf("0x%llx ",
                 static_cast<unsigned long long>(
                     have_symbol ? offset : (have_module ? pc - module.BaseOfImage : pc)));
    if (have_line)
        crash_printf("(%s:%lu) ", line.FileName, line.LineNumber);
    // ERROR_INVALID_ADDRESS is not treated as a failure worth a message. A missing line is not one
    // either: its error is printed only beside a symbol or module failure.
    auto failed = [](DWORD e) { return e != 0 && e != ERROR_INVALID_ADDRESS; };
    if (failed(symbol_error) || failed(module_error)) {
        char s[64] = "", l[64] = "", m[64] = "";
        if (symbol_error)
            std::snprintf(s, sizeof s, "SymFromAddr(): GetLastError = '%lu'", symbol_error);
        if (line_error)
            std::snprintf(l, sizeof l, "SymGetLineFromAddr(): GetLastError = '%lu'", line_error);
        if (module_error)
            std::snprintf(m, sizeof m, "SymGetModuleInfo(): GetLastError = '%lu'", module_error);
        crash_printf("%s %s %s Address = '%.8llx'", s, l, m, static_cast<unsigned long long>(pc));
    }
    crash_printf("\n");
}

void registers(const CONTEXT& c) {
    crash_printf("- Registers -\n");
    crash_printf("rax=%.16llx rbx=%.16llx rcx=%.16llx rdx=%.16llx rsi=%.16llx rdi=%.16llx\n", c.Rax,
                 c.Rbx, c.Rcx, c.Rdx, c.Rsi, c.Rdi);
    crash_printf("r8=%.16llx r9=%.16llx r10=%.16llx r11=%.16llx r12=%.16llx r13=%.16llx\n", c.R8,
                 c.R9, c.R10, c.R11, c.R12, c.R13);
    crash_printf("r14=%.16llx r15=%.16llx rip=%.16llx rsp=%.16llx rbp=%.16llx\n", c.R14, c.R15,
                 c.Rip, c.Rsp, c.Rbp);
    crash_printf("cs=%.4x  ss=%.4x  ds=%.4x  es=%.4x  fs=%.4x  gs=%.4x             efl=%.8lx\n\n",
                 c.SegCs, c.SegSs, c.SegDs, c.SegEs, c.SegFs, c.SegGs, c.EFlags);
}

// The exception frame of a later fault: the frames below it are the dispatch of the exception
// and the handlers, the one after it the code that faulted.
void exception_frame_line(const EXCEPTION_POINTERS* fault) {
    // The record may be null, in which case code 0 and a null address are printed; fault itself
    // must not be null.
    const EXCEPTION_RECORD* r = fault->ExceptionRecord;
    const DWORD code = r ? r->ExceptionCode : 0;
    crash_printf("<exception frame: %s (0x%lx) at address 0x%p>\n", crash_exception_name(code),
                 code, r ? r->ExceptionAddress : nullptr);
}

void stack_walk_error() {
    // Must run directly after the failed StackWalk64, while its error code is still the thread's
    // last error. A code of 0 is taken as the plain end of the stack and prints nothing.
    DWORD e = GetLastError();
    if (e == ERROR_INVALID_ADDRESS)
        crash_printf("\nStackWalk(): ERROR_INVALID_ADDRESS (%lu) - Possible stack corruption.\n",
                     e);
    else if (e == ERROR_NOACCESS)
        crash_printf("\nStackWalk(): ERROR_NOACCESS (%lu) - Possible stack corruption.\n", e);
    else if (e != 0)
        crash_printf("\nStackWalk(): GetLastError = %lu\n", e);
}

// The call stack from a context. With later (the thread's fault met during the report), the
// exception frame is marked where the walk comes to the code that faulted; when it cannot get
// there, the rest is walked from the fault's own context.
void call_stack(HANDLE thread, const CONTEXT& start, CRASH_WALK walk,
                const EXCEPTION_POINTERS* later) {
    FUNCTIONS& fn = g_walker.fn;
    crash_printf("- Callstack -\nChildEBP RetAddr  Args to Child\n");
    // StackWalk64 changes the context as it unwinds. The copy keeps the caller's one intact, which
    // os_crash_thread_stack needs if the same thread is walked again.
    CONTEXT context = start;
    STACKFRAME64 frame;
    std::memset(&frame, 0, sizeof frame);
    frame.AddrPC.Offset = context.Rip;
    frame.AddrPC.Mode = AddrModeFlat;
    frame.AddrStack.Offset = context.Rsp;
    frame.AddrStack.Mode = AddrModeFlat;
    frame.AddrFrame.Offset = context.Rbp;
    frame.AddrFrame.Mode = AddrModeFlat;
    // 0 stands for no fault to look for, so the comparison in the loop is skipped.
    const DWORD64 fault_ip = later && later->ContextRecord ? later->ContextRecord->Rip : 0;
    bool reached = false;
    for (int n = 0;; n++) {
        // Tested before the next frame is fetched, so frames 0 to 255 are printed and then the
        // note. This also bounds a damaged stack whose frames lead back to each other.
        if (n == MAX_FRAMES) {
            crash_printf("... (the walk stops after %d frames)\n", MAX_FRAMES);
            break;
        }
        if (!fn.StackWalk64(IMAGE_FILE_MACHINE_AMD64, g_walker.process, thread, &frame, &context,
                            nullptr, fn.SymFunctionTableAccess64, fn.SymGetModuleBase64, nullptr)) {
            stack_walk_error();
            break;
        }
        // The marker goes above the line of the faulting code. The flag reached keeps it to one,
        // even if recursion brings the same address up again.
        if (fault_ip && !reached && frame.AddrPC.Offset == fault_ip) {
            exception_frame_line(later);
            reached = true;
        }
        frame_line(frame, walk);
        if (frame.AddrReturn.Offset == 0)
            break;
    }
    if (later && later->ContextRecord && !reached) {
        crash_printf("(the walk did not reach the fault; from the fault's own context:)\n");
        exception_frame_line(later);
        // Passing null for later limits the recursion to one level. A fault whose instruction
        // pointer is 0 is never matched above, so it takes this way too.
        call_stack(thread, *later->ContextRecord, walk, nullptr);
    }
}

}  // namespace

// Returns 0 when the walker is ready, also on a repeated call, and 1 on failure. After a failure
// the libraries stay loaded and the notes are kept, but initialised stays false and the report
// does without stacks.
int stackwalker_init(const char* library_dir, const char* symbol_store, bool proxy_enabled,
                     const char* proxy_address) {
    WALKER& w = g_walker;
    if (w.initialised)
        return 0;
    // GetCurrentProcess gives a pseudo handle; the duplicate is a real one. The debug-help library
    // keeps its symbol session under this value, so every later call must pass the same handle.
    DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &w.process, 0,
                    FALSE, DUPLICATE_SAME_ACCESS);
    w.dbghelp = load_library(library_dir, "dbghelp.dll");
    if (!w.dbghelp)
        return 1;
    // Only dbghelp.dll is required. A failure to load one of these three leaves a note and set-up
    // goes on.
    w.symsrv = load_library(library_dir, "symsrv.dll");
    w.srcsrv = load_library(library_dir, "srcsrv.dll");
    w.version = load_library(library_dir, "version.dll");
    (void)proxy_enabled;
    (void)proxy_address;
    FUNCTIONS& f = w.fn;
    HMODULE d = w.dbghelp;
    // Without version.dll the modules are listed without version texts. A copy that lacks one of
    // the functions fails set-up, because read_version tests only the first pointer.
    if (w.version) {
        find(w.version, "GetFileVersionInfoSizeA", f.GetFileVersionInfoSizeA);
        find(w.version, "GetFileVersionInfoA", f.GetFileVersionInfoA);
        find(w.version, "VerQueryValueA", f.VerQueryValueA);
        if (!f.GetFileVersionInfoSizeA || !f.GetFileVersionInfoA || !f.VerQueryValueA)
            return 1;
    }
    // The chain stops at the first missing function, so the notes name one at most.
    bool ok = find(d, "ImagehlpApiVersion", f.ImagehlpApiVersion) &&
              find(d, "SymCleanup", f.SymCleanup) &&
              find(d, "SymEnumerateModules64", f.SymEnumerateModules64) &&
              find(d, "SymFunctionTableAccess64", f.SymFunctionTableAccess64) &&
              find(d, "SymGetLineFromAddr64", f.SymGetLineFromAddr64) &&
              find(d, "SymGetModuleBase64", f.SymGetModuleBase64) &&
              find(d, "SymGetModuleInfo64", f.SymGetModuleInfo64) &&
              find(d, "SymGetOptions", f.SymGetOptions) &&
              find(d, "SymGetSearchPath", f.SymGetSearchPath) &&
              find(d, "SymFromAddr", f.SymFromAddr) && find(d, "SymInitialize", f.SymInitialize) &&
              find(d, "SymRegisterCallback64", f.SymRegisterCallback64) &&
              find(d, "SymSetOptions", f.SymSetOptions) && find(d, "StackWalk64", f.StackWalk64) &&
              find(d, "UnDecorateSymbolName", f.UnDecorateSymbolName) &&
              find(d, "SymLoadModuleEx", f.SymLoadModuleEx);
    if (!ok)
        return 1;
    // Optional (debug-help 6.5 and later): the modules loaded since set-up, at the fault.
    w.refresh = reinterpret_cast<SYM_REFRESH_MODULE_LIST>(
        reinterpret_cast<void*>(GetProcAddress(d, "SymRefreshModuleList")));
    std::string path = build_search_path(symbol_store);
    std::snprintf(w.search_path, sizeof w.search_path, "%s", path.c_str());
    // Deferred at set-up: the symbols themselves are read when the report first needs them.
    f.SymSetOptions(SYMBOL_OPTIONS | SYMOPT_DEFERRED_LOADS);
    // TRUE makes the library take in the modules already loaded in the process, so none has to be
    // added by hand.
    if (!f.SymInitialize(w.process, w.search_path, TRUE)) {
        // note_loaded always passes a string before the number, so an empty one fills the %s.
        note_loaded("SymInitialize(): GetLastError = %s%lu\n", "", GetLastError());
        return 1;
    }
    // Not fatal: without the callback only the library's own messages are lost.
    if (!f.SymRegisterCallback64(w.process, symbol_callback, 0))
        note_loaded("SymRegisterCallback64(): GetLastError = %s%lu\n", "", GetLastError());
    w.initialised = true;
    return 0;
}

// Prints the set-up notes before testing the flag, so that a report without stacks still tells
// which library or function was missing.
int stackwalker_dump_modules() {
    WALKER& w = g_walker;
    crash_printf("%s", w.loaded);
    if (!w.initialised) {
        crash_printf("Stackwalker not initialized (or was not able to initialize)!\n");
        return 1;
    }
    // Never turned off again, so messages raised during the later thread walks reach the report
    // too.
    w.reporting = true;
    if (w.refresh)
        w.refresh(w.process);
    // The result may be null, and the version is then printed as zeros.
    API_VERSION* v = w.fn.ImagehlpApiVersion();
    crash_printf("Debugger Engine   : %d.%d.%d.%d\n", v ? v->MajorVersion : 0,
                 v ? v->MinorVersion : 0, v ? v->Revision : 0, v ? v->Reserved : 0);
    crash_printf("Symbol Search Path: %s\n\n\n", w.search_path);
    if (!w.fn.SymEnumerateModules64(w.process, dump_module, nullptr))
        crash_printf("SymEnumerateModules64(): GetLastError = %lu\n", GetLastError());
    crash_printf("\n\n");
    return 0;
}

void os_crash_prepare() {
    WALKER& w = g_walker;
    if (w.tried)
        return;
    // Set before the attempt, so a failed set-up is not repeated by a later call.
    w.tried = true;
    // Static, which keeps two arrays of 512 handles off the stack.
    static HMODULE before[512], after[512];
    const size_t had = list_modules(before, 512);
    const char* dir =
        diagnostics_install_dir()[0] ? diagnostics_install_dir() : diagnostics_client_dir();
    stackwalker_init(dir, diagnostics_symbol_store(), diagnostics_proxy_enabled(),
                     diagnostics_proxy_address());
    const size_t has = list_modules(after, 512);
    // What is loaded now but was not before set-up counts as the walker's: with A and B before and
    // A, B and C after, own holds C. If the first listing failed, had is 0 and nothing is marked,
    // since every module would look new.
    for (size_t i = 0; i < has && had && w.own_count < MAX_OWN_MODULES; i++) {
        bool old = false;
        for (size_t j = 0; j < had && !old; j++)
            old = before[j] == after[i];
        if (!old)
            w.own[w.own_count++] = after[i];
    }
}

bool os_crash_walker_ready() {
    return g_walker.initialised;
}

void os_crash_modules() {
    stackwalker_dump_modules();
}

// Takes the registers from one of three places: the saved context when the same thread is walked
// again, the entry's own exception, or the live thread after stopping it. If again is set but
// another thread was walked last, the context is fetched anew.
void os_crash_thread_stack(const DIAG_THREAD_ENTRY& entry, CRASH_WALK walk, bool again) {
    if (!g_walker.initialised) {
        crash_printf("Stackwalker not initialized (or was not able to initialize)!\n");
        return;
    }
    HANDLE thread = reinterpret_cast<HANDLE>(entry.thread_handle);
    const auto* fault = static_cast<const EXCEPTION_POINTERS*>(entry.exception_pointers);
    // A later fault is looked up only for a thread whose entry has no exception of its own;
    // otherwise the walk already starts at the fault.
    const auto* later = static_cast<const EXCEPTION_POINTERS*>(
        fault ? nullptr : os_crash_later_fault(entry.thread_id));
    CONTEXT& context = g_walked_context;
    if (again && g_walked_tid == DWORD(entry.thread_id)) {
        // The context of the walk that gave way.
    } else if (fault) {
        if (!fault->ContextRecord)
            return;
        context = *fault->ContextRecord;
    } else {
        // The thread must stand still before its registers are read, or they would not match its
        // stack.
        if (!thread || SuspendThread(thread) == static_cast<DWORD>(-1)) {
            crash_printf("- Callstack -\n(no stack: the thread cannot be stopped)\n");
            return;
        }
        // Clears what the thread walked before left here, so parts that CONTEXT_FULL does not
        // fetch are printed as zeros and not as that thread's values.
        std::memset(&context, 0, sizeof context);
        context.ContextFlags = CONTEXT_FULL;
        if (!GetThreadContext(thread, &context)) {
            crash_printf("- Callstack -\n(no stack: GetThreadContext(): GetLastError = %lu)\n",
                         GetLastError());
            return;
        }
    }
    // Reached only with a filled context, so a thread that could not be read is not recorded as
    // walked.
    g_walked_tid = DWORD(entry.thread_id);
    // The first walk has already printed the registers, so a repeat gives the call stack alone.
    if (!again)
        registers(context);
    call_stack(thread, context, walk, later);
}
