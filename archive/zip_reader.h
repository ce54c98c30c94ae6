// Reading ZIP archives: opening one (end record by backward scan, ZIP64 end record, central
// directory) and streaming an entry's data, stored or inflated, to a sink while its CRC-32 and
// size are checked against the central directory. Local headers are only used to find where
// the data starts, so entries written with data descriptors read like any other.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <zlib.h>

#include "archive/zip_format.h"

enum : int {
    ZR_OK = 0,
    ZR_CANNOT_OPEN = 1,  // the archive file cannot be opened
    ZR_NOT_ZIP = 2,      // no end-of-central-directory record
    ZR_BAD_FORMAT = 3,   // central directory cut short or inconsistent
    ZR_READ_ERROR = 4,   // the archive could not be read or positioned
    ZR_BAD_DATA = 5,     // compressed data invalid or cut short, or local header damaged
    ZR_BAD_CRC = 6,      // data decoded at the stated size but its CRC-32 differs
    ZR_UNSUPPORTED = 7,  // compression method other than stored or deflated
    ZR_ENCRYPTED = 8,    // the entry is encrypted
    ZR_SINK_FAILED = 9,  // the sink refused the data (e.g. disk full)
    ZR_OVERLAP = 10,     // entries share bytes of the file (a zip bomb): damaged
    ZR_BAD_SIZE = 11,    // data decoded but its size differs from the central directory
};

struct ZIP_ARCHIVE {
    FILE* file = nullptr;
    uint64_t file_size = 0;
    std::vector<ZIP_ENTRY> entries;  // in central-directory order
    // Bytes before the archive proper (e.g. a self-extractor stub) that the offsets omit.
    uint64_t prefix_bytes = 0;
    // Decoding state kept from entry to entry, so that many small entries stay cheap.
    z_stream inflater{};
    bool inflater_ready = false;
    std::vector<uint8_t> in_buffer;
    std::vector<uint8_t> out_buffer;
};

// Writes size bytes; returns 0, or non-zero to stop the extraction.
struct ZIP_SINK {
    int (*write)(void* context, const uint8_t* data, size_t size) = nullptr;
    void* context = nullptr;
};

int zip_archive_open(const std::string& path, ZIP_ARCHIVE& archive);
void zip_archive_close(ZIP_ARCHIVE& archive);

// Position of the entry's compressed data in the archive file (after its local header).
int zip_entry_data_position(ZIP_ARCHIVE& archive, const ZIP_ENTRY& entry, uint64_t& position);

// What decoding an entry gave, for messages.
struct ZIP_DECODED {
    uint32_t crc = 0;   // CRC-32 of the bytes decoded
    uint64_t size = 0;  // bytes decoded; decoding stops within the first chunk that goes past
                        // the stated size, so a larger figure is a lower bound
};

// Decodes the entry into the sink (a sink without write function only tests). A size other
// than the stated one is ZR_BAD_SIZE, whatever the CRC-32 says; at the stated size a CRC-32
// other than the stated one is ZR_BAD_CRC.
int zip_entry_read(ZIP_ARCHIVE& archive, const ZIP_ENTRY& entry, const ZIP_SINK& sink,
                   ZIP_DECODED& decoded);
// The same, with only the CRC-32 of what was decoded.
int zip_entry_read(ZIP_ARCHIVE& archive, const ZIP_ENTRY& entry, const ZIP_SINK& sink,
                   uint32_t& actual_crc);

// Copies the entry's compressed bytes unchanged into out (for rewriting an archive).
int zip_entry_copy_raw(ZIP_ARCHIVE& archive, const ZIP_ENTRY& entry, FILE* out);
