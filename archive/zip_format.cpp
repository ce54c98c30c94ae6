// Encoders and decoders of the ZIP records. Every field is written and read byte by byte in
// little-endian order; the ZIP64 extra field appears exactly when a value does not fit 32 bits.
#include "archive/zip_format.h"

#include <ctime>

#include "archive/zip_fs.h"

// Turns ZIP headers and end records into bytes and back, and converts between Unix and DOS times.
// The encoders append to the caller's vector through the zip_put functions; the decoders read
// fixed offsets through the zip_get functions, which check no bounds, so the length has to be
// settled before they run. A saturated 32-bit size or offset sends the central decoder to the
// ZIP64 extra field. For the end records, zip_find_end_record gives the position, zip_decode_end
// resets and fills a ZIP_END, and zip_decode_zip64_end may then overwrite it with the wide values,
// so that order matters.
uint16_t zip_get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t zip_get32(const uint8_t* p) {
    // Each byte is widened to unsigned 32 bits before its shift; as a plain int, a top byte of
    // 0x80 or more would be shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t zip_get64(const uint8_t* p) {
    return static_cast<uint64_t>(zip_get32(p)) | (static_cast<uint64_t>(zip_get32(p + 4)) << 32);
}

void zip_put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void zip_put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void zip_put64(std::vector<uint8_t>& out, uint64_t v) {
    zip_put32(out, static_cast<uint32_t>(v));
    zip_put32(out, static_cast<uint32_t>(v >> 32));
}

namespace {

// 0xFFFFFFFF itself counts as too large, because the decoder takes that value as the mark for a
// ZIP64 value. The tests in zip_encode_central_header use the same >= and must stay in step.
uint32_t clamp32(uint64_t v) {
    return v >= ZIP_MAX32 ? ZIP_MAX32 : static_cast<uint32_t>(v);
}

void put_bytes(std::vector<uint8_t>& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
}

// Writes ZIP_EXTRA_TIMESTAMP_SIZE bytes: 4 for id and length, then 5 of data. Call it only when
// has_timestamp holds, since the cast would cut any other mtime and the callers count these bytes
// under that same condition.
void put_timestamp_extra(std::vector<uint8_t>& out, const ZIP_ENTRY& entry) {
    zip_put16(out, ZIP_EXTRA_TIMESTAMP);
    zip_put16(out, 5);
    out.push_back(1);  // flags: modification time present
    zip_put32(out, static_cast<uint32_t>(entry.mtime));
}

bool has_timestamp(const ZIP_ENTRY& entry) {
    // The field holds an unsigned 32-bit count of seconds.
    return entry.mtime >= 0 && entry.mtime <= static_cast<int64_t>(ZIP_MAX32);
}

// Applies the extra fields the reader knows: ZIP64 sizes and offset, extended timestamp.
void decode_extra(const uint8_t* p, size_t len, ZIP_ENTRY& entry, bool uncompressed64,
                  bool compressed64, bool offset64) {
    size_t pos = 0;
    while (pos + 4 <= len) {
        uint16_t id = zip_get16(p + pos);
        size_t size = zip_get16(p + pos + 2);
        const uint8_t* data = p + pos + 4;
        // A field that claims more bytes than remain ends the walk; what earlier fields supplied
        // stays in the entry.
        if (pos + 4 + size > len)
            break;
        if (id == ZIP_EXTRA_ZIP64) {
            // Only the fields whose 32-bit value is saturated are present, in this order.
            size_t at = 0;
            // The position of a value depends on which ones precede it: with all three saturated
            // the offset is read at byte 16, with only the offset saturated at byte 0.
            if (uncompressed64 && at + 8 <= size) {
                entry.uncompressed_size = zip_get64(data + at);
                at += 8;
            }
            if (compressed64 && at + 8 <= size) {
                entry.compressed_size = zip_get64(data + at);
                at += 8;
            }
            if (offset64 && at + 8 <= size)
                entry.local_offset = zip_get64(data + at);
        } else if (id == ZIP_EXTRA_TIMESTAMP && size >= 5 && (data[0] & 1)) {
            entry.mtime = static_cast<int64_t>(zip_get32(data + 1));
        }
        pos += 4 + size;
    }
}

}  // namespace

void zip_encode_local_header(std::vector<uint8_t>& out, const ZIP_ENTRY& entry, bool zip64_local) {
    // The length is written before the extra field itself, so this sum must match the bytes
    // appended below: 9 with a timestamp alone, 29 with the ZIP64 field as well.
    size_t extra_len = (has_timestamp(entry) ? ZIP_EXTRA_TIMESTAMP_SIZE : 0) +
                       (zip64_local ? ZIP_EXTRA_ZIP64_LOCAL_SIZE : 0);
    zip_put32(out, ZIP_LOCAL_SIGNATURE);
    zip_put16(out, zip64_local ? ZIP_VERSION_ZIP64 : entry.version_needed);
    zip_put16(out, entry.flags);
    zip_put16(out, entry.method);
    zip_put16(out, entry.dos_time);
    zip_put16(out, entry.dos_date);
    zip_put32(out, entry.crc);
    zip_put32(out, zip64_local ? ZIP_MAX32 : static_cast<uint32_t>(entry.compressed_size));
    zip_put32(out, zip64_local ? ZIP_MAX32 : static_cast<uint32_t>(entry.uncompressed_size));
    zip_put16(out, static_cast<uint16_t>(entry.name.size()));
    zip_put16(out, static_cast<uint16_t>(extra_len));
    put_bytes(out, entry.name);
    if (has_timestamp(entry))
        put_timestamp_extra(out, entry);
    if (zip64_local) {
        zip_put16(out, ZIP_EXTRA_ZIP64);
        zip_put16(out, 16);
        // The uncompressed size comes first here, the reverse of the fixed part above.
        zip_put64(out, entry.uncompressed_size);
        zip_put64(out, entry.compressed_size);
    }
}

void zip_encode_central_header(std::vector<uint8_t>& out, const ZIP_ENTRY& entry) {
    bool big_uncompressed = entry.uncompressed_size >= ZIP_MAX32;
    bool big_compressed = entry.compressed_size >= ZIP_MAX32;
    bool big_offset = entry.local_offset >= ZIP_MAX32;
    // Each bool counts as 0 or 1. If only the offset reaches 0xFFFFFFFF, zip64_len is 8, and with
    // a timestamp extra_len is 9 + 4 + 8 = 21.
    size_t zip64_len = 8 * (big_uncompressed + big_compressed + big_offset);
    size_t extra_len =
        (has_timestamp(entry) ? ZIP_EXTRA_TIMESTAMP_SIZE : 0) + (zip64_len ? 4 + zip64_len : 0);
    uint16_t needed = zip64_len ? ZIP_VERSION_ZIP64 : entry.version_needed;
    zip_put32(out, ZIP_CENTRAL_SIGNATURE);
    zip_put16(out, entry.version_made_by);
    zip_put16(out, needed);
    zip_put16(out, entry.flags);
    zip_put16(out, entry.method);
    zip_put16(out, entry.dos_time);
    zip_put16(out, entry.dos_date);
    zip_put32(out, entry.crc);
    zip_put32(out, clamp32(entry.compressed_size));
    zip_put32(out, clamp32(entry.uncompressed_size));
    zip_put16(out, static_cast<uint16_t>(entry.name.size()));
    zip_put16(out, static_cast<uint16_t>(extra_len));
    zip_put16(out, static_cast<uint16_t>(entry.comment.size()));
    zip_put16(out, 0);  // disk number start
    zip_put16(out, entry.internal_attributes);
    zip_put32(out, entry.external_attributes);
    zip_put32(out, clamp32(entry.local_offset));
    put_bytes(out, entry.name);
    if (has_timestamp(entry))
        put_timestamp_extra(out, entry);
    if (zip64_len) {
        zip_put16(out, ZIP_EXTRA_ZIP64);
        zip_put16(out, static_cast<uint16_t>(zip64_len));
        // Just the values saturated in the fixed part are written, in the order in which
        // decode_extra consumes them.
        if (big_uncompressed)
            zip_put64(out, entry.uncompressed_size);
        if (big_compressed)
            zip_put64(out, entry.compressed_size);
        if (big_offset)
            zip_put64(out, entry.local_offset);
    }
    put_bytes(out, entry.comment);
}

void zip_encode_end(std::vector<uint8_t>& out, uint64_t entry_count, uint64_t cd_offset,
                    uint64_t cd_size) {
    bool zip64 = entry_count >= ZIP_MAX16 || cd_offset >= ZIP_MAX32 || cd_size >= ZIP_MAX32;
    if (zip64) {
        // The ZIP64 record is taken to start right where the central directory ends, so out must
        // be written to the archive directly behind the directory. The locator below carries this
        // position.
        uint64_t zip64_end_offset = cd_offset + cd_size;
        zip_put32(out, ZIP64_END_SIGNATURE);
        zip_put64(out, ZIP64_END_SIZE - 12);  // size of the record after this field
        zip_put16(out, (ZIP_HOST_UNIX << 8) | ZIP_VERSION_ZIP64);
        zip_put16(out, ZIP_VERSION_ZIP64);
        zip_put32(out, 0);  // this disk
        zip_put32(out, 0);  // disk of the central directory
        zip_put64(out, entry_count);
        zip_put64(out, entry_count);
        zip_put64(out, cd_size);
        zip_put64(out, cd_offset);
        zip_put32(out, ZIP64_LOCATOR_SIGNATURE);
        zip_put32(out, 0);
        zip_put64(out, zip64_end_offset);
        zip_put32(out, 1);  // total disks
    }
    // A count of 65535 already saturates, matching the >= that chose the ZIP64 form; a reader then
    // takes the real count from the ZIP64 record.
    uint16_t count16 = entry_count >= ZIP_MAX16 ? ZIP_MAX16 : static_cast<uint16_t>(entry_count);
    zip_put32(out, ZIP_END_SIGNATURE);
    zip_put16(out, 0);
    zip_put16(out, 0);
    zip_put16(out, count16);
    zip_put16(out, count16);
    zip_put32(out, clamp32(cd_size));
    zip_put32(out, clamp32(cd_offset));
    zip_put16(out, 0);  // comment length
}

int zip_decode_central_header(const uint8_t* p, size_t avail, ZIP_ENTRY& entry, size_t& used) {
    if (avail < ZIP_CENTRAL_HEADER_SIZE || zip_get32(p) != ZIP_CENTRAL_SIGNATURE)
        return -1;
    size_t name_len = zip_get16(p + 28);
    size_t extra_len = zip_get16(p + 30);
    size_t comment_len = zip_get16(p + 32);
    // Three 16-bit lengths add at most 196605 bytes to the 46, so the sum cannot overflow.
    // Checking it against avail covers all the reads below, and a failure leaves entry and used
    // untouched.
    size_t total = ZIP_CENTRAL_HEADER_SIZE + name_len + extra_len + comment_len;
    if (total > avail)
        return -1;
    entry = ZIP_ENTRY{};
    entry.version_made_by = zip_get16(p + 4);
    entry.version_needed = zip_get16(p + 6);
    entry.flags = zip_get16(p + 8);
    entry.method = zip_get16(p + 10);
    entry.dos_time = zip_get16(p + 12);
    entry.dos_date = zip_get16(p + 14);
    entry.crc = zip_get32(p + 16);
    entry.compressed_size = zip_get32(p + 20);
    entry.uncompressed_size = zip_get32(p + 24);
    entry.internal_attributes = zip_get16(p + 36);
    entry.external_attributes = zip_get32(p + 38);
    entry.local_offset = zip_get32(p + 42);
    const uint8_t* name = p + ZIP_CENTRAL_HEADER_SIZE;
    entry.name.assign(reinterpret_cast<const char*>(name), name_len);
    // The three comparisons are evaluated before the call, while the entry still holds the 32-bit
    // values; decode_extra then replaces the saturated ones.
    decode_extra(name + name_len, extra_len, entry, entry.uncompressed_size == ZIP_MAX32,
                 entry.compressed_size == ZIP_MAX32, entry.local_offset == ZIP_MAX32);
    entry.comment.assign(reinterpret_cast<const char*>(name + name_len + extra_len), comment_len);
    used = total;
    return 0;
}

long zip_find_end_record(const uint8_t* tail, size_t len) {
    // Without this check the unsigned len - ZIP_END_SIZE would wrap for a short tail and the scan
    // would start far outside the buffer.
    if (len < ZIP_END_SIZE)
        return -1;
    // The last signature whose comment length reaches exactly to the end wins; a signature
    // inside a comment is passed over.
    for (size_t pos = len - ZIP_END_SIZE + 1; pos-- > 0;) {
        // The loop starts at len - ZIP_END_SIZE, so a whole record fits behind every pos and the
        // read of the comment length at pos + 20 stays inside. For len 30 it tries positions 8
        // down to 0.
        if (zip_get32(tail + pos) != ZIP_END_SIGNATURE)
            continue;
        size_t comment_len = zip_get16(tail + pos + 20);
        if (pos + ZIP_END_SIZE + comment_len == len)
            return static_cast<long>(pos);
    }
    // Some writers leave bytes after the comment: take the last signature at all.
    for (size_t pos = len - ZIP_END_SIZE + 1; pos-- > 0;) {
        if (zip_get32(tail + pos) == ZIP_END_SIGNATURE)
            return static_cast<long>(pos);
    }
    return -1;
}

// Needs ZIP_END_SIZE readable bytes at p and does not look at the signature. Resetting end also
// clears zip64, so a later zip_decode_zip64_end is what sets it.
void zip_decode_end(const uint8_t* p, ZIP_END& end) {
    end = ZIP_END{};
    end.disk_number = zip_get16(p + 4);
    end.entry_count = zip_get16(p + 10);
    end.cd_size = zip_get32(p + 12);
    end.cd_offset = zip_get32(p + 16);
}

// Reads up to byte 56, so ZIP64_END_SIZE bytes must be available at p. On a wrong signature end
// keeps what zip_decode_end stored.
int zip_decode_zip64_end(const uint8_t* p, ZIP_END& end) {
    if (zip_get32(p) != ZIP64_END_SIGNATURE)
        return -1;
    end.disk_number = zip_get32(p + 16);
    end.entry_count = zip_get64(p + 32);
    end.cd_size = zip_get64(p + 40);
    end.cd_offset = zip_get64(p + 48);
    end.zip64 = true;
    return 0;
}

void zip_unix_to_dos(int64_t unix_time, uint16_t& dos_date, uint16_t& dos_time) {
    std::tm tm{};
    // The conversion result is tested first, so tm_year is looked at only when the conversion
    // succeeded.
    if (!zf_local_time(unix_time, tm) || tm.tm_year < 80) {
        dos_date = (1 << 5) | 1;  // 1980-01-01 00:00:00
        dos_time = 0;
        return;
    }
    // The year has 7 bits counted from 1980, so 127 is the largest that fits; a later one would
    // spill out of the 16-bit date.
    if (tm.tm_year > 207) {  // the last DOS date, 2107-12-31 23:59:58
        tm.tm_year = 207;
        tm.tm_mon = 11;
        tm.tm_mday = 31;
        tm.tm_hour = 23;
        tm.tm_min = 59;
        tm.tm_sec = 59;
    }
    // Year, month and day take 7, 4 and 5 bits. 2024-05-17 gives 44 << 9 | 5 << 5 | 17 = 0x58B1,
    // and 13:45:30 gives 13 << 11 | 45 << 5 | 15 = 0x6DAF. Odd seconds round down.
    dos_date =
        static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    dos_time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

int64_t zip_dos_to_unix(uint16_t dos_date, uint16_t dos_time) {
    std::tm tm{};
    tm.tm_year = ((dos_date >> 9) & 0x7F) + 80;
    // The month is stored from 1 but tm_mon counts from 0. A zero date gives month -1 and day 0,
    // which mktime normalises to 30 November 1979 instead of rejecting.
    tm.tm_mon = ((dos_date >> 5) & 0x0F) - 1;
    tm.tm_mday = dos_date & 0x1F;
    tm.tm_hour = (dos_time >> 11) & 0x1F;
    tm.tm_min = (dos_time >> 5) & 0x3F;
    tm.tm_sec = (dos_time & 0x1F) * 2;
    // A negative value lets mktime work out whether daylight saving time applied; 0 would shift
    // summer times by the daylight-saving offset.
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    return t == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(t);
}

// Any negative mtime counts as absent, while 0 is a real time, the start of 1970.
int64_t zip_entry_mtime(const ZIP_ENTRY& entry) {
    return entry.mtime >= 0 ? entry.mtime : zip_dos_to_unix(entry.dos_date, entry.dos_time);
}

namespace {

bool unix_made(const ZIP_ENTRY& entry) {
    return (entry.version_made_by >> 8) == ZIP_HOST_UNIX;
}

}  // namespace

// A trailing slash decides for archives of any host. The mode bits are consulted only for
// Unix-made entries, as the upper half of the attributes is read as a mode only there.
bool zip_entry_is_directory(const ZIP_ENTRY& entry) {
    if (!entry.name.empty() && entry.name.back() == '/')
        return true;
    if (unix_made(entry) &&
        ((entry.external_attributes >> 16) & ZIP_UNIX_TYPE_MASK) == ZIP_UNIX_DIRECTORY)
        return true;
    return false;
}

// The type bits are compared as a whole, not tested singly, because the type codes share bits:
// 0120000 contains the regular-file bit 0100000.
bool zip_entry_is_symlink(const ZIP_ENTRY& entry) {
    return unix_made(entry) &&
           ((entry.external_attributes >> 16) & ZIP_UNIX_TYPE_MASK) == ZIP_UNIX_SYMLINK;
}
