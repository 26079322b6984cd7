#pragma once

#include <cstdint>
#include <cstring>

#include "creturncode.h"

// The FCE network, shared by the schedule form and the key-record form; the
// block function encrypts one 16-byte block in place and returns false on a
// cipher failure.

namespace zavfce
{

constexpr unsigned int kMinDigits = 9;
constexpr unsigned int kMaxDigits = 19;

// Half width in bits: half the bit length of 10^n - 1, rounded up.
constexpr unsigned int kHalfBits[] = {15, 17, 19, 20, 22, 24, 25, 27, 29, 30, 32};
constexpr uint64_t kRangeMax[] = {999999999ULL,          9999999999ULL,         99999999999ULL,
                                  999999999999ULL,       9999999999999ULL,      99999999999999ULL,
                                  999999999999999ULL,    9999999999999999ULL,   99999999999999999ULL,
                                  999999999999999999ULL, 9999999999999999999ULL};

template <typename BlockFn>
int crypt(BlockFn&& encryptBlock, unsigned int direction, const unsigned char* in, unsigned int n,
          unsigned char* out, unsigned int* outLength)
{
    if (direction > 1 || in == nullptr || out == nullptr || outLength == nullptr || *outLength < n)
    {
        return RC_INVALID_PARAMETER;
    }
    if (n < kMinDigits || n > kMaxDigits)
    {
        return RC_INVALID_FORMAT;
    }
    uint64_t value = 0;
    for (unsigned int i = 0; i < n; ++i)
    {
        if (in[i] < '0' || in[i] > '9')
        {
            return RC_INVALID_FORMAT;
        }
        value = value * 10 + (in[i] - '0');
    }
    const unsigned int b = kHalfBits[n - kMinDigits];
    const uint64_t max = kRangeMax[n - kMinDigits];
    const uint64_t mask = (uint64_t(1) << b) - 1;
    // A permutation of [0, 2^2b) walked until it lands in the decimal range
    // again; decryption retraces the same cycle backwards.
    do
    {
        uint64_t l = value >> b;
        uint64_t r = value & mask;
        for (unsigned int j = 0; j < 6; ++j)
        {
            unsigned char block[16] = {};
            block[0] = static_cast<unsigned char>(direction == 1 ? j : 5 - j);
            block[12] = static_cast<unsigned char>(r >> 24);
            block[13] = static_cast<unsigned char>(r >> 16);
            block[14] = static_cast<unsigned char>(r >> 8);
            block[15] = static_cast<unsigned char>(r);
            if (!encryptBlock(block))
            {
                return RC_ENCRYPT_FAILED;
            }
            const uint64_t f = ((uint64_t(block[12]) << 24) | (uint64_t(block[13]) << 16) |
                                (uint64_t(block[14]) << 8) | uint64_t(block[15])) &
                               mask;
            const uint64_t t = l ^ f;
            if (j < 5)
            {
                l = r;
                r = t;
            }
            else
            {
                value = (t << b) | r; // the last round does not swap
            }
        }
    } while (value > max);
    for (unsigned int i = n; i > 0; --i)
    {
        out[i - 1] = static_cast<unsigned char>('0' + value % 10);
        value /= 10;
    }
    *outLength = n;
    return RC_SUCCESS;
}

} // namespace zavfce
