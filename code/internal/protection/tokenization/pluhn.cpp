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
    unsigned char* at = data + z - unsigned(charsFromRight);
    int rc = -1;
    for (unsigned char d = '0'; d <= '9'; ++d)
    {
        *at = d;
        unsigned char check = 0;
        rc = CalcLuhn(data, z, &check);
        if (rc != 1 || check == data[z])
        {
            break;
        }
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
    unsigned char check = 0;
    if (charsFromRight <= 0)
    {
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
    unsigned char* at = data + z - unsigned(charsFromRight);
    int rc = CalcLuhn(data, z, &check);
    if (rc != 1)
    {
        return rc;
    }
    if (check == data[z])
    {
        *at = *at == '1' ? '2' : '1';
        return 1;
    }
    const unsigned char saved = *at;
    for (unsigned char d = '1'; d <= '9'; ++d)
    {
        *at = d;
        rc = CalcLuhn(data, z, &check);
        if (rc != 1)
        {
            *at = saved;
            return rc;
        }
        if (check == data[z])
        {
            *at = static_cast<unsigned char>('0' + (d - '0' + 1) % 10);
            return rc;
        }
    }
    // Only '0' makes the number valid there.
    *at = '7';
    return rc;
}
