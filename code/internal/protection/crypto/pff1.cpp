#include "pff1.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <memory>
#include <openssl/bn.h>
#include <vector>

#include "cfpeblockcipher.h"
#include "creturncode.h"
#include "pcryptoutil.h"

namespace
{

constexpr unsigned int kBlock = 16;
constexpr uint32_t kMaxRadix = 65536;
constexpr unsigned char kPRoundByte = 10; // P names ten rounds whatever the record's count

using u128 = unsigned __int128;
constexpr BN_ULONG kWordMax = static_cast<BN_ULONG>(-1);

struct BnCtxEnd
{
    void operator()(BN_CTX* c) const
    {
        BN_CTX_end(c);
        BN_CTX_free(c);
    }
};
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxEnd>;

// The AES cipher the key record asks for, after the checks of its settings.
int checkAesKey(const stP_KEY* key, CFpeBlockCipher::eCipher* c, stP_RETURNINFO* msg)
{
    if (key == nullptr)
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    if (!CFpeBlockCipher::AesCipherFor(key->m_eAlgorithm, c))
    {
        P_cryptoSetMsg(msg, "Unsupported algorithm");
        return RC_NOT_SUPPORTED;
    }
    return CFpeBlockCipher::CheckBlockKey(key, *c, msg);
}

int initAesKey(const stP_KEY* key, CFpeBlockCipher& cipher, stP_RETURNINFO* msg)
{
    CFpeBlockCipher::eCipher c;
    const int rc = checkAesKey(key, &c, msg);
    return rc != RC_SUCCESS ? rc : cipher.Init(c, key->m_key.m_abData, msg);
}

void xorBlock(unsigned char* to, const unsigned char* with)
{
    uint64_t a[2];
    uint64_t b[2];
    memcpy(a, to, kBlock);
    memcpy(b, with, kBlock);
    a[0] ^= b[0];
    a[1] ^= b[1];
    memcpy(to, a, kBlock);
}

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

// CIPH(P), the CBC-MAC state every round's PRF starts from. P depends only on
// the geometry (radix, u, n, t), so the keyed cipher remembers it from the
// last value.
bool encryptP(const CFpeBlockCipher& cipher, uint32_t radix, uint32_t n, uint32_t u, uint32_t t,
              unsigned char* out)
{
    // Bytes 1, 2, 1, radix (3 bytes), 10, u mod 256, then n and t (4 bytes
    // each), all big-endian. Made as two words: the remembered block is
    // compared as two words, and a load cannot be forwarded from byte stores.
    const uint64_t w[2] = {__builtin_bswap64(uint64_t{0x010201} << 40 | uint64_t{radix & 0xFFFFFF} << 16 |
                                             uint64_t{kPRoundByte} << 8 | (u % 256)),
                           __builtin_bswap64(uint64_t{n} << 32 | t)};
    unsigned char p[kBlock];
    memcpy(p, w, kBlock);
    return cipher.EncryptRemembered(p, out);
}

// Bytes at..at + 15 of the tweak, zeros past its end.
void tweakBlock(const unsigned char* tweak, uint32_t t, uint64_t at, unsigned char* out)
{
    memset(out, 0, kBlock);
    if (at < t)
    {
        memcpy(out, tweak + at, t - at < kBlock ? t - at : kBlock);
    }
}

// The PRF of one round: Q = T || zeros || round || NUM(half), CBC-MAC'd from
// CIPH(P). The whole blocks of Q before the round byte hold only the tweak,
// so they are MAC'd once per call into m_abStart; a round runs only the tail.
struct stRoundPrf
{
    const CFpeBlockCipher* m_pCipher = nullptr;
    unsigned char m_abStart[kBlock] = {};
    unsigned char* m_pTail = nullptr; // m_uTailLength bytes, NUM(half) in the last m_uB
    size_t m_uTailLength = 0;
    size_t m_uRoundOffset = 0;
    size_t m_uB = 0;
    size_t m_uD = 0;

    size_t SLength() const { return (m_uD + kBlock - 1) / kBlock * kBlock; }

    unsigned char* NumBytes() { return m_pTail + m_uTailLength - m_uB; }

    // R = PRF(P || Q) for the round, into r (16 bytes).
    bool Mac(unsigned int round, unsigned char* r)
    {
        m_pTail[m_uRoundOffset] = static_cast<unsigned char>(round);
        memcpy(r, m_abStart, kBlock);
        for (size_t p = 0; p < m_uTailLength; p += kBlock)
        {
            xorBlock(r, m_pTail + p);
            if (!m_pCipher->Encrypt(r, r, kBlock))
            {
                return false;
            }
        }
        return true;
    }

    // S, SLength() bytes: R, then CIPH(R XOR [j]) for j = 1, 2, ..., all
    // extension blocks in one pass.
    bool Run(unsigned int round, unsigned char* s)
    {
        if (!Mac(round, s))
        {
            return false;
        }
        const size_t blocks = SLength() / kBlock;
        for (size_t j = 1; j < blocks; ++j)
        {
            unsigned char* e = s + j * kBlock;
            memcpy(e, s, kBlock);
            for (unsigned int k = 0; k < 8; ++k)
            {
                e[kBlock - 1 - k] ^= static_cast<unsigned char>(uint64_t(j) >> (8 * k));
            }
        }
        return blocks < 2 ||
               m_pCipher->Encrypt(s + kBlock, s + kBlock, static_cast<unsigned int>((blocks - 1) * kBlock));
    }
};

// Sets up CIPH(P), the constant part of Q and the tail template for the geometry.
bool preparePrf(stRoundPrf& prf, const CFpeBlockCipher& cipher, uint32_t radix, uint32_t n, uint32_t u,
                const unsigned char* tweak, uint32_t t, size_t b, std::vector<unsigned char>& tailStore,
                unsigned char* smallTail)
{
    prf.m_pCipher = &cipher;
    prf.m_uB = b;
    prf.m_uD = 4 * ((b + 3) / 4) + 4;
    if (!encryptP(cipher, radix, n, u, t, prf.m_abStart))
    {
        return false;
    }
    const size_t pad = (kBlock - (uint64_t(t) + b + 1) % kBlock) % kBlock;
    const size_t roundPos = size_t(t) + pad;
    const size_t qLength = roundPos + 1 + b;
    const size_t tailStart = roundPos / kBlock * kBlock;
    for (size_t q = 0; q < tailStart; q += kBlock)
    {
        unsigned char block[kBlock];
        tweakBlock(tweak, t, q, block);
        xorBlock(prf.m_abStart, block);
        if (!cipher.Encrypt(prf.m_abStart, prf.m_abStart, kBlock))
        {
            return false;
        }
    }
    prf.m_uTailLength = qLength - tailStart;
    if (prf.m_uTailLength <= kBlock)
    {
        prf.m_pTail = smallTail;
    }
    else
    {
        tailStore.assign(prf.m_uTailLength, 0);
        prf.m_pTail = tailStore.data();
    }
    for (size_t i = 0; i < prf.m_uTailLength; ++i)
    {
        prf.m_pTail[i] = tailStart + i < t ? tweak[tailStart + i] : 0;
    }
    prf.m_uRoundOffset = roundPos - tailStart;
    return true;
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
             const unsigned char* tweak, uint32_t t, stP_RETURNINFO* msg)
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
    bool ok = encryptP(cipher, radix, n, u, t, mac);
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

// Any size: the halves are big numbers.
int ff1Big(const stP_FF1_PARAMS* p, bool encrypt, const CFpeBlockCipher& cipher, const unsigned char* tweak,
           uint32_t t, stP_RETURNINFO* msg)
{
    const uint32_t n = p->m_ui4Count;
    const uint32_t u = n / 2;
    const uint32_t v = n - u;
    const uint32_t radix = p->m_ui4Radix;
    BnCtxPtr bn(BN_CTX_new());
    if (!bn)
    {
        return RC_FAILED;
    }
    BN_CTX_start(bn.get());
    BIGNUM* a = BN_CTX_get(bn.get());
    BIGNUM* bHalf = BN_CTX_get(bn.get());
    BIGNUM* c = BN_CTX_get(bn.get());
    BIGNUM* y = BN_CTX_get(bn.get());
    BIGNUM* ru = BN_CTX_get(bn.get());
    BIGNUM* rv = BN_CTX_get(bn.get());
    BIGNUM* tmp = BN_CTX_get(bn.get());
    if (tmp == nullptr || BN_set_word(tmp, radix) != 1 || BN_set_word(c, u) != 1 ||
        BN_exp(ru, tmp, c, bn.get()) != 1 || BN_set_word(c, v) != 1 || BN_exp(rv, tmp, c, bn.get()) != 1 ||
        BN_copy(tmp, rv) == nullptr || BN_sub_word(tmp, 1) != 1)
    {
        return RC_FAILED;
    }
    const size_t b = (static_cast<size_t>(BN_num_bits(tmp)) + 7) / 8;
    int rc = P_NumRadix(p->m_pInput, u, radix, bn.get(), a);
    if (rc == RC_SUCCESS)
    {
        rc = P_NumRadix(p->m_pInput + u, v, radix, bn.get(), bHalf);
    }
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    stRoundPrf prf;
    std::vector<unsigned char> tailStore;
    unsigned char smallTail[kBlock];
    if (!preparePrf(prf, cipher, radix, n, u, tweak, t, b, tailStore, smallTail))
    {
        P_cryptoSetMsg(msg, "Failed to do cipher update");
        return RC_FAILED;
    }
    std::vector<unsigned char> s(prf.SLength());
    const uint32_t rounds = p->m_ui4Rounds;
    for (uint32_t k = 0; k < rounds; ++k)
    {
        const uint32_t i = encrypt ? k : rounds - 1 - k;
        const BIGNUM* mod = i % 2 == 0 ? ru : rv;
        if (BN_bn2binpad(encrypt ? bHalf : a, prf.NumBytes(), static_cast<int>(b)) < 0)
        {
            return RC_INVALID_PARAMETER;
        }
        if (!prf.Run(i, s.data()))
        {
            P_cryptoSetMsg(msg, "Failed to do cipher update");
            return RC_FAILED;
        }
        if (BN_bin2bn(s.data(), static_cast<int>(prf.m_uD), y) == nullptr)
        {
            return RC_FAILED;
        }
        if (encrypt)
        {
            if (BN_mod_add(c, a, y, mod, bn.get()) != 1)
            {
                return RC_FAILED;
            }
            std::swap(a, bHalf); // A = B
            std::swap(bHalf, c); // B = c
        }
        else
        {
            if (BN_mod_sub(c, bHalf, y, mod, bn.get()) != 1)
            {
                return RC_FAILED;
            }
            std::swap(bHalf, a); // B = A
            std::swap(a, c);     // A = c
        }
    }
    uint32_t capacity = u;
    rc = P_StrRadix(a, u, radix, bn.get(), &capacity, p->m_pOutput);
    if (rc == RC_SUCCESS)
    {
        capacity = v;
        rc = P_StrRadix(bHalf, v, radix, bn.get(), &capacity, p->m_pOutput + u);
    }
    if (rc == RC_SUCCESS)
    {
        *p->m_pOutputCount = n;
    }
    return rc;
}

// The argument checks of both forms; 1 when the numerals may be run.
int checkParams(const stP_FF1_PARAMS* p, stP_RETURNINFO* msg)
{
    if (p == nullptr || p->m_pKey == nullptr || p->m_pOutputCount == nullptr ||
        ((p->m_pInput == nullptr || p->m_pOutput == nullptr) && p->m_ui4Count != 0))
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    const uint32_t t = p->m_pTweak != nullptr ? p->m_pTweak->m_ui4Length : 0;
    if (t != 0 && p->m_pTweak->m_pData == nullptr)
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    const uint32_t radix = p->m_ui4Radix;
    const uint16_t* x = p->m_pInput;
    const uint32_t count = p->m_ui4Count;
    // No early exit: one comparison per numeral and no branch. (The limit is
    // meaningless for a radix outside 2 to 65536, which is refused anyway.)
    uint32_t above = 0;
    uint32_t i = 0;
#if defined(__SSE2__)
    // Eight numerals per step: x >= radix exactly when x - (radix - 1),
    // saturated at 0, is not 0.
    const __m128i limit = _mm_set1_epi16(static_cast<short>(radix - 1));
    __m128i over = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8)
    {
        over = _mm_or_si128(over,
                            _mm_subs_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)), limit));
    }
    above = uint32_t{_mm_movemask_epi8(_mm_cmpeq_epi16(over, _mm_setzero_si128())) != 0xFFFF};
#endif
    for (; i < count; ++i)
    {
        above |= uint32_t{x[i] >= radix};
    }
    if (radix < 2 || radix > kMaxRadix || above != 0)
    {
        P_cryptoSetMsg(msg, "Invalid parameter!");
        return RC_INVALID_PARAMETER;
    }
    return RC_SUCCESS;
}

int ff1Run(const stP_FF1_PARAMS* p, bool encrypt, const CFpeBlockCipher& cipher, stP_RETURNINFO* msg)
{
    const uint32_t t = p->m_pTweak != nullptr ? p->m_pTweak->m_ui4Length : 0;
    const unsigned char* tweak = p->m_pTweak != nullptr ? p->m_pTweak->m_pData : nullptr;
    if (p->m_ui4Rounds == 0)
    {
        if (p->m_ui4Count != 0)
        {
            memmove(p->m_pOutput, p->m_pInput, p->m_ui4Count * sizeof(uint16_t));
        }
        *p->m_pOutputCount = p->m_ui4Count;
        return RC_SUCCESS;
    }
    const stWordGeometry& g = wordGeometry(p->m_ui4Radix, p->m_ui4Count);
    if (g.m_bWords)
    {
        return ff1Words(p, encrypt, cipher, g, tweak, t, msg);
    }
    return ff1Big(p, encrypt, cipher, tweak, t, msg);
}

int ff1Crypt(const stP_FF1_PARAMS* p, bool encrypt, stP_RETURNINFO* msg)
{
    int rc = checkParams(p, msg);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    CFpeBlockCipher cipher;
    rc = initAesKey(p->m_pKey, cipher, msg);
    return rc != RC_SUCCESS ? rc : ff1Run(p, encrypt, cipher, msg);
}

int ff1CryptPrepared(const stP_FF1_PARAMS* p, bool encrypt, const CFpeBlockCipher& cipher,
                     stP_RETURNINFO* msg)
{
    int rc = checkParams(p, msg);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    CFpeBlockCipher::eCipher c;
    rc = checkAesKey(p->m_pKey, &c, msg);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    if (cipher.BlockLength() == 0 || cipher.Cipher() != c)
    {
        P_cryptoSetMsg(msg, "Invalid parameter!");
        return RC_INVALID_PARAMETER;
    }
    return ff1Run(p, encrypt, cipher, msg);
}

} // namespace

int FF1Encrypt(const stP_FF1_PARAMS* params, stP_RETURNINFO* msg)
{
    return ff1Crypt(params, true, msg);
}

int FF1Decrypt(const stP_FF1_PARAMS* params, stP_RETURNINFO* msg)
{
    return ff1Crypt(params, false, msg);
}

int FF1Encrypt(const stP_FF1_PARAMS* params, const CFpeBlockCipher& cipher, stP_RETURNINFO* msg)
{
    return ff1CryptPrepared(params, true, cipher, msg);
}

int FF1Decrypt(const stP_FF1_PARAMS* params, const CFpeBlockCipher& cipher, stP_RETURNINFO* msg)
{
    return ff1CryptPrepared(params, false, cipher, msg);
}

int P_NumRadix(const uint16_t* numerals, unsigned int count, unsigned int radix, BN_CTX* bnCtx,
               BIGNUM* number)
{
    if ((numerals == nullptr && count != 0) || bnCtx == nullptr || number == nullptr || radix < 2)
    {
        return RC_INVALID_PARAMETER;
    }
    BN_zero(number);
    // Numerals are gathered into a machine word while it can take another
    // digit, then folded into the number: one big multiply per word, not per numeral.
    BN_ULONG chunk = 0;
    BN_ULONG scale = 1;
    for (unsigned int i = 0; i < count; ++i)
    {
        if (scale > kWordMax / radix)
        {
            if (BN_mul_word(number, scale) != 1 || BN_add_word(number, chunk) != 1)
            {
                return RC_FAILED;
            }
            chunk = 0;
            scale = 1;
        }
        chunk = chunk * radix + numerals[i];
        scale *= radix;
    }
    if (BN_mul_word(number, scale) != 1 || BN_add_word(number, chunk) != 1)
    {
        return RC_FAILED;
    }
    return RC_SUCCESS;
}

int P_StrRadix(BIGNUM* number, unsigned int m, unsigned int radix, BN_CTX* bnCtx, uint32_t* capacity,
               uint16_t* out)
{
    if (number == nullptr || (out == nullptr && m != 0) || capacity == nullptr || radix < 2)
    {
        return RC_INVALID_PARAMETER;
    }
    if (*capacity < m)
    {
        return RC_BUFFER_TOO_SMALL;
    }
    BnCtxPtr own;
    if (bnCtx == nullptr)
    {
        own.reset(BN_CTX_new());
        bnCtx = own.get();
        if (bnCtx == nullptr)
        {
            return RC_FAILED;
        }
    }
    else
    {
        BN_CTX_start(bnCtx);
    }
    if (own)
    {
        BN_CTX_start(bnCtx);
    }
    BIGNUM* limit = BN_CTX_get(bnCtx);
    BIGNUM* base = BN_CTX_get(bnCtx);
    BIGNUM* e = BN_CTX_get(bnCtx);
    int rc = RC_SUCCESS;
    if (e == nullptr || BN_set_word(base, radix) != 1 || BN_set_word(e, m) != 1 ||
        BN_exp(limit, base, e, bnCtx) != 1)
    {
        rc = RC_FAILED;
    }
    else if (BN_is_negative(number) || BN_cmp(number, limit) >= 0)
    {
        rc = RC_INVALID_PARAMETER;
    }
    if (!own)
    {
        BN_CTX_end(bnCtx);
    }
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // Largest run of numerals whose radix power fits a machine word.
    unsigned int perWord = 0;
    BN_ULONG wordScale = 1;
    while (wordScale <= kWordMax / radix)
    {
        wordScale *= radix;
        ++perWord;
    }
    unsigned int left = m;
    while (left > 0)
    {
        const unsigned int take = left < perWord ? left : perWord;
        BN_ULONG divisor = 1;
        for (unsigned int i = 0; i < take; ++i)
        {
            divisor *= radix;
        }
        BN_ULONG rem = BN_div_word(number, divisor);
        if (rem == static_cast<BN_ULONG>(-1))
        {
            return RC_FAILED;
        }
        for (unsigned int i = 0; i < take; ++i)
        {
            out[left - 1 - i] = static_cast<uint16_t>(rem % radix);
            rem /= radix;
        }
        left -= take;
    }
    *capacity = m;
    return RC_SUCCESS;
}

int P_PseudoRandomFunction(const stP_KEY* key, const unsigned char* data, unsigned int length,
                           const unsigned char* start, unsigned char* out, stP_RETURNINFO* msg)
{
    if (key == nullptr || (data == nullptr && length != 0) || start == nullptr || out == nullptr)
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    unsigned char y[kBlock];
    memcpy(y, start, kBlock);
    if (length < kBlock)
    {
        memcpy(out, y, kBlock);
        return RC_FAILED;
    }
    CFpeBlockCipher cipher;
    const int rc = initAesKey(key, cipher, msg);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    for (unsigned int p = 0; p + kBlock <= length; p += kBlock)
    {
        for (unsigned int i = 0; i < kBlock; ++i)
        {
            y[i] ^= data[p + i];
        }
        if (!cipher.Encrypt(y, y, kBlock))
        {
            P_cryptoSetMsg(msg, "Failed to do cipher update");
            return RC_FAILED;
        }
    }
    memcpy(out, y, kBlock);
    return RC_SUCCESS;
}
