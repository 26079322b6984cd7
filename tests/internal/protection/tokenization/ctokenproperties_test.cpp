/*
 * Checks how CTokenProperties derives codebook count and entry length from a tokenizer, maps text
 * to types, validates a combination and copies its format. The order of calls matters:
 * SetTokenizer uses the length and short token flags as they are at that moment, and Validate
 * judges the values set before it, then writes its own length bounds and may switch the IV flag
 * off. Failures return -1 and leave a text in GetErrorText.
 */
#include <gtest/gtest.h>

#include "ctokenproperties.h"

namespace
{
TEST(TokenProperties, DefaultsAndUnknownLabels)
{
    CTokenProperties p;
    EXPECT_EQ(p.GetIV(), 1);
    EXPECT_EQ(p.GetTokenizer(), P_TOKENIZER_NONE);
    EXPECT_EQ(p.GetNumCodeBooks(), 0u);
    EXPECT_EQ(p.GetTokenRounds(), 0u);
    EXPECT_STREQ(p.GetTokenizerLabel().c_str(), "?");
    EXPECT_STREQ(p.GetTokenTypeLabel().c_str(), "?");
    EXPECT_EQ(p.TokenFormat().GetPredefinedFlag(), 1u);
    // The name starts non-empty to show that a failed lookup clears it instead of leaving the old
    // text.
    PString name("x");
    EXPECT_EQ(CTokenProperties::GetTokenStringFromType(P_TOKEN_TYPE_NONE, name), -1);
    EXPECT_EQ(name.length(), 0u);
    // A type value without an entry of its own falls back to base 10.
    EXPECT_EQ(CTokenProperties::GetBaseFromType(static_cast<eP_TOKEN_TYPE>(18)), 10u);
    EXPECT_EQ(CTokenProperties::GetBaseFromType(P_TOKEN_PRINTABLE), 191u);
}

struct stDeriveCase
{
    eP_TOKENIZER_TYPE m_eTokenizer;
    unsigned char m_ui1LengthPreserving;
    unsigned m_ui4AllowShort;
    unsigned m_ui4Books;
    unsigned m_ui4EntryLength;
};

// Length preservation together with a short token setting of 1 selects the form with more books
// and single-character entries. For SLT_2_6 that is 8 books of length 1; with either flag
// different it is 2 books of length 6. The decimal tokenizer has no such form and gives 0 books,
// and so does an unknown tokenizer.
TEST(TokenProperties, TokenizerDerivesCodebookCountFromShortTokenForm)
{
    const stDeriveCase cases[] = {
        {SLT_2_6, 1, 1, 8, 1},
        {SLT_2_6, 1, 2, 2, 6},
        {SLT_2_6, 0, 1, 2, 6},
        {SLT_1_3, 1, 1, 3, 1},
        {SLT_2_3, 1, 1, 6, 1},
        {SLT_1_6, 1, 1, 4, 1},
        {SLT_6_DECIMAL, 1, 1, 0, 0},
        {SLT_6_DECIMAL, 0, 0, 6, 6},
        {SLT_DATETIME, 0, 0, 8, 2},
        {SLT_2_6_3R, 1, 1, 8, 1},
        {static_cast<eP_TOKENIZER_TYPE>(9), 0, 0, 0, 0},
    };
    for (const stDeriveCase& c : cases)
    {
        CTokenProperties p;
        // Both flags must be set before the tokenizer, because the count is worked out inside
        // SetTokenizer.
        p.SetLengthPreserving(c.m_ui1LengthPreserving);
        p.SetAllowShortToken(c.m_ui4AllowShort);
        p.SetTokenizer(c.m_eTokenizer);
        EXPECT_EQ(p.GetNumCodeBooks(), c.m_ui4Books) << c.m_eTokenizer;
        EXPECT_EQ(p.GetEntryLength(), c.m_ui4EntryLength) << c.m_eTokenizer;
    }
    // Changing the flags later does not re-derive.
    CTokenProperties p;
    p.SetTokenizer(SLT_2_6);
    p.SetLengthPreserving(1);
    p.SetAllowShortToken(1);
    // With the flags set first this would be 8, so 2 shows the count from the default flags.
    EXPECT_EQ(p.GetNumCodeBooks(), 2u);
}

TEST(TokenProperties, TextSettersAreCaseSensitiveAndClearOnFailure)
{
    CTokenProperties p;
    EXPECT_EQ(p.SetTokenType(PString("date3")), 1);
    EXPECT_EQ(p.GetTokenType(), P_TOKEN_DATE_MMDDYYYY);
    // The failed call also drops the type set before it, so a caller can't go on with the old
    // value by mistake.
    EXPECT_EQ(p.SetTokenType(PString("NUM")), -1);
    EXPECT_EQ(p.GetTokenType(), P_TOKEN_TYPE_NONE);
    EXPECT_STREQ(p.GetErrorText().c_str(), "Invalid token type.");
    EXPECT_EQ(p.SetTokenizer(PString("SLT_2_6_3R")), 1);
    EXPECT_EQ(p.GetTokenizer(), SLT_2_6_3R);
    EXPECT_EQ(p.GetNumCodeBooks(), 2u);
    EXPECT_EQ(p.SetTokenizer(PString("slt_1_3")), -1);
    EXPECT_EQ(p.GetTokenizer(), P_TOKENIZER_NONE);
    // The count of 2 from the previous tokenizer is reset along with the tokenizer itself.
    EXPECT_EQ(p.GetNumCodeBooks(), 0u);
    EXPECT_STREQ(p.GetErrorText().c_str(), "Invalid tokenizer.");
}

// One combination for Validate: what is set before the call, then the result, bounds, IV flag and
// message expected after it.
struct stValidateCase
{
    eP_TOKENIZER_TYPE m_eTokenizer;
    eP_TOKEN_TYPE m_eType;
    int m_i4Left, m_i4Right;
    unsigned m_ui4Max; // set before
    int m_i4Result;
    unsigned m_ui4MinAfter, m_ui4MaxAfter;
    unsigned char m_ui1IvAfter;
    const char* m_pszError;
};

// Validate replaces the maximum set by the caller: 50 becomes 38 for decimal and 7 becomes 4096
// for numeric. The IV flag drops to 0 on success without clear characters, and stays 1 when some
// are kept or validation fails. In the date-time row 8 left, 6 right and the minimum of 10 make
// 24, one more than the maximum of 23.
TEST(TokenProperties, ValidateChecksTokenizerAgainstTypeAndSetsBounds)
{
    const stValidateCase cases[] = {
        {SLT_1_3, P_TOKEN_PRINTABLE, 0, 0, 0, 1, 3, 4096, 0, ""},
        {SLT_2_3, P_TOKEN_PRINTABLE, 0, 0, 0, -1, 0, 0, 1,
         "Printable token type can only be used with a single SLT-3 tokenizer.\n"},
        {SLT_1_6, P_TOKEN_DATE_DDMMYYYY, 0, 0, 0, 1, 10, 10, 0, ""},
        {SLT_2_6, P_TOKEN_ALPHABETIC, 0, 0, 0, -1, 0, 0, 1,
         "Only numeric, creditcard and date token types can be used with the SLT-6 tokenizer.\n"},
        {SLT_6_DECIMAL, P_TOKEN_DECIMAL, 0, 0, 50, 1, 1, 38, 0, ""},
        {SLT_6_DECIMAL, P_TOKEN_NUMERIC, 0, 0, 0, -1, 0, 0, 1,
         "Decimal tokenizer can only be used with decimal token type.\n"},
        {SLT_1_3, P_TOKEN_DECIMAL, 0, 0, 0, -1, 3, 4096, 1,
         "Decimal token type requires decimal tokenizer.\n"},
        {SLT_1_3, P_TOKEN_NUMERIC, 2, 2, 7, 1, 3, 4096, 1, ""},
        {SLT_1_3, P_TOKEN_EMAIL, 0, 0, 0, 1, 3, 64, 0, ""},
        {SLT_DATETIME, P_TOKEN_DATETIME, 8, 6, 0, -1, 10, 23, 1,
         "Left, right and min length exceeds max length."},
    };
    for (const stValidateCase& c : cases)
    {
        CTokenProperties p;
        p.SetTokenType(c.m_eType);
        p.SetTokenizer(c.m_eTokenizer);
        p.SetCharsFromLeft(c.m_i4Left);
        p.SetCharsFromRight(c.m_i4Right);
        p.SetMaxInputLength(c.m_ui4Max);
        EXPECT_EQ(p.Validate(), c.m_i4Result) << c.m_eTokenizer << "/" << c.m_eType;
        if (c.m_i4Result != 1)
        {
            EXPECT_STREQ(p.GetErrorText().c_str(), c.m_pszError);
        }
        // In a failing row a maximum of 0 marks bounds that are not checked. Failing rows with a
        // maximum show that the bounds were already written when the error was found.
        if (c.m_i4Result == 1 || c.m_ui4MaxAfter != 0)
        {
            EXPECT_EQ(p.GetMinInputLength(), c.m_ui4MinAfter) << c.m_eTokenizer << "/" << c.m_eType;
            EXPECT_EQ(p.GetMaxInputLength(), c.m_ui4MaxAfter) << c.m_eTokenizer << "/" << c.m_eType;
        }
        EXPECT_EQ(p.GetIV(), c.m_ui1IvAfter) << c.m_eTokenizer << "/" << c.m_eType;
    }
}

TEST(TokenProperties, CopiesCarryTheFormat)
{
    CTokenProperties p;
    CTokenFormatRecord format;
    unsigned char set[256];
    for (int i = 0; i < 256; ++i)
    {
        // A descending set can't be mistaken for zeros or for characters mapped to themselves.
        set[i] = static_cast<unsigned char>(255 - i);
    }
    format.SetInputSet(set);
    // A null set is ignored, so the one given just before must still be there at the end.
    format.SetInputSet(nullptr);
    format.SetBaseFrom(62);
    p.SetTokenFormat(format);
    CTokenProperties copy(p);
    unsigned char out[256];
    copy.GetTokenFormat().GetInputSet(out);
    EXPECT_EQ(0, memcmp(out, set, 256));
    EXPECT_EQ(copy.TokenFormat().GetBaseFrom(), 62u);
    // Each of the 256 characters takes two hexadecimal digits, and the first two, 255 and 254,
    // read FFFE in upper case.
    EXPECT_EQ(copy.TokenFormat().GetInputSetAsHexString().length(), 512u);
    EXPECT_STREQ(copy.TokenFormat().GetInputSetAsHexString().substr(0, 4).c_str(), "FFFE");
}
} // namespace
