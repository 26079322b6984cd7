/*
 * Compares the CRC-32 code with known check values and with a slow bit-by-bit reference. The
 * update functions work on the raw register, which the caller starts at 0xFFFFFFFF and may carry
 * from one range to the next; calculateCRC32 takes one whole range and returns the complement of
 * that register.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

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
    // The length is given separately so that a zero byte can be data. Four 0xFF bytes cancel the
    // starting register to 0, whose complement is 0xFFFFFFFF.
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
    // The preset value shows that a refused call leaves the result alone.
    uint32_t crc = 0x12345678u;
    EXPECT_EQ(-1, calculateCRC32(&byte, 0, &crc));
    EXPECT_EQ(-1, calculateCRC32(nullptr, 1, &crc));
    EXPECT_EQ(0x12345678u, crc);
    EXPECT_EQ(-1, calculateCRC32(&byte, 1, nullptr));
}

// The reference for the fast methods: it takes and returns the raw register, with no inversion at
// either end.
uint32_t bitwiseRegister(uint32_t crc, const unsigned char* data, size_t length)
{
    for (size_t i = 0; i < length; ++i)
    {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
        {
            // The lowest bit leaves first: register 1 becomes 0xEDB88320, while 2 just becomes 1.
            crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
        }
    }
    return crc;
}

std::vector<unsigned char> pseudoRandomBytes(size_t n)
{
    std::vector<unsigned char> data(n);
    // A fixed start makes failures repeatable; it must not be 0, because the shifts and xors would
    // then yield only zeros.
    uint32_t seed = 2463534242u;
    for (unsigned char& b : data)
    {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        b = static_cast<unsigned char>(seed);
    }
    return data;
}

// Every length across the step sizes of every method (8, 16, 64 and 128
// bytes and their remainders), at every alignment of a 32-byte load.
TEST(Crc32, EveryMethodAgreesWithTheBitwiseDefinition)
{
    // Covers the furthest read, offset 31 plus length 4100.
    const std::vector<unsigned char> data = pseudoRandomBytes(4200);
    for (eCRC32_METHOD method : {CRC32_TABLES, CRC32_CLMUL, CRC32_WIDE_CLMUL})
    {
        // A method the machine lacks is skipped; the check after the loops ensures that at least
        // the table method was compared.
        if (!hasCRC32Method(method))
        {
            continue;
        }
        for (size_t offset = 0; offset < 32; ++offset)
        {
            std::vector<size_t> lengths;
            for (size_t n = 0; n <= 600; ++n)
            {
                lengths.push_back(n);
            }
            lengths.insert(lengths.end(), {1023, 1024, 1025, 4096, 4100});
            for (size_t n : lengths)
            {
                const uint32_t expected = bitwiseRegister(0xFFFFFFFFu, data.data() + offset, n);
                ASSERT_EQ(expected, updateCRC32With(method, 0xFFFFFFFFu, data.data() + offset, n))
                    << "method " << method << " offset " << offset << " length " << n;
            }
        }
    }
    EXPECT_TRUE(hasCRC32Method(CRC32_TABLES));
}

TEST(Crc32, RunningRegisterOverSplitRangesEqualsOneRange)
{
    const std::vector<unsigned char> data = pseudoRandomBytes(1500);
    const uint32_t whole = updateCRC32(0xFFFFFFFFu, data.data(), data.size());
    EXPECT_EQ(bitwiseRegister(0xFFFFFFFFu, data.data(), data.size()), whole);
    // The register after the first part is the start value of the second. Splits 0 and 1500 make
    // one part empty, which must leave the register unchanged.
    for (size_t split : {0, 1, 15, 64, 127, 128, 700, 1499, 1500})
    {
        const uint32_t first = updateCRC32(0xFFFFFFFFu, data.data(), split);
        EXPECT_EQ(whole, updateCRC32(first, data.data() + split, data.size() - split)) << split;
    }
    // Null is accepted with length 0 here, unlike in calculateCRC32.
    EXPECT_EQ(0xFFFFFFFFu, updateCRC32(0xFFFFFFFFu, nullptr, 0));
    uint32_t crc = 0;
    ASSERT_EQ(1, calculateCRC32(data.data(), 1500, &crc));
    EXPECT_EQ(~whole, crc);
}
} // namespace
