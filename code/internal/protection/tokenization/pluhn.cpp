#include "pluhn.h"

namespace
{
const unsigned char g_abDoubled[10] = {0, 2, 4, 6, 8, 1, 3, 5, 7, 9};

bool IsDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// Sum with the last of the n digits doubled, the one before it not, and so
// on: two digits a step, so that no step asks which of them is doubled.
int Sum(const unsigned char* digits, unsigned int n, unsigned int* sum)
{
    unsigned int total = 0;
    unsigned int i = n;
    for (; i >= 2; i -= 2)
    {
        // a character below '0' wraps to a large value
        const unsigned int doubled = digits[i - 1] - 48u;
        const unsigned int plain = digits[i - 2] - 48u;
        if (doubled > 9 || plain > 9)
        {
            return -7;
        }
        total += g_abDoubled[doubled] + plain;
    }
    if (i == 1)
    {
        const unsigned int d = digits[0] - 48u;
        if (d > 9)
        {
            return -7;
        }
        total += g_abDoubled[d];
    }
    *sum = total;
    return 1;
}

// The digit that doubles to each value mod 10.
const unsigned char g_abHalved[10] = {0, 5, 1, 6, 2, 7, 3, 8, 4, 9};

// Whether the digit at index at of the first z digits is doubled in their sum.
bool DoubledAt(unsigned int z, unsigned int at)
{
    return (z - 1 - at) % 2 == 0;
}

// The one digit at index at of the first z digits that makes the number
// valid against check, from the sum of the other z - 1 digits: the sum is
// linear in that digit, so it is solved for instead of tried ten times.
unsigned char ValidDigitAt(unsigned int others, bool doubled, unsigned char check)
{
    // check = (10 - (others + w) % 10) % 10, so w = (10 - check - others) mod 10.
    const unsigned int w = (20 - (check - '0') - others % 10) % 10;
    return static_cast<unsigned char>('0' + (doubled ? g_abHalved[w] : w));
}

int CheckDigitOf(const unsigned char* digits, unsigned int n, unsigned char* out)
{
    unsigned int sum = 0;
    const int rc = Sum(digits, n, &sum);
    if (rc == 1)
    {
        *out = static_cast<unsigned char>('0' + (10 - sum % 10) % 10);
    }
    return rc;
}

} // namespace

int CalcLuhn(const unsigned char* digits, unsigned int n, unsigned char* checkDigit)
{
    if (digits == nullptr || checkDigit == nullptr || n < 2)
    {
        return -1;
    }
    return CheckDigitOf(digits, n, checkDigit);
}

int CheckLuhn(const unsigned char* digits, unsigned int length, unsigned char* out)
{
    if (digits == nullptr || out == nullptr || length < 2)
    {
        return -1;
    }
    const unsigned char last = digits[length - 1];
    if (!IsDigit(last))
    {
        return -7;
    }
    const int rc = CheckDigitOf(digits, length - 1, out);
    if (rc != 1)
    {
        return *out == last ? -7 : -24;
    }
    return *out == last ? 1 : -24;
}

int GetLuhn(const unsigned char* digits, unsigned int length, int* out)
{
    if (digits == nullptr || out == nullptr || length < 2)
    {
        return -1;
    }
    // The last digit is not doubled: the ones before it are summed as a
    // number of their own.
    unsigned int total = 0;
    if (!IsDigit(digits[length - 1]) || Sum(digits, length - 1, &total) != 1)
    {
        return -7;
    }
    total += digits[length - 1] - 48u;
    *out = static_cast<int>(total % 10);
    return total % 10 == 0 ? 1 : -24;
}

int ValidLuhn(unsigned char* data, unsigned int length, int charsFromRight)
{
    if (data == nullptr || length < 2 || !IsDigit(data[length - 1]))
    {
        return -1;
    }
    const unsigned int z = length - 1;
    if (charsFromRight <= 0)
    {
        unsigned char check = 0;
        const int rc = CalcLuhn(data, z, &check);
        if (rc == 1)
        {
            data[z] = check;
        }
        return rc;
    }
    if (unsigned(charsFromRight) > z)
    {
        return -1;
    }
    const unsigned int at = z - unsigned(charsFromRight);
    // As a search from '0' upwards would end: on its first try when another
    // digit is bad, else on the one digit that fits. '0' adds nothing.
    data[at] = '0';
    unsigned int others = 0;
    const int rc = z < 2 ? -1 : Sum(data, z, &others);
    if (rc == 1)
    {
        data[at] = ValidDigitAt(others, DoubledAt(z, at), data[z]);
    }
    return rc;
}

int InvalidLuhn(unsigned char* data, unsigned int length, int charsFromRight)
{
    if (data == nullptr || length < 2 || !IsDigit(data[length - 1]))
    {
        return -1;
    }
    const unsigned int z = length - 1;
    if (charsFromRight <= 0)
    {
        unsigned char check = 0;
        const int rc = CalcLuhn(data, z, &check);
        if (rc == 1)
        {
            data[z] = static_cast<unsigned char>('0' + (check - '0' + 1) % 10);
        }
        return rc;
    }
    if (unsigned(charsFromRight) > z)
    {
        return -1;
    }
    const unsigned int at = z - unsigned(charsFromRight);
    // CalcLuhn's answers for the number as it stands.
    unsigned int total = 0;
    const int rc = z < 2 ? -1 : Sum(data, z, &total);
    if (rc != 1)
    {
        return rc;
    }
    const bool doubled = DoubledAt(z, at);
    const unsigned int d = data[at] - 48u;
    const unsigned char valid = ValidDigitAt(total - (doubled ? g_abDoubled[d] : d), doubled, data[z]);
    if (data[at] == valid)
    {
        data[at] = data[at] == '1' ? '2' : '1';
    }
    else
    {
        // The digit after the valid one; '7' when that is '0', as '1' to '9'
        // are tried first.
        data[at] = valid == '0' ? '7' : static_cast<unsigned char>('0' + (valid - '0' + 1) % 10);
    }
    return 1;
}
