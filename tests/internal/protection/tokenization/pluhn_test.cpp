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

// The digit before clear digits at the end is defined by a search: from
// '0' up for a valid number, from '1' up (then '7') for an invalid one.
// These searches are the model the solved digit must match, bytes and codes.
int SearchValid(std::string& s, unsigned int r)
{
    const unsigned int z = s.size() - 1;
    int rc = -1;
    for (char d = '0'; d <= '9'; ++d)
    {
        s[z - r] = d;
        unsigned char check = 0;
        rc = CalcLuhn(Bytes(s), z, &check);
        if (rc != 1 || check == static_cast<unsigned char>(s[z]))
            break;
    }
    return rc;
}

int SearchInvalid(std::string& s, unsigned int r)
{
    const unsigned int z = s.size() - 1;
    char& at = s[z - r];
    unsigned char check = 0;
    int rc = CalcLuhn(Bytes(s), z, &check);
    if (rc != 1)
        return rc;
    if (check == static_cast<unsigned char>(s[z]))
    {
        at = at == '1' ? '2' : '1';
        return 1;
    }
    for (char d = '1'; d <= '9'; ++d)
    {
        at = d;
        CalcLuhn(Bytes(s), z, &check);
        if (check == static_cast<unsigned char>(s[z]))
        {
            at = static_cast<char>('0' + (d - '0' + 1) % 10);
            return 1;
        }
    }
    at = '7';
    return 1;
}

// The check digit of the first n characters one digit at a time, the last
// doubled; -7 for a character that is not a digit.
int ModelCheckDigit(const std::string& s, size_t n, unsigned char* out)
{
    unsigned int total = 0;
    bool doubled = true;
    for (size_t i = n; i-- > 0; doubled = !doubled)
    {
        if (s[i] < '0' || s[i] > '9')
            return -7;
        const unsigned int d = s[i] - '0';
        total += doubled ? (2 * d) / 10 + (2 * d) % 10 : d;
    }
    *out = static_cast<unsigned char>('0' + (10 - total % 10) % 10);
    return 1;
}

// Strings of digits from a fixed seed, so that a failure repeats.
struct stNumbers
{
    unsigned int m_ui4Seed;
    unsigned int Next()
    {
        m_ui4Seed = m_ui4Seed * 1103515245u + 12345u;
        return (m_ui4Seed >> 16) & 0x7FFF;
    }
    std::string Digits(unsigned int length)
    {
        std::string s(length, '0');
        for (char& c : s)
            c = static_cast<char>('0' + Next() % 10);
        return s;
    }
};

TEST(Luhn, SumsMatchTheDigitByDigitRule)
{
    stNumbers numbers{777};
    // '/' and ':' lie just outside the digits on either side.
    const char bad[] = {'/', ':', 'a', ' '};
    for (unsigned int length = 2; length <= 20; ++length)
        for (int round = 0; round < 30; ++round)
        {
            std::string s = numbers.Digits(length);
            if (round % 3 == 2)
                s[numbers.Next() % length] = bad[numbers.Next() % 4];
            unsigned char want = 0;
            const int calc = ModelCheckDigit(s, length, &want);
            unsigned char got = 0;
            ASSERT_EQ(CalcLuhn(Bytes(s), length, &got), calc) << s;
            if (calc == 1)
            {
                EXPECT_EQ(got, want) << s;
            }
            // The whole number is valid when its first length - 1 digits
            // give its last one.
            unsigned char head = 0;
            const bool digits = ModelCheckDigit(s, length, &want) == 1;
            const bool valid = digits && ModelCheckDigit(s, length - 1, &head) == 1 &&
                               head == static_cast<unsigned char>(s[length - 1]);
            int out = -1;
            EXPECT_EQ(GetLuhn(Bytes(s), length, &out), digits ? (valid ? 1 : -24) : -7) << s;
            if (digits)
            {
                EXPECT_EQ(out == 0, valid) << s;
            }
        }
}

TEST(Luhn, ClearDigitsAtTheEndMatchTheSearch)
{
    stNumbers numbers{12345};
    for (unsigned int length = 2; length <= 19; ++length)
        for (int round = 0; round < 40; ++round)
        {
            std::string number = numbers.Digits(length);
            // Some numbers carry a bad character before the last digit,
            // sometimes just where the digit is chosen.
            if (round % 4 == 3)
                number[numbers.Next() % (length - 1)] = 'x';
            for (unsigned int r = 1; r < length; ++r)
            {
                std::string expected = number;
                std::string got = number;
                const int want = SearchValid(expected, r);
                EXPECT_EQ(ValidLuhn(Bytes(got), length, static_cast<int>(r)), want) << number << " " << r;
                EXPECT_EQ(got, expected) << number << " " << r;
                expected = number;
                got = number;
                const int wantInvalid = SearchInvalid(expected, r);
                EXPECT_EQ(InvalidLuhn(Bytes(got), length, static_cast<int>(r)), wantInvalid) << number << " " << r;
                EXPECT_EQ(got, expected) << number << " " << r;
            }
        }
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
