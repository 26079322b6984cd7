#include "pnumber.h"

#include <cstring>

namespace
{
// Writes the digits of magnitude, with a sign when asked, only when the
// whole text fits.
int FormatDecimal(unsigned long long magnitude, bool negative, char* out, unsigned int cap)
{
    if (out == nullptr || cap < 2)
    {
        return -1;
    }
    char digits[24];
    unsigned int n = 0;
    do
    {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    const unsigned int needed = n + (negative ? 1 : 0) + 1;
    if (needed > cap)
    {
        return -16;
    }
    unsigned int pos = 0;
    if (negative)
    {
        out[pos++] = '-';
    }
    while (n > 0)
    {
        out[pos++] = digits[--n];
    }
    out[pos] = 0;
    return 1;
}

unsigned long long Magnitude(long long value)
{
    // Negate in unsigned arithmetic so that the smallest value is safe.
    return value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
}
} // namespace

int P_i4toa(int value, char* out, unsigned int cap)
{
    return FormatDecimal(Magnitude(value), value < 0, out, cap);
}

int P_ui4toa(unsigned int value, char* out, unsigned int cap)
{
    return FormatDecimal(value, false, out, cap);
}

int P_i8toa(long long value, char* out, unsigned int cap)
{
    return FormatDecimal(Magnitude(value), value < 0, out, cap);
}
