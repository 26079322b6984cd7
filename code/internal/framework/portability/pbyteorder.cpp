/*
 * Reverses the bytes of an integer in place on a little-endian host and leaves it alone on a
 * big-endian one. The public conversions all go through one template, which asks P_isbigendian at
 * run time. Reversal is its own inverse, so converting the same variable twice restores the host
 * value.
 */
#include "pbyteorder.h"

#include <cstring>

namespace
{
template <typename T> int SwapOnLittleEndian(T* value)
{
    if (value == nullptr)
    {
        return -1;
    }
    int bigEndian = 0;
    P_isbigendian(&bigEndian);
    if (bigEndian == 0)
    {
        unsigned char bytes[sizeof(T)];
        memcpy(bytes, value, sizeof(T));
        // Swaps the outer pair and moves inward: on a little-endian host 0x01020304 lies in memory
        // as 04 03 02 01 and becomes 01 02 03 04.
        for (size_t i = 0; i < sizeof(T) / 2; ++i)
        {
            const unsigned char b = bytes[i];
            bytes[i] = bytes[sizeof(T) - 1 - i];
            bytes[sizeof(T) - 1 - i] = b;
        }
        memcpy(value, bytes, sizeof(T));
    }
    return 1;
}
} // namespace

int P_isbigendian(int* bigEndian)
{
    if (bigEndian == nullptr)
    {
        return -1;
    }
    // The byte at the lowest address of 1 is 1 on a little-endian host and 0 on a big-endian one.
    const unsigned int one = 1;
    unsigned char first;
    memcpy(&first, &one, 1);
    *bigEndian = first != 1 ? 1 : 0;
    return 1;
}

int P_toBigEndianUi2(unsigned short* value)
{
    return SwapOnLittleEndian(value);
}

int P_fromBigEndianUi2(unsigned short* value)
{
    return SwapOnLittleEndian(value);
}

int P_toBigEndianUi4(unsigned int* value)
{
    return SwapOnLittleEndian(value);
}

// Signed values are reversed as raw bytes, with no arithmetic on the sign. The result is for
// storage and means nothing as a number until converted back.
int P_toBigEndianI4(int* value)
{
    return SwapOnLittleEndian(value);
}

int P_fromBigEndianUi4(unsigned int* value)
{
    return SwapOnLittleEndian(value);
}

int P_fromBigEndianI4(int* value)
{
    return SwapOnLittleEndian(value);
}

int P_toBigEndianUi8(unsigned long long* value)
{
    return SwapOnLittleEndian(value);
}

int P_toBigEndianI8(long long* value)
{
    return SwapOnLittleEndian(value);
}

int P_fromBigEndianUi8(unsigned long long* value)
{
    return SwapOnLittleEndian(value);
}

int P_fromBigEndianI8(long long* value)
{
    return SwapOnLittleEndian(value);
}
