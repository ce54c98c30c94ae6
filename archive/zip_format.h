// The ZIP container format as the kit reads and writes it: signatures, fixed record sizes, the
// central-directory entry widened to 64 bits, and the encoders and decoders of the local header,
// the central header and the end records (with their ZIP64 forms). All multi-byte fields are
// little-endian and are assembled byte by byte; no struct is ever laid over a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t ZIP_LOCAL_SIGNATURE = 0x04034b50;
constexpr uint32_t ZIP_CENTRAL_SIGNATURE = 0x02014b50;
constexpr uint32_t ZIP_END_SIGNATURE = 0x06054b50;
constexpr uint32_t ZIP64_END_SIGNATURE = 0x06064b50;
constexpr uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;

constexpr size_t ZIP_LOCAL_HEADER_SIZE = 30;    // without name and extra field
constexpr size_t ZIP_CENTRAL_HEADER_SIZE = 46;  // without name, extra field and comment
constexpr size_t ZIP_END_SIZE = 22;             // without comment
constexpr size_t ZIP64_END_SIZE = 56;           // without extensible data
constexpr size_t ZIP64_LOCATOR_SIZE = 20;
constexpr size_t ZIP_MAX_COMMENT = 0xFFFF;

constexpr uint16_t ZIP_EXTRA_ZIP64 = 0x0001;
constexpr uint16_t ZIP_EXTRA_TIMESTAMP = 0x5455;   // extended timestamp, seconds since 1970 UTC
constexpr size_t ZIP_EXTRA_ZIP64_LOCAL_SIZE = 20;  // id, length, uncompressed and compressed size
constexpr size_t ZIP_EXTRA_TIMESTAMP_SIZE = 9;     // id, length, flags, modification time

constexpr uint16_t ZIP_FLAG_ENCRYPTED = 0x0001;
constexpr uint16_t ZIP_FLAG_DESCRIPTOR = 0x0008;  // sizes and CRC follow the data
constexpr uint16_t ZIP_FLAG_UTF8 = 0x0800;

constexpr uint16_t ZIP_METHOD_STORED = 0;
constexpr uint16_t ZIP_METHOD_DEFLATED = 8;

// Host systems of "version made by" (high byte).
constexpr uint8_t ZIP_HOST_FAT = 0;
constexpr uint8_t ZIP_HOST_UNIX = 3;
constexpr uint8_t ZIP_HOST_NTFS = 11;
constexpr uint8_t ZIP_HOST_VFAT = 14;

constexpr uint16_t ZIP_VERSION_STORED = 10;
constexpr uint16_t ZIP_VERSION_DEFLATED = 20;  // also directories
constexpr uint16_t ZIP_VERSION_ZIP64 = 45;

// A 32-bit size, offset or 16-bit count at its maximum means "see the ZIP64 record".
constexpr uint32_t ZIP_MAX32 = 0xFFFFFFFFu;
constexpr uint16_t ZIP_MAX16 = 0xFFFFu;

constexpr uint32_t ZIP_UNIX_TYPE_MASK = 0170000;
constexpr uint32_t ZIP_UNIX_DIRECTORY = 0040000;
constexpr uint32_t ZIP_UNIX_REGULAR = 0100000;
constexpr uint32_t ZIP_UNIX_SYMLINK = 0120000;
constexpr uint32_t ZIP_DOS_DIRECTORY = 0x10;

// One entry of the central directory, sizes and offset already widened by its ZIP64 field.
struct ZIP_ENTRY {
    uint16_t version_made_by = 0;      // 2 bytes: host system << 8 | version
    uint16_t version_needed = 0;       // 2 bytes
    uint16_t flags = 0;                // 2 bytes: general purpose bit flags
    uint16_t method = 0;               // 2 bytes: ZIP_METHOD_*
    uint16_t dos_time = 0;             // 2 bytes: local time, 2-second resolution
    uint16_t dos_date = 0;             // 2 bytes: local date since 1980
    uint32_t crc = 0;                  // 4 bytes: CRC-32 of the uncompressed data
    uint64_t compressed_size = 0;      // 4 bytes, or 8 in the ZIP64 field
    uint64_t uncompressed_size = 0;    // 4 bytes, or 8 in the ZIP64 field
    uint16_t internal_attributes = 0;  // 2 bytes
    uint32_t external_attributes = 0;  // 4 bytes: Unix mode << 16 and/or DOS attributes
    uint64_t local_offset = 0;         // 4 bytes, or 8 in the ZIP64 field: local header position
    int64_t mtime = -1;                // from the extended timestamp; -1 when absent
    std::string name;                  // as stored, '/' separated
    std::string comment;
};

// The end-of-central-directory facts, from the classic record or its ZIP64 form.
struct ZIP_END {
    uint64_t entry_count = 0;  // entries on all disks
    uint64_t cd_size = 0;      // bytes of the central directory
    uint64_t cd_offset = 0;    // position of the first central header
    uint32_t disk_number = 0;  // non-zero: one part of a split archive
    bool zip64 = false;
};

static_assert(ZIP_LOCAL_HEADER_SIZE == 4 + 2 * 5 + 4 * 3 + 2 * 2);
static_assert(ZIP_CENTRAL_HEADER_SIZE == 4 + 2 * 6 + 4 * 3 + 2 * 5 + 4 * 2);
static_assert(ZIP_END_SIZE == 4 + 2 * 4 + 4 * 2 + 2);
static_assert(ZIP64_END_SIZE == 4 + 8 + 2 * 2 + 4 * 2 + 8 * 4);
static_assert(ZIP64_LOCATOR_SIZE == 4 + 4 + 8 + 4);

uint16_t zip_get16(const uint8_t* p);
uint32_t zip_get32(const uint8_t* p);
uint64_t zip_get64(const uint8_t* p);
void zip_put16(std::vector<uint8_t>& out, uint16_t v);
void zip_put32(std::vector<uint8_t>& out, uint32_t v);
void zip_put64(std::vector<uint8_t>& out, uint64_t v);

// Local header with name and extra field. With zip64_local the header carries the ZIP64 field
// (sizes 0xFFFFFFFF in the fixed part); the extra field always has the same length for an entry,
// so a header can be written first and rewritten in place once sizes and CRC are known.
void zip_encode_local_header(std::vector<uint8_t>& out, const ZIP_ENTRY& entry, bool zip64_local);

// Central header with name, extra field (ZIP64 field as the values need it) and comment.
void zip_encode_central_header(std::vector<uint8_t>& out, const ZIP_ENTRY& entry);

// End records: the ZIP64 end record and locator when count, size or offset need them, then the
// classic end record without comment.
void zip_encode_end(std::vector<uint8_t>& out, uint64_t entry_count, uint64_t cd_offset,
                    uint64_t cd_size);

// Decodes one central header at p (avail bytes). Returns 0 and the bytes used, or -1 when the
// record is cut short or has the wrong signature.
int zip_decode_central_header(const uint8_t* p, size_t avail, ZIP_ENTRY& entry, size_t& used);

// Finds the classic end record in the tail of a file (the last ZIP_END_SIZE + ZIP_MAX_COMMENT
// bytes or fewer) by a backward scan. Returns its position in tail or -1.
long zip_find_end_record(const uint8_t* tail, size_t len);

void zip_decode_end(const uint8_t* p, ZIP_END& end);
// Reads the ZIP64 end record at p; -1 on a wrong signature.
int zip_decode_zip64_end(const uint8_t* p, ZIP_END& end);

// DOS date and time (local time) of a Unix time and back. Times before 1980 become 1980-01-01.
void zip_unix_to_dos(int64_t unix_time, uint16_t& dos_date, uint16_t& dos_time);
int64_t zip_dos_to_unix(uint16_t dos_date, uint16_t dos_time);

// The modification time of an entry: the extended timestamp when present, else its DOS time.
int64_t zip_entry_mtime(const ZIP_ENTRY& entry);

// Whether the entry is a directory, a symbolic link (Unix mode of a Unix-made archive).
bool zip_entry_is_directory(const ZIP_ENTRY& entry);
bool zip_entry_is_symlink(const ZIP_ENTRY& entry);
