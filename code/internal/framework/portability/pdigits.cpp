/*
 * Adds or subtracts a repeating or folded key over digit arrays and converts numbers between
 * radices, with the same templates serving 8-bit and 16-bit digits. The exported functions hold no
 * logic of their own: they choose the digit type, the radix limit and, for conversions, whether a
 * terminator is written. FoldKey takes the modular operation as a function object, while
 * ConvertRadix does long arithmetic in two DigitArray buffers. Nothing is kept between calls;
 * results go to the caller's buffers.
 */
#include "pdigits.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
// Combines every data digit with key digits into out. A key shorter than the
// data repeats; a longer one folds in passes until the pass that uses its
// last digit is complete.
template <typename Digit, typename Op>
int FoldKey(const Digit* data, unsigned int n, const Digit* key, unsigned int m, unsigned int radix,
            Digit* out, unsigned long long maxRadix, Op op)
{
    if (data == nullptr || key == nullptr || out == nullptr || n == 0 || m == 0 || radix == 0 ||
        radix > maxRadix)
    {
        return -1;
    }
    // The first pass reads the data, later passes their own output.
    const Digit* source = data;
    // p runs on over the passes instead of restarting. With n = 3 and m = 5 the first pass uses
    // key digits 0, 1, 2 and the second 3, 4, 0, so the third output digit takes both key[2] and
    // key[0].
    unsigned int p = 0;
    bool lastKeyDigitUsed = false;
    while (!lastKeyDigitUsed)
    {
        for (unsigned int i = 0; i < n; ++i)
        {
            // Position i is read before it is written and no other position is touched, which is
            // why out may be data itself.
            out[i] = op(source[i], key[p]);
            if (p == m - 1)
            {
                lastKeyDigitUsed = true;
            }
            p = (p + 1) % m;
        }
        source = out;
    }
    return 1;
}

template <typename Digit> auto AddModulo(unsigned int radix)
{
    return [radix](Digit d, Digit k)
    { return static_cast<Digit>((static_cast<unsigned long long>(d) + k) % radix); };
}

// The inverse of AddModulo for digits below the radix: in radix 10, 7 + 5 gives 2, and 2 - 5 is
// taken as 2 + 10 - 5 = 7.
template <typename Digit> auto SubtractModulo(unsigned int radix)
{
    return [radix](Digit d, Digit k)
    {
        // Kept to the digit width before the modulus, as stored tokens expect.
        const unsigned int difference = d >= k ? static_cast<unsigned int>(d - k) : d + radix - k;
        // The inner cast matters when the difference does not fit Digit: 0 - 1 with 16-bit digits
        // and radix 70000 gives 69999, cut to 4463.
        return static_cast<Digit>(static_cast<Digit>(difference) % radix);
    };
}

// Work arrays: on the stack for the usual short values.
class DigitArray
{
public:
    // Both branches leave zeros, which ConvertRadix relies on when it adds into the sum and
    // carries into higher digits. m_data is set from m_heap, so m_heap must stay declared before
    // it.
    explicit DigitArray(size_t n)
        : m_heap(n > kInline ? static_cast<uint32_t*>(calloc(n, sizeof(uint32_t))) : nullptr),
          m_data(n > kInline ? m_heap : m_inline)
    {
        if (n <= kInline)
        {
            memset(m_inline, 0, n * sizeof(uint32_t));
        }
    }
    ~DigitArray() { free(m_heap); }
    // A copy would free the same heap block twice or point into the other object's inline array.
    DigitArray(const DigitArray&) = delete;
    DigitArray& operator=(const DigitArray&) = delete;

    // Null when the heap allocation failed, so check it before use.
    uint32_t* Get() { return m_data; }

private:
    static const size_t kInline = 128;
    uint32_t m_inline[kInline];
    uint32_t* m_heap;
    uint32_t* m_data;
};

// Works from the last input digit to the first, keeping pw = s^(digits done) and sm = the value so
// far, both in radix t with the lowest digit first. "255" from radix 10 to 16: sm is 5, then 5 + 5
// * 10 = 55 as (7, 3), then 55 + 2 * 100 = 255 as (15, 15), written highest first.
template <typename Unit, typename Map>
int ConvertRadix(unsigned int s, unsigned int t, const Map* sourceMap, const Unit* targetAlphabet,
                 const Unit* input, unsigned int n, Unit* output, unsigned int* outlen, unsigned int maxRadix,
                 bool terminate)
{
    if (input == nullptr || sourceMap == nullptr || targetAlphabet == nullptr || outlen == nullptr ||
        n == 0 || s < 2 || s > maxRadix || t < 2 || t > maxRadix)
    {
        return -1;
    }
    // Target digits one source digit may need, in double precision as the
    // size query has always answered.
    const auto c = static_cast<unsigned long long>(
        std::ceil(std::log(static_cast<double>(s)) / std::log(static_cast<double>(t))));
    const unsigned long long needed = static_cast<unsigned long long>(n) * c + 2;
    if (needed > 0xFFFFFFFFull)
    {
        return -14;
    }
    if (output == nullptr || *outlen < needed)
    {
        *outlen = static_cast<unsigned int>(needed);
        return -16;
    }
    *outlen = 0;

    const size_t size = static_cast<size_t>(needed);
    // The power ends at s^n, which can equal t^(n * c) and then has n * c + 1 digits. Radix 16 to
    // 2 with n = 3: c = 4, 16^3 = 2^12 takes 13 digits, and needed is 14.
    const size_t used = size - 1;
    DigitArray power(size), sum(size);
    if (power.Get() == nullptr || sum.Get() == nullptr)
    {
        return -14;
    }
    uint32_t* pw = power.Get();
    uint32_t* sm = sum.Get();
    pw[0] = 1;
    size_t powerTop = 1; // digits of the power that may be non-zero
    for (unsigned int k = n; k > 0; --k)
    {
        // A character outside the source alphabet must map to s or more to be caught here; *outlen
        // is then 0 and output untouched.
        const unsigned int d = sourceMap[input[k - 1]];
        if (d >= s)
        {
            return -1;
        }
        if (d != 0)
        {
            uint64_t carry = 0;
            size_t i = 0;
            for (; i < powerTop || (carry != 0 && i < used); ++i)
            {
                const uint64_t v = sm[i] + static_cast<uint64_t>(pw[i]) * d + carry;
                sm[i] = static_cast<uint32_t>(v % t);
                carry = v / t;
            }
            if (carry != 0)
            {
                return -1;
            }
        }
        uint64_t carry = 0;
        size_t i = 0;
        for (; i < powerTop || (carry != 0 && i < used); ++i)
        {
            const uint64_t v = static_cast<uint64_t>(pw[i]) * s + carry;
            pw[i] = static_cast<uint32_t>(v % t);
            carry = v / t;
        }
        if (carry != 0)
        {
            return -1;
        }
        // i is one past the last digit stored, and the bound on the carry keeps it within used.
        powerTop = i;
    }

    unsigned int written = 0;
    if (sourceMap[input[0]] == 0)
    {
        // Leading zeros add nothing to the sum and would be lost. An all-zero input is written
        // completely here, as the trimmed sum below is then empty.
        for (unsigned int k = 0; k < n && sourceMap[input[k]] == 0; ++k)
        {
            output[written++] = targetAlphabet[0];
        }
    }
    size_t top = used;
    while (top > 0 && sm[top - 1] == 0)
    {
        --top;
    }
    for (; top > 0; --top)
    {
        output[written++] = targetAlphabet[sm[top - 1]];
    }
    if (terminate)
    {
        // Not counted in written; needed leaves room for it.
        output[written] = 0;
    }
    *outlen = written;
    return 1;
}
} // namespace

int P_modmAdd(const unsigned char* data, unsigned int n, const unsigned char* key, unsigned int m,
              unsigned int radix, unsigned char* out)
{
    return FoldKey(data, n, key, m, radix, out, 256, AddModulo<unsigned char>(radix));
}

int P_modmSub(const unsigned char* data, unsigned int n, const unsigned char* key, unsigned int m,
              unsigned int radix, unsigned char* out)
{
    return FoldKey(data, n, key, m, radix, out, 256, SubtractModulo<unsigned char>(radix));
}

int P_modmAddUnicode(const unsigned short* data, unsigned int n, const unsigned short* key, unsigned int m,
                     unsigned int radix, unsigned short* out)
{
    return FoldKey(data, n, key, m, radix, out, 65536, AddModulo<unsigned short>(radix));
}

int P_modmSubUnicode(const unsigned short* data, unsigned int n, const unsigned short* key, unsigned int m,
                     unsigned int radix, unsigned short* out)
{
    // The limit is the largest unsigned int, so the radix test can reject only 0.
    return FoldKey(data, n, key, m, radix, out, 0xFFFFFFFFull, SubtractModulo<unsigned short>(radix));
}

int P_BaseConvert(unsigned int sourceRadix, unsigned int targetRadix, const unsigned char* sourceMap,
                  const unsigned char* targetAlphabet, const unsigned char* input, unsigned int n,
                  unsigned char* output, unsigned int* outlen)
{
    return ConvertRadix(sourceRadix, targetRadix, sourceMap, targetAlphabet, input, n, output, outlen, 256,
                        true);
}

int P_BaseConvertUnicode(unsigned int sourceRadix, unsigned int targetRadix, const unsigned short* sourceMap,
                         const void* /*ignoredSourceAlphabet*/, const unsigned short* targetAlphabet,
                         const void* /*ignoredTargetMap*/, const unsigned short* input, unsigned int n,
                         unsigned short* output, unsigned int* outlen)
{
    return ConvertRadix(sourceRadix, targetRadix, sourceMap, targetAlphabet, input, n, output, outlen, 65536,
                        false);
}
