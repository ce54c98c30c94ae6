// The kit's unzip command: extracts, tests or lists an archive. Each file is decoded into a
// fresh temporary file beside its target and renamed into place only once its CRC-32 and size
// are right, so a damaged entry never leaves a wrong file behind or spoils an existing one.
// Every directory below the target that a path passes through is checked not to be a link.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/zip_format.h"
#include "archive/zip_fs.h"
#include "archive/zip_kit.h"
#include "archive/zip_names.h"
#include "archive/zip_reader.h"

namespace {

// Runs an unzip command line from arguments to exit code. unzip_main parses the options, opens the
// archive, prepares the target directory and checks free space, then passes each selected entry to
// extraction or testing, or prints the listing. UNZIP_RUN carries the options, the open archive
// and the worst result so far through these steps, and a failed entry is recorded without stopping
// the ones after it. Extraction of an entry goes from a cleaned name through its parent
// directories to a temporary file and a rename.
constexpr int PK_OK = 0;
constexpr int PK_WARN = 1;
constexpr int PK_ERR = 2;
constexpr int PK_BADERR = 3;
constexpr int PK_NOZIP = 9;
constexpr int PK_PARAM = 10;
constexpr int PK_FIND = 11;
constexpr int PK_DISK = 50;

enum class MODE { EXTRACT, TEST, LIST };
enum class OVERWRITE { ASK, ALWAYS, NEVER };

struct UNZIP_OPTIONS {
    MODE mode = MODE::EXTRACT;
    // Not fixed after parsing: an answer of "A" or "N" in may_replace overwrites it for the rest
    // of the run.
    OVERWRITE overwrite = OVERWRITE::ASK;
    int quiet = 0;  // 1: -q, 2: -qq
    std::string archive;
    std::string target;  // -d; empty: the current directory
    std::vector<std::string> members;
};

struct UNZIP_RUN {
    UNZIP_OPTIONS options;
    ZIP_ARCHIVE archive;
    int result = PK_OK;
    // Keeps the highest code, so the order of the PK_ values is their order of severity. A warning
    // 1, then a full disk 50, then an error 2 ends as 50.
    void raise(int code) { result = std::max(result, code); }
};

void print_usage() {
    printf(
        "Usage: unzip [-opts[modifiers]] file[.zip] [list] [-d exdir]\n"
        "  Default action is to extract files in list to exdir.\n"
        "  -l  list files (short format)            -t  test compressed archive data\n"
        "  -d  extract files into exdir\n"
        "modifiers:\n"
        "  -n  never overwrite existing files       -q  quiet mode (-qq => quieter)\n"
        "  -o  overwrite files WITHOUT prompting\n");
}

int parse_options(int argc, char** argv, UNZIP_OPTIONS& options) {
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i] ? argv[i] : "";
        // A lone "-" counts as a name, not as an option. The first name is the archive and later
        // ones are member patterns, wherever options stand between them.
        if (arg[0] != '-' || arg[1] == '\0') {
            if (options.archive.empty())
                options.archive = arg;
            else
                options.members.push_back(arg);
            continue;
        }
        // Letters may be bundled, so "-oq" sets both options, and "-qq" raises quiet to 2. Where
        // letters contradict each other, as in "-on", the last one wins.
        for (const char* c = arg + 1; *c; c++) {
            switch (*c) {
                case 'o':
                    options.overwrite = OVERWRITE::ALWAYS;
                    break;
                case 'n':
                    options.overwrite = OVERWRITE::NEVER;
                    break;
                case 'q':
                    options.quiet++;
                    break;
                case 't':
                    options.mode = MODE::TEST;
                    break;
                case 'l':
                    options.mode = MODE::LIST;
                    break;
                case 'd':
                    // The directory follows at once ("-dDIR") or as the next argument.
                    if (c[1] != '\0') {
                        // The rest of the argument is the directory, even if it looks like option
                        // letters: "-dq" extracts into "q".
                        options.target = c + 1;
                    } else if (i + 1 < argc && argv[i + 1]) {
                        options.target = argv[++i];
                    } else {
                        fprintf(stderr,
                                "error:  must specify directory to which to extract "
                                "with -d option\n");
                        return PK_PARAM;
                    }
                    // Moves to the last character of this argument so that the loop's c++ reaches
                    // the terminator and the directory name is not read as options. For a bare
                    // "-d" it moves by 0.
                    c += strlen(c) - 1;
                    break;
                default:
                    print_usage();
                    return PK_PARAM;
            }
        }
    }
    return PK_OK;
}

bool selected(const UNZIP_OPTIONS& options, const ZIP_ENTRY& entry, std::vector<bool>& used) {
    if (options.members.empty())
        return true;
    bool any = false;
    for (size_t i = 0; i < options.members.size(); i++) {
        // There is no early exit: each pattern that fits must be marked as used, or unzip_main
        // would report it as unmatched although it named this entry.
        if (zip_wildcard_match(options.members[i], entry.name)) {
            used[i] = true;
            any = true;
        }
    }
    return any;
}

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty())
        return name;
    // strchr also finds the terminating null of its string, so a null character at the end of dir
    // has to be ruled out first.
    if (dir.back() == '/' || (dir.back() != '\0' && strchr(zf_separators(), dir.back())))
        return dir + name;
    return dir + "/" + name;
}

// Creates the directories of relative path rel (all components when whole, else all but the
// last) below base. A component that exists must be a real directory, never a link.
int make_parents(UNZIP_RUN& run, const std::string& base, const std::string& rel, bool whole) {
    size_t pos = 0;
    while (true) {
        size_t slash = rel.find('/', pos);
        if (slash == std::string::npos && !whole)
            return PK_OK;
        std::string sub = rel.substr(0, slash);
        std::string path = join(base, sub);
        ZF_INFO info;
        if (zf_stat(path, info, false) == 0) {
            if (info.is_link) {
                fprintf(stderr, "error:  %s is a symbolic link: not extracted through it\n",
                        path.c_str());
                return PK_ERR;
            }
            if (!info.is_directory) {
                fprintf(stderr, "checkdir error:  %s exists but is not directory\n", path.c_str());
                return PK_ERR;
            }
        } else if (zf_mkdir(path) != 0) {
            fprintf(stderr, "checkdir error:  cannot create %s%s\n", path.c_str(),
                    zf_reason(zf_last_error()).c_str());
            return PK_ERR;
        } else if (run.options.quiet == 0 && whole && slash == std::string::npos) {
            printf("   creating: %s/\n", path.c_str());
        }
        if (slash == std::string::npos)
            return PK_OK;
        pos = slash + 1;
    }
}

// Creates the extraction directory named by the user, with its parents.
int make_target_directory(const std::string& target) {
    // Starting at 1 keeps the leading separator of an absolute path from giving an empty name.
    // "/a/b" tries "/a" and then "/a/b".
    for (size_t i = 1; i <= target.size(); i++) {
        // The result is ignored because mkdir also fails for directories that already exist; the
        // check after the loop decides.
        if (i == target.size() || (target[i] != '\0' && strchr(zf_separators(), target[i])))
            zf_mkdir(target.substr(0, i));
    }
    ZF_INFO info;
    // Links are followed here, unlike in make_parents: the user chose this directory and may name
    // a link to one.
    return zf_stat(target, info, true) == 0 && info.is_directory ? 0 : -1;
}

// Asks whether an existing file may be replaced; an unreadable answer means "none".
bool may_replace(UNZIP_RUN& run, const std::string& path) {
    if (run.options.overwrite == OVERWRITE::ALWAYS)
        return true;
    if (run.options.overwrite == OVERWRITE::NEVER)
        return false;
    printf("replace %s? [y]es, [n]o, [A]ll, [N]one: ", path.c_str());
    // The prompt has no newline, so it could stay in the buffer while fgets waits.
    fflush(stdout);
    char answer[32];
    if (!fgets(answer, sizeof answer, stdin)) {
        printf("NULL\n(EOF or read error, treating as \"[N]one\" ...)\n");
        run.options.overwrite = OVERWRITE::NEVER;
        return false;
    }
    switch (answer[0]) {
        case 'y':
            return true;
        case 'A':
            run.options.overwrite = OVERWRITE::ALWAYS;
            return true;
        case 'N':
            run.options.overwrite = OVERWRITE::NEVER;
            return false;
        // "n", an empty line and anything unknown keep the existing file, and the next conflict
        // asks again.
        default:
            return false;
    }
}

// The file an entry is decoded into, and the system error code of its first failed write.
struct FILE_SINK {
    FILE* file = nullptr;
    int error = 0;
};

int write_to_file(void* context, const uint8_t* data, size_t size) {
    FILE_SINK& sink = *static_cast<FILE_SINK*>(context);
    if (fwrite(data, 1, size, sink.file) == size)
        return 0;
    sink.error = zf_last_error();
    return 1;
}

// The size part of a bad-CRC line whose cause is the size: what decoding gave against what the
// archive states ("at least" when decoding stopped at the first byte past the stated size).
std::string size_mismatch(const ZIP_ENTRY& entry, const ZIP_DECODED& decoded) {
    char text[128];
    snprintf(text, sizeof text, ", size %s%llu  (should be %llu)",
             decoded.size > entry.uncompressed_size ? "at least " : "",
             static_cast<unsigned long long>(decoded.size),
             static_cast<unsigned long long>(entry.uncompressed_size));
    return text;
}

// Reports a failed decode and returns its exit code. write_error is the system error code of
// a failed write of the output (0 when none or when only testing).
int report_read_failure(int rc, const ZIP_ENTRY& entry, const std::string& shown,
                        const ZIP_DECODED& decoded, int write_error) {
    switch (rc) {
        case ZR_BAD_CRC:
        case ZR_BAD_SIZE:
            fprintf(stderr, "%-22s  bad CRC %08x  (should be %08x)%s\n", shown.c_str(),
                    static_cast<unsigned>(decoded.crc), static_cast<unsigned>(entry.crc),
                    rc == ZR_BAD_SIZE ? size_mismatch(entry, decoded).c_str() : "");
            return PK_ERR;
        case ZR_UNSUPPORTED:
            fprintf(stderr, "   skipping: %-22s  unsupported compression method %u\n",
                    shown.c_str(), static_cast<unsigned>(entry.method));
            return PK_WARN;
        case ZR_ENCRYPTED:
            fprintf(stderr, "   skipping: %-22s  encrypted (not supported)\n", shown.c_str());
            return PK_WARN;
        case ZR_SINK_FAILED:
            fprintf(stderr, "error:  cannot write %s (disk full?)%s\n", shown.c_str(),
                    zf_reason(write_error).c_str());
            return PK_DISK;
        case ZR_READ_ERROR:
            fprintf(stderr, "error:  cannot read the data of %s\n", shown.c_str());
            return PK_ERR;
        default:
            fprintf(stderr, "  error:  invalid compressed data to inflate %s\n", shown.c_str());
            return PK_ERR;
    }
}

int extract_file(UNZIP_RUN& run, const ZIP_ENTRY& entry, const std::string& path) {
    ZF_INFO existing;
    if (zf_stat(path, existing, false) == 0) {
        if (existing.is_directory) {
            fprintf(stderr, "error:  %s exists and is a directory\n", path.c_str());
            return PK_ERR;
        }
        if (!may_replace(run, path))
            return PK_OK;
    }
    std::string temp;
    FILE* out = nullptr;
    for (int attempt = 0; attempt < 100 && !out; attempt++) {
        char suffix[48];
        // A short name of its own, so that a target name near the length limit still works.
        snprintf(suffix, sizeof suffix, "%s%lu_%d.tmp", ZIP_KIT_UNPACK_TEMP_PREFIX, zf_process_id(),
                 attempt);
        temp = join(zip_dir_name(path), suffix);
        out = zf_create_new(temp);
    }
    if (!out) {
        fprintf(stderr, "error:  cannot create %s%s\n", path.c_str(),
                zf_reason(zf_last_error()).c_str());
        return PK_DISK;
    }
    if (run.options.quiet == 0) {
        printf("%s: %s\n", entry.method == ZIP_METHOD_STORED ? " extracting" : "  inflating",
               path.c_str());
    }
    FILE_SINK file_sink{out, 0};
    ZIP_SINK sink{write_to_file, &file_sink};
    ZIP_DECODED decoded;
    int rc = zip_entry_read(run.archive, entry, sink, decoded);
    if (fclose(out) != 0 && rc == ZR_OK) {
        rc = ZR_SINK_FAILED;
        file_sink.error = zf_last_error();
    }
    if (rc != ZR_OK) {
        zf_remove(temp);
        return report_read_failure(rc, entry, path, decoded, file_sink.error);
    }
    if (zf_rename_replace(temp, path) != 0) {
        const int error = zf_last_error();
        zf_remove(temp);
        fprintf(stderr, "error:  cannot create %s%s\n", path.c_str(), zf_reason(error).c_str());
        return PK_DISK;
    }
    zf_set_mtime(path, zip_entry_mtime(entry));
    if ((entry.version_made_by >> 8) == ZIP_HOST_UNIX && (entry.external_attributes >> 16))
        zf_set_mode(path, entry.external_attributes >> 16);
    return PK_OK;
}

bool dos_host(const ZIP_ENTRY& entry) {
    uint8_t host = static_cast<uint8_t>(entry.version_made_by >> 8);
    return host == ZIP_HOST_FAT || host == ZIP_HOST_NTFS || host == ZIP_HOST_VFAT;
}

void extract_entry(UNZIP_RUN& run, const ZIP_ENTRY& entry) {
    // Decoding comes before cleaning, so the path components are judged in the form that will be
    // used on disk. Messages below still show the name as stored.
    ZIP_SAFE_NAME safe = zip_safe_name(
        zip_decoded_name(entry.name, (entry.flags & ZIP_FLAG_UTF8) != 0, dos_host(entry)),
        dos_host(entry));
    if (safe.dropped_parent) {
        fprintf(stderr, "warning:  skipped \"../\" path component(s) in %s\n", entry.name.c_str());
        run.raise(PK_WARN);
    }
    if (safe.stripped_absolute) {
        fprintf(stderr, "warning:  stripped absolute path spec from %s\n", entry.name.c_str());
        run.raise(PK_WARN);
    }
    if (zip_entry_is_symlink(entry)) {
        fprintf(stderr, "warning:  symbolic link not extracted: %s\n", entry.name.c_str());
        run.raise(PK_WARN);
        return;
    }
    // Nothing is left, for example, when a name consisted only of dropped components. For a
    // directory there is nothing to create, so only other entries give a warning.
    if (safe.path.empty()) {
        if (!zip_entry_is_directory(entry)) {
            fprintf(stderr, "warning:  %s has no name left to extract to\n", entry.name.c_str());
            run.raise(PK_WARN);
        }
        return;
    }
    bool directory = zip_entry_is_directory(entry);
    int rc = make_parents(run, run.options.target, safe.path, directory);
    // A directory entry is complete once make_parents has made its whole path; a file is written
    // only if its parents are all real directories.
    if (rc == PK_OK && !directory)
        rc = extract_file(run, entry, join(run.options.target, safe.path));
    run.raise(rc);
}

void test_entry(UNZIP_RUN& run, const ZIP_ENTRY& entry) {
    if (zip_entry_is_directory(entry) && entry.uncompressed_size == 0)
        return;
    ZIP_DECODED decoded;
    int rc = zip_entry_read(run.archive, entry, ZIP_SINK{}, decoded);
    if (rc != ZR_OK) {
        run.raise(report_read_failure(rc, entry, entry.name, decoded, 0));
        return;
    }
    if (run.options.quiet == 0)
        printf("    testing: %-22s   OK\n", entry.name.c_str());
}

void list_entries(UNZIP_RUN& run, std::vector<bool>& used) {
    if (run.options.quiet < 2) {
        printf(
            "  Length      Date    Time    Name\n"
            "---------  ---------- -----   ----\n");
    }
    uint64_t total = 0, count = 0;
    for (const ZIP_ENTRY& entry : run.archive.entries) {
        if (!selected(run.options, entry, used))
            continue;
        // The DOS date packs years since 1980 into the top 7 bits, then 4 bits of month and 5 of
        // day: 0x5A21 is 45, 1, 1, or 2025-01-01. In the time, the top 5 bits are the hour and the
        // next 6 the minute.
        unsigned year = ((entry.dos_date >> 9) & 0x7F) + 1980;
        printf("%9llu  %04u-%02u-%02u %02u:%02u   %s\n",
               static_cast<unsigned long long>(entry.uncompressed_size), year,
               (entry.dos_date >> 5) & 0x0F, entry.dos_date & 0x1F, (entry.dos_time >> 11) & 0x1F,
               (entry.dos_time >> 5) & 0x3F, entry.name.c_str());
        total += entry.uncompressed_size;
        count++;
    }
    if (run.options.quiet < 2) {
        printf(
            "---------                     -------\n"
            "%9llu                     %llu file%s\n",
            static_cast<unsigned long long>(total), static_cast<unsigned long long>(count),
            count == 1 ? "" : "s");
    }
}

// Refuses an extraction whose files would not fit the target's file system before anything is
// written, so that a full disk never leaves the archive half unpacked. The sizes are those of
// the central directory; decoding never writes more than they say.
int check_free_space(UNZIP_RUN& run) {
    // A private copy that selected needs as an argument; the marks that decide the unmatched
    // report are made in the main pass.
    std::vector<bool> used(run.options.members.size(), false);
    uint64_t needed = 0;
    for (const ZIP_ENTRY& entry : run.archive.entries) {
        if (!selected(run.options, entry, used) || zip_entry_is_directory(entry) ||
            zip_entry_is_symlink(entry))
            continue;
        // The sum stops at UINT64_MAX. Wrapping around would make huge declared sizes look small
        // and pass the check.
        needed = entry.uncompressed_size > UINT64_MAX - needed ? UINT64_MAX
                                                               : needed + entry.uncompressed_size;
    }
    uint64_t available = 0;
    const std::string target = run.options.target.empty() ? std::string(".") : run.options.target;
    // When the free space cannot be determined, extraction goes ahead, and a full disk is then
    // reported by the write that fails.
    if (needed == 0 || zf_free_space(target, available) != 0 || needed <= available)
        return PK_OK;
    fprintf(stderr,
            "error:  not enough free space to extract %s: %llu bytes needed, %llu bytes free "
            "in %s\n",
            run.options.archive.c_str(), static_cast<unsigned long long>(needed),
            static_cast<unsigned long long>(available), target.c_str());
    return PK_DISK;
}

// Opens the archive under its name or with ".zip" or ".ZIP" added, as unzip looks for it.
int open_archive(UNZIP_RUN& run) {
    const std::string& name = run.options.archive;
    int rc = ZR_CANNOT_OPEN;
    std::string opened;
    // The first candidate that exists and is not a directory settles the matter: if it turns out
    // not to be a ZIP file, the other names are not tried. If none exists, rc keeps
    // ZR_CANNOT_OPEN.
    for (const std::string& candidate : {name, name + ".zip", name + ".ZIP"}) {
        ZF_INFO info;
        if (zf_stat(candidate, info, true) != 0 || info.is_directory)
            continue;
        opened = candidate;
        rc = zip_archive_open(candidate, run.archive);
        break;
    }
    switch (rc) {
        case ZR_OK:
            // Later messages then show the name that was really opened, including an added suffix.
            run.options.archive = opened;
            return PK_OK;
        case ZR_CANNOT_OPEN:
            fprintf(stderr, "unzip:  cannot find or open %s, %s.zip or %s.ZIP.\n", name.c_str(),
                    name.c_str(), name.c_str());
            return PK_NOZIP;
        case ZR_NOT_ZIP:
            fprintf(stderr,
                    "[%s]\n  End-of-central-directory signature not found.  Either this file "
                    "is not\n  a zipfile, or it constitutes one disk of a multi-part archive.\n",
                    opened.c_str());
            return PK_NOZIP;
        case ZR_OVERLAP:
            fprintf(stderr,
                    "error: invalid zip file with overlapped components (possible zip bomb)\n");
            return PK_BADERR;
        default:
            fprintf(stderr, "error [%s]:  the central directory is damaged or incomplete\n",
                    opened.c_str());
            return PK_BADERR;
    }
}

}  // namespace

int unzip_main(int argc, char** argv) {
    UNZIP_RUN run;
    int rc = parse_options(argc, argv, run.options);
    if (rc != PK_OK)
        return rc;
    if (run.options.archive.empty()) {
        print_usage();
        return PK_OK;
    }
    rc = open_archive(run);
    if (rc != PK_OK) {
        // From here on each return closes run.archive first, even when opening it failed.
        zip_archive_close(run.archive);
        return rc;
    }
    // A listing keeps this line under a single -q and loses it only with -qq; the other modes lose
    // it at the first -q.
    if (run.options.quiet == 0 || (run.options.mode == MODE::LIST && run.options.quiet < 2))
        printf("Archive:  %s\n", run.options.archive.c_str());
    // This has to come before check_free_space, which asks the file system about the target and
    // needs it to exist. Testing and listing create no directory.
    if (run.options.mode == MODE::EXTRACT && !run.options.target.empty()) {
        if (make_target_directory(run.options.target) != 0) {
            fprintf(stderr, "checkdir:  cannot create extraction directory: %s\n",
                    run.options.target.c_str());
            zip_archive_close(run.archive);
            return PK_ERR;
        }
    }

    std::vector<bool> used(run.options.members.size(), false);
    if (run.options.mode == MODE::EXTRACT) {
        rc = check_free_space(run);
        if (rc != PK_OK) {
            zip_archive_close(run.archive);
            return rc;
        }
    }
    if (run.options.mode == MODE::LIST) {
        list_entries(run, used);
    } else {
        for (const ZIP_ENTRY& entry : run.archive.entries) {
            if (!selected(run.options, entry, used))
                continue;
            if (run.options.mode == MODE::TEST)
                test_entry(run, entry);
            else
                extract_entry(run, entry);
        }
    }
    // One mark per pattern: a pattern that fitted no entry is reported by name, while the entries
    // matched by other patterns have been processed as usual.
    bool unmatched = false;
    for (size_t i = 0; i < used.size(); i++) {
        if (!used[i]) {
            fprintf(stderr, "caution: filename not matched:  %s\n", run.options.members[i].c_str());
            unmatched = true;
        }
    }
    if (run.options.mode == MODE::TEST) {
        // If a pattern was unmatched and nothing worse than a warning occurred, neither summary is
        // printed.
        if (run.result <= PK_WARN && !unmatched)
            printf("No errors detected in compressed data of %s.\n", run.options.archive.c_str());
        else if (run.result > PK_WARN)
            printf("At least one error was detected in %s.\n", run.options.archive.c_str());
    }
    // PK_FIND is set only on an otherwise clean run. Passing it to raise would let 11 hide a 2
    // from a damaged entry.
    if (unmatched && run.result == PK_OK)
        run.result = PK_FIND;
    zip_archive_close(run.archive);
    return run.result;
}
