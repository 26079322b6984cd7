#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial value and
// final complement 0xFFFFFFFF), as zlib computes it; "123456789" gives
// 0xCBF43926. The one implementation of the process: framing, the crypto
// context, digests and the policy shares all run here.

// The result is in host order. 1; -1 for null data or result or a length of
// 0, the result then unchanged.
int calculateCRC32(const unsigned char* data, unsigned int length, uint32_t* result);

// The running register, so that one checksum can cover several ranges:
// start with 0xFFFFFFFF, feed each range, and complement the end result.
// data may be null when length is 0.
uint32_t updateCRC32(uint32_t crc, const unsigned char* data, size_t length);

// The ways the register can be run; updateCRC32 takes the fastest this
// processor has. Each gives the same result.
enum eCRC32_METHOD
{
    CRC32_TABLES,     // eight tables, eight bytes per step
    CRC32_CLMUL,      // carry-less multiplication, 64 bytes per step
    CRC32_WIDE_CLMUL, // the same on 256-bit registers, 128 bytes per step
};

bool hasCRC32Method(eCRC32_METHOD method);

// updateCRC32 through the given method, which hasCRC32Method must allow.
uint32_t updateCRC32With(eCRC32_METHOD method, uint32_t crc, const unsigned char* data, size_t length);
