// Hand-made hostile archives for the ZIP kit tests, built byte by byte with the kit's record
// encoders: what no honest packer writes, each small.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/zip_format.h"

inline ZIP_ENTRY hostile_stored_entry(const std::string& name, const std::string& data,
                                      uint64_t local_offset) {
    ZIP_ENTRY e;
    e.version_made_by = (ZIP_HOST_UNIX << 8) | 30;
    e.version_needed = ZIP_VERSION_STORED;
    e.name = name;
    e.crc = static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    e.compressed_size = e.uncompressed_size = data.size();
    e.external_attributes = (ZIP_UNIX_REGULAR | 0644) << 16;
    e.local_offset = local_offset;
    zip_unix_to_dos(1700000000, e.dos_date, e.dos_time);
    return e;
}

inline std::string as_text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// One honest entry, then a ZIP64 end record whose directory offset plus size wraps past 2^64,
// found through its locator behind a classic end record whose fields all say "see ZIP64".
inline std::string zip64_wrapping_archive() {
    std::vector<uint8_t> out;
    ZIP_ENTRY e = hostile_stored_entry("a.txt", "a", 0);
    zip_encode_local_header(out, e, false);
    out.push_back('a');
    zip_encode_central_header(out, e);
    const uint64_t zip64_position = out.size();
    zip_put32(out, ZIP64_END_SIGNATURE);
    zip_put64(out, ZIP64_END_SIZE - 12);
    zip_put16(out, ZIP_VERSION_ZIP64);
    zip_put16(out, ZIP_VERSION_ZIP64);
    zip_put32(out, 0);
    zip_put32(out, 0);
    zip_put64(out, 1);
    zip_put64(out, 1);
    zip_put64(out, 64);               // directory size
    zip_put64(out, UINT64_MAX - 15);  // directory offset: offset + size wraps
    zip_put32(out, ZIP64_LOCATOR_SIGNATURE);
    zip_put32(out, 0);
    zip_put64(out, zip64_position);
    zip_put32(out, 1);
    zip_put32(out, ZIP_END_SIGNATURE);
    zip_put16(out, 0);
    zip_put16(out, 0);
    zip_put16(out, ZIP_MAX16);
    zip_put16(out, ZIP_MAX16);
    zip_put32(out, ZIP_MAX32);
    zip_put32(out, ZIP_MAX32);
    zip_put16(out, 0);
    return as_text(out);
}

// One deflated entry of `size` zero bytes, and `count` directory entries that all point at it:
// a few kilobytes that would unpack into count * size bytes.
inline std::string overlapping_archive(int count, size_t size) {
    std::string zeros(size, '\0');
    std::vector<uint8_t> packed(compressBound(static_cast<uLong>(size)));
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(size);
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);

    ZIP_ENTRY e = hostile_stored_entry("f0.dat", zeros, 0);
    e.method = ZIP_METHOD_DEFLATED;
    e.version_needed = ZIP_VERSION_DEFLATED;
    e.compressed_size = packed.size();
    std::vector<uint8_t> out;
    zip_encode_local_header(out, e, false);
    out.insert(out.end(), packed.begin(), packed.end());
    const uint64_t cd_offset = out.size();
    for (int i = 0; i < count; i++) {
        e.name = "f" + std::to_string(i) + ".dat";
        zip_encode_central_header(out, e);
    }
    zip_encode_end(out, static_cast<uint64_t>(count), cd_offset, out.size() - cd_offset);
    return as_text(out);
}

// A stored entry whose size in the directory runs on into the directory itself.
inline std::string entry_into_directory_archive() {
    std::vector<uint8_t> out;
    ZIP_ENTRY e = hostile_stored_entry("a.txt", "abc", 0);
    zip_encode_local_header(out, e, false);
    out.insert(out.end(), {'a', 'b', 'c'});
    const uint64_t cd_offset = out.size();
    e.compressed_size = e.uncompressed_size = 3 + 20;
    zip_encode_central_header(out, e);
    zip_encode_end(out, 1, cd_offset, out.size() - cd_offset);
    return as_text(out);
}

// An honest entry, then one whose directory entry claims `claimed` bytes unpacked.
inline std::string claimed_size_archive(uint64_t claimed) {
    std::vector<uint8_t> out;
    std::vector<ZIP_ENTRY> entries = {hostile_stored_entry("ok.txt", "ok", 0)};
    zip_encode_local_header(out, entries[0], false);
    out.insert(out.end(), {'o', 'k'});
    entries.push_back(hostile_stored_entry("big.dat", "x", out.size()));
    zip_encode_local_header(out, entries[1], false);
    out.push_back('x');
    entries[1].uncompressed_size = claimed;
    const uint64_t cd_offset = out.size();
    for (const ZIP_ENTRY& e : entries)
        zip_encode_central_header(out, e);
    zip_encode_end(out, entries.size(), cd_offset, out.size() - cd_offset);
    return as_text(out);
}

// One stored entry whose directory states `stated` bytes unpacked while its data holds
// data.size(); its CRC-32 is that of the data, so only the size is wrong.
inline std::string wrong_size_archive(const std::string& name, const std::string& data,
                                      uint64_t stated) {
    std::vector<uint8_t> out;
    ZIP_ENTRY e = hostile_stored_entry(name, data, 0);
    e.uncompressed_size = stated;
    zip_encode_local_header(out, e, false);
    out.insert(out.end(), data.begin(), data.end());
    const uint64_t cd_offset = out.size();
    zip_encode_central_header(out, e);
    zip_encode_end(out, 1, cd_offset, out.size() - cd_offset);
    return as_text(out);
}
