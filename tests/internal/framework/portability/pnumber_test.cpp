/*
 * Checks number and text conversions and ASCII case changes at the edges of their ranges. The
 * conversions fill a buffer or variable of the caller and return 1 on success, -16 when the buffer
 * is too small, -18 when a number is out of range and -1 for unusable arguments or text.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "pnumber.h"

TEST(DecimalText, Values)
{
    char out[32];
    // The smallest value has no positive counterpart in its type, so simply negating it before
    // taking digits would overflow.
    ASSERT_EQ(1, P_i4toa(INT_MIN, out, sizeof(out)));
    EXPECT_STREQ("-2147483648", out);
    ASSERT_EQ(1, P_i4toa(0, out, sizeof(out)));
    EXPECT_STREQ("0", out);
    ASSERT_EQ(1, P_i4toa(-7, out, sizeof(out)));
    EXPECT_STREQ("-7", out);
    ASSERT_EQ(1, P_ui4toa(UINT_MAX, out, sizeof(out)));
    EXPECT_STREQ("4294967295", out);
    ASSERT_EQ(1, P_i8toa(LLONG_MIN, out, sizeof(out)));
    EXPECT_STREQ("-9223372036854775808", out);
    ASSERT_EQ(1, P_i8toa(LLONG_MAX, out, sizeof(out)));
    EXPECT_STREQ("9223372036854775807", out);
}

TEST(DecimalText, Capacity)
{
    struct Case
    {
        long long value;
        unsigned int exact; // text plus terminator
    } cases[] = {{0, 2}, {-5, 3}, {INT_MIN, 12}, {LLONG_MIN, 21}, {1234, 5}};
    for (const auto& c : cases)
    {
        char out[32];
        memset(out, '#', sizeof(out));
        // A capacity below 2 cannot hold a digit and a terminator and is a bad argument: 0 tried
        // with 1 byte gives -1, while -5 tried with 2 gives -16.
        EXPECT_EQ(c.exact - 1 < 2 ? -1 : -16, P_i8toa(c.value, out, c.exact - 1)) << c.value;
        EXPECT_EQ('#', out[0]) << "untouched when too small";
        EXPECT_EQ(1, P_i8toa(c.value, out, c.exact)) << c.value;
        EXPECT_EQ(std::to_string(c.value), out);
        if (c.value >= INT_MIN && c.value <= INT_MAX)
        {
            EXPECT_EQ(c.exact - 1 < 2 ? -1 : -16, P_i4toa(static_cast<int>(c.value), out, c.exact - 1));
            EXPECT_EQ(1, P_i4toa(static_cast<int>(c.value), out, c.exact));
        }
    }
    char out[4];
    EXPECT_EQ(-1, P_i4toa(1, out, 1));
    EXPECT_EQ(-1, P_ui4toa(1, nullptr, 4));
    EXPECT_EQ(-1, P_i8toa(1, out, 0));
    EXPECT_EQ(-16, P_ui4toa(100, out, 3));
    EXPECT_EQ(1, P_ui4toa(100, out, 4));
}

TEST(CaseAndParsing, Case)
{
    EXPECT_EQ('a', P_toLower('A'));
    EXPECT_EQ('Z', P_toUpper('z'));
    EXPECT_EQ('1', P_toUpper('1'));
    EXPECT_EQ('\xE9', P_toUpper('\xE9')); // only ASCII letters change

    char text[] = "abcdef";
    // The arguments are a start and a count, so 1 and 3 change "bcd". The range must lie inside
    // the text: 4 + 3 = 7 goes past its 6 letters and is refused.
    EXPECT_EQ(1, P_stringToUpper(text, 1, 3));
    EXPECT_STREQ("aBCDef", text);
    EXPECT_EQ(1, P_stringToUpper(text, 5, 1));
    EXPECT_STREQ("aBCDeF", text);
    EXPECT_EQ(-1, P_stringToUpper(text, 6, 1));
    EXPECT_EQ(-1, P_stringToUpper(text, 4, 3));
    EXPECT_EQ(-1, P_stringToUpper(text, 0, 0));
    EXPECT_EQ(-1, P_stringToUpper(nullptr, 0, 1));
}

TEST(CaseAndParsing, StringToBinary)
{
    // A character other than '1' counts as a 0 bit, so "1x1" reads as 101, or 5. More than eight
    // digits are refused, and a refusal overwrites the old 77 with 0.
    struct Case
    {
        const char* text;
        int rc;
        unsigned char value;
    } cases[] = {
        {"101", 1, 5}, {"11111111", 1, 255}, {"10000000", 1, 128},
        {"1x1", 1, 5}, {"111111111", -1, 0}, {"", -1, 0},
    };
    for (const auto& c : cases)
    {
        unsigned char v = 77;
        EXPECT_EQ(c.rc, P_stringToBinary(c.text, &v)) << c.text;
        EXPECT_EQ(c.value, v) << c.text;
    }
    unsigned char v;
    EXPECT_EQ(-1, P_stringToBinary(nullptr, &v));
    EXPECT_EQ(-1, P_stringToBinary("1", nullptr));
}

TEST(CaseAndParsing, Atoi8)
{
    // Out-of-range text is clamped to the nearest limit, malformed text gives 0 with -1, and an
    // empty text or a lone minus is accepted as 0.
    struct Case
    {
        const char* text;
        int rc;
        long long value;
    } cases[] = {
        {"-42", 1, -42},
        {"4-2", -1, 0},
        {" 42", -1, 0},
        {"9223372036854775808", -18, LLONG_MAX},
        {"-9223372036854775809", -18, LLONG_MIN},
        {"-9223372036854775808", 1, LLONG_MIN},
        {"", 1, 0},
        {"-", 1, 0},
        {"007", 1, 7},
    };
    for (const auto& c : cases)
    {
        long long v = 99;
        EXPECT_EQ(c.rc, P_atoi8(c.text, &v)) << c.text;
        EXPECT_EQ(c.value, v) << c.text;
    }
    long long v;
    EXPECT_EQ(-1, P_atoi8(nullptr, &v));
    EXPECT_EQ(-1, P_atoi8("1", nullptr));
}
