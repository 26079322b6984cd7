#include "pcrc32.h"

#include <array>

#include "creturncode.h"

namespace
{
constexpr std::array<uint32_t, 256> makeTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i)
    {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
        {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = makeTable();
} // namespace

int calculateCRC32(const unsigned char* data, unsigned int length, uint32_t* result)
{
    if (!data || !result || length == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned int i = 0; i < length; ++i)
    {
        crc = (crc >> 8) ^ kTable[(crc ^ data[i]) & 0xFF];
    }
    *result = ~crc;
    return RC_SUCCESS;
}
