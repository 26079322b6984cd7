#include "cptcrc.h"

#include <array>

namespace
{

// The reflected polynomial; one lookup per byte.
constexpr std::array<uint32_t, 256> crcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n)
    {
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit)
        {
            c = (c >> 1) ^ ((c & 1u) ? 0xEDB88320u : 0u);
        }
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> s_crcTable = crcTable();

} // namespace

uint32_t cptiCrc32Update(uint32_t crc, const uint8_t* data, size_t len)
{
    for (size_t i = 0; i < len; ++i)
    {
        crc = s_crcTable[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    }
    return crc;
}
