#pragma once

#include <cstdint>

// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial value and
// final complement 0xFFFFFFFF), as zlib computes it; "123456789" gives
// 0xCBF43926. The result is in host order. 1; -1 for null data or result or a
// length of 0, the result then unchanged.
int calculateCRC32(const unsigned char* data, unsigned int length, uint32_t* result);
