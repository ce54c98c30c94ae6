// Opening a ZIP archive and decoding its entries. Sizes and counts taken from the archive are
// never trusted for allocation: the central directory is read only when it lies within the
// file, and entries are decoded in fixed-size chunks.
#include "archive/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "archive/zip_fs.h"

namespace {

constexpr size_t CHUNK = 256 * 1024;

// Whether [offset, offset + size) lies within [0, limit), computed so that no sum can wrap: the
// sizes and offsets of an archive are whatever its maker wrote.
bool span_within(uint64_t offset, uint64_t size, uint64_t limit) {
    return offset <= limit && size <= limit - offset;
}

bool read_at(FILE* file, uint64_t position, uint8_t* out, size_t size) {
    if (zf_seek(file, position) != 0)
        return false;
    return fread(out, 1, size, file) == size;
}

int find_end(ZIP_ARCHIVE& archive, ZIP_END& end, uint64_t& end_position) {
    size_t tail_len =
        static_cast<size_t>(std::min<uint64_t>(archive.file_size, ZIP_END_SIZE + ZIP_MAX_COMMENT));
    std::vector<uint8_t> tail(tail_len);
    uint64_t tail_start = archive.file_size - tail_len;
    if (tail_len && !read_at(archive.file, tail_start, tail.data(), tail_len))
        return ZR_READ_ERROR;
    long at = zip_find_end_record(tail.data(), tail_len);
    if (at < 0)
        return ZR_NOT_ZIP;
    end_position = tail_start + static_cast<uint64_t>(at);
    zip_decode_end(tail.data() + at, end);
    bool saturated =
        end.entry_count == ZIP_MAX16 || end.cd_size == ZIP_MAX32 || end.cd_offset == ZIP_MAX32;
    if (end_position >= ZIP64_LOCATOR_SIZE) {
        uint8_t locator[ZIP64_LOCATOR_SIZE];
        if (read_at(archive.file, end_position - ZIP64_LOCATOR_SIZE, locator, ZIP64_LOCATOR_SIZE) &&
            zip_get32(locator) == ZIP64_LOCATOR_SIGNATURE) {
            uint64_t zip64_position = zip_get64(locator + 8);
            uint8_t record[ZIP64_END_SIZE];
            if (span_within(zip64_position, ZIP64_END_SIZE, end_position) &&
                read_at(archive.file, zip64_position, record, ZIP64_END_SIZE) &&
                zip_decode_zip64_end(record, end) == 0) {
                end_position = zip64_position;
                return ZR_OK;
            }
            if (saturated)
                return ZR_BAD_FORMAT;
        }
    }
    return ZR_OK;
}

// The least of the file that an entry takes: its local header without name and extra field,
// and its data. Whatever the names hold, honest entries never share a byte of this.
bool entry_span(const ZIP_ENTRY& entry, uint64_t limit, uint64_t& end) {
    if (!span_within(entry.local_offset, ZIP_LOCAL_HEADER_SIZE, limit) ||
        !span_within(entry.local_offset + ZIP_LOCAL_HEADER_SIZE, entry.compressed_size, limit))
        return false;
    end = entry.local_offset + ZIP_LOCAL_HEADER_SIZE + entry.compressed_size;
    return true;
}

// Entries whose data overlap each other or the central directory let a few bytes unpack into
// any amount: such an archive is refused as damaged, as UnZip 6.0 refuses it.
bool entries_overlap(const std::vector<ZIP_ENTRY>& entries, uint64_t cd_start) {
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    spans.reserve(entries.size());
    for (const ZIP_ENTRY& entry : entries) {
        uint64_t end = 0;
        if (!entry_span(entry, cd_start, end))
            return true;
        spans.emplace_back(entry.local_offset, end);
    }
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); i++) {
        if (spans[i].first < spans[i - 1].second)
            return true;
    }
    return false;
}

}  // namespace

int zip_archive_open(const std::string& path, ZIP_ARCHIVE& archive) {
    zip_archive_close(archive);
    ZF_INFO info;
    if (zf_stat(path, info, true) != 0 || info.is_directory)
        return ZR_CANNOT_OPEN;
    archive.file = zf_open(path, "rb");
    if (!archive.file)
        return ZR_CANNOT_OPEN;
    archive.file_size = info.size;
    ZIP_END end;
    uint64_t end_position = 0;
    int rc = find_end(archive, end, end_position);
    if (rc != ZR_OK)
        return rc;
    if (end.disk_number != 0)
        return ZR_BAD_FORMAT;  // one part of a split archive
    if (!span_within(end.cd_offset, end.cd_size, end_position))
        return ZR_BAD_FORMAT;
    // A directory that ends before the end record means bytes were put in front of the archive.
    archive.prefix_bytes = end_position - (end.cd_offset + end.cd_size);
    std::vector<uint8_t> cd(static_cast<size_t>(end.cd_size));
    if (!cd.empty() &&
        !read_at(archive.file, end.cd_offset + archive.prefix_bytes, cd.data(), cd.size()))
        return ZR_READ_ERROR;
    size_t pos = 0;
    while (pos < cd.size()) {
        ZIP_ENTRY entry;
        size_t used = 0;
        if (zip_decode_central_header(cd.data() + pos, cd.size() - pos, entry, used) != 0)
            return ZR_BAD_FORMAT;
        if (!span_within(entry.local_offset, archive.prefix_bytes, archive.file_size))
            return ZR_BAD_FORMAT;
        entry.local_offset += archive.prefix_bytes;
        archive.entries.push_back(std::move(entry));
        pos += used;
    }
    if (entries_overlap(archive.entries, end.cd_offset + archive.prefix_bytes))
        return ZR_OVERLAP;
    // The count of the end record is only a check: a 16-bit count may have wrapped.
    if ((archive.entries.size() & 0xFFFF) != (end.entry_count & 0xFFFF))
        return ZR_BAD_FORMAT;
    return ZR_OK;
}

void zip_archive_close(ZIP_ARCHIVE& archive) {
    if (archive.file)
        fclose(archive.file);
    if (archive.inflater_ready)
        inflateEnd(&archive.inflater);
    archive = ZIP_ARCHIVE{};
}

int zip_entry_data_position(ZIP_ARCHIVE& archive, const ZIP_ENTRY& entry, uint64_t& position) {
    uint8_t header[ZIP_LOCAL_HEADER_SIZE];
    if (!read_at(archive.file, entry.local_offset, header, sizeof header))
        return ZR_READ_ERROR;
    if (zip_get32(header) != ZIP_LOCAL_SIGNATURE)
        return ZR_BAD_DATA;
    position = entry.local_offset + ZIP_LOCAL_HEADER_SIZE + zip_get16(header + 26) +
               zip_get16(header + 28);
    if (!span_within(position, entry.compressed_size, archive.file_size))
        return ZR_BAD_DATA;
    return ZR_OK;
}

namespace {

// Positions the archive file at the entry's compressed data.
int seek_to_data(ZIP_ARCHIVE& archive, const ZIP_ENTRY& entry) {
    uint64_t position = 0;
    int rc = zip_entry_data_position(archive, entry, position);
    if (rc != ZR_OK)
        return rc;
    return zf_seek(archive.file, position) == 0 ? ZR_OK : ZR_READ_ERROR;
}

// What stands in the way of decoding the entry at all: ZR_ENCRYPTED, ZR_UNSUPPORTED or ZR_OK.
int decodable(const ZIP_ENTRY& entry) {
    if (entry.flags & ZIP_FLAG_ENCRYPTED)
        return ZR_ENCRYPTED;
    if (entry.method != ZIP_METHOD_STORED && entry.method != ZIP_METHOD_DEFLATED)
        return ZR_UNSUPPORTED;
    return ZR_OK;
}

// One entry's decoding, as its steps share it.
struct ENTRY_DECODING {
    ZIP_ARCHIVE& archive;
    const ZIP_ENTRY& entry;
    const ZIP_SINK& sink;
    bool inflating;     // deflated data, else stored
    uLong crc;          // of what was decoded so far
    uint64_t produced;  // bytes decoded so far
    bool stream_end;    // the deflate stream has ended (always, for stored data)
};

// Buffers grow to what the entries need and are kept for the next entry, as is the inflater,
// which is made ready for a new stream. ZR_OK, or ZR_BAD_DATA when it cannot be set up.
int prepare_buffers(ENTRY_DECODING& d) {
    ZIP_ARCHIVE& archive = d.archive;
    size_t in_size = static_cast<size_t>(std::clamp<uint64_t>(d.entry.compressed_size, 1, CHUNK));
    if (archive.in_buffer.size() < in_size)
        archive.in_buffer.resize(in_size);
    if (!d.inflating)
        return ZR_OK;
    size_t out_size =
        static_cast<size_t>(std::clamp<uint64_t>(d.entry.uncompressed_size, 1024, CHUNK));
    if (archive.out_buffer.size() < out_size)
        archive.out_buffer.resize(out_size);
    if (archive.inflater_ready) {
        inflateReset(&archive.inflater);
        return ZR_OK;
    }
    if (inflateInit2(&archive.inflater, -MAX_WBITS) != Z_OK)
        return ZR_BAD_DATA;
    archive.inflater_ready = true;
    return ZR_OK;
}

// Counts decoded bytes into the CRC and passes them to the sink.
int emit(ENTRY_DECODING& d, const uint8_t* data, size_t size) {
    d.crc = crc32_z(d.crc, data, size);
    d.produced += size;
    if (d.produced > d.entry.uncompressed_size)
        return ZR_BAD_SIZE;  // more data than the directory says: never pass it on
    if (d.sink.write && d.sink.write(d.sink.context, data, size) != 0)
        return ZR_SINK_FAILED;
    return ZR_OK;
}

// Inflates the input in the inflater until it is used up, the stream ends, or the inflater
// needs more input.
int inflate_input(ENTRY_DECODING& d) {
    z_stream& z = d.archive.inflater;
    std::vector<uint8_t>& out = d.archive.out_buffer;
    int rc = ZR_OK;
    while (rc == ZR_OK && z.avail_in > 0 && !d.stream_end) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        int zrc = inflate(&z, Z_NO_FLUSH);
        if (zrc == Z_STREAM_END)
            d.stream_end = true;
        else if (zrc != Z_OK && zrc != Z_BUF_ERROR)
            rc = ZR_BAD_DATA;
        size_t have = out.size() - z.avail_out;
        if (have && rc == ZR_OK)
            rc = emit(d, out.data(), have);
        if (zrc == Z_BUF_ERROR && have == 0)
            break;  // needs more input
    }
    return rc;
}

// Reads the compressed data chunk by chunk and decodes it, until it is all read or the
// deflate stream ends.
int decode_input(ENTRY_DECODING& d) {
    std::vector<uint8_t>& in = d.archive.in_buffer;
    uint64_t remaining = d.entry.compressed_size;
    int rc = ZR_OK;
    while (rc == ZR_OK && remaining > 0 && !(d.inflating && d.stream_end)) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, in.size()));
        if (fread(in.data(), 1, want, d.archive.file) != want)
            return ZR_READ_ERROR;
        remaining -= want;
        if (!d.inflating) {
            rc = emit(d, in.data(), want);
            continue;
        }
        d.archive.inflater.next_in = in.data();
        d.archive.inflater.avail_in = static_cast<uInt>(want);
        rc = inflate_input(d);
    }
    return rc;
}

// The output still held back in the inflater once all input has been given.
int drain_inflater(ENTRY_DECODING& d) {
    z_stream& z = d.archive.inflater;
    std::vector<uint8_t>& out = d.archive.out_buffer;
    int rc = ZR_OK;
    while (rc == ZR_OK && d.inflating && !d.stream_end) {
        z.next_in = nullptr;
        z.avail_in = 0;
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        int zrc = inflate(&z, Z_FINISH);
        size_t have = out.size() - z.avail_out;
        if (have)
            rc = emit(d, out.data(), have);
        if (zrc == Z_STREAM_END)
            d.stream_end = true;
        else if (have == 0)
            rc = ZR_BAD_DATA;  // the deflate stream is cut short
    }
    return rc;
}

}  // namespace

int zip_entry_read(ZIP_ARCHIVE& archive, const ZIP_ENTRY& entry, const ZIP_SINK& sink,
                   ZIP_DECODED& decoded) {
    decoded = ZIP_DECODED{};
    int rc = decodable(entry);
    if (rc == ZR_OK)
        rc = seek_to_data(archive, entry);
    if (rc != ZR_OK)
        return rc;
    bool inflating = entry.method == ZIP_METHOD_DEFLATED;
    ENTRY_DECODING d{archive, entry, sink, inflating, crc32(0L, Z_NULL, 0), 0, !inflating};
    rc = prepare_buffers(d);
    if (rc != ZR_OK)
        return rc;
    rc = decode_input(d);
    if (rc == ZR_OK)
        rc = drain_inflater(d);
    decoded.crc = static_cast<uint32_t>(d.crc);
    decoded.size = d.produced;
    if (rc != ZR_OK)
        return rc;
    if (d.produced != entry.uncompressed_size)
        return ZR_BAD_SIZE;
    if (decoded.crc != entry.crc)
        return ZR_BAD_CRC;
    return ZR_OK;
}

int zip_entry_read(ZIP_ARCHIVE& archive, const ZIP_ENTRY& entry, const ZIP_SINK& sink,
                   uint32_t& actual_crc) {
    ZIP_DECODED decoded;
    const int rc = zip_entry_read(archive, entry, sink, decoded);
    actual_crc = decoded.crc;
    return rc;
}

int zip_entry_copy_raw(ZIP_ARCHIVE& archive, const ZIP_ENTRY& entry, FILE* out) {
    int rc = seek_to_data(archive, entry);
    if (rc != ZR_OK)
        return rc;
    std::vector<uint8_t>& buffer = archive.in_buffer;
    size_t size = static_cast<size_t>(std::clamp<uint64_t>(entry.compressed_size, 1, CHUNK));
    if (buffer.size() < size)
        buffer.resize(size);
    uint64_t remaining = entry.compressed_size;
    while (remaining > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, buffer.size()));
        if (fread(buffer.data(), 1, want, archive.file) != want)
            return ZR_READ_ERROR;
        if (fwrite(buffer.data(), 1, want, out) != want)
            return ZR_SINK_FAILED;
        remaining -= want;
    }
    return ZR_OK;
}
