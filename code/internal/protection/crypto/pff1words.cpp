#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "creturncode.h"
#include "pcryptoutil.h"
#include "pff1core.h"

namespace zavff1
{

namespace
{

using u128 = unsigned __int128;

// x mod m by a precomputed reciprocal inv = floor((2^64 - 1) / m). With
// inv = (2^64 - e) / m, 0 < e <= m, x * inv / 2^64 falls short of x / m by
// x * e / (m * 2^64) < 1, so the quotient estimate is at most one short and
// one conditional subtraction finishes it. A conditional move, not a branch:
// the remainders are random, so a branch would often be mispredicted.
struct stReducer
{
    uint64_t m_ui8Mod;
    uint64_t m_ui8Inverse;

    constexpr explicit stReducer(uint64_t mod) : m_ui8Mod(mod), m_ui8Inverse(UINT64_MAX / mod) {}
    constexpr stReducer(uint64_t mod, const stReducer& same)
        : m_ui8Mod(mod), m_ui8Inverse(mod == same.m_ui8Mod ? same.m_ui8Inverse : UINT64_MAX / mod)
    {
    }

    uint64_t Reduce(uint64_t x) const
    {
        const uint64_t q = static_cast<uint64_t>((u128(x) * m_ui8Inverse) >> 64);
        const uint64_t r = x - q * m_ui8Mod; // below 2 * mod, and never above x
        return r >= m_ui8Mod ? r - m_ui8Mod : r;
    }

    // x / mod, and x mod mod into *rem: the same estimate, one short at most.
    uint64_t Divide(uint64_t x, uint64_t* rem) const
    {
        const uint64_t q = static_cast<uint64_t>((u128(x) * m_ui8Inverse) >> 64);
        const uint64_t r = x - q * m_ui8Mod;
        const bool over = r >= m_ui8Mod;
        *rem = over ? r - m_ui8Mod : r;
        return q + uint64_t{over};
    }
};

// y mod m for the 12-byte y of a round (b > 4, so radix^v > 2^32): a
// 128-bit division is a library call and a hardware divide in the chain of
// every round. For 2^32 < m < 2^62, with y = h * 2^32 + l and
// inv = floor(2^96 / m) (below 2^64): q = h * inv / 2^64 is at most y / m
// and falls short of it by less than h / 2^64 + l / m + 1 < 3, so
// y - q * m is below 3 m (inside 64 bits: only the low word of y is needed)
// and two conditional subtractions finish it. Other moduli divide.
struct stWideReducer
{
    uint64_t m_ui8Mod = 1;
    uint64_t m_ui8Inverse = 0; // 0: divide
    uint64_t m_ui8TwiceMod = 2;

    stWideReducer() = default;
    explicit stWideReducer(uint64_t mod)
        : m_ui8Mod(mod), m_ui8Inverse(mod > (uint64_t{1} << 32) && mod < (uint64_t{1} << 62)
                                          ? static_cast<uint64_t>((u128(1) << 96) / mod)
                                          : 0),
          m_ui8TwiceMod(2 * mod)
    {
    }

    uint64_t Reduce(uint64_t high, uint32_t low) const
    {
        if (m_ui8Inverse == 0)
        {
            return static_cast<uint64_t>((u128(high) << 32 | low) % m_ui8Mod);
        }
        const uint64_t q = static_cast<uint64_t>((u128(high) * m_ui8Inverse) >> 64);
        uint64_t r = (high << 32 | low) - q * m_ui8Mod;
        r -= r >= m_ui8TwiceMod ? m_ui8TwiceMod : 0;
        return r >= m_ui8Mod ? r - m_ui8Mod : r;
    }
};

unsigned int bitLength(uint64_t x)
{
    return x == 0 ? 0 : 64 - static_cast<unsigned int>(__builtin_clzll(x));
}

// radix^e when it fits in 64 bits.
bool power64(uint64_t radix, uint32_t e, uint64_t* out)
{
    if (uint64_t{bitLength(radix)} * e <= 64)
    {
        // Cannot overflow: squaring takes log2(e) steps, not e.
        uint64_t x = 1;
        for (uint64_t base = radix; e != 0; e >>= 1, base *= base)
        {
            x *= (e & 1) != 0 ? base : 1;
        }
        *out = x;
        return true;
    }
    uint64_t x = 1;
    for (uint32_t i = 0; i < e; ++i)
    {
        if (__builtin_mul_overflow(x, radix, &x))
        {
            return false;
        }
    }
    *out = x;
    return true;
}

// What the rounds on machine words derive from radix and n alone.
struct stWordGeometry
{
    uint32_t m_ui4Radix = 0; // 0: nothing derived yet
    uint32_t m_ui4Count = 0;
    bool m_bWords = false; // radix^v fits 64 bits; the rest is meaningful only then
    unsigned int m_uB = 0;
    unsigned int m_uD = 0;
    stReducer m_forU{1};   // mod radix^u
    stReducer m_forV{1};   // mod radix^v
    stWideReducer m_wideU; // the same for y of d = 12 bytes
    stWideReducer m_wideV;
    // Numerals out one, two and four at a time (the last two only as far as
    // radix^v reaches, which is all the halves need); not for radix 10.
    stReducer m_digit{1};
    stReducer m_digitPair{1};
    stReducer m_digitFour{1};
};

// The geometry of the last value this thread ran. The values of one data
// element share it, and its powers and reciprocals cost as much as rounds.
// Constant-initialised and trivially destroyed, so no guard per access.
const stWordGeometry& wordGeometry(uint32_t radix, uint32_t n)
{
    thread_local stWordGeometry s_last;
    if (s_last.m_ui4Radix != radix || s_last.m_ui4Count != n)
    {
        const uint32_t u = n / 2;
        stWordGeometry g;
        g.m_ui4Radix = radix;
        g.m_ui4Count = n;
        uint64_t ru = 0;
        uint64_t rv = 0;
        g.m_bWords = power64(radix, u, &ru) && (n - u == u ? (rv = ru, true) : power64(radix, n - u, &rv));
        if (g.m_bWords)
        {
            g.m_uB = (bitLength(rv - 1) + 7) / 8;
            g.m_uD = 4 * ((g.m_uB + 3) / 4) + 4;
            g.m_forV = stReducer(rv);
            g.m_forU = stReducer(ru, g.m_forV); // even n: one division, not two
            if (g.m_uD > 8)
            {
                g.m_wideV = stWideReducer(rv);
                g.m_wideU = ru == rv ? g.m_wideV : stWideReducer(ru);
            }
            const uint32_t v = n - u;
            if (radix != 10) // decimal numerals go out by constants
            {
                g.m_digit = stReducer(radix);
                g.m_digitPair = v >= 2 ? stReducer(uint64_t{radix} * radix) : g.m_digit;
                g.m_digitFour =
                    v >= 4 ? stReducer(g.m_digitPair.m_ui8Mod * g.m_digitPair.m_ui8Mod) : g.m_digit;
            }
        }
        s_last = g;
    }
    return s_last;
}

// The first `length` (at most 8) bytes of s as a big-endian number; s holds 16.
uint64_t getBe(const unsigned char* s, size_t length)
{
    uint64_t be;
    memcpy(&be, s, 8);
    return length == 0 ? 0 : __builtin_bswap64(be) >> (8 * (8 - length));
}

// 16 bytes as one big-endian number, and back.
u128 load128(const unsigned char* in)
{
    uint64_t w[2];
    memcpy(w, in, kBlock);
    return u128(__builtin_bswap64(w[0])) << 64 | __builtin_bswap64(w[1]);
}

void store128(unsigned char* out, u128 v)
{
#if defined(__SSE2__)
    // One 16-byte store: the cipher reads the block back at once, and a load
    // that spans two smaller stores cannot be forwarded from them.
    const __m128i w =
        _mm_set_epi64x(static_cast<long long>(__builtin_bswap64(static_cast<uint64_t>(v))),
                       static_cast<long long>(__builtin_bswap64(static_cast<uint64_t>(v >> 64))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), w);
#else
    const uint64_t w[2] = {__builtin_bswap64(static_cast<uint64_t>(v >> 64)),
                           __builtin_bswap64(static_cast<uint64_t>(v))};
    memcpy(out, w, kBlock);
#endif
}

uint64_t num64(const uint16_t* x, uint32_t count, uint32_t radix)
{
    // Four numerals per step, the two pairs of a step side by side: a
    // quarter of the serial multiplies. radix^4 fits 64 bits whenever four
    // numerals are there, as radix^count does.
    const uint64_t square = uint64_t{radix} * radix;
    const uint64_t fourth = square * square;
    uint64_t v = 0;
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4)
    {
        v = v * fourth +
            ((uint64_t{x[i]} * radix + x[i + 1]) * square + (uint64_t{x[i + 2]} * radix + x[i + 3]));
    }
    for (; i < count; ++i)
    {
        v = v * radix + x[i];
    }
    return v;
}

template <uint32_t Radix> void str64Fixed(uint64_t v, uint32_t count, uint16_t* out)
{
    // A constant divisor becomes a multiplication.
    for (uint32_t i = count; i > 0; --i)
    {
        out[i - 1] = static_cast<uint16_t>(v % Radix);
        v /= Radix;
    }
}

void str64(uint64_t v, uint32_t count, const stWordGeometry& g, uint16_t* out)
{
    if (g.m_ui4Radix == 10)
    {
        if (v <= UINT32_MAX)
        {
            // 32-bit steps, two digits per division by 100 through a table:
            // a quarter of the serial multiplies of one digit at a time.
            static constexpr struct DigitPairs
            {
                uint16_t m_pair[100][2];
                constexpr DigitPairs() : m_pair()
                {
                    for (unsigned int d = 0; d < 100; ++d)
                    {
                        m_pair[d][0] = static_cast<uint16_t>(d / 10);
                        m_pair[d][1] = static_cast<uint16_t>(d % 10);
                    }
                }
            } s_pairs;
            uint32_t w = static_cast<uint32_t>(v);
            uint32_t i = count;
            for (; i >= 4; i -= 4)
            {
                // Four digits split off the value, their two pairs apart:
                // the chain through the value is one division per four.
                const uint32_t four = w % 10000;
                w /= 10000;
                const uint32_t high = four / 100;
                memcpy(out + i - 4, s_pairs.m_pair[high], sizeof(s_pairs.m_pair[0]));
                memcpy(out + i - 2, s_pairs.m_pair[four - high * 100], sizeof(s_pairs.m_pair[0]));
            }
            for (; i >= 2; i -= 2)
            {
                memcpy(out + i - 2, s_pairs.m_pair[w % 100], sizeof(s_pairs.m_pair[0]));
                w /= 100;
            }
            for (; i > 0; --i)
            {
                out[i - 1] = static_cast<uint16_t>(w % 10);
                w /= 10;
            }
            return;
        }
        str64Fixed<10>(v, count, out);
        return;
    }
    // Any other radix by the geometry's reciprocals, not a hardware divide
    // per numeral: the chain through the value is one step per four
    // numerals, and each four splits into pairs and numerals beside it.
    uint32_t i = count;
    uint64_t w = v;
    for (; i >= 4; i -= 4)
    {
        uint64_t four;
        w = g.m_digitFour.Divide(w, &four);
        uint64_t lowPair;
        const uint64_t highPair = g.m_digitPair.Divide(four, &lowPair);
        uint64_t numeral;
        out[i - 2] = static_cast<uint16_t>(g.m_digit.Divide(lowPair, &numeral));
        out[i - 1] = static_cast<uint16_t>(numeral);
        out[i - 4] = static_cast<uint16_t>(g.m_digit.Divide(highPair, &numeral));
        out[i - 3] = static_cast<uint16_t>(numeral);
    }
    for (; i > 0; --i)
    {
        uint64_t numeral;
        w = g.m_digit.Divide(w, &numeral);
        out[i - 1] = static_cast<uint16_t>(numeral);
    }
}

// Both halves and every modulus fit in 64 bits (radix^v < 2^64): the rounds
// run on machine words. b <= 8, so d <= 12 and S is the single block R; the
// round byte and NUM(half) fill the last b + 1 bytes of Q's last block.
int ff1Words(const stP_FF1_PARAMS* p, bool encrypt, const CFpeBlockCipher& cipher, const stWordGeometry& g,
             const unsigned char* cipherP, const unsigned char* tweak, uint32_t t, stP_RETURNINFO* msg)
{
    const uint32_t n = p->m_ui4Count;
    const uint32_t u = n / 2;
    const uint32_t v = n - u;
    const uint32_t radix = p->m_ui4Radix;
    const unsigned int b = g.m_uB;
    const unsigned int d = g.m_uD;
    // The blocks of Q before its last hold only tweak and zeros: MAC'd once
    // per value, on top of CIPH(P).
    unsigned char mac[kBlock];
    unsigned char block[kBlock];
    const uint64_t lastBlock = (uint64_t(t) + b + 1 + kBlock - 1) / kBlock * kBlock - kBlock;
    memcpy(mac, cipherP, kBlock);
    bool ok = true;
    for (uint64_t q = 0; ok && q < lastBlock; q += kBlock)
    {
        tweakBlock(tweak, t, q, block);
        xorBlock(mac, block);
        ok = cipher.Encrypt(mac, mac, kBlock);
    }
    if (!ok)
    {
        P_cryptoSetMsg(msg, "Failed to do cipher update");
        return RC_FAILED;
    }
    tweakBlock(tweak, t, lastBlock, block); // zeros where the round byte and NUM go
    const u128 start = load128(mac) ^ load128(block);
    uint64_t a = num64(p->m_pInput, u, radix);
    uint64_t bHalf = num64(p->m_pInput + u, v, radix);
    unsigned char s[kBlock];
    const stReducer reducers[2] = {g.m_forU, g.m_forV};
    const stWideReducer* const wide[2] = {&g.m_wideU, &g.m_wideV};
    const uint32_t rounds = p->m_ui4Rounds;
    for (uint32_t k = 0; k < rounds; ++k)
    {
        const uint32_t i = encrypt ? k : rounds - 1 - k;
        const stReducer& reducer = reducers[i % 2];
        const uint64_t mod = reducer.m_ui8Mod;
        // The round number is one byte of Q, as in the big-number form.
        store128(s, start ^ (u128(i & 0xFF) << (8 * b)) ^ (encrypt ? bHalf : a));
        if (!cipher.Encrypt(s, s, kBlock))
        {
            P_cryptoSetMsg(msg, "Failed to do cipher update");
            return RC_FAILED;
        }
        // y mod r^m; y has d bytes: 8 for halves up to 4 bytes, else 12 (4
        // when n is 0).
        uint64_t ym;
        if (d <= 8)
        {
            ym = reducer.Reduce(getBe(s, d));
        }
        else
        {
            ym = wide[i % 2]->Reduce(getBe(s, 8), static_cast<uint32_t>(getBe(s + 8, 4)));
        }
        if (encrypt)
        {
            // a < mod here (an input half or a result of the same parity),
            // so a + ym is below 2 * mod: a - (mod - ym), plus mod when that
            // borrows. No sum that may wrap past 2^64, and a mask, not a
            // branch (the outcome is random).
            const uint64_t gap = mod - ym;
            const uint64_t c = (a - gap) + (mod & (uint64_t{0} - uint64_t{a < gap}));
            a = bHalf;
            bHalf = c;
        }
        else
        {
            const uint64_t from = bHalf < mod ? bHalf : bHalf % mod;
            const uint64_t c = (from - ym) + (mod & (uint64_t{0} - uint64_t{from < ym}));
            bHalf = a;
            a = c;
        }
    }
    if (a >= g.m_forU.m_ui8Mod || bHalf >= g.m_forV.m_ui8Mod)
    {
        return RC_INVALID_PARAMETER; // only after an odd round count
    }
    str64(a, u, g, p->m_pOutput);
    str64(bHalf, v, g, p->m_pOutput + u);
    *p->m_pOutputCount = n;
    return RC_SUCCESS;
}

} // namespace

int ff1Rounds(const stP_FF1_PARAMS* p, bool encrypt, const CFpeBlockCipher& cipher,
              const unsigned char* cipherP, const unsigned char* tweak, uint32_t t, stP_RETURNINFO* msg)
{
    const stWordGeometry& g = wordGeometry(p->m_ui4Radix, p->m_ui4Count);
    if (g.m_bWords)
    {
        return ff1Words(p, encrypt, cipher, g, cipherP, tweak, t, msg);
    }
    return ff1Big(p, encrypt, cipher, cipherP, tweak, t, msg);
}

} // namespace zavff1
