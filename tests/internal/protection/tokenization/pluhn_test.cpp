#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pluhn.h"
#include "ptokenvalueidentification.h"

namespace
{
unsigned char* Bytes(std::string& s)
{
    return reinterpret_cast<unsigned char*>(&s[0]);
}

bool LuhnValid(std::string s)
{
    unsigned char out = 0;
    return CheckLuhn(Bytes(s), s.size(), &out) == 1;
}

TEST(Luhn, CheckDigitsAndResults)
{
    unsigned char check = 0;
    EXPECT_EQ(CalcLuhn(reinterpret_cast<const unsigned char*>("123"), 3, &check), 1);
    EXPECT_EQ(check, '0');
    EXPECT_EQ(CalcLuhn(reinterpret_cast<const unsigned char*>("125"), 3, &check), 1);
    EXPECT_EQ(check, '5');
    EXPECT_EQ(CheckLuhn(reinterpret_cast<const unsigned char*>("1230"), 4, &check), 1);
    EXPECT_EQ(CheckLuhn(reinterpret_cast<const unsigned char*>("1234"), 4, &check), -24);
    EXPECT_EQ(CheckLuhn(reinterpret_cast<const unsigned char*>("1"), 1, &check), -1);
    EXPECT_EQ(CheckLuhn(reinterpret_cast<const unsigned char*>("12a"), 3, &check), -7);
    // A bad earlier digit: -7, or -24 when the last digit differs from what out held.
    check = '0';
    EXPECT_EQ(CheckLuhn(reinterpret_cast<const unsigned char*>("1a30"), 4, &check), -7);
    check = '5';
    EXPECT_EQ(CheckLuhn(reinterpret_cast<const unsigned char*>("1a30"), 4, &check), -24);
    int out = 5;
    EXPECT_EQ(GetLuhn(reinterpret_cast<const unsigned char*>("79927398713"), 11, &out), 1);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(GetLuhn(reinterpret_cast<const unsigned char*>("79927398710"), 11, &out), -24);
}

TEST(Luhn, ValidAndInvalidWithClearDigitsAtTheEnd)
{
    std::string s = "1230";
    EXPECT_EQ(InvalidLuhn(Bytes(s), 4, 0), 1);
    EXPECT_EQ(s, "1231");
    EXPECT_EQ(ValidLuhn(Bytes(s), 4, 0), 1);
    EXPECT_EQ(s, "1230");

    // r = 2: the digit before the two clear digits is searched upwards.
    for (const char* start : {"4000000000000002", "4111111111111111", "5500000000000004", "4000000000000017"})
    {
        std::string v = start;
        EXPECT_EQ(ValidLuhn(Bytes(v), v.size(), 2), 1);
        EXPECT_TRUE(LuhnValid(v)) << v;
        EXPECT_EQ(v.substr(v.size() - 2), std::string(start).substr(v.size() - 2));
        const std::string valid = v;
        EXPECT_EQ(InvalidLuhn(Bytes(v), v.size(), 2), 1);
        EXPECT_FALSE(LuhnValid(v)) << v;
        // A valid number gets '1' there ('2' when it already was '1').
        const char before = valid[valid.size() - 3];
        EXPECT_EQ(v[v.size() - 3], before == '1' ? '2' : '1') << valid;
    }
    // Not valid: the digit that would make it valid, plus one; '7' when that digit is 0.
    std::string w = "4000000000000051"; // valid with '0' at index 13 -> '7'
    {
        std::string probe = w;
        probe[13] = '0';
        ASSERT_TRUE(LuhnValid(probe));
    }
    w[13] = '3';
    ASSERT_FALSE(LuhnValid(w));
    EXPECT_EQ(InvalidLuhn(Bytes(w), w.size(), 2), 1);
    EXPECT_EQ(w[13], '7');
    std::string x = "4000000000000051";
    x[13] = '5'; // valid digit there is 0 -> not this; find a case with v = 4
    x = "4000000000000090";
    std::string probe = x;
    int validDigit = -1;
    for (char d = '0'; d <= '9'; ++d)
    {
        probe[13] = d;
        if (LuhnValid(probe))
        {
            validDigit = d - '0';
        }
    }
    ASSERT_GE(validDigit, 1);
    x[13] = static_cast<char>('0' + (validDigit + 3) % 10);
    EXPECT_EQ(InvalidLuhn(Bytes(x), x.size(), 2), 1);
    EXPECT_EQ(x[13] - '0', (validDigit + 1) % 10);
    std::string bad = "123a";
    EXPECT_EQ(ValidLuhn(Bytes(bad), 4, 0), -1);
    EXPECT_EQ(bad, "123a");
}

TEST(ValueIdentification, CharacterMappings)
{
    unsigned char c = 0;
    GetAlphabeticIndicatorCharacter(1, '7', &c);
    EXPECT_EQ(c, 'H');
    GetAlphabeticIndicatorCharacter(0, 'H', &c);
    EXPECT_EQ(c, '7');
    GetAlphabeticIndicatorCharacter(0, 'K', &c);
    EXPECT_EQ(c, 'K');
    const char* valid = "03456";
    const char* invalid = "12789";
    for (int i = 0; i < 5; ++i)
    {
        GetInvalidCardTypeDigit(1, valid[i], &c);
        EXPECT_EQ(c, invalid[i]);
        GetInvalidCardTypeDigit(0, invalid[i], &c);
        EXPECT_EQ(c, valid[i]);
        EXPECT_EQ(CheckCardTypeDigit(1, valid[i]), 1);
        EXPECT_EQ(CheckCardTypeDigit(1, invalid[i]), 0);
        EXPECT_EQ(CheckCardTypeDigit(0, invalid[i]), 1);
    }
    GetInvalidCardTypeDigit(1, '1', &c);
    EXPECT_EQ(c, '1');
}

TEST(ValueIdentification, Checks)
{
    const unsigned char* data = reinterpret_cast<const unsigned char*>("12C4");
    EXPECT_EQ(CheckValidCreditCard(0, 2, 3, data, 4), 1);
    EXPECT_EQ(CheckValidCreditCard(0, 1, 3, data, 4), -43);
    EXPECT_EQ(CheckValidCreditCard(1, 2, 3, data, 4), -43);
    EXPECT_EQ(CheckValidCreditCard(1, 0, 0, nullptr, 0), 1);
    EXPECT_EQ(CheckAlphabeticIndicatorPosition(2, 2, 12, 16), 1);
    EXPECT_EQ(CheckAlphabeticIndicatorPosition(2, 2, 13, 16), 0);
    std::string s = "1234";
    EXPECT_EQ(ValidCreditCardAplhabeticIndicator(0, Bytes(s), 4), -16);
    EXPECT_EQ(InvalidCreditCardAplhabeticIndicator(0, Bytes(s), 4), -16);
    EXPECT_EQ(InvalidCreditCardAplhabeticIndicator(5, Bytes(s), 4), -16);
    EXPECT_EQ(s, "1234");
}

TEST(ValueIdentification, MarksAreUndoneForEveryOptionSet)
{
    // Odd and even lengths: the first digit is doubled in one and not in the other.
    for (const std::string card :
         {"4111111111111111", "378282246310005", "371449635398431", "6011111111111117"})
    {
        for (int options = 0; options <= 7; ++options)
        {
            std::string s = card;
            ASSERT_EQ(MakeInvalidCreditCard(options, 6, 0, Bytes(s), s.size()), 1) << options;
            std::string digits = s;
            if (options & 2)
            {
                EXPECT_EQ(s[5], 'A' + (card[5] - '0')) << card << " " << options;
                digits[5] = card[5];
            }
            if (options & 4)
            {
                EXPECT_EQ(CheckCardTypeDigit(0, s[0]), 1) << card << " " << options;
            }
            if (options & 1)
            {
                // Invalid with the first digit the token ends up with.
                EXPECT_FALSE(LuhnValid(digits)) << card << " " << options << ": " << s;
            }
            ASSERT_EQ(MakeValidCreditCard(options, 6, 0, Bytes(s), s.size()), 1) << options;
            EXPECT_EQ(s, card) << options;
        }
    }
    const std::string card = "4111111111111111";
    std::string s = card;
    EXPECT_EQ(MakeInvalidCreditCard(7, 17, 0, Bytes(s), s.size()), -16);
    EXPECT_EQ(MakeInvalidCreditCard(1, 1, 0, nullptr, 0), -1);
}
} // namespace
