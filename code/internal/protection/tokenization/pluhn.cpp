#include "pluhn.h"

namespace
{
const unsigned char g_abDoubled[10] = {0, 2, 4, 6, 8, 1, 3, 5, 7, 9};

bool IsDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// Sum with the last of the n digits doubled, the one before it not, and so on.
int Sum(const unsigned char* digits, unsigned int n, unsigned int* sum)
{
    unsigned int total = 0;
    bool doubled = true;
    for (unsigned int i = n; i-- > 0;)
    {
        if (!IsDigit(digits[i]))
        {
            return -7;
        }
        const unsigned int d = digits[i] - '0';
        total += doubled ? g_abDoubled[d] : d;
        doubled = !doubled;
    }
    *sum = total;
    return 1;
}

// The digit that doubles to each value mod 10.
const unsigned char g_abHalved[10] = {0, 5, 1, 6, 2, 7, 3, 8, 4, 9};

// The one digit at index at of the first z digits that makes the number
// valid against its last digit check (every digit of the first z but the
// one at index at is known to be a digit): the number is linear in that
// digit, so it is solved for instead of tried ten times.
unsigned char ValidDigitAt(const unsigned char* data, unsigned int z, unsigned int at, unsigned char check)
{
    unsigned int total = 0;
    bool doubled = true;
    bool doubledAt = false;
    for (unsigned int i = z; i-- > 0;)
    {
        if (i == at)
            doubledAt = doubled;
        else
        {
            const unsigned int d = data[i] - '0';
            total += doubled ? g_abDoubled[d] : d;
        }
        doubled = !doubled;
    }
    // check = (10 - (total + w) % 10) % 10, so w = (10 - check - total) mod 10.
    const unsigned int w = (20 - (check - '0') - total % 10) % 10;
    return static_cast<unsigned char>('0' + (doubledAt ? g_abHalved[w] : w));
}

// Whether the first z digits but the one at index at are digits.
bool DigitsBut(const unsigned char* data, unsigned int z, unsigned int at)
{
    for (unsigned int i = 0; i < z; ++i)
        if (i != at && !IsDigit(data[i]))
            return false;
    return true;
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
    unsigned int total = 0;
    bool doubled = false;
    for (unsigned int i = length; i-- > 0;)
    {
        if (!IsDigit(digits[i]))
        {
            return -7;
        }
        const unsigned int d = digits[i] - '0';
        total += doubled ? g_abDoubled[d] : d;
        doubled = !doubled;
    }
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
    // digit is bad, else on the one digit that fits.
    if (z < 2 || !DigitsBut(data, z, at))
    {
        data[at] = '0';
        return z < 2 ? -1 : -7;
    }
    data[at] = ValidDigitAt(data, z, at, data[z]);
    return 1;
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
    if (z < 2)
    {
        return -1;
    }
    if (!IsDigit(data[at]) || !DigitsBut(data, z, at))
    {
        return -7;
    }
    const unsigned char valid = ValidDigitAt(data, z, at, data[z]);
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
