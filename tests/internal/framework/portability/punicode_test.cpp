/*
 * Checks the two converters between UTF-16 and UTF-8, which work on byte buffers with explicit
 * lengths. Tables pin good conversions and the malformed input each direction rejects, with 0 from
 * P_Utf16ToUtf8 and -58 from P_Utf8ToUtf16. Further tests cover a null output that just asks for
 * the size, outputs that are too small (-16) and bad arguments (-1). The last two chain both
 * directions over boundary code points and feed generated bytes to each. Units and AsUnits carry
 * 16-bit test data into and out of the byte buffers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "preturninfo.h"
#include "punicode.h"
#include "zavtestrandom.h"

namespace
{
// Copies the units in the byte order of the host, so the converters are expected to read and write
// UTF-16 in that order.
std::vector<unsigned char> Units(std::vector<unsigned short> units)
{
    std::vector<unsigned char> bytes(units.size() * 2);
    memcpy(bytes.data(), units.data(), bytes.size());
    return bytes;
}

// n counts bytes and has to be even, because the vector gets n / 2 units while the copy takes all
// n bytes.
std::vector<unsigned short> AsUnits(const unsigned char* bytes, unsigned int n)
{
    std::vector<unsigned short> units(n / 2);
    memcpy(units.data(), bytes, n);
    return units;
}

const std::string kSmile = "\xF0\x9F\x98\x80"; // U+1F600
} // namespace

TEST(Utf16ToUtf8, Conversions)
{
    // The pair D83D DE00 means 0x10000 + (0x3D << 10) + 0x200 = 0x1F600 and takes four bytes. The
    // text is compared just for rows with rc 1, so the rejected ones leave it empty.
    struct Case
    {
        std::vector<unsigned short> units;
        int rc;
        std::string utf8;
    } cases[] = {
        {{0x41}, 1, "A"},
        {{0xE9, 0x20AC}, 1, "\xC3\xA9\xE2\x82\xAC"},
        {{0xFFFF}, 1, "\xEF\xBF\xBF"},
        {{0xD83D, 0xDE00}, 1, kSmile},
        {{0xDBFF, 0xDFFF}, 1, "\xF4\x8F\xBF\xBF"},
        {{0x41, 0xD83D}, 0, ""},   // high surrogate as the last unit of the input
        {{0xD83D, 0x41}, 0, ""},   // high surrogate before an ordinary unit
        {{0xDE00, 0xD83D}, 0, ""}, // lone low surrogate first
        {{0xD83D, 0xD83D, 0xDE00}, 0, ""},
    };
    stP_RETURNINFO info;
    for (const auto& c : cases)
    {
        // The input is exactly its bytes on the heap, so a read past it is caught.
        const std::vector<unsigned char> in = Units(c.units);
        unsigned char out[32];
        unsigned int outlen = 0;
        EXPECT_EQ(c.rc, P_Utf16ToUtf8(in.data(), static_cast<int>(in.size()), out, &outlen, sizeof(out),
                                      info.m_szMessage));
        if (c.rc == 1)
        {
            EXPECT_EQ(c.utf8, std::string(reinterpret_cast<char*>(out), outlen));
        }
    }
}

TEST(Utf16ToUtf8, SizeModeAndCapacity)
{
    stP_RETURNINFO info;
    // The closing zero unit ends the text for the call that passes -1 as length; the calls with
    // length 6 take the three units before it.
    const std::vector<unsigned char> text = Units({0xD83D, 0xDE00, 0x41, 0});
    unsigned int needed = 0;
    // Null output and capacity 0 ask for the size: 4 bytes for the pair and 1 for the A, the
    // terminator not counted.
    EXPECT_EQ(-16, P_Utf16ToUtf8(text.data(), -1, nullptr, &needed, 0, info.m_szMessage));
    EXPECT_EQ(5u, needed);

    // Malformed text wins over the size request, so the answer is 0 and not -16.
    const std::vector<unsigned char> bad = Units({0x41, 0xD83D, 0});
    EXPECT_EQ(0, P_Utf16ToUtf8(bad.data(), -1, nullptr, &needed, 0, info.m_szMessage));

    // Too small an output: nothing written past it, the needed size answered.
    unsigned char out[8];
    memset(out, '#', sizeof(out));
    unsigned int outlen = 0;
    EXPECT_EQ(-16, P_Utf16ToUtf8(text.data(), 6, out, &outlen, 4, info.m_szMessage));
    EXPECT_EQ(5u, outlen);
    EXPECT_EQ('#', out[4]);
    // A capacity of exactly 5 is enough, so no terminator needs room. outlen still holds 5 from
    // the call before and stays 5: this direction sets the count and does not add to it.
    EXPECT_EQ(1, P_Utf16ToUtf8(text.data(), 6, out, &outlen, 5, info.m_szMessage));
    EXPECT_EQ(kSmile + "A", std::string(reinterpret_cast<char*>(out), outlen));
}

TEST(Utf16ToUtf8, Arguments)
{
    stP_RETURNINFO info;
    const std::vector<unsigned char> text = Units({0x41});
    unsigned char out[4];
    unsigned int outlen = 0;
    EXPECT_EQ(-1, P_Utf16ToUtf8(nullptr, 2, out, &outlen, 4, info.m_szMessage));
    EXPECT_EQ(-1, P_Utf16ToUtf8(text.data(), 0, out, &outlen, 4, info.m_szMessage));
    // A null output is refused because the capacity is 4; with capacity 0 it would be a size
    // request.
    EXPECT_EQ(-1, P_Utf16ToUtf8(text.data(), 2, nullptr, &outlen, 4, info.m_szMessage));
    EXPECT_EQ(-1, P_Utf16ToUtf8(text.data(), 2, out, nullptr, 4, info.m_szMessage));
    EXPECT_EQ(-1, P_Utf16ToUtf8(text.data(), 2, out, &outlen, 4, nullptr));
    EXPECT_EQ(0, P_Utf16ToUtf8(text.data(), 1, out, &outlen, 4, info.m_szMessage)); // half a unit
}

TEST(Utf8ToUtf16, Conversions)
{
    // C0 80 would decode to 0, which fits in one byte, and ED A0 80 to 0xD800, a surrogate value;
    // both are refused.
    struct Case
    {
        std::string utf8;
        int rc;
        std::vector<unsigned short> units;
    } cases[] = {
        {"A", 1, {0x41}},
        {"\xC3\xA9\xE2\x82\xAC", 1, {0xE9, 0x20AC}},
        {kSmile, 1, {0xD83D, 0xDE00}},
        {"\xF4\x8F\xBF\xBF", 1, {0xDBFF, 0xDFFF}},
        {"\xC0\x80", -58, {}},     // overlong
        {"\xED\xA0\x80", -58, {}}, // encoded surrogate
        {"\xF0\x9F\x98", -58, {}}, // cut by the end of the input
        {"\x80", -58, {}},
        {"\xF4\x90\x80\x80", -58, {}}, // above U+10FFFF
    };
    stP_RETURNINFO info;
    for (const auto& c : cases)
    {
        std::vector<unsigned char> in(c.utf8.begin(), c.utf8.end());
        unsigned char out[32];
        unsigned int outlen = 0;
        EXPECT_EQ(c.rc, P_Utf8ToUtf16(in.data(), static_cast<int>(in.size()), out, &outlen, sizeof(out),
                                      info.m_szMessage))
            << c.utf8;
        if (c.rc == 1)
        {
            EXPECT_EQ(c.units, AsUnits(out, outlen));
        }
    }
}

TEST(Utf8ToUtf16, SizeModeAddsAndCapacity)
{
    stP_RETURNINFO info;
    const std::string text = kSmile + "A";
    // This direction adds to the count it is given: 10 plus 4 bytes for the pair and 2 for the A
    // make 16. A caller who wants the plain size has to start from zero.
    unsigned int needed = 10;
    EXPECT_EQ(-16, P_Utf8ToUtf16(reinterpret_cast<const unsigned char*>(text.c_str()), -1, nullptr, &needed,
                                 0, info.m_szMessage));
    EXPECT_EQ(16u, needed);
    EXPECT_EQ(-58, P_Utf8ToUtf16(reinterpret_cast<const unsigned char*>("a\xC0\x80"), -1, nullptr, &needed, 0,
                                 info.m_szMessage));

    unsigned char out[8];
    memset(out, '#', sizeof(out));
    unsigned int outlen = 0;
    // Capacity 5 holds the 4 bytes of the pair but not the 2 of the A. The odd byte left over
    // stays '#', so no half unit is written.
    EXPECT_EQ(-16, P_Utf8ToUtf16(reinterpret_cast<const unsigned char*>(text.data()), 5, out, &outlen, 5,
                                 info.m_szMessage));
    EXPECT_EQ(6u, outlen);
    EXPECT_EQ('#', out[4]);
}

TEST(Unicode, RoundTrip)
{
    stP_RETURNINFO info;
    std::vector<unsigned short> units;
    for (unsigned int cp :
         {0x1u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFDu, 0x10000u, 0x10FFFFu})
    {
        if (cp > 0xFFFF)
        {
            // Each half carries ten bits: 0x10FFFF gives 0xFFFFF >> 10 = 0x3FF and so DBFF, then
            // DFFF. The low half needs no subtraction, as 0x10000 has its lowest ten bits clear.
            units.push_back(static_cast<unsigned short>(0xD800 + ((cp - 0x10000) >> 10)));
            units.push_back(static_cast<unsigned short>(0xDC00 + (cp & 0x3FF)));
        }
        else
        {
            units.push_back(static_cast<unsigned short>(cp));
        }
    }
    const std::vector<unsigned char> in = Units(units);
    unsigned char utf8[64];
    unsigned int utf8len = 0;
    ASSERT_EQ(1, P_Utf16ToUtf8(in.data(), static_cast<int>(in.size()), utf8, &utf8len, sizeof(utf8),
                               info.m_szMessage));
    unsigned char back[64];
    unsigned int backlen = 0;
    ASSERT_EQ(1,
              P_Utf8ToUtf16(utf8, static_cast<int>(utf8len), back, &backlen, sizeof(back), info.m_szMessage));
    EXPECT_EQ(units, AsUnits(back, backlen));
}

// Generated inputs in exact-size heap blocks and outputs of every size: the
// sanitizer build catches any access outside them.
TEST(Unicode, GeneratedInputsStayInBounds)
{
    stP_RETURNINFO info;
    CZavTestRandom random(99);
    for (int round = 0; round < 2000; ++round)
    {
        // From 1 to 12 bytes, odd counts included. Zero is left out because it is a bad argument
        // with -1, which the checks below do not accept.
        const size_t n = 1 + random.Next() % 12;
        std::vector<unsigned char> in(n);
        for (auto& b : in)
        {
            // Bias towards surrogates and multi-byte leads.
            const unsigned int r = random.Next();
            b = static_cast<unsigned char>(r % 3 == 0 ? 0xD8 + r % 8 : (r % 3 == 1 ? 0xC0 + r % 64 : r));
        }
        const unsigned int cap = random.Next() % 40;
        std::vector<unsigned char> out(cap);
        unsigned int outlen = 0;
        // data() of an empty vector need not be null, so the size request is made explicit.
        unsigned char* o = cap == 0 ? nullptr : out.data();
        const int a = P_Utf16ToUtf8(in.data(), static_cast<int>(n), o, &outlen, cap, info.m_szMessage);
        EXPECT_TRUE(a == 1 || a == 0 || a == -16);
        if (a == 1)
        {
            EXPECT_LE(outlen, cap);
        }
        // Has to start from zero again, since P_Utf8ToUtf16 adds to it.
        outlen = 0;
        const int b = P_Utf8ToUtf16(in.data(), static_cast<int>(n), o, &outlen, cap, info.m_szMessage);
        EXPECT_TRUE(b == 1 || b == -58 || b == -16);
        if (b == 1)
        {
            EXPECT_LE(outlen, cap);
        }
    }
}
