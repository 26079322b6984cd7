/*
 * Carries a CRC-32 over a byte range in eight-byte steps, then byte by byte for the remainder,
 * with tables computed at compile time. The caller supplies the start value and any final
 * inversion, and can feed a long input in pieces by passing each result back in.
 */
#include "cptcrc.h"

#include <array>

namespace
{

// The reflected polynomial in eight tables, so that eight bytes take eight
// independent lookups per step (one lookup per byte, no serial chain).
struct CrcTables
{
    std::array<std::array<uint32_t, 256>, 8> t{};

    constexpr CrcTables()
    {
        for (uint32_t n = 0; n < 256; ++n)
        {
            uint32_t c = n;
            for (int bit = 0; bit < 8; ++bit)
            {
                c = (c >> 1) ^ ((c & 1u) ? 0xEDB88320u : 0u);
            }
            t[0][n] = c;
        }
        for (uint32_t n = 0; n < 256; ++n)
        {
            for (size_t k = 1; k < 8; ++k)
            {
                // Entry t[k][n] is the effect of byte n with k zero bytes after it.
                t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFFu];
            }
        }
    }
};

constexpr CrcTables s_crc;

uint32_t load32le(const uint8_t* p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

} // namespace

uint32_t cptiCrc32Update(uint32_t crc, const uint8_t* data, size_t len)
{
    const auto& t = s_crc.t;
    size_t i = 0;
    for (; i + 8 <= len; i += 8)
    {
        const uint32_t lo = crc ^ load32le(data + i);
        const uint32_t hi = load32le(data + i + 4);
        // The block's first byte has seven behind it, hence t[7]; the last has none, hence t[0].
        crc = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFFu] ^ t[2][(hi >> 8) & 0xFFu] ^ t[1][(hi >> 16) & 0xFFu] ^ t[0][hi >> 24];
    }
    for (; i < len; ++i)
    {
        crc = t[0][(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    }
    return crc;
}
