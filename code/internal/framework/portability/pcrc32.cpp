/*
 * Computes the reflected CRC-32 with polynomial 0xEDB88320, choosing by CPU and length between
 * table lookups and two carry-less multiplication kernels. updateWith hands the whole 16-byte
 * blocks of a long range to a kernel, which folds them into one 128-bit value and reduces that to
 * the 32-bit register; updateTables then takes the tail. The routes take and return the same
 * uncomplemented register, so they can follow one another and data may arrive in pieces.
 * calculateCRC32 adds the complement at both ends.
 */
#include "pcrc32.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "creturncode.h"

namespace
{

// Eight tables: table[0] takes one byte at a time; the others let a step
// take eight bytes with eight independent lookups instead of a serial chain.
struct Crc32Tables
{
    uint32_t m_entries[8][256];
    constexpr Crc32Tables() : m_entries()
    {
        // Pushes each byte value through eight single-bit steps, lowest bit first, as the
        // reflected form needs.
        for (uint32_t i = 0; i < 256; ++i)
        {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
            {
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            m_entries[0][i] = c;
        }
        // m_entries[t][i] is the register left by byte i followed by t zero bytes. Each table
        // builds on the one before and on table 0, which must be complete by now.
        for (uint32_t i = 0; i < 256; ++i)
        {
            for (int t = 1; t < 8; ++t)
            {
                const uint32_t prev = m_entries[t - 1][i];
                m_entries[t][i] = (prev >> 8) ^ m_entries[0][prev & 0xFF];
            }
        }
    }
};

// Built at compile time, so a CRC taken during static initialization already finds the tables
// filled.
constexpr Crc32Tables s_tables;

uint32_t updateTables(uint32_t crc, const unsigned char* p, size_t length)
{
    const auto& t = s_tables.m_entries;
    while (length >= 8)
    {
        // The word is put together by shifts, so neither alignment nor host byte order matters.
        // The register reaches only the first four bytes. p[0] has seven bytes after it in this
        // step and so uses table 7, while p[7] uses table 0.
        const uint32_t lo =
            crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        length -= 8;
    }
    while (length-- > 0)
    {
        crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
    }
    return crc;
}

#if defined(__x86_64__)
// Carry-less multiplication folding for reflected CRCs. A fold by D bits
// multiplies the low half of a 128-bit lane by (x^(D+32) mod P) and the high
// half by (x^(D-32) mod P), both bit-reflected and shifted left by one.
constexpr uint64_t kFold512[] = {0x0154442bd4, 0x01c6e41596};
// The number in the name is the fold distance D in bits; 128 is the 16 bytes between neighbouring
// lanes. Index 0 serves the low half of a lane, index 1 the high half.
constexpr uint64_t kFold128[] = {0x01751997d0, 0x00ccaa009e};
constexpr uint64_t kFold1024[] = {0x01e88ef372, 0x014a7fe880};
constexpr uint64_t kFold256[] = {0x00f1da05aa, 0x015a546366};
constexpr uint64_t kFold64 = 0x0163cd6124;
constexpr uint64_t kBarrett[] = {0x01db710641, 0x01f7011641}; // P' and mu

// The target attribute allows these instructions in this function alone, so it must run only where
// hasClmul holds. 0x11 multiplies the two high halves, 0x00 the two low ones.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00)), next);
}

// The 16-byte steps that remain, then 128 bits to 64 and Barrett reduction
// to the 32-bit register.
__attribute__((target("pclmul,sse4.1"))) inline uint32_t finish(__m128i x1, const unsigned char* buf, size_t len)
{
    const __m128i k3k4 = _mm_set_epi64x(static_cast<long long>(kFold128[1]), static_cast<long long>(kFold128[0]));
    for (; len >= 16; buf += 16, len -= 16)
    {
        x1 = fold(x1, k3k4, _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf)));
    }
    const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
    // From 128 to 96 bits: 0x10 takes the low half of x1 times the high constant, and the product
    // is added to the high half moved down.
    __m128i x2 = _mm_clmulepi64_si128(x1, k3k4, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    const __m128i k5 = _mm_set_epi64x(0, static_cast<long long>(kFold64));
    // From 96 to 64 bits: the lowest 32 bits times kFold64 are added to the rest, moved down by
    // four bytes.
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask), k5, 0x00), x2);
    const __m128i poly = _mm_set_epi64x(static_cast<long long>(kBarrett[1]), static_cast<long long>(kBarrett[0]));
    // Barrett reduction: the low word times mu, cut to 32 bits, times P' gives the multiple of the
    // polynomial that cancels the low word. The remainder is then in the second word, hence index
    // 1 in the extract.
    x2 = _mm_and_si128(x1, mask);
    x2 = _mm_clmulepi64_si128(x2, poly, 0x10);
    x2 = _mm_and_si128(x2, mask);
    x2 = _mm_clmulepi64_si128(x2, poly, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

// 64 bytes per step in four 128-bit lanes. len is a multiple of 16 and at
// least 64; crc is the register, not yet complemented.
__attribute__((target("pclmul,sse4.1"))) uint32_t fold128Lanes(const unsigned char* buf, size_t len, uint32_t crc)
{
    const __m128i* in = reinterpret_cast<const __m128i*>(buf);
    // XOR into the first four bytes makes the earlier register part of the data, as updateTables
    // does with its first word.
    __m128i x1 = _mm_xor_si128(_mm_loadu_si128(in), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = _mm_loadu_si128(in + 1);
    __m128i x3 = _mm_loadu_si128(in + 2);
    __m128i x4 = _mm_loadu_si128(in + 3);
    const __m128i k1k2 = _mm_set_epi64x(static_cast<long long>(kFold512[1]), static_cast<long long>(kFold512[0]));
    for (buf += 64, len -= 64; len >= 64; buf += 64, len -= 64)
    {
        in = reinterpret_cast<const __m128i*>(buf);
        x1 = fold(x1, k1k2, _mm_loadu_si128(in));
        x2 = fold(x2, k1k2, _mm_loadu_si128(in + 1));
        x3 = fold(x3, k1k2, _mm_loadu_si128(in + 2));
        x4 = fold(x4, k1k2, _mm_loadu_si128(in + 3));
    }
    const __m128i k3k4 = _mm_set_epi64x(static_cast<long long>(kFold128[1]), static_cast<long long>(kFold128[0]));
    // The lanes lie 16 bytes apart, so they are joined in memory order with the 128-bit constants.
    // For 112 bytes the loop above does not run, and finish takes the remaining 48 in three steps.
    x1 = fold(x1, k3k4, x2);
    x1 = fold(x1, k3k4, x3);
    x1 = fold(x1, k3k4, x4);
    return finish(x1, buf, len);
}

__attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1"))) inline __m256i fold2(__m256i x, __m256i k, __m256i next)
{
    return _mm256_xor_si256(
        _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x11), _mm256_clmulepi64_epi128(x, k, 0x00)), next);
}

// 128 bytes per step in four 256-bit registers of two lanes each: twice the
// bytes per multiplication. len is a multiple of 16 and at least 128.
__attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1"))) uint32_t fold256Lanes(const unsigned char* buf,
                                                                               size_t len, uint32_t crc)
{
    const __m256i* in = reinterpret_cast<const __m256i*>(buf);
    // The zero-extending cast clears the upper lane; a plain cast leaves it undefined and could
    // spoil the CRC.
    __m256i y1 = _mm256_xor_si256(_mm256_loadu_si256(in), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
    __m256i y2 = _mm256_loadu_si256(in + 1);
    __m256i y3 = _mm256_loadu_si256(in + 2);
    __m256i y4 = _mm256_loadu_si256(in + 3);
    const __m256i k1024 = _mm256_set_epi64x(static_cast<long long>(kFold1024[1]), static_cast<long long>(kFold1024[0]),
                                            static_cast<long long>(kFold1024[1]), static_cast<long long>(kFold1024[0]));
    for (buf += 128, len -= 128; len >= 128; buf += 128, len -= 128)
    {
        in = reinterpret_cast<const __m256i*>(buf);
        y1 = fold2(y1, k1024, _mm256_loadu_si256(in));
        y2 = fold2(y2, k1024, _mm256_loadu_si256(in + 1));
        y3 = fold2(y3, k1024, _mm256_loadu_si256(in + 2));
        y4 = fold2(y4, k1024, _mm256_loadu_si256(in + 3));
    }
    const __m256i k256 = _mm256_set_epi64x(static_cast<long long>(kFold256[1]), static_cast<long long>(kFold256[0]),
                                           static_cast<long long>(kFold256[1]), static_cast<long long>(kFold256[0]));
    // Neighbouring registers are 32 bytes apart, hence the 256-bit constants. The two lanes inside
    // y1 are 16 bytes apart and are joined afterwards, the low lane folded onto the high one
    // because it holds the earlier bytes.
    y1 = fold2(y1, k256, y2);
    y1 = fold2(y1, k256, y3);
    y1 = fold2(y1, k256, y4);
    const __m128i k3k4 = _mm_set_epi64x(static_cast<long long>(kFold128[1]), static_cast<long long>(kFold128[0]));
    const __m128i x1 = fold(_mm256_castsi256_si128(y1), k3k4, _mm256_extracti128_si256(y1, 1));
    return finish(x1, buf, len);
}

bool hasClmul()
{
    // Asked once and kept. __builtin_cpu_init comes first so that the answer also holds when a
    // static constructor calls this early.
    static const bool s_has =
        (__builtin_cpu_init(), __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1"));
    return s_has;
}

bool hasWideClmul()
{
    static const bool s_has = (__builtin_cpu_init(), hasClmul() && __builtin_cpu_supports("avx2") &&
                                                         __builtin_cpu_supports("vpclmulqdq"));
    return s_has;
}
#endif

// Folds the whole 16-byte blocks of a long enough range, then the tables
// take the rest.
uint32_t updateWith(eCRC32_METHOD method, uint32_t crc, const unsigned char* data, size_t length)
{
#if defined(__x86_64__)
    // For 100 bytes folded is 96, too short for the wide kernel, so even CRC32_WIDE_CLMUL takes
    // the 128-bit lanes and leaves 4 bytes to the tables.
    const size_t folded = length & ~size_t{15};
    if (method == CRC32_WIDE_CLMUL && folded >= 128)
    {
        crc = fold256Lanes(data, folded, crc);
        data += folded;
        length -= folded;
    }
    else if (method != CRC32_TABLES && folded >= 64)
    {
        crc = fold128Lanes(data, folded, crc);
        data += folded;
        length -= folded;
    }
#else
    (void)method;
#endif
    return updateTables(crc, data, length);
}

} // namespace

bool hasCRC32Method(eCRC32_METHOD method)
{
#if defined(__x86_64__)
    return method == CRC32_TABLES || (method == CRC32_CLMUL && hasClmul()) ||
           (method == CRC32_WIDE_CLMUL && hasWideClmul());
#else
    return method == CRC32_TABLES;
#endif
}

// Does not ask the CPU: a method other than CRC32_TABLES needs a yes from hasCRC32Method first, or
// a long range may run into an instruction the CPU lacks.
uint32_t updateCRC32With(eCRC32_METHOD method, uint32_t crc, const unsigned char* data, size_t length)
{
    return updateWith(method, crc, data, length);
}

uint32_t updateCRC32(uint32_t crc, const unsigned char* data, size_t length)
{
#if defined(__x86_64__)
    // Chosen on the first call, widest first, and kept for later ones.
    static const eCRC32_METHOD s_best =
        hasWideClmul() ? CRC32_WIDE_CLMUL : (hasClmul() ? CRC32_CLMUL : CRC32_TABLES);
    return updateWith(s_best, crc, data, length);
#else
    return updateTables(crc, data, length);
#endif
}

// Starting from all ones and complementing the end value gives the common CRC-32: "123456789"
// yields 0xCBF43926.
int calculateCRC32(const unsigned char* data, unsigned int length, uint32_t* result)
{
    // An empty range is an error here and leaves *result alone, while updateCRC32 with length 0
    // hands the register back unchanged.
    if (!data || !result || length == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    *result = ~updateCRC32(0xFFFFFFFFu, data, length);
    return RC_SUCCESS;
}
