// Windows file access of the ZIP kit. Paths arrive as UTF-8 and go to the wide-character calls;
// a path that is not valid UTF-8 is taken in the ANSI code page, which is how names from the
// narrow directory calls reach the kit. Links are reparse points; both separators are honoured.
#include "archive/zip_fs.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>
#include <ctime>

namespace {

// Gives the kit its file operations on Windows by turning each narrow path into UTF-16 with widen,
// calling the wide Win32 or C runtime function, and mapping the outcome to 0 or -1, nullptr or
// false. An empty result from widen means the path was empty or could not be converted, and the
// functions that open, change or query a single path treat it as failure. Names travel back
// through narrow_utf8, so directory listings are UTF-8. File times are converted between 100 ns
// ticks and Unix seconds on the way in and out.
constexpr int64_t FILETIME_UNIX_EPOCH = 116444736000000000LL;  // 1970-01-01 in 100 ns units

std::wstring widen(const std::string& text) {
    if (text.empty())
        return {};
    UINT code_page = CP_UTF8;
    // MB_ERR_INVALID_CHARS makes malformed UTF-8 fail instead of being converted with replacement
    // characters; that failure is what triggers the ANSI attempt below.
    int n = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(),
                                static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) {
        code_page = CP_ACP;
        n = MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                0);
        if (n <= 0)
            return {};
    }
    // The length passed in excludes a terminator, so n counts characters only; wstring supplies
    // the final null that c_str() needs.
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string narrow_utf8(const wchar_t* wide, int length) {
    // The first call only measures, the second fills a buffer of exactly that size. An empty or
    // unconvertible name gives an empty string.
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string text(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, length, text.data(), n, nullptr, nullptr);
    return text;
}

int64_t unix_time_of(const FILETIME& ft) {
    ULARGE_INTEGER v;
    // The two halves are copied one by one because FILETIME is only guaranteed 4-byte alignment
    // and must not be read as one 64-bit integer.
    v.LowPart = ft.dwLowDateTime;
    v.HighPart = ft.dwHighDateTime;
    // Example: 116444736020000000 ticks less the epoch leaves 20000000, which is 2 seconds.
    return (static_cast<int64_t>(v.QuadPart) - FILETIME_UNIX_EPOCH) / 10000000;
}

}  // namespace

int zf_stat(const std::string& path, ZF_INFO& info, bool follow_links) {
    info = ZF_INFO{};
    std::wstring wide = widen(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (wide.empty() || !GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data))
        return -1;
    info.exists = true;
    // The attribute query does not follow links, so the data describes the link itself until the
    // branch below replaces it.
    bool reparse = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (reparse && follow_links) {
        // The facts of the target: open it through the link.
        HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        // A link whose target cannot be opened counts as a failed stat; info is cleared again
        // because exists was already set.
        if (h == INVALID_HANDLE_VALUE) {
            info = ZF_INFO{};
            return -1;
        }
        BY_HANDLE_FILE_INFORMATION bh;
        BOOL ok = GetFileInformationByHandle(h, &bh);
        CloseHandle(h);
        if (!ok) {
            info = ZF_INFO{};
            return -1;
        }
        data.dwFileAttributes = bh.dwFileAttributes;
        data.ftLastWriteTime = bh.ftLastWriteTime;
        data.nFileSizeHigh = bh.nFileSizeHigh;
        data.nFileSizeLow = bh.nFileSizeLow;
        // From here the data describes the target, so it must be classified as a file or directory
        // and not as a link.
        reparse = false;
    }
    info.is_link = reparse;
    // A link to a directory carries the directory attribute too; testing reparse first keeps
    // is_link, is_directory and is_regular mutually exclusive.
    info.is_directory = !reparse && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.is_regular = !reparse && !info.is_directory;
    // The high half is widened before the shift: high 1 and low 5 give 4294967301.
    info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    info.mtime = unix_time_of(data.ftLastWriteTime);
    // Windows has no mode bits, so a Unix mode is made up from the kind of file; the read-only
    // attribute only turns 0644 into 0444.
    bool read_only = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (info.is_directory)
        info.unix_mode = 0040755;
    else if (reparse)
        info.unix_mode = 0120777;
    else
        info.unix_mode = read_only ? 0100444 : 0100644;
    return 0;
}

FILE* zf_open(const std::string& path, const char* mode) {
    std::wstring wide = widen(path);
    std::wstring wide_mode = widen(mode);
    if (wide.empty())
        return nullptr;
    return _wfopen(wide.c_str(), wide_mode.c_str());
}

FILE* zf_create_new(const std::string& path) {
    std::wstring wide = widen(path);
    if (wide.empty())
        return nullptr;
    // _O_EXCL makes an existing name fail, _O_BINARY stops newline translation from altering the
    // bytes, and _O_NOINHERIT keeps child processes from holding the file open.
    int fd = _wopen(wide.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return nullptr;
    FILE* file = _fdopen(fd, "w+b");
    // The stream owns fd only after _fdopen succeeds, so a failure must close it here.
    if (!file)
        _close(fd);
    return file;
}

int zf_seek(FILE* file, uint64_t position) {
    return _fseeki64(file, static_cast<__int64>(position), SEEK_SET) == 0 ? 0 : -1;
}

int64_t zf_tell(FILE* file) {
    return static_cast<int64_t>(_ftelli64(file));
}

int zf_truncate(FILE* file, uint64_t size) {
    // Buffered bytes must reach the file before its length changes, or a later flush could write
    // past the new end.
    if (fflush(file) != 0)
        return -1;
    return _chsize_s(_fileno(file), static_cast<__int64>(size)) == 0 ? 0 : -1;
}

int zf_mkdir(const std::string& path) {
    std::wstring wide = widen(path);
    return !wide.empty() && CreateDirectoryW(wide.c_str(), nullptr) ? 0 : -1;
}

int zf_remove(const std::string& path) {
    std::wstring wide = widen(path);
    return !wide.empty() && DeleteFileW(wide.c_str()) ? 0 : -1;
}

int zf_rmdir(const std::string& path) {
    std::wstring wide = widen(path);
    return !wide.empty() && RemoveDirectoryW(wide.c_str()) ? 0 : -1;
}

int zf_rename_replace(const std::string& from, const std::string& to) {
    std::wstring wide_from = widen(from);
    std::wstring wide_to = widen(to);
    if (wide_from.empty() || wide_to.empty())
        return -1;
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails, so the source should lie on
    // the same volume as the destination.
    return MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
}

int zf_set_mtime(const std::string& path, int64_t mtime) {
    std::wstring wide = widen(path);
    if (wide.empty())
        return -1;
    // FILE_FLAG_BACKUP_SEMANTICS is required to open a directory, and FILE_FLAG_OPEN_REPARSE_POINT
    // makes the time land on a link itself and not on its target.
    HANDLE h = CreateFileW(
        wide.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    ULARGE_INTEGER v;
    // The inverse of unix_time_of: mtime 2 becomes 20000000 ticks plus the epoch.
    v.QuadPart = static_cast<ULONGLONG>(mtime * 10000000 + FILETIME_UNIX_EPOCH);
    FILETIME ft;
    ft.dwLowDateTime = v.LowPart;
    ft.dwHighDateTime = v.HighPart;
    // The null argument leaves the creation time alone; access and write time both become mtime.
    BOOL ok = SetFileTime(h, nullptr, &ft, &ft);
    CloseHandle(h);
    return ok ? 0 : -1;
}

int zf_set_mode(const std::string&, uint32_t) {
    // Windows files have no permission bits; a read-only attribute would only block a later
    // overwrite of the extracted file, so none is set.
    return 0;
}

bool zf_local_time(int64_t unix_time, std::tm& out) {
    __time64_t t = static_cast<__time64_t>(unix_time);
    return _localtime64_s(&out, &t) == 0;
}

const char* zf_separators() {
    return "/\\";
}

unsigned long zf_process_id() {
    return static_cast<unsigned long>(GetCurrentProcessId());
}

int zf_last_error() {
    return static_cast<int>(GetLastError());
}

// Allowed are names with at least one character other than dot or blank, plus "." itself. So "a."
// passes, while "..", ". " and the empty string are refused.
bool zf_component_allowed(const std::string& component) {
    // Win32 path parsing drops trailing dots and blanks, so "..." and ".. " act as "..".
    return component.find_first_not_of(". ") != std::string::npos || component == ".";
}

int zf_free_space(const std::string& dir, uint64_t& bytes) {
    std::wstring wide = widen(dir.empty() ? std::string(".") : dir);
    ULARGE_INTEGER available;
    // The first output is the space open to the calling user, which a disk quota can make smaller
    // than the free space of the volume.
    if (wide.empty() || !GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr))
        return -1;
    bytes = available.QuadPart;
    return 0;
}

int zf_list_dir(const std::string& dir, std::vector<std::string>& names) {
    names.clear();
    std::wstring pattern = widen(dir.empty() ? std::string(".") : dir) + L"\\*";
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return -1;
    // FindFirstFileW has already delivered the first entry, so it is handled before FindNextFileW
    // is asked for another.
    do {
        if (wcscmp(data.cFileName, L".") != 0 && wcscmp(data.cFileName, L"..") != 0)
            names.push_back(narrow_utf8(data.cFileName, static_cast<int>(wcslen(data.cFileName))));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return 0;
}

std::string zf_name_for_archive(const std::string& name) {
    std::wstring wide = widen(name);
    // A name in the ANSI code page comes out as UTF-8 and a valid UTF-8 name comes out unchanged;
    // a name that cannot be widened is returned as it came.
    return wide.empty() ? name : narrow_utf8(wide.data(), static_cast<int>(wide.size()));
}
