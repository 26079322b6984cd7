#pragma once

// Running CRC-32 of IEEE 802.3 for the library's framing and digests, so
// that a checksum can cover several ranges without joining them: start with
// CPT_CRC32_INIT, feed each range, and write the complement.

#include <cstddef>
#include <cstdint>

constexpr uint32_t CPT_CRC32_INIT = 0xFFFFFFFFu;

uint32_t cptiCrc32Update(uint32_t crc, const uint8_t* data, size_t len);

inline void cptiPutBe32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline uint32_t cptiGetBe32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
