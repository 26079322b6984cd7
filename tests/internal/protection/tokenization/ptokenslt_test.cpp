/*
 * Checks the static lookup tokenizers directly, below any handling of separators or clear
 * characters. Codebooks are built from seeded permutations or from plain number sequences with a
 * few swapped entries, then passed to small runners that return the output as text. Detokenizing
 * uses the same functions with inverse codebooks in the same order, which works only because the
 * windows are visited in an order that reads the same in both directions. Decimal books use
 * zero-free numbers, and date and time books are indexed from an offset or a first year.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "ptokencodebook.h"
#include "ptokenslt.h"
#include "zavtestrandom.h"

namespace
{
// A codebook and its inverse made from one seeded permutation.
struct stBookPair
{
    // The two books only point into these vectors, so a pair has to outlive the calls that use its
    // books.
    std::vector<uint32_t> m_forward, m_inverse;
    STP_TOKENCODEBOOK m_f{}, m_i{};
    stBookPair(uint32_t count, unsigned int seed, uint32_t first = 0) : m_forward(count), m_inverse(count)
    {
        std::iota(m_forward.begin(), m_forward.end(), 0u);
        CZavTestRandom random(seed);
        // A Fisher-Yates shuffle from the top down: each step swaps the last open entry with one
        // at or below it, so the result stays a permutation and has an inverse.
        for (uint32_t i = count; i > 1; --i)
        {
            // Two draws are joined, the first shifted by 15 bits, to reach indexes in books as
            // large as 1000000 entries.
            std::swap(m_forward[i - 1], m_forward[(random.Next() << 15 | random.Next()) % i]);
        }
        // The inverse is taken before first is added, so it is indexed by the zero-based value
        // even when the forward entries start higher.
        for (uint32_t i = 0; i < count; ++i)
        {
            m_inverse[m_forward[i]] = i;
        }
        for (uint32_t& v : m_forward)
        {
            v += first;
        }
        m_f = {count, 0, m_forward.data()};
        m_i = {count, 0, m_inverse.data()};
    }
};

// Output has the length of the input and starts as question marks, so a position that was not
// written stands out. The return code goes to rc only when the caller asks for it; otherwise a
// failure shows in the compared text.
std::string Run3(const STP_TOKENCODEBOOK* a, const STP_TOKENCODEBOOK* b, const std::string& in,
                 unsigned int base, unsigned int shortFlag, int* rc = nullptr)
{
    std::string out(in.size(), '?');
    unsigned int n = out.size();
    const int r = P_SLT_2_3(a, b, in.size(), reinterpret_cast<const unsigned char*>(in.data()), &n,
                            reinterpret_cast<unsigned char*>(&out[0]), base, shortFlag, nullptr);
    if (rc != nullptr)
    {
        *rc = r;
    }
    return out;
}

// Six-digit counterpart of Run3 without a base argument. It expects return code 1 even for input
// shorter than a window.
std::string Run6(const STP_TOKENCODEBOOK* a, const STP_TOKENCODEBOOK* b, const std::string& in,
                 unsigned int shortFlag)
{
    std::string out(in.size(), '?');
    unsigned int n = out.size();
    EXPECT_EQ(P_SLT_2_6(a, b, in.size(), reinterpret_cast<const unsigned char*>(in.data()), &n,
                        reinterpret_cast<unsigned char*>(&out[0]), shortFlag, nullptr),
              1);
    return out;
}

// Draws n characters from the first base entries of alphabet. The same seed gives the same string,
// so a failing length can be run again.
std::string Digits(unsigned int n, unsigned int seed, const char* alphabet, unsigned int base)
{
    CZavTestRandom random(seed);
    std::string s;
    for (unsigned int i = 0; i < n; ++i)
    {
        s += alphabet[random.Next() % base];
    }
    return s;
}

const char g_szBase62[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

TEST(StaticTokenizers, InverseCodebooksUndoEveryLength)
{
    // One entry for each three-character string: 62 * 62 * 62 = 238328. The books of a pair get
    // different seeds, so mixing them up would break the round trip.
    const stBookPair a3(62 * 62 * 62, 1), b3(62 * 62 * 62, 2);
    const stBookPair a6(1000000, 3), b6(1000000, 4);
    for (unsigned int length = 3; length <= 40; ++length)
    {
        const std::string in = Digits(length, length, g_szBase62, 62);
        const std::string token = Run3(&a3.m_f, &b3.m_f, in, 62, 0);
        EXPECT_NE(token, in) << length;
        EXPECT_EQ(Run3(&a3.m_i, &b3.m_i, token, 62, 0), in) << length;
        // Three more digits than length, so the six-digit tokenizer starts at exactly one full
        // window.
        const std::string digits = Digits(length + 3, length, "0123456789", 10);
        const std::string t6 = Run6(&a6.m_f, &b6.m_f, digits, 0);
        EXPECT_EQ(Run6(&a6.m_i, &b6.m_i, t6, 0), digits) << length;
    }
}

// Books that swap 0 with a marker show where and with which book each window ran.
TEST(StaticTokenizers, WindowOrderReadsTheSameBackwards)
{
    std::vector<uint32_t> a(1000), b(1000);
    std::iota(a.begin(), a.end(), 0u);
    std::iota(b.begin(), b.end(), 0u);
    // Book a exchanges 000 with 100 and book b 000 with 200; other windows pass unchanged. A
    // leading 1 or 2 thus marks where a book met three zeros.
    std::swap(a[0], a[100]);
    std::swap(b[0], b[200]);
    const STP_TOKENCODEBOOK A{1000, 3, a.data()}, B{1000, 3, b.data()};
    EXPECT_EQ(Run3(&A, &B, "000", 10, 0), "100");
    // Step by step: A turns 0000 into 1000, B at position 1 gives 1200, and the last A sees 120,
    // which it leaves alone.
    EXPECT_EQ(Run3(&A, &B, "0000", 10, 0), "1200");   // windows 0 (A), 1 (B), 0 (A)
    EXPECT_EQ(Run3(&A, &B, "00000", 10, 0), "10200"); // windows 0 (A), 2 (B), 0 (A)
    // Two digits do not fill a window, so they come back untouched.
    EXPECT_EQ(Run3(&A, &B, "00", 10, 0), "00");

    std::vector<uint32_t> a6(1000000), b6(1000000);
    std::iota(a6.begin(), a6.end(), 0u);
    std::iota(b6.begin(), b6.end(), 0u);
    std::swap(a6[0], a6[100000]);
    std::swap(b6[0], b6[200000]);
    const STP_TOKENCODEBOOK A6{1000000, 6, a6.data()}, B6{1000000, 6, b6.data()};
    EXPECT_EQ(Run6(&A6, &B6, "000000", 0), "100000");
    EXPECT_EQ(Run6(&A6, &B6, "0000000", 0), "1200000");
    // L = 12: windows 0, 2, 4, 6, 4, 2, 0 with A, B, A, B, A, B, A.
    EXPECT_EQ(Run6(&A6, &B6, "000000000000", 0), "102010200000");
    EXPECT_EQ(Run6(&A6, &B6, "00000", 0), "00000");
}

TEST(StaticTokenizers, ShortFlagAndEntryChecks)
{
    const stBookPair a1(10, 5), a2(100, 6), b3(1000, 7);
    // With the short flag set, a value below three digits is looked up whole in a book of its own
    // width: 10 entries for one digit, 100 for two.
    EXPECT_EQ(Run3(&a1.m_f, &a1.m_f, "7", 10, 1), std::string(1, char('0' + a1.m_forward[7])));
    EXPECT_EQ(Run3(&a2.m_f, &a2.m_f, "42", 10, 1)[0] - '0', int(a2.m_forward[42] / 10));
    EXPECT_EQ(Run3(&a2.m_i, &a2.m_i, Run3(&a2.m_f, &a2.m_f, "42", 10, 1), 10, 1), "42");

    int rc = 0;
    unsigned char out[4] = {'x', 'x', 'x', 'x'};
    // Two bytes of room for three digits must fail before anything is written, which the untouched
    // 'x' shows.
    unsigned int n = 2;
    stP_RETURNINFO info{};
    EXPECT_EQ(P_SLT_1_3(&b3.m_f, 3, reinterpret_cast<const unsigned char*>("123"), &n, out, 10, 0, &info),
              -16);
    EXPECT_STREQ(info.m_szMessage, "Output buffer is too small");
    EXPECT_EQ(out[0], 'x');
    // Enough room again, so that the null input is the only reason left to fail.
    n = 4;
    EXPECT_EQ(P_SLT_1_3(&b3.m_f, 3, nullptr, &n, out, 10, 0, &info), -1);
    EXPECT_STREQ(info.m_szMessage, "Null input");
    // A codebook smaller than its windows is refused rather than read past.
    Run3(&a2.m_f, &a2.m_f, "123", 10, 0, &rc);
    EXPECT_EQ(rc, -1);
}

TEST(StaticTokenizers, DecimalRanksAndRoundTrip)
{
    uint32_t rank = 0;
    // The rank counts zero-free numbers of the same length in order, as base 9 with each digit
    // lowered by one: 99 gives 8 * 9 + 8 = 80, and 999999 gives 9^6 - 1 = 531440.
    P_SLT_RankTheValueForIndex(9, &rank);
    EXPECT_EQ(rank, 8u);
    P_SLT_RankTheValueForIndex(11, &rank);
    EXPECT_EQ(rank, 0u);
    P_SLT_RankTheValueForIndex(99, &rank);
    EXPECT_EQ(rank, 80u);
    P_SLT_RankTheValueForIndex(111111, &rank);
    EXPECT_EQ(rank, 0u);
    P_SLT_RankTheValueForIndex(999999, &rank);
    EXPECT_EQ(rank, 531440u);
    EXPECT_EQ(P_SLT_CheckNoZeroes(3, 2123), 1);
    EXPECT_EQ(P_SLT_CheckNoZeroes(3, 1203), 0);

    STP_TOKENCODEBOOK* forward[6] = {};
    STP_TOKENCODEBOOK* inverse[6] = {};
    // The smallest zero-free number of each length from one to six digits, where the codebook of
    // that length begins.
    static const uint32_t starts[6] = {1, 11, 111, 1111, 11111, 111111};
    STP_TOKENCODEBOOK fset[6], iset[6];
    for (unsigned int d = 0; d < 6; ++d)
    {
        ASSERT_EQ(P_TokenCreateCodeBookAlt(9, d + 1, &forward[d], nullptr, starts[d], nullptr, nullptr), 1);
        ASSERT_EQ(P_TokenInvertCodeBookDecimal(&inverse[d], forward[d], d, 0, nullptr), 1);
        // Only the header is copied and the entries stay shared, so the books may be destroyed
        // only after the last tokenizer call.
        fset[d] = *forward[d];
        iset[d] = *inverse[d];
    }
    const stTOKEN_CODEBOOK_SET f{6, fset}, i{6, iset};
    // Covers lengths below, at and above the widest six-digit book.
    for (unsigned int length = 1; length <= 20; ++length)
    {
        const std::string in = Digits(length, length + 100, "123456789", 9);
        std::string token(length, '?'), back(length, '?');
        unsigned int n = length;
        ASSERT_EQ(P_SLT_DECIMAL(&f, length, reinterpret_cast<const unsigned char*>(in.data()), &n,
                                reinterpret_cast<unsigned char*>(&token[0]), 0, nullptr),
                  1);
        EXPECT_EQ(token.find('0'), std::string::npos) << token;
        ASSERT_EQ(P_SLT_DECIMAL(&i, length, reinterpret_cast<const unsigned char*>(token.data()), &n,
                                reinterpret_cast<unsigned char*>(&back[0]), 0, nullptr),
                  1);
        EXPECT_EQ(back, in) << length;
    }
    for (unsigned int d = 0; d < 6; ++d)
    {
        P_TokenDestroyCodeBook(&forward[d], nullptr);
        P_TokenDestroyCodeBook(&inverse[d], nullptr);
    }
}

TEST(StaticTokenizers, DateTimeFields)
{
    std::vector<uint32_t> days(31);
    std::iota(days.begin(), days.end(), 1u);
    // Day 1 now maps to 31, day 2 to 30 and so on.
    std::reverse(days.begin(), days.end());
    const STP_TOKENCODEBOOK book{31, 2, days.data()};
    auto run = [](const STP_TOKENCODEBOOK* b, const char* in, unsigned int offset, unsigned int leap, int* rc)
    {
        std::string out(strlen(in), '?');
        unsigned int n = out.size();
        *rc = P_SLT_DATETIME(b, out.size(), reinterpret_cast<const unsigned char*>(in), &n,
                             reinterpret_cast<unsigned char*>(&out[0]), offset, leap, nullptr);
        return out;
    };
    int rc = 0;
    // The offset 1 is taken from the field before the lookup: "01" reads entry 0. By the same rule
    // "32" would read entry 31, past the end, and "00" falls below the start.
    EXPECT_EQ(run(&book, "01", 1, 0, &rc), "31");
    EXPECT_EQ(rc, 1);
    run(&book, "32", 1, 0, &rc);
    EXPECT_EQ(rc, -43);
    run(&book, "00", 1, 0, &rc);
    EXPECT_EQ(rc, -43);
    // Six characters are not a single field for this tokenizer, and the text comes back unchanged.
    EXPECT_EQ(run(&book, "123456", 1, 0, &rc), "123456");

    std::vector<uint32_t> years = {1234, 1235};
    const STP_TOKENCODEBOOK yearBook{2, 4, years.data()};
    // Leap and other years are counted apart, from 600 on. 600 is divisible by 100 but not by 400,
    // so it is no leap year, and 604 is the first one.
    EXPECT_EQ(run(&yearBook, "0604", 0, 1, &rc), "1234"); // first leap year
    EXPECT_EQ(run(&yearBook, "0600", 0, 0, &rc), "1234"); // first non-leap year
    EXPECT_EQ(run(&yearBook, "0601", 0, 0, &rc), "1235");
    // Third non-leap year, index 2, while the book has only the entries 0 and 1.
    run(&yearBook, "0602", 0, 0, &rc);
    EXPECT_EQ(rc, -43); // past the codebook
    run(&yearBook, "0599", 0, 0, &rc);
    EXPECT_EQ(rc, -43);
}
} // namespace
