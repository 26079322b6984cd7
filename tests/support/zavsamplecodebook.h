#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "palphabet.h"
#include "zavcodebookimage.h"

// A codebook image with one element of each token family the share carries
// (numeric, alphanumeric, short tokens, decimal, date and time, an element
// with an IV element), codebooks drawn from a seeded generator: two seeds
// give images that differ only in their tables.
namespace zavsample
{
// Set when a codebook could not be made; SampleImage then gives no image.
inline bool& Failed()
{
    static thread_local bool failed = false;
    return failed;
}

inline void Check(int rc)
{
    if (rc != 1)
        Failed() = true;
}

inline int SeededRandom(unsigned char* buffer, unsigned int length, void* context)
{
    auto* state = static_cast<uint32_t*>(context);
    for (unsigned int i = 0; i < length; ++i)
    {
        *state = *state * 1103515245u + 12345u;
        buffer[i] = static_cast<unsigned char>(*state >> 16);
    }
    return 1;
}

struct stBooks
{
    std::vector<STP_TOKENCODEBOOK*> m_forward, m_inverse;
};

// base^digits books, one per entry of digits.
inline stBooks Plain(unsigned int base, const std::vector<unsigned int>& digits, uint32_t& seed)
{
    stBooks b;
    for (unsigned int d : digits)
    {
        STP_TOKENCODEBOOK* f = nullptr;
        STP_TOKENCODEBOOK* i = nullptr;
        Check(P_TokenCreateCodeBookAlt(base, d, &f, nullptr, 0, SeededRandom, &seed));
        Check(P_TokenInvertCodeBook(&i, f));
        b.m_forward.push_back(f);
        b.m_inverse.push_back(i);
    }
    return b;
}

inline stBooks Decimal(uint32_t& seed)
{
    static const unsigned int s_starts[6] = {1, 11, 111, 1111, 11111, 111111};
    stBooks b;
    for (unsigned int d = 0; d < 6; ++d)
    {
        STP_TOKENCODEBOOK* f = nullptr;
        STP_TOKENCODEBOOK* i = nullptr;
        Check(P_TokenCreateCodeBookAlt(9, d + 1, &f, nullptr, s_starts[d], SeededRandom, &seed));
        Check(P_TokenInvertCodeBookDecimal(&i, f, d, 0, nullptr));
        b.m_forward.push_back(f);
        b.m_inverse.push_back(i);
    }
    return b;
}

// A day-number book and a seconds-of-the-day book (date kept whole).
inline stBooks DateTime(uint32_t& seed)
{
    stBooks b = Plain(10, {6}, seed);
    STP_TOKENCODEBOOK* f = nullptr;
    STP_TOKENCODEBOOK* i = nullptr;
    Check(P_TokenCreateCodeBookRange(0, 86399, &f, nullptr, SeededRandom, &seed));
    Check(P_TokenInvertCodeBookRange(&i, f, 0));
    b.m_forward.push_back(f);
    b.m_inverse.push_back(i);
    return b;
}

struct stAlphabet
{
    unsigned char m_in[256];
    unsigned char m_out[256];
    unsigned int m_base = 0;
};

inline stAlphabet Numeric()
{
    stAlphabet a;
    P_alphabetNumeric(a.m_in, a.m_out, 256, &a.m_base);
    return a;
}

// Every token type family the share can carry. seed varies the codebooks,
// so two images of one call differ only in their tables.
inline std::vector<unsigned char> SampleImage(uint32_t seed)
{
    Failed() = false;
    CZavCodebookImage image;
    const stAlphabet num = Numeric();
    stAlphabet alnum;
    P_alphabetAlphaNumeric(alnum.m_in, alnum.m_out, 256, &alnum.m_base);
    stAlphabet dec;
    P_alphabetDecimal(dec.m_in, dec.m_out, 256, &dec.m_base);

    auto add = [&](stTOKENELEMENT_SHM_RECORD r, stBooks b, int iv = -1)
    { return image.Add(r, std::move(b.m_forward), std::move(b.m_inverse), iv); };

    auto r = CZavCodebookImage::Record("num3", P_TOKEN_NUMERIC, SLT_1_3, num.m_in, num.m_out, num.m_base);
    r.m_ui4MinInputLength = 3;
    r.m_i4CharsFromLeft = 1;
    add(r, Plain(10, {3}, seed));

    r = CZavCodebookImage::Record("alnum", P_TOKEN_ALPHANUMERIC, SLT_2_3, alnum.m_in, alnum.m_out, alnum.m_base);
    r.m_ui4MinInputLength = 3;
    add(r, Plain(alnum.m_base, {3, 3}, seed));

    r = CZavCodebookImage::Record("short26", P_TOKEN_NUMERIC, SLT_2_6, num.m_in, num.m_out, num.m_base);
    r.m_ui4MinInputLength = 1;
    r.m_ui4AllowShortToken = 1;
    add(r, Plain(10, {1, 1, 2, 2, 3, 3, 6, 6}, seed));

    r = CZavCodebookImage::Record("short13", P_TOKEN_NUMERIC, SLT_1_3, num.m_in, num.m_out, num.m_base);
    r.m_ui4MinInputLength = 1;
    r.m_ui4AllowShortToken = 1;
    add(r, Plain(10, {1, 2, 3}, seed));

    r = CZavCodebookImage::Record("dec", P_TOKEN_DECIMAL, SLT_6_DECIMAL, dec.m_in, dec.m_out, dec.m_base);
    r.m_ui1LengthPreserving = 0;
    r.m_ui4MinInputLength = 1;
    r.m_ui4MaxInputLength = 38;
    add(r, Decimal(seed));

    r = CZavCodebookImage::Record("dt", P_TOKEN_DATETIME, SLT_DATETIME, num.m_in, num.m_out, num.m_base);
    r.m_ui4MinInputLength = 10;
    r.m_ui4MaxInputLength = 23;
    r.m_ui4TokenRounds = 2;
    r.m_i4TokenizeTime = 1;
    add(r, DateTime(seed));

    r = CZavCodebookImage::Record("ivel", P_TOKEN_NUMERIC, SLT_1_3, num.m_in, num.m_out, num.m_base);
    r.m_ui4IvTokenFlag = 1;
    const int iv = add(r, Plain(10, {3}, seed));

    r = CZavCodebookImage::Record("num6iv", P_TOKEN_NUMERIC, SLT_1_6, num.m_in, num.m_out, num.m_base);
    r.m_ui4MinInputLength = 6;
    add(r, Plain(10, {6}, seed), iv);
    std::vector<unsigned char> built = image.Build(1234);
    if (Failed())
        built.clear();
    Failed() = false;
    return built;
}

} // namespace zavsample
