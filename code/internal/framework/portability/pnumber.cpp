/*
 * Converts integers to decimal text and back, changes letter case and parses short binary strings,
 * without any state of its own. The three integer formatters share FormatDecimal, which takes sign
 * and magnitude apart so that one unsigned routine covers every width.
 */
#include "pnumber.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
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
    // Enough for the 20 digits of the largest 64-bit magnitude; sign and terminator go straight to
    // the output.
    char digits[24];
    unsigned int n = 0;
    do
    {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    // For -45 this is 2 digits, a sign and the terminator, so 4.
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
    // The digits were produced from the lowest up, so they are copied backwards.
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

char P_toLower(char c)
{
    // The cast matters because tolower is undefined for negative values other than EOF, which a
    // signed char above 127 would become.
    return static_cast<char>(tolower(static_cast<unsigned char>(c)));
}

char P_toUpper(char c)
{
    return static_cast<char>(toupper(static_cast<unsigned char>(c)));
}

int P_stringToUpper(char* text, unsigned int start, unsigned int count)
{
    if (text == nullptr)
    {
        return -1;
    }
    const size_t length = strlen(text);
    // The sum is formed in size_t so that a large start and count do not wrap in 32 bits where
    // size_t is wider.
    if (start >= length || count == 0 || static_cast<size_t>(start) + count > length)
    {
        return -1;
    }
    for (unsigned int i = start; i < start + count; ++i)
    {
        text[i] = P_toUpper(text[i]);
    }
    return 1;
}

int P_stringToBinary(const char* text, unsigned char* out)
{
    if (text == nullptr || out == nullptr)
    {
        return -1;
    }
    *out = 0;
    // Looking at 9 characters is enough to tell a text that is too long, however long it is.
    const size_t length = strnlen(text, 9);
    if (length == 0 || length > 8)
    {
        return -1;
    }
    unsigned char value = 0;
    for (size_t i = 0; i < length; ++i)
    {
        if (text[i] == '1')
        {
            // The first character gets the highest bit of the text's own length: "101" sets bits 2
            // and 0 and gives 5.
            value = static_cast<unsigned char>(value | (1u << (length - 1 - i)));
        }
    }
    *out = value;
    return 1;
}

int P_atoi8(const char* text, long long* value)
{
    if (text == nullptr || value == nullptr)
    {
        return -1;
    }
    // Refuses the leading blanks and the "+" that strtoll itself would accept.
    for (size_t i = 0; text[i] != 0; ++i)
    {
        if (!(text[i] >= '0' && text[i] <= '9') && !(i == 0 && text[i] == '-'))
        {
            *value = 0;
            return -1;
        }
    }
    if (text[0] == 0 || (text[0] == '-' && text[1] == 0))
    {
        *value = 0;
        return 1;
    }
    // strtoll does not clear errno on success, so an older error would otherwise be taken for its
    // own.
    errno = 0;
    *value = strtoll(text, nullptr, 10);
    if (errno == ERANGE)
    {
        return -18;
    }
    return errno == 0 ? 1 : 0;
}
