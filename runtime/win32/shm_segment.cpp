// The named segment on Windows: a file mapping backed by the paging file, looked up first in
// the global namespace and then in the session's own.
//
// Platform quirks:
// - Creating in the "Global\\" namespace needs a privilege that a client running as an ordinary
//   user lacks; the refusal (ERROR_ACCESS_DENIED) sends the creator to the plain name, and the
//   attaching side tries both names in the same order.
// - CreateFileMappingA succeeds on an existing name and says so only through GetLastError
//   (ERROR_ALREADY_EXISTS); the creator then lets go, so that it never joins another segment.
// - The creator's DACL grants the mapping to the user the process runs as (the client and the
//   application share it), not to every user of the machine: no other account can read or
//   forge the messages.
// - The Windows 9x platform, which has no security descriptors on mappings, is not a target of
//   a 64-bit program, so creation always takes the secured path.
#include <aclapi.h>
#include <windows.h>

#include <cstdio>
#include <new>

#include "runtime/shm_segment.h"

struct SHM_MAPPING {
    HANDLE handle;  // the file mapping
};

namespace {

constexpr size_t GLOBAL_NAME_MAX = SHM_NAME_MAX + 8;

bool global_name(const char* name, char* out, size_t size) {
    int n = std::snprintf(out, size, "Global\\%s", name);
    return n > 0 && static_cast<size_t>(n) < size;
}

// The error of this thread's last failed attach or map, for shm_attach_error.
thread_local int g_attach_error = 0;

// Maps the whole mapping when an address is wanted and wraps the handle; on failure nothing
// stays open and the result is null.
SHM_MAPPING* map_and_wrap(HANDLE h, void** address) {
    void* view = nullptr;
    if (address) {
        view = MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0);
        if (!view) {
            g_attach_error = int(GetLastError());
            CloseHandle(h);
            return nullptr;
        }
    }
    SHM_MAPPING* m = new (std::nothrow) SHM_MAPPING{h};
    if (!m) {
        g_attach_error = ERROR_NOT_ENOUGH_MEMORY;
        if (view)
            UnmapViewOfFile(view);
        CloseHandle(h);
        return nullptr;
    }
    if (address)
        *address = view;
    return m;
}

// The security descriptor of a new segment and what it is built from; release() frees what
// was allocated, in any state.
struct SEGMENT_SECURITY {
    HANDLE token = nullptr;
    TOKEN_USER* user = nullptr;  // holds the SID of the process's user
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes{};

    void release() {
        if (descriptor)
            LocalFree(descriptor);
        if (acl)
            LocalFree(acl);
        if (user)
            LocalFree(user);
        if (token)
            CloseHandle(token);
        *this = SEGMENT_SECURITY{};
    }
};

bool fail(SEGMENT_SECURITY& sec, const char* step, DWORD error) {
    std::fprintf(stderr, "%s Error %u\n", step, static_cast<unsigned>(error));
    sec.release();
    return false;
}

bool build_security(SEGMENT_SECURITY& sec) {
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &sec.token)) {
        sec.token = nullptr;
        return fail(sec, "OpenProcessToken", GetLastError());
    }
    DWORD length = 0;
    GetTokenInformation(sec.token, TokenUser, nullptr, 0, &length);
    sec.user = length ? static_cast<TOKEN_USER*>(LocalAlloc(LPTR, length)) : nullptr;
    if (!sec.user || !GetTokenInformation(sec.token, TokenUser, sec.user, length, &length))
        return fail(sec, "GetTokenInformation", GetLastError());

    EXPLICIT_ACCESS_A access{};
    access.grfAccessPermissions = FILE_MAP_ALL_ACCESS;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = static_cast<LPSTR>(sec.user->User.Sid);
    // SetEntriesInAcl returns its error instead of setting the last error.
    DWORD rc = SetEntriesInAclA(1, &access, nullptr, &sec.acl);
    if (rc != ERROR_SUCCESS) {
        sec.acl = nullptr;
        return fail(sec, "SetEntriesInAcl", rc);
    }

    sec.descriptor = LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH);
    if (!sec.descriptor)
        return fail(sec, "LocalAlloc", GetLastError());
    if (!InitializeSecurityDescriptor(sec.descriptor, SECURITY_DESCRIPTOR_REVISION))
        return fail(sec, "InitializeSecurityDescriptor", GetLastError());
    if (!SetSecurityDescriptorDacl(sec.descriptor, TRUE, sec.acl, FALSE))
        return fail(sec, "SetSecurityDescriptorDacl", GetLastError());

    sec.attributes.nLength = sizeof sec.attributes;
    sec.attributes.lpSecurityDescriptor = sec.descriptor;
    sec.attributes.bInheritHandle = FALSE;
    return true;
}

HANDLE create_mapping(SECURITY_ATTRIBUTES* sa, size_t size, const char* name) {
    unsigned long long s = size;
    return CreateFileMappingA(INVALID_HANDLE_VALUE, sa, PAGE_READWRITE, static_cast<DWORD>(s >> 32),
                              static_cast<DWORD>(s & 0xFFFFFFFFu), name);
}

}  // namespace

SHM_MAPPING* shm_attach(const char* name, void** address) {
    g_attach_error = 0;
    if (address)
        *address = nullptr;
    char global[GLOBAL_NAME_MAX];
    if (!name || !global_name(name, global, sizeof global))
        return nullptr;
    HANDLE h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, global);
    if (!h)
        h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
    if (!h) {
        g_attach_error = int(GetLastError());
        return nullptr;
    }
    return map_and_wrap(h, address);
}

int shm_attach_error() {
    return g_attach_error;
}

SHM_MAPPING* shm_create(const char* name, size_t size, void** address, bool try_global) {
    if (address)
        *address = nullptr;
    char global[GLOBAL_NAME_MAX];
    if (!name || size == 0 || !global_name(name, global, sizeof global))
        return nullptr;
    SEGMENT_SECURITY sec;
    if (!build_security(sec))
        return nullptr;

    HANDLE h = nullptr;
    if (try_global) {
        h = create_mapping(&sec.attributes, size, global);
        if (!h && GetLastError() == ERROR_ACCESS_DENIED)
            h = create_mapping(&sec.attributes, size, name);
    } else {
        h = create_mapping(&sec.attributes, size, name);
    }
    if (h && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        h = nullptr;
    }
    sec.release();
    if (!h)
        return nullptr;
    return map_and_wrap(h, address);
}

int shm_detach(SHM_MAPPING* mapping, void* address) {
    if (address)
        UnmapViewOfFile(address);
    if (mapping) {
        CloseHandle(mapping->handle);
        delete mapping;
    }
    return 0;
}
