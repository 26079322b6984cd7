/*
 * Checks how an initialization vector is put on a value and taken off again, both for an IV made
 * from the value's own clear characters and for one passed in from outside. Token buffers sit in a
 * small holder that fills them on construction and frees them at scope end, and the operations
 * change the value in place or write to a second buffer. The round-trip checks apply with
 * direction 1 and remove with direction 0, and both calls need the same type, base and IV to get
 * the first value back.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "palphabet.h"
#include "ptokenhelper.h"
#include "ptokeniv.h"
#include "ptokenzav.h"

namespace
{
struct stBuffer
{
    stTOKEN_BUFFER m_b{};
    explicit stBuffer(const std::string& s = "")
    {
        P_tokenSetBuffer(&m_b, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    }
    ~stBuffer() { P_tokenFreeBuffer(&m_b); }
    std::string Text() const
    {
        return std::string(reinterpret_cast<const char*>(m_b.m_pData), m_b.m_ui4Length);
    }
};

struct stNumeric
{
    unsigned char m_abIn[256], m_abOut[256];
    unsigned int m_ui4Base = 0;
    stNumeric() { P_alphabetNumeric(m_abIn, m_abOut, 256, &m_ui4Base); }
};

// Runs the internal IV over middle and returns the changed text. The IV comes from the first left
// and last right characters of whole, so applying and removing must be given the same whole.
// EXPECT_EQ is not fatal, so after a bad return code the text is still handed back.
std::string Internal(unsigned int type, int vi, unsigned char direction, const std::string& whole, int left,
                     int right, const std::string& middle)
{
    const stNumeric numeric;
    stBuffer buffer(middle);
    EXPECT_EQ(P_tokenInternalIvOperation(type, 10, vi, direction,
                                         reinterpret_cast<const unsigned char*>(whole.data()), whole.size(),
                                         left, right, numeric.m_abOut, &buffer.m_b, nullptr),
              1);
    return buffer.Text();
}

TEST(TokenIv, InternalIvIsTheClearPartInTheTokenBase)
{
    // "12" and "9" kept clear: 0x31 0x32 0x39 = 3224121.
    const std::string whole = "12" + std::string("0000000") + "9";
    // Over seven zeros the IV digits show through as they are: 0x31 * 65536 + 0x32 * 256 + 0x39 =
    // 3224121, seven digits for seven positions.
    const std::string changed = Internal(P_TOKEN_NUMERIC, 0, 1, whole, 2, 1, "0000000");
    EXPECT_EQ(changed, "3224121");
    EXPECT_EQ(Internal(P_TOKEN_NUMERIC, 0, 0, whole, 2, 1, changed), "0000000");
    const std::string other = Internal(P_TOKEN_NUMERIC, 0, 1, whole, 2, 1, "5555555");
    EXPECT_EQ(Internal(P_TOKEN_NUMERIC, 0, 0, whole, 2, 1, other), "5555555");
    // No clear characters: an empty IV changes nothing.
    EXPECT_EQ(Internal(P_TOKEN_NUMERIC, 0, 1, "123456", 0, 0, "123456"), "123456");
    // An IV longer than the value is applied whole and removed whole.
    const std::string shortValue = Internal(P_TOKEN_NUMERIC, 0, 1, "12349", 2, 1, "34");
    EXPECT_EQ(Internal(P_TOKEN_NUMERIC, 0, 0, "12349", 2, 1, shortValue), "34");
    // Card numbers with Luhn and card type: first and last positions untouched.
    const std::string card = Internal(P_TOKEN_CREDITCARD, 5, 1,
                                      "12"
                                      "4000000000"
                                      "9",
                                      2, 1, "4000000000");
    EXPECT_EQ(card.front(), '4');
    EXPECT_EQ(card.back(), '0');
    EXPECT_NE(card, "4000000000");
    stBuffer date("2020");
    const stNumeric numeric;
    // The date type is turned down with -9, although the IV would have been empty.
    EXPECT_EQ(P_tokenInternalIvOperation(P_TOKEN_DATE_YYYYMMDD, 10, 0, 1,
                                         reinterpret_cast<const unsigned char*>("x"), 1, 0, 0,
                                         numeric.m_abOut, &date.m_b, nullptr),
              -9);
}

TEST(TokenIv, ExternalIvIsTokenizedBeforeUse)
{
    std::vector<uint32_t> values(1000);
    // Filling from the back gives values[i] = 999 - i, so the book turns 638 into 361 and each
    // result can be worked out by hand.
    std::iota(values.rbegin(), values.rend(), 0u);
    STP_TOKENCODEBOOK book{1000, 3, values.data()};
    const stTOKEN_CODEBOOK_SET set{1, &book};
    const stNumeric numeric;
    stTOKENELEMENT_PROPERTIES props{};
    props.m_ui4TokenType = P_TOKEN_NUMERIC;
    props.m_ui4Base = 10;
    props.m_ui4TokenRounds = 3;

    auto tokenize = [&](const std::string& iv)
    {
        stBuffer out;
        EXPECT_EQ(P_tokenExternalIvTokenization(&props, reinterpret_cast<const unsigned char*>(iv.data()),
                                                iv.size(), &set, numeric.m_abOut, &out.m_b, nullptr),
                  1);
        return out.Text();
    };
    // One byte counts as three equal bytes.
    EXPECT_EQ(tokenize("a"), tokenize("aaa"));
    // A two-byte IV is filled up with its last byte, not its first.
    EXPECT_EQ(tokenize("ab"), tokenize("abb"));
    // "aaa" = 0x616161 = 6381921; three rounds of the reversing book.
    stBuffer digits("6381921"), next;
    // Each round reads digits and writes next. Swapping the whole structs makes the output the
    // next input and leaves each holder with one buffer to free, so digits has the final result
    // after the loop.
    for (int r = 0; r < 3; ++r)
    {
        ASSERT_EQ(
            P_tokenGenerateStaticToken(SLT_1_3, 0, &digits.m_b, &next.m_b, &set, 10, 1, nullptr, nullptr), 1);
        std::swap(digits.m_b, next.m_b);
    }
    EXPECT_EQ(tokenize("aaa"), digits.Text());

    // Applied and removed.
    stBuffer iv(tokenize("key")), value("0123456789");
    // The value is changed in place, so the second call works on the output of the first.
    ASSERT_EQ(P_tokenExternalIvOperation(P_TOKEN_NUMERIC, 10, 0, 1, &value.m_b, &iv.m_b, nullptr), 1);
    EXPECT_NE(value.Text(), "0123456789");
    ASSERT_EQ(P_tokenExternalIvOperation(P_TOKEN_NUMERIC, 10, 0, 0, &value.m_b, &iv.m_b, nullptr), 1);
    EXPECT_EQ(value.Text(), "0123456789");
    stP_RETURNINFO info{};
    EXPECT_EQ(P_tokenExternalIvOperation(P_TOKEN_DATETIME, 10, 0, 1, &value.m_b, &iv.m_b, &info), -9);
    EXPECT_STREQ(info.m_szMessage, "IV Operation failed");
}

TEST(TokenIv, DigitMappingsRoundTripPerType)
{
    struct stCase
    {
        unsigned int m_ui4Type, m_ui4Base;
        std::string m_value, m_iv;
    };
    // The values use characters from the ends of their alphabets, where a wrong digit mapping
    // shows first. Printable, for example, has the two runs 0x20 to 0x7e and 0xa0 to 0xff, 95 + 96
    // = 191 characters, and the decimal base is 9 because zero is left out.
    const stCase cases[] = {
        {P_TOKEN_ALPHABETIC, 52, "AbZz", "Qq"},      {P_TOKEN_ALPHANUMERIC, 62, "0aZ9", "zz"},
        {P_TOKEN_PRINTABLE, 191, " ~\xa0\xff", "!"}, {P_TOKEN_UPPERALPHANUMERIC, 36, "A0Z9", "Q"},
        {P_TOKEN_UPPERALPHABETIC, 26, "AZ", "B"},    {P_TOKEN_DECIMAL, 9, "1919", "5"},
        {P_TOKEN_LOWERASCII, 94, "!~a", "~"},        {P_TOKEN_INTEGER, 16, "0F9A", "F"},
    };
    for (const stCase& c : cases)
    {
        stBuffer value(c.m_value), iv(c.m_iv), token, back;
        // The three-buffer call leaves value as it was and writes to token, so the reverse call
        // can fill back separately.
        ASSERT_EQ(P_tokenIvOperation(c.m_ui4Type, c.m_ui4Base, 0, 1, &value.m_b, &iv.m_b, &token.m_b), 1);
        EXPECT_NE(token.Text(), c.m_value) << c.m_ui4Type;
        ASSERT_EQ(P_tokenIvOperation(c.m_ui4Type, c.m_ui4Base, 0, 0, &token.m_b, &iv.m_b, &back.m_b), 1);
        EXPECT_EQ(back.Text(), c.m_value) << c.m_ui4Type;
    }
}
} // namespace
