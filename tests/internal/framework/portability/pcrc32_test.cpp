#include <gtest/gtest.h>

#include <cstring>

#include "pcrc32.h"

namespace
{
TEST(Crc32, CheckValues)
{
    struct Case
    {
        const char* data;
        unsigned int length;
        uint32_t crc;
    };
    const Case cases[] = {
        {"123456789", 9, 0xCBF43926u},
        {"\0", 1, 0xD202EF8Du},
        {"The quick brown fox jumps over the lazy dog", 43, 0x414FA339u},
        {"\xff\xff\xff\xff", 4, 0xFFFFFFFFu},
    };
    for (const Case& c : cases)
    {
        uint32_t crc = 0;
        EXPECT_EQ(1, calculateCRC32(reinterpret_cast<const unsigned char*>(c.data), c.length, &crc))
            << c.data;
        EXPECT_EQ(c.crc, crc) << c.data;
    }
}

TEST(Crc32, RefusesEmptyInputAndKeepsTheResult)
{
    const unsigned char byte = 0;
    uint32_t crc = 0x12345678u;
    EXPECT_EQ(-1, calculateCRC32(&byte, 0, &crc));
    EXPECT_EQ(-1, calculateCRC32(nullptr, 1, &crc));
    EXPECT_EQ(0x12345678u, crc);
    EXPECT_EQ(-1, calculateCRC32(&byte, 1, nullptr));
}
} // namespace
