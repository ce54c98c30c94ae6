// The kit's zip command: builds or updates an archive from named files. The new archive is
// written to a temporary file beside the target and renamed over it at the end, so a failed
// run leaves an existing archive as it was. Files are read and deflated in fixed-size chunks;
// an entry that deflate does not shrink is written again stored.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/zip_format.h"
#include "archive/zip_fs.h"
#include "archive/zip_kit.h"
#include "archive/zip_names.h"
#include "archive/zip_reader.h"

namespace {

// These codes are both the exit status of zip_main and the results its helpers hand up. ZE_OK lets
// the run go on. ZE_OPEN from add_source costs one file and not the run, and it becomes the exit
// status only after the archive is in place.
constexpr int ZE_OK = 0;
constexpr int ZE_FORMAT = 3;
constexpr int ZE_READ = 11;
constexpr int ZE_NONE = 12;
constexpr int ZE_WRITE = 14;
constexpr int ZE_CREATE = 15;
constexpr int ZE_PARMS = 16;
constexpr int ZE_OPEN = 18;

// Serves as the size of the read and deflate buffers and as the point at which finish_archive
// flushes central headers. It has to fit zlib's uInt counters.
constexpr size_t CHUNK = 256 * 1024;
// The high byte names the host system. It has to say Unix because entry_for puts a Unix mode into
// the upper half of the external attributes.
constexpr uint16_t MADE_BY = (ZIP_HOST_UNIX << 8) | 30;

// Filled once by parse_options and constant for the rest of the run. deflate_data relies on that,
// since it passes the level to zlib only when the deflater is first set up.
struct ZIP_OPTIONS {
    int level = 6;  // deflate level, 0 stores
    bool junk_paths = false;
    bool quiet = false;
    std::string archive;
    std::vector<std::string> files;
};

// One file or directory to be put into the archive.
struct ZIP_SOURCE {
    std::string path;  // as named on the command line
    std::string name;  // entry name
    ZF_INFO info;
};

// State of the archive being written.
struct ZIP_OUTPUT {
    FILE* file = nullptr;
    uint64_t position = 0;  // bytes written so far
    std::vector<ZIP_ENTRY> entries;
    std::vector<uint8_t> in;   // read buffer
    std::vector<uint8_t> out;  // deflate output buffer
    z_stream deflater{};       // one state for all entries, reset between them
    bool deflater_ready = false;
    int write_error = 0;  // system error code of the first failed write; 0: none
};

void print_usage() {
    printf(
        "Usage: zip [-options] zipfile file ...\n"
        "  -0..-9  store only .. compress best (default 6)\n"
        "  -j      junk (do not record) directory names\n"
        "  -q      quiet operation\n");
}

// Options and names may be mixed in any order. The first argument that is not an option names the
// archive and the later ones are files. A lone "-" counts as a name.
int parse_options(int argc, char** argv, ZIP_OPTIONS& options) {
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i] ? argv[i] : "";
        if (arg[0] == '-' && arg[1] != '\0') {
            // Letters and digits can be run together, and a later level replaces an earlier one:
            // "-j19" junks paths and leaves level 9, not 19.
            for (const char* c = arg + 1; *c; c++) {
                if (*c >= '0' && *c <= '9')
                    options.level = *c - '0';
                else if (*c == 'j')
                    options.junk_paths = true;
                else if (*c == 'q')
                    options.quiet = true;
                else {
                    fprintf(stderr,
                            "zip error: Invalid command arguments (short option '%c' not "
                            "supported)\n",
                            *c);
                    return ZE_PARMS;
                }
            }
        } else if (options.archive.empty()) {
            options.archive = arg;
        } else {
            options.files.push_back(arg);
        }
    }
    if (options.archive.empty()) {
        fprintf(stderr, "zip error: Invalid command arguments (no zip file name given)\n");
        return ZE_PARMS;
    }
    // Only the last component is searched for a dot, so "v1.2/out" becomes "v1.2/out.zip" while
    // "out.jar" stays as it is.
    std::string base = zip_base_name(options.archive);
    if (base.find('.') == std::string::npos)
        options.archive += ".zip";
    return ZE_OK;
}

// A failed write, seek or close of the archive: its system error code is kept for the message.
int write_failed(ZIP_OUTPUT& output) {
    if (output.write_error == 0)
        output.write_error = zf_last_error();
    return ZE_WRITE;
}

int write_bytes(ZIP_OUTPUT& output, const uint8_t* data, size_t size) {
    if (size && fwrite(data, 1, size, output.file) != size)
        return write_failed(output);
    output.position += size;
    return ZE_OK;
}

// Fills in what is known before the data is read. The method, CRC, sizes and local offset are set
// by add_source.
ZIP_ENTRY entry_for(const ZIP_SOURCE& source) {
    ZIP_ENTRY entry;
    entry.version_made_by = MADE_BY;
    entry.version_needed = ZIP_VERSION_DEFLATED;
    entry.name = source.name;
    if (zip_name_needs_utf8_flag(entry.name))
        entry.flags |= ZIP_FLAG_UTF8;
    entry.mtime = source.info.mtime;
    zip_unix_to_dos(source.info.mtime, entry.dos_date, entry.dos_time);
    uint32_t mode = source.info.unix_mode;
    // The Unix mode takes the upper 16 bits and the DOS attributes the low ones, so mode 0100644
    // becomes 0x81A40000 and a directory gets its DOS bit added below that.
    entry.external_attributes = mode << 16;
    if (source.info.is_directory)
        entry.external_attributes |= ZIP_DOS_DIRECTORY;
    return entry;
}

// Copies the source unchanged; in_size and crc describe what was read.
int store_data(ZIP_OUTPUT& output, FILE* src, uint64_t& in_size, uLong& crc) {
    in_size = 0;
    crc = crc32(0L, Z_NULL, 0);
    for (;;) {
        // Reads until the stream gives nothing more and ignores the size found earlier, so in_size
        // is right even when the file has changed since. Zero bytes can mean end or error, and
        // ferror tells them apart.
        size_t got = fread(output.in.data(), 1, output.in.size(), src);
        if (got == 0)
            return ferror(src) ? ZE_READ : ZE_OK;
        crc = crc32_z(crc, output.in.data(), got);
        in_size += got;
        int rc = write_bytes(output, output.in.data(), got);
        if (rc != ZE_OK)
            return rc;
    }
}

// Writes the source as raw deflate data from the current output position. The CRC and in_size
// describe the uncompressed bytes; the caller gets the compressed size from how far
// output.position moved.
int deflate_data(ZIP_OUTPUT& output, FILE* src, int level, uint64_t& in_size, uLong& crc) {
    in_size = 0;
    crc = crc32(0L, Z_NULL, 0);
    z_stream& z = output.deflater;
    // Resetting keeps zlib's allocated memory and the level given at the first call, which makes
    // many small files cheap.
    if (output.deflater_ready) {
        deflateReset(&z);
    } else {
        // Negative window bits ask zlib for a bare deflate stream without its own header and
        // checksum, which is the form ZIP entries hold.
        if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return ZE_WRITE;
        output.deflater_ready = true;
    }
    int rc = ZE_OK;
    int flush = Z_NO_FLUSH;
    while (rc == ZE_OK && flush != Z_FINISH) {
        size_t got = fread(output.in.data(), 1, output.in.size(), src);
        if (got == 0) {
            if (ferror(src)) {
                rc = ZE_READ;
                break;
            }
            // The end shows only as an empty read, so the last round has no input and serves to
            // flush. Even a file shorter than one chunk takes two rounds.
            flush = Z_FINISH;
        }
        crc = crc32_z(crc, output.in.data(), got);
        in_size += got;
        z.next_in = output.in.data();
        z.avail_in = static_cast<uInt>(got);
        // A full output buffer may mean that deflate holds more, so it is called again until it
        // leaves room. With Z_NO_FLUSH that means the input is used up, and with Z_FINISH that the
        // stream is complete; stopping sooner would lose data.
        do {
            z.next_out = output.out.data();
            z.avail_out = static_cast<uInt>(output.out.size());
            deflate(&z, flush);
            rc = write_bytes(output, output.out.data(), output.out.size() - z.avail_out);
        } while (rc == ZE_OK && z.avail_out == 0);
    }
    return rc;
}

int rewrite_header(ZIP_OUTPUT& output, const ZIP_ENTRY& entry, bool zip64_local) {
    std::vector<uint8_t> header;
    zip_encode_local_header(header, entry, zip64_local);
    if (zf_seek(output.file, entry.local_offset) != 0 ||
        fwrite(header.data(), 1, header.size(), output.file) != header.size())
        return write_failed(output);
    return ZE_OK;
}

// Rounds down: 3 bytes packed into 2 give 1 * 100 / 3 = 33. The early return avoids dividing by
// zero and keeps the subtraction from wrapping.
int percent_saved(const ZIP_ENTRY& entry) {
    if (entry.uncompressed_size == 0 || entry.compressed_size >= entry.uncompressed_size)
        return 0;
    uint64_t saved = entry.uncompressed_size - entry.compressed_size;
    return static_cast<int>(saved * 100 / entry.uncompressed_size);
}

// Writes one file or directory entry. A file that cannot be opened is a warning (ZE_OPEN)
// and leaves no entry; other failures stop the run.
int add_source(ZIP_OUTPUT& output, const ZIP_SOURCE& source, const ZIP_OPTIONS& options,
               bool replacing) {
    ZIP_ENTRY entry = entry_for(source);
    FILE* src = nullptr;
    if (!source.info.is_directory) {
        src = zf_open(source.path, "rb");
        if (!src) {
            fprintf(stderr, "\tzip warning: could not open for reading: %s\n", source.path.c_str());
            return ZE_OPEN;
        }
    }
    bool zip64_local = source.info.size >= ZIP_MAX32;
    entry.local_offset = output.position;
    std::vector<uint8_t> header;
    zip_encode_local_header(header, entry, zip64_local);
    int rc = write_bytes(output, header.data(), header.size());
    uint64_t data_start = output.position;
    uint64_t in_size = 0;
    uLong crc = 0;
    bool stored = source.info.is_directory || options.level == 0 || source.info.size == 0;
    if (rc == ZE_OK && src)
        rc = stored ? store_data(output, src, in_size, crc)
                    : deflate_data(output, src, options.level, in_size, crc);
    if (rc == ZE_OK && src && !stored && output.position - data_start >= in_size) {
        // Deflate did not shrink it: store it instead, over the deflated bytes.
        stored = true;
        output.position = data_start;
        if (zf_seek(src, 0) != 0 || zf_seek(output.file, data_start) != 0)
            rc = ZE_READ;
        else
            rc = store_data(output, src, in_size, crc);
    }
    if (src)
        fclose(src);
    if (rc != ZE_OK)
        return rc;
    entry.method = stored ? ZIP_METHOD_STORED : ZIP_METHOD_DEFLATED;
    entry.version_needed =
        (stored && !source.info.is_directory) ? ZIP_VERSION_STORED : ZIP_VERSION_DEFLATED;
    entry.crc = src ? static_cast<uint32_t>(crc) : 0;
    entry.uncompressed_size = in_size;
    entry.compressed_size = output.position - data_start;
    if (!zip64_local && (in_size >= ZIP_MAX32 || entry.compressed_size >= ZIP_MAX32)) {
        fprintf(stderr, "zip error: %s grew past 4 GiB while it was read\n", source.path.c_str());
        return ZE_READ;
    }
    rc = rewrite_header(output, entry, zip64_local);
    if (rc == ZE_OK && zf_seek(output.file, output.position) != 0)
        rc = write_failed(output);
    if (rc != ZE_OK)
        return rc;
    if (!options.quiet) {
        printf("%s: %s (%s %d%%)\n", replacing ? "updating" : "  adding", entry.name.c_str(),
               stored ? "stored" : "deflated", percent_saved(entry));
    }
    output.entries.push_back(entry);
    return ZE_OK;
}

// Copies an entry of the existing archive unchanged.
int keep_entry(ZIP_OUTPUT& output, ZIP_ARCHIVE& old, const ZIP_ENTRY& old_entry) {
    // The copy gets the new offset, while old_entry keeps the old one, which zip_entry_copy_raw
    // needs to find the data.
    ZIP_ENTRY entry = old_entry;
    // The new local header carries the CRC and sizes from the central directory, and no descriptor
    // is copied after the data, so the flag announcing one must go.
    entry.flags &= static_cast<uint16_t>(~ZIP_FLAG_DESCRIPTOR);
    entry.local_offset = output.position;
    bool zip64_local = entry.uncompressed_size >= ZIP_MAX32 || entry.compressed_size >= ZIP_MAX32;
    std::vector<uint8_t> header;
    zip_encode_local_header(header, entry, zip64_local);
    int rc = write_bytes(output, header.data(), header.size());
    if (rc != ZE_OK)
        return rc;
    if (zip_entry_copy_raw(old, old_entry, output.file) != ZR_OK) {
        fprintf(stderr, "zip error: Zip file structure invalid (entry %s)\n",
                old_entry.name.c_str());
        return ZE_FORMAT;
    }
    // The raw copy wrote straight to the file and bypassed write_bytes, so the position is
    // advanced here by the same number of bytes.
    output.position += entry.compressed_size;
    output.entries.push_back(entry);
    return ZE_OK;
}

int finish_archive(ZIP_OUTPUT& output) {
    uint64_t cd_offset = output.position;
    std::vector<uint8_t> block;
    for (const ZIP_ENTRY& entry : output.entries) {
        zip_encode_central_header(block, entry);
        if (block.size() >= CHUNK) {
            if (write_bytes(output, block.data(), block.size()) != ZE_OK)
                return ZE_WRITE;
            block.clear();
        }
    }
    if (write_bytes(output, block.data(), block.size()) != ZE_OK)
        return ZE_WRITE;
    uint64_t cd_size = output.position - cd_offset;
    block.clear();
    zip_encode_end(block, output.entries.size(), cd_offset, cd_size);
    if (write_bytes(output, block.data(), block.size()) != ZE_OK)
        return ZE_WRITE;
    // An entry stored over its longer deflated form may have left bytes past the end.
    if (zf_truncate(output.file, output.position) != 0)
        return write_failed(output);
    return ZE_OK;
}

// Resolves the named files into sources; returns ZE_PARMS on a repeated entry name.
int collect_sources(const ZIP_OPTIONS& options, std::vector<ZIP_SOURCE>& sources) {
    // Holds final entry names, not paths: with -j, "a/x.txt" and "b/x.txt" both become "x.txt" and
    // the run is refused before any output is created.
    std::set<std::string> names;
    for (const std::string& path : options.files) {
        ZIP_SOURCE source;
        source.path = path;
        if (zf_stat(path, source.info, true) != 0) {
            if (!options.quiet)
                fprintf(stderr, "\tzip warning: name not matched: %s\n", path.c_str());
            // A missing file is passed over and the remaining ones are still packed; only when no
            // source is left does zip_main give up.
            continue;
        }
        if (source.info.is_directory && options.junk_paths)
            continue;  // a bare directory name carries nothing once paths are dropped
        if (!source.info.is_directory && !source.info.is_regular) {
            // A named pipe or device would block the reader for ever or never end.
            fprintf(stderr, "\tzip warning: not a regular file, skipped: %s\n", path.c_str());
            continue;
        }
        source.name = zf_name_for_archive(options.junk_paths ? zip_base_name(path)
                                                             : zip_entry_name_of_path(path));
        // A path such as "." has no component left to name an entry, so it is skipped.
        if (source.name.empty())
            continue;
        // The slash marks a directory entry in ZIP. It is added before the duplicate check and the
        // later lookup, so the name compares equal to one in an existing archive.
        if (source.info.is_directory)
            source.name += '/';
        if (!names.insert(source.name).second) {
            fprintf(stderr,
                    "\tzip warning: name in zip file repeated: %s\n"
                    "zip error: Invalid command arguments (cannot repeat names in zip file)\n",
                    source.name.c_str());
            return ZE_PARMS;
        }
        sources.push_back(source);
    }
    return ZE_OK;
}

// Staying in the target's directory keeps the final rename within one file system. For "out/a.zip"
// the result is "out/", the prefix, the process id and "_0.tmp" on the first attempt.
std::string temporary_path_beside(const std::string& archive, int attempt) {
    std::string dir = zip_dir_name(archive);
    char name[64];
    snprintf(name, sizeof name, "%s%lu_%d.tmp", ZIP_KIT_PACK_TEMP_PREFIX, zf_process_id(), attempt);
    return dir.empty() ? std::string(name) : dir + "/" + name;
}

}  // namespace

int zip_main(int argc, char** argv) {
    if (argc < 2) {
        print_usage();
        return ZE_OK;
    }
    ZIP_OPTIONS options;
    int rc = parse_options(argc, argv, options);
    if (rc != ZE_OK)
        return rc;
    std::vector<ZIP_SOURCE> sources;
    rc = collect_sources(options, sources);
    if (rc != ZE_OK)
        return rc;
    if (sources.empty()) {
        fprintf(stderr, "\nzip error: Nothing to do! (%s)\n", options.archive.c_str());
        return ZE_NONE;
    }

    ZIP_ARCHIVE old;
    ZF_INFO archive_info;
    bool updating = zf_stat(options.archive, archive_info, true) == 0;
    if (updating && zip_archive_open(options.archive, old) != ZR_OK) {
        zip_archive_close(old);
        fprintf(stderr, "zip error: Zip file structure invalid (%s)\n", options.archive.c_str());
        return ZE_FORMAT;
    }

    ZIP_OUTPUT output;
    std::string temp;
    for (int attempt = 0; attempt < 100 && !output.file; attempt++) {
        temp = temporary_path_beside(options.archive, attempt);
        output.file = zf_create_new(temp);
    }
    if (!output.file) {
        zip_archive_close(old);
        fprintf(stderr, "zip error: Could not create output file (%s)\n", options.archive.c_str());
        return ZE_CREATE;
    }
    output.in.resize(CHUNK);
    output.out.resize(CHUNK);

    // Entries of the old archive keep their places; a file of the same name takes its place.
    std::vector<bool> written(sources.size(), false);
    std::map<std::string, size_t> source_of_name;
    for (size_t i = 0; i < sources.size(); i++)
        source_of_name[sources[i].name] = i;
    bool unreadable = false;
    auto add = [&](size_t i, bool replacing) {
        written[i] = true;
        int r = add_source(output, sources[i], options, replacing);
        if (r == ZE_OPEN) {
            unreadable = true;
            return ZE_OK;
        }
        return r;
    };
    for (const ZIP_ENTRY& old_entry : old.entries) {
        if (rc != ZE_OK)
            break;
        auto it = source_of_name.find(old_entry.name);
        if (it == source_of_name.end())
            rc = keep_entry(output, old, old_entry);
        else if (!written[it->second])
            rc = add(it->second, true);
        // A second old entry of a replaced name goes: the new file stands for both.
    }
    for (size_t i = 0; i < sources.size() && rc == ZE_OK; i++) {
        if (!written[i])
            rc = add(i, false);
    }
    zip_archive_close(old);
    if (output.deflater_ready)
        deflateEnd(&output.deflater);
    if (rc == ZE_OK && output.entries.empty()) {
        fprintf(stderr, "\nzip error: Nothing to do! (%s)\n", options.archive.c_str());
        rc = ZE_NONE;
    }
    if (rc == ZE_OK)
        rc = finish_archive(output);
    if (fclose(output.file) != 0 && rc == ZE_OK)
        rc = write_failed(output);
    if (rc == ZE_OK && zf_rename_replace(temp, options.archive) != 0) {
        fprintf(stderr, "zip error: Could not create output file (%s)\n", options.archive.c_str());
        rc = ZE_CREATE;
    }
    if (rc != ZE_OK) {
        zf_remove(temp);
        if (rc == ZE_WRITE)
            fprintf(stderr, "zip I/O error: could not write %s%s\n", options.archive.c_str(),
                    zf_reason(output.write_error).c_str());
        return rc;
    }
    if (unreadable) {
        fprintf(stderr, "\tzip warning: Not all files were readable\n");
        return ZE_OPEN;
    }
    return ZE_OK;
}
