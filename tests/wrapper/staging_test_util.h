// Helpers of the archive staging tests: what an archive holds, read with the kit's reader, and
// a hostile input archive whose entries try to leave the directory they are unpacked into.
#pragma once

#include <map>
#include <string>

#include "archive/zip_reader.h"
#include "tests/archive/archive_test_util.h"

// Entry name -> decoded data; empty when the archive cannot be read or an entry is damaged.
inline std::map<std::string, std::string> archive_contents(const std::string& path) {
    std::map<std::string, std::string> contents;
    ZIP_ARCHIVE archive;
    if (zip_archive_open(path, archive) != ZR_OK)
        return contents;
    for (const ZIP_ENTRY& entry : archive.entries) {
        std::string data;
        ZIP_SINK sink;
        sink.context = &data;
        sink.write = [](void* context, const uint8_t* bytes, size_t size) {
            static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), size);
            return 0;
        };
        uint32_t crc = 0;
        if (zip_entry_read(archive, entry, sink, crc) != ZR_OK) {
            contents.clear();
            break;
        }
        contents[entry.name] = data;
    }
    zip_archive_close(archive);
    return contents;
}

// An archive with "../escape.txt", an absolute name below outside_dir, a symbolic link to
// outside_dir with a file entry below the link, and one honest file "good.txt".
// The names use '/', as archives do; on Windows the absolute one keeps its drive letter.
inline bool write_hostile_archive(const std::string& path, const std::string& outside_dir) {
    const std::string outside = std::filesystem::path(outside_dir).generic_string();
    return write_raw_archive(path, {{"../escape.txt", "escape"},
                                    {outside + "/abs.txt", "absolute"},
                                    {"link", outside, ZIP_UNIX_SYMLINK | 0777},
                                    {"link/planted.txt", "planted"},
                                    {"good.txt", "good"}});
}
