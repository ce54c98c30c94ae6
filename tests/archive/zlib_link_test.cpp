// The archive kit is built over zlib: this shows the library is found and linked on each target.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

TEST(ZlibLink, Crc32OfKnownText) {
    const char* text = "123456789";
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(text), static_cast<uInt>(strlen(text)));
    EXPECT_EQ(crc, 0xCBF43926UL);
}
