/*
 * Checks the helpers that guard tokenization input: length limits, the shape of decimal and
 * date-time text, and the padded alphabets with the conversion between number bases. Tables of
 * cases drive the larger checks and pair the return code with the message or log code that goes
 * with it. The conversion test runs from base 11 to base 10 and back, to show that neither digits
 * nor length are lost.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "palphabet.h"
#include "ptokenhelper.h"

namespace
{
TEST(TokenHelper, LengthRules)
{
    // Protecting doubles the Unicode limit, from 100 to 200. For binary the direction matters:
    // protecting keeps the given 7, while unprotecting yields 4098.
    EXPECT_EQ(P_tokenGetMaxLength(1, P_TOKEN_UNICODE, 100), 200u);
    EXPECT_EQ(P_tokenGetMaxLength(0, P_TOKEN_BINARY, 7), 4098u);
    EXPECT_EQ(P_tokenGetMaxLength(1, P_TOKEN_BINARY, 7), 7u);
    stP_RETURNINFO info{};
    // The limit is inclusive: 200 passes and 201 does not.
    EXPECT_EQ(P_tokenValidateMaxLength(1, P_TOKEN_UNICODE, 200, 100, &info), 1);
    EXPECT_EQ(P_tokenValidateMaxLength(1, P_TOKEN_UNICODE, 201, 100, &info), -43);
    EXPECT_EQ(P_tokenValidateMaxLength(1, P_TOKEN_NUMERIC, 1, 0, &info), -43);
    EXPECT_STREQ(info.m_szMessage, "The input is too long");

    struct stCase
    {
        int m_i4Length;
        unsigned m_ui4AllowShort;
        unsigned char m_ui1LengthPreserving;
        unsigned m_ui4Type;
        int m_i4Result;
        unsigned m_ui4Code;
    };
    // The limits are 6 and 10. A length of 5 passes with an allow-short value of 2, or for numeric
    // without length preservation, but decimal is refused even then. Log code 22 marks input that
    // is too short, which includes length 0 in spite of allow-short 2, and 23 marks input that is
    // too long.
    const stCase cases[] = {
        {5, 0, 1, P_TOKEN_NUMERIC, -43, 22},  {5, 2, 1, P_TOKEN_NUMERIC, 1, 0},
        {5, 0, 0, P_TOKEN_NUMERIC, 1, 0},     {5, 0, 0, P_TOKEN_DECIMAL, -43, 22},
        {6, 0, 1, P_TOKEN_NUMERIC, 1, 0},     {0, 2, 0, P_TOKEN_NUMERIC, -43, 22},
        {11, 0, 1, P_TOKEN_NUMERIC, -43, 23},
    };
    for (const stCase& c : cases)
    {
        stZAV_ACTION_RESULT result{};
        EXPECT_EQ(P_tokenValidateInputLength(1, c.m_ui4Type, c.m_i4Length, c.m_ui4AllowShort, 6, 10,
                                             c.m_ui1LengthPreserving, &info, &result),
                  c.m_i4Result)
            << c.m_i4Length;
        EXPECT_EQ(result.m_ui4LogReturnCode, c.m_ui4Code) << c.m_i4Length;
        const int min = P_tokenValidateMinLength(c.m_ui4Type, c.m_i4Length, c.m_ui4AllowShort, 6,
                                                 c.m_ui1LengthPreserving, &info);
        // The minimum check accepts length 0 and has no upper limit, so the cases of 0 and 11 give
        // 1 here although the full check refuses them.
        EXPECT_EQ(min, c.m_ui4Code == 22 && c.m_i4Length > 0 ? -43 : 1) << c.m_i4Length;
    }
    EXPECT_EQ(P_tokenValidateMinLength(P_TOKEN_NUMERIC, -1, 2, 0, 0, &info), -43);
}

TEST(TokenHelper, DecimalAndDateTimeShapes)
{
    struct stCase
    {
        const char* m_pszText;
        unsigned char m_ui1Direction;
        int m_i4Result;
        const char* m_pszInfo;
    };
    // A letter, or a 0 when unprotecting, sets a message. A second separator or sign returns 0
    // with an empty one. Both point and comma work as the decimal separator.
    const stCase cases[] = {
        {"12.50", 1, 1, ""},
        {"1.2.3", 1, 0, ""},
        {"+-5", 1, 0, ""},
        {"1a", 1, 0, "Input data is not numeric"},
        {"a1", 1, 0, "Input data is not numeric"},
        {"105", 0, 0, "Input data can't include '0' when unprotecting"},
        {"-1,5", 0, 1, ""},
        {"", 1, 0, ""},
    };
    for (const stCase& c : cases)
    {
        stP_RETURNINFO info{};
        EXPECT_EQ(P_IsTokenValidDecimal(reinterpret_cast<const unsigned char*>(c.m_pszText),
                                        strlen(c.m_pszText), c.m_ui1Direction, &info),
                  c.m_i4Result)
            << c.m_pszText;
        EXPECT_STREQ(info.m_szMessage, c.m_pszInfo) << c.m_pszText;
    }
    stP_RETURNINFO info{};
    EXPECT_EQ(P_tokenValidateDateTimeData("2020-01-01", &info), 1);
    EXPECT_EQ(P_tokenValidateDateTimeData("2020-01-01T10:00:00", &info), 1);
    EXPECT_EQ(P_tokenValidateDateTimeData("2020-01-01 10:00:00.123", &info), 1);
    // The length of 19 is right, so the separator alone causes this refusal. The 16 characters of
    // the next text fail on length instead.
    EXPECT_EQ(P_tokenValidateDateTimeData("2020-01-01_10:00:00", &info), -43);
    EXPECT_STREQ(info.m_szMessage, "Invalid datetime format");
    EXPECT_EQ(P_tokenValidateDateTimeData("2020-01-01 10:00", &info), -43);
    EXPECT_STREQ(info.m_szMessage, "Invalid data length");
    EXPECT_EQ(P_tokenValidateDateTimeData(nullptr, &info), -1);
}

TEST(TokenHelper, PaddedAlphabetsAndConversions)
{
    unsigned int base = 0;
    unsigned char in[256], out[256];
    // Runs in step with bases, so a new type needs its base at the same index.
    const unsigned int types[] = {1, 2, 3, 4, 7, 8, 11, 12, 13, 16};
    const unsigned int bases[] = {11, 53, 63, 192, 37, 27, 256, 256, 95, 63};
    for (size_t i = 0; i < sizeof(types) / sizeof(types[0]); ++i)
    {
        EXPECT_EQ(P_tokenGetAlphabetPad(types[i], &base, in, out), 1) << types[i];
        EXPECT_EQ(base, bases[i]) << types[i];
    }
    for (unsigned int type : {5u, 6u, 9u, 10u, 14u, 15u, 17u, 0u})
    {
        EXPECT_EQ(P_tokenGetAlphabetPad(type, &base, in, out), -9) << type;
    }

    // Two pad characters, then 0 and 5: base 11 to base 10 and back.
    ASSERT_EQ(P_tokenGetAlphabetPad(P_TOKEN_NUMERIC, &base, in, out), 1);
    unsigned char numIn[256], numOut[256];
    unsigned int ten = 0;
    ASSERT_EQ(P_alphabetNumeric(numIn, numOut, 256, &ten), 1);
    const unsigned char value[] = {2, 2, '0', '5'};
    stTOKEN_BUFFER source{}, converted{}, back{};
    ASSERT_EQ(P_tokenSetBuffer(&source, value, 4), 1);
    // Takes the in-table of the source base and the out-table of the target base. The way back
    // therefore pairs numIn with out; tables from the wrong alphabet would misread the digits.
    ASSERT_EQ(P_tokenBaseConvertInput(&source, 11, 10, in, numOut, &converted), 1);
    ASSERT_EQ(P_tokenBaseConvertInput(&converted, 10, 11, numIn, out, &back), 1);
    // The length has to survive as well as the value, or the leading characters would be lost.
    ASSERT_EQ(back.m_ui4Length, 4u);
    EXPECT_EQ(0, memcmp(back.m_pData, value, 4));
    // Equal bases copy.
    ASSERT_EQ(P_tokenBaseConvertInput(&source, 11, 11, in, out, &back), 1);
    // back already held the earlier result when it was passed in again, and it is still freed just
    // once below.
    EXPECT_EQ(back.m_ui4Length, 4u);
    EXPECT_EQ(0, memcmp(back.m_pData, value, 4));
    EXPECT_EQ(P_tokenBaseConvertInput(nullptr, 11, 10, in, out, &back), -1);
    P_tokenFreeBuffer(&source);
    P_tokenFreeBuffer(&converted);
    P_tokenFreeBuffer(&back);
}
} // namespace
