/*
 * Checks the conversion of integers from text or raw bytes to fixed-width hex and back, along with
 * the range check for text. The hex is big-endian two's complement with two digits per byte, tried
 * for sizes of 2, 4 and 8 bytes. The format argument selects the outer form: 0 is text and 4 is
 * raw bytes in host order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ptokeninteger.h"

namespace
{
std::string Pre(const std::string& text, int size, int* rc)
{
    // Eight bytes make 16 digits, which leaves one place for a terminator.
    char hex[17] = {};
    unsigned int n = 0;
    *rc = PreprocessIntegerToken(reinterpret_cast<const unsigned char*>(text.c_str()), text.size(), hex, &n,
                                 size, 0, nullptr);
    return std::string(hex, n);
}

TEST(IntegerToken, TextChecks)
{
    struct stCase
    {
        const char* m_pszText;
        int m_i4Size;
        int m_i4Result;
        const char* m_pszInfo;
    };
    // The inputs sit at the limits or one past them: 32768 is 2^15, one above the largest 2-byte
    // value. A plus sign is refused, while a lone minus passes.
    const stCase cases[] = {
        {"-32768", 2, 1, ""},
        {"32768", 2, -43, "Integer input out of range. Valid values are -32768 to 32767\n"},
        {"+1", 2, -43, "Integer input error. Only digits allowed\n"},
        {"1-2", 2, -43, "Integer input error. Only digits allowed\n"},
        {"-", 2, 1, ""},
        {"2147483648", 4, -43, "Integer input out of range. Valid values are -2147483648 to 2147483647\n"},
        {"9223372036854775808", 8, -43,
         "Integer input out of range. Valid values are -9223372036854775808 to 9223372036854775807\n"},
        {"-9223372036854775808", 8, 1, ""},
    };
    for (const stCase& c : cases)
    {
        stP_RETURNINFO info{};
        EXPECT_EQ(CheckValidIntegerString(c.m_pszText, c.m_i4Size, &info), c.m_i4Result) << c.m_pszText;
        EXPECT_STREQ(info.m_szMessage, c.m_pszInfo) << c.m_pszText;
    }
    stP_RETURNINFO info{};
    EXPECT_EQ(CheckIntegerSize(3, 4, &info), -1);
    EXPECT_STREQ(info.m_szMessage, "Invalid input size");
    EXPECT_EQ(CheckIntegerSize(4, 4, &info), 1);
}

TEST(IntegerToken, HexFormsAndBack)
{
    int rc = 0;
    // In 16 bits -32768 is 0x10000 - 0x8000 = 0x8000. Short values are filled up to the full
    // width, so 255 in 4 bytes gets six leading zeros.
    EXPECT_EQ(Pre("-32768", 2, &rc), "8000");
    EXPECT_EQ(Pre("255", 4, &rc), "000000FF");
    EXPECT_EQ(Pre("-2", 8, &rc), "FFFFFFFFFFFFFFFE");
    EXPECT_EQ(rc, 1);
    // Size 3 yields 1 with no digits, so the return code alone does not show that hex was
    // produced. Postprocessing answers the same size with 0.
    EXPECT_EQ(Pre("77", 3, &rc), "");
    EXPECT_EQ(rc, 1);

    unsigned char bytes[8];
    unsigned int byteLength = 0;
    char text[64];
    unsigned int textLength = 0;
    ASSERT_EQ(PostprocessIntegerToken("000000FF", 8, bytes, &byteLength, 4, text, &textLength, 0, nullptr),
              1);
    EXPECT_STREQ(text, "255");
    EXPECT_EQ(textLength, 3u);
    // The size decides where the sign bit sits: 8000 in 2 bytes is -32768, not 32768.
    ASSERT_EQ(PostprocessIntegerToken("8000", 4, bytes, &byteLength, 2, text, &textLength, 0, nullptr), 1);
    EXPECT_STREQ(text, "-32768");
    ASSERT_EQ(
        PostprocessIntegerToken("FFFFFFFFFFFFFFFE", 16, bytes, &byteLength, 8, text, &textLength, 0, nullptr),
        1);
    EXPECT_STREQ(text, "-2");
    EXPECT_EQ(PostprocessIntegerToken("0001", 4, bytes, &byteLength, 3, text, &textLength, 0, nullptr), 0);

    // Raw bytes in host order on every host.
    const short one = 1;
    char hex[17] = {};
    unsigned int n = 0;
    // The hex is 0001 whether the host stores the bytes as 01 00 or 00 01.
    ASSERT_EQ(PreprocessIntegerToken(reinterpret_cast<const unsigned char*>(&one), 2, hex, &n, 2, 4, nullptr),
              1);
    EXPECT_STREQ(hex, "0001");
    ASSERT_EQ(PostprocessIntegerToken("0001", 4, bytes, &byteLength, 2, text, &textLength, 4, nullptr), 1);
    short back = 0;
    // Copying the bytes avoids reading the array through a short pointer, which would break
    // aliasing rules and could be misaligned.
    memcpy(&back, bytes, 2);
    EXPECT_EQ(back, 1);
    EXPECT_EQ(PreprocessIntegerToken(reinterpret_cast<const unsigned char*>(&one), 2, hex, &n, 2, 2, nullptr),
              -9);

    stP_RETURNINFO info{};
    // G is not a hex digit, so the whole text is refused and not read up to that point.
    EXPECT_NE(PostprocessIntegerToken("00G1", 4, bytes, &byteLength, 2, text, &textLength, 0, &info), 1);
    EXPECT_STREQ(info.m_szMessage, "Failed to convert hex to int");
}
} // namespace
