// The ZIP records: ZIP64 fields appear exactly when values pass 32 bits and read back, the end
// record is found behind a comment that itself holds a signature, DOS times round-trip.
#include <gtest/gtest.h>

#include "archive/zip_format.h"

namespace {

TEST(ZipFormat, CentralHeaderRoundTripsWithAndWithoutZip64) {
    const uint64_t sizes[][3] = {
        {100, 50, 1000},                                // all small
        {5000000000ULL, 40, 7},                         // uncompressed only
        {5000000000ULL, 4300000000ULL, 6000000000ULL},  // all large
        {10, 10, 0xFFFFFFFFULL},                        // offset exactly at the limit
    };
    for (const auto& s : sizes) {
        ZIP_ENTRY in;
        in.version_made_by = (ZIP_HOST_UNIX << 8) | 30;
        in.version_needed = ZIP_VERSION_DEFLATED;
        in.method = ZIP_METHOD_DEFLATED;
        in.crc = 0xDEADBEEF;
        in.uncompressed_size = s[0];
        in.compressed_size = s[1];
        in.local_offset = s[2];
        in.mtime = 1700000000;
        in.external_attributes = 0100644u << 16;
        in.name = "dir/f\xc3\xa9.txt";
        std::vector<uint8_t> out;
        zip_encode_central_header(out, in);
        bool zip64 = s[0] >= ZIP_MAX32 || s[1] >= ZIP_MAX32 || s[2] >= ZIP_MAX32;
        EXPECT_EQ(zip_get16(out.data() + 6), zip64 ? ZIP_VERSION_ZIP64 : ZIP_VERSION_DEFLATED);
        ZIP_ENTRY back;
        size_t used = 0;
        ASSERT_EQ(zip_decode_central_header(out.data(), out.size(), back, used), 0);
        EXPECT_EQ(used, out.size());
        EXPECT_EQ(back.uncompressed_size, s[0]);
        EXPECT_EQ(back.compressed_size, s[1]);
        EXPECT_EQ(back.local_offset, s[2]);
        EXPECT_EQ(back.crc, in.crc);
        EXPECT_EQ(back.mtime, in.mtime);
        EXPECT_EQ(back.name, in.name);
        EXPECT_EQ(back.external_attributes, in.external_attributes);
        // A record cut short is refused, never read past.
        EXPECT_EQ(zip_decode_central_header(out.data(), out.size() - 1, back, used), -1);
    }
}

TEST(ZipFormat, EndRecordsTakeZip64FormPastTheLimits) {
    std::vector<uint8_t> small, big;
    zip_encode_end(small, 65534, 1000, 500);
    EXPECT_EQ(small.size(), ZIP_END_SIZE);
    zip_encode_end(big, 65535, 1000, 500);
    ASSERT_EQ(big.size(), ZIP64_END_SIZE + ZIP64_LOCATOR_SIZE + ZIP_END_SIZE);
    ZIP_END end;
    ASSERT_EQ(zip_decode_zip64_end(big.data(), end), 0);
    EXPECT_EQ(end.entry_count, 65535u);
    EXPECT_EQ(end.cd_offset, 1000u);
    EXPECT_EQ(end.cd_size, 500u);
    EXPECT_EQ(zip_get32(big.data() + ZIP64_END_SIZE), ZIP64_LOCATOR_SIGNATURE);
    EXPECT_EQ(zip_get64(big.data() + ZIP64_END_SIZE + 8), 1500u);  // where the ZIP64 record is
}

TEST(ZipFormat, EndRecordFoundBehindACommentHoldingASignature) {
    std::vector<uint8_t> tail(10, 0xAA);
    zip_encode_end(tail, 3, 0, 0);
    size_t real = 10;
    // A comment that holds the signature followed by bytes that are no valid record.
    std::vector<uint8_t> comment = {0x50, 0x4b, 0x05, 0x06};
    comment.resize(40, 0xEE);
    tail[real + 20] = static_cast<uint8_t>(comment.size());
    tail.insert(tail.end(), comment.begin(), comment.end());
    EXPECT_EQ(zip_find_end_record(tail.data(), tail.size()), static_cast<long>(real));
    std::vector<uint8_t> none(100, 0);
    EXPECT_EQ(zip_find_end_record(none.data(), none.size()), -1);
    EXPECT_EQ(zip_find_end_record(none.data(), 5), -1);
}

TEST(ZipFormat, DosTimeRoundTripsInTwoSecondSteps) {
    const int64_t times[] = {1700000000, 1700000001, 946684800, 1234567890};
    for (int64_t t : times) {
        uint16_t date = 0, time = 0;
        zip_unix_to_dos(t, date, time);
        EXPECT_EQ(zip_dos_to_unix(date, time), t - (t % 2)) << t;
    }
    uint16_t date = 0, time = 0;
    zip_unix_to_dos(0, date, time);  // before 1980
    EXPECT_EQ(date, (1 << 5) | 1);
    EXPECT_EQ(time, 0);
}

}  // namespace
