/*
 * Drives whole values through the codebook tokenizer and back: separators, clear characters,
 * padding, IVs, card marks, and the limits of each token type. A fixture builds the alphabet, the
 * forward codebooks and their inverses for one element, and its run method picks the set by
 * direction, 1 to protect and 0 to unprotect. Tests adjust the fixture's properties between calls,
 * then compare the value that comes back or the return code, log code and message of a refusal.
 * The random source is seeded, so tokens are the same on every run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "palphabet.h"
#include "pluhn.h"
#include "ptokencodebook.h"
#include "ptokenhelper.h"
#include "ptokenvalueidentification.h"
#include "ptokenzav.h"

namespace
{
// Seeded bytes for the shuffles: fast, and the same tokens on every run.
int TestRandom(unsigned char* buffer, unsigned int length, void* context)
{
    // The context is the caller's seed, advanced with each byte, so successive shuffles of one
    // element differ.
    auto* state = static_cast<uint32_t*>(context);
    for (unsigned int i = 0; i < length; ++i)
    {
        *state = *state * 1103515245u + 12345u;
        // Takes bits 16 to 23 of the state, since the low bits of such a generator repeat after
        // short periods.
        buffer[i] = static_cast<unsigned char>(*state >> 16);
    }
    return 1;
}

// Forward and inverse codebook sets of one element, made at random.
class CElement
{
public:
    CElement(unsigned int type, unsigned int tokenizer,
             const std::vector<std::pair<unsigned, unsigned>>& books)
    {
        m_props.m_ui4TokenType = type;
        m_props.m_ui4Tokenizer = tokenizer;
        m_props.m_ui4MaxInputLength = 4096;
        // Defaults that tests override: one round, and tokens as long as their values.
        m_props.m_ui4TokenRounds = 1;
        m_props.m_ui1LengthPreserving = 1;
        switch (type)
        {
        case P_TOKEN_DECIMAL:
            P_alphabetDecimal(m_in, m_out, 256, &m_props.m_ui4Base);
            break;
        // Email, Unicode and binary tokens are made of letters and digits, so they share the
        // 62-character alphabet.
        case P_TOKEN_ALPHANUMERIC:
        case P_TOKEN_EMAIL:
        case P_TOKEN_UNICODE:
        case P_TOKEN_BINARY:
            P_alphabetAlphaNumeric(m_in, m_out, 256, &m_props.m_ui4Base);
            break;
        case P_TOKEN_INTEGER:
            P_alphabetHex(m_in, m_out, 256, &m_props.m_ui4Base);
            break;
        case P_TOKEN_ALPHABETIC:
            P_alphabetAlphabetic(m_in, m_out, 256, &m_props.m_ui4Base);
            break;
        case P_TOKEN_UPPERALPHABETIC:
            P_alphabetUpperCaseAlphabetic(m_in, m_out, 256, &m_props.m_ui4Base);
            break;
        case P_TOKEN_UPPERALPHANUMERIC:
            P_alphabetUpperCaseAlphaNumeric(m_in, m_out, 256, &m_props.m_ui4Base);
            break;
        case P_TOKEN_PRINTABLE:
            P_alphabetPrintable(m_in, m_out, 256, &m_props.m_ui4Base);
            break;
        case P_TOKEN_LOWERASCII:
            P_alphabetLowerAscii(m_in, m_out, 256, &m_props.m_ui4Base);
            break;
        // Numeric, credit card and datetime elements end up here with the ten digits.
        default:
            P_alphabetNumeric(m_in, m_out, 256, &m_props.m_ui4Base);
            break;
        }
        // Decimals need six books, one for each length from one to six, starting at the smallest
        // number without a zero. They are made here, so callers pass an empty list for this type.
        if (type == P_TOKEN_DECIMAL)
        {
            static const unsigned s_starts[6] = {1, 11, 111, 1111, 11111, 111111};
            for (unsigned d = 0; d < 6; ++d)
            {
                STP_TOKENCODEBOOK* f = nullptr;
                STP_TOKENCODEBOOK* i = nullptr;
                EXPECT_EQ(
                    P_TokenCreateCodeBookAlt(9, d + 1, &f, nullptr, s_starts[d], TestRandom, &m_ui4Seed), 1);
                EXPECT_EQ(P_TokenInvertCodeBookDecimal(&i, f, d, 0, nullptr), 1);
                // The pointers are kept for freeing, while the two sets hold copies of the headers
                // that share the entries. Tests can therefore swap or overwrite set entries
                // without affecting what the destructor frees.
                m_owned.push_back(f);
                m_owned.push_back(i);
                m_forward.push_back(*f);
                m_inverse.push_back(*i);
            }
        }
        for (const auto& b : books)
        {
            STP_TOKENCODEBOOK* f = nullptr;
            STP_TOKENCODEBOOK* i = nullptr;
            EXPECT_EQ(P_TokenCreateCodeBookAlt(b.first, b.second, &f, nullptr, 0, TestRandom, &m_ui4Seed), 1);
            EXPECT_EQ(P_TokenInvertCodeBook(&i, f), 1);
            m_owned.push_back(f);
            m_owned.push_back(i);
            m_forward.push_back(*f);
            m_inverse.push_back(*i);
        }
    }
    ~CElement()
    {
        for (STP_TOKENCODEBOOK*& b : m_owned)
        {
            P_TokenDestroyCodeBook(&b, nullptr);
        }
    }

    // Runs one value through the driver and leaves message and log code in m_info and m_result for
    // the caller. Direction 1 uses the forward books, any other the inverse ones. The set is built
    // anew on each call, so changes a test makes to m_forward or m_inverse take effect at once.
    int Run(unsigned char direction, const std::string& in, std::string& out,
            const stTOKEN_BUFFER* iv = nullptr, unsigned int dataType = 0, unsigned int capacity = 8192)
    {
        const stTOKEN_CODEBOOK_SET set{unsigned(m_forward.size()),
                                       direction == 1 ? m_forward.data() : m_inverse.data()};
        std::vector<unsigned char> buffer(capacity + 1);
        // Starting at zero makes out empty if the driver fails without setting a length.
        unsigned int n = 0;
        // Cleared so that a message or code from an earlier call cannot satisfy a later check.
        m_info = stP_RETURNINFO{};
        m_result = stZAV_ACTION_RESULT{};
        const int rc =
            P_tokenCodebookTokenizeValue(direction, &m_props, m_in, m_out, iv, dataType, &set,
                                         reinterpret_cast<const unsigned char*>(in.data()), in.size(),
                                         buffer.data(), capacity, &n, &m_info, &m_result);
        out.assign(reinterpret_cast<char*>(buffer.data()), n);
        return rc;
    }
    // For values that must succeed, with no external IV and text data. A failure is reported with
    // the driver's message but the test goes on, so the returned text may be empty.
    std::string Tokenize(const std::string& in)
    {
        std::string out;
        EXPECT_EQ(Run(1, in, out), 1) << in << ": " << m_info.m_szMessage;
        return out;
    }
    std::string Detokenize(const std::string& in)
    {
        std::string out;
        EXPECT_EQ(Run(0, in, out), 1) << in << ": " << m_info.m_szMessage;
        return out;
    }
    // A refusal is pinned by three things: the return code, the log code in the result and the
    // exact message. Different causes share the return code -43, so the code alone would not tell
    // them apart.
    void ExpectFailure(unsigned char direction, const std::string& in, int rc, unsigned int code,
                       const char* text)
    {
        std::string out;
        EXPECT_EQ(Run(direction, in, out), rc) << in;
        EXPECT_EQ(m_result.m_ui4LogReturnCode, code) << in;
        EXPECT_STREQ(m_info.m_szMessage, text) << in;
    }

    // Initialized before the constructor body runs, which matters because the body already
    // shuffles with it.
    uint32_t m_ui4Seed = 12345;
    stTOKENELEMENT_PROPERTIES m_props{};
    // Input table from character to digit, where 255 marks a character outside the alphabet, and
    // output table from digit to character.
    unsigned char m_in[256], m_out[256];
    std::vector<STP_TOKENCODEBOOK> m_forward, m_inverse;
    std::vector<STP_TOKENCODEBOOK*> m_owned;
    stP_RETURNINFO m_info{};
    stZAV_ACTION_RESULT m_result{};
};

const std::vector<std::pair<unsigned, unsigned>> g_numeric3 = {{10, 3}};
// Two separately shuffled books of one million entries each; the seed moves on between them, so
// they differ.
const std::vector<std::pair<unsigned, unsigned>> g_numeric6x2 = {{10, 6}, {10, 6}};

TEST(CodebookDriver, WorkAreaBoundAndClearParts)
{
    CElement e(P_TOKEN_NUMERIC, SLT_1_3, g_numeric3);
    // One character over the limit of 4096 set by the fixture; the next line takes exactly the
    // limit.
    e.ExpectFailure(1, std::string(4097, '1'), -43, 23, "The input is too long");
    EXPECT_EQ(e.Tokenize(std::string(4096, '1')).size(), 4096u);

    e.m_props.m_i4CharsFromLeft = 2;
    e.m_props.m_i4CharsFromRight = 2;
    // Lets the clear characters act as an IV on the middle part.
    e.m_props.m_ui1IV = 1;
    const std::string value = "1234-5678-9012";
    const std::string token = e.Tokenize(value);
    ASSERT_EQ(token.size(), value.size());
    EXPECT_EQ(token.substr(0, 2), "12");
    // Of 14 characters the last two start at index 12, and they happen to be "12" like the first
    // two.
    EXPECT_EQ(token.substr(12), "12");
    EXPECT_EQ(token[4], '-');
    EXPECT_EQ(token[9], '-');
    EXPECT_NE(token, value);
    EXPECT_EQ(e.Detokenize(token), value);
    // Other clear characters give another token for the same middle part.
    EXPECT_NE(e.Tokenize("9934-5678-9012").substr(2, 10), token.substr(2, 10));
    // Two characters on each side need at least four, and this value has three.
    e.ExpectFailure(1, "123", -43, 22, "The input is too short");
    e.m_props.m_ui4TokenRounds = 0;
    e.ExpectFailure(1, value, -9, 26, "Unsupported number of token rounds.");
}

TEST(CodebookDriver, PaddingOfShortValuesWhenNotLengthPreserving)
{
    CElement e(P_TOKEN_NUMERIC, SLT_1_3, g_numeric3);
    e.m_props.m_ui1LengthPreserving = 0;
    e.m_props.m_ui4MinInputLength = 6;
    // Values below the minimum of 6 must grow, and padding must come off exactly: "0" and "000123"
    // would lose digits if zeros were simply stripped.
    for (const char* value : {"123", "0", "000123", "98765432109876"})
    {
        const std::string token = e.Tokenize(value);
        EXPECT_EQ(token.find_first_not_of("0123456789"), std::string::npos) << token;
        if (strlen(value) < 6)
        {
            EXPECT_GT(token.size(), strlen(value)) << value;
        }
        EXPECT_EQ(e.Detokenize(token), value);
    }
}

TEST(CodebookDriver, EmailRules)
{
    CElement e(P_TOKEN_EMAIL, SLT_1_3, {{62, 3}});
    e.m_props.m_ui4MaxInputLength = 64;
    e.ExpectFailure(1, "no.at.sign", -43, 44, "Invalid email address");
    // The local part is what precedes the at sign; it may not be empty or longer than the 64 set
    // above. The domain has its own limit of 254 and a different return code.
    e.ExpectFailure(1, "@example.com", -43, 44, "Invalid email address, wrong local length");
    e.ExpectFailure(1, "someone@", -43, 44, "Invalid email address, wrong domain length");
    e.ExpectFailure(1, std::string(65, 'a') + "@x.org", -43, 44, "Invalid email address, wrong local length");
    e.ExpectFailure(1, "ab@" + std::string(255, 'd'), -18, 23, "Invalid email address, domain length > 254");
    // The last at sign splits the address, so the local part is the 15 characters
    // "john.smith@mail" and the domain, with its at sign, the last 12. The domain stays readable,
    // and so does the dot at index 4.
    const std::string token = e.Tokenize("john.smith@mail@example.com");
    EXPECT_EQ(token.substr(token.size() - 12), "@example.com");
    EXPECT_NE(token.substr(0, 15), "john.smith@mail");
    EXPECT_EQ(token[4], '.');
    EXPECT_EQ(e.Detokenize(token), "john.smith@mail@example.com");
}

// Appends the Luhn check digit, so 15 digits give a card number of 16 that passes the check.
std::string ValidCard(std::string digits)
{
    unsigned char check = 0;
    CalcLuhn(reinterpret_cast<const unsigned char*>(digits.data()), digits.size(), &check);
    return digits + char(check);
}

TEST(CodebookDriver, CardMarksLuhnAndCardType)
{
    CElement e(P_TOKEN_CREDITCARD, SLT_2_6, g_numeric6x2);
    // 5 asks for the Luhn and card type marks: a token must fail the Luhn check and start with a
    // digit no accepted card type uses, so it cannot pass for a card.
    e.m_props.m_i4ValueIdentification = 5;
    const std::string card = ValidCard("411111111111111");
    const std::string token = e.Tokenize(card);
    ASSERT_EQ(token.size(), 16u);
    EXPECT_EQ(token[0], '7'); // the card type digit is mapped, not tokenized
    unsigned char check = 0;
    EXPECT_NE(CheckLuhn(reinterpret_cast<const unsigned char*>(token.data()), 16, &check), 1);
    EXPECT_EQ(e.Detokenize(token), card);
    e.ExpectFailure(1, "4111111111111112", -43, 44, "Luhn value must be valid");
    // The check digit is right here, so the leading 1 is what gets the number refused.
    e.ExpectFailure(1, ValidCard("111111111111111"), -43, 44, "Card type must be valid input");
    // Unprotecting expects the marks of a token; a real card number still has its valid type
    // digit.
    e.ExpectFailure(0, card, -43, 44, "Card type must be invalid input");
    e.ExpectFailure(1, "41111111111a1111", -43, 44, "Invalid input for the creditcard token type");

    // All three marks, with clear characters on both sides.
    e.m_props.m_i4ValueIdentification = 7;
    e.m_props.m_i4ValueIdentificationPos = 3;
    e.m_props.m_i4CharsFromLeft = 1;
    e.m_props.m_i4CharsFromRight = 2;
    e.m_props.m_ui1IV = 1;
    const std::string marked = e.Tokenize(card);
    EXPECT_TRUE(marked[3] >= 'A' && marked[3] <= 'J') << marked;
    EXPECT_EQ(e.Detokenize(marked), card);

    // 16 digits less 3 clear ones leave 13, so position 14 lies outside the middle part.
    e.m_props.m_i4ValueIdentificationPos = 14;
    e.ExpectFailure(1, card, -43, 44, "Token value identification position is invalid");
    // With the marks off, the position no longer matters, and the length limit of 12 decides.
    e.m_props.m_i4ValueIdentification = 0;
    e.m_props.m_ui4MaxInputLength = 12;
    e.ExpectFailure(1, card, -43, 23, "The input is too long");
}

// Every option set, card numbers of odd and even length and every card
// type: the token carries its marks and gives the card back.
TEST(CodebookDriver, CardMarksRoundTripForEveryOptionSet)
{
    struct stClear
    {
        int m_i4Left, m_i4Right, m_i4Position;
    };
    // Two sets without clear characters and two with them. Position 1 with nothing clear on the
    // left puts the indicator on the card type digit itself, so both marks share one character.
    const stClear clears[] = {{0, 0, 4}, {1, 2, 3}, {0, 0, 1}, {2, 0, 1}};
    std::vector<std::string> cards = {"378282246310005", "371449635398431"};
    uint32_t seed = 99;
    for (char type : {'0', '3', '4', '5', '6'})
    {
        for (unsigned length : {13u, 14u, 15u, 16u, 19u})
        {
            // Three numbers for each of the 5 types and 5 lengths, 75 in all besides the two fixed
            // ones.
            for (int variant = 0; variant < 3; ++variant)
            {
                std::string digits(1, type);
                // Stops one digit short of the length, leaving room for the check digit.
                while (digits.size() < length - 1)
                {
                    seed = seed * 1103515245u + 12345u;
                    digits += char('0' + (seed >> 16) % 10);
                }
                cards.push_back(ValidCard(digits));
            }
        }
    }
    CElement e(P_TOKEN_CREDITCARD, SLT_2_6, g_numeric6x2);
    for (const stClear& clear : clears)
    {
        e.m_props.m_i4CharsFromLeft = clear.m_i4Left;
        e.m_props.m_i4CharsFromRight = clear.m_i4Right;
        // The IV is switched on only when there are clear characters to make it from.
        e.m_props.m_ui1IV = clear.m_i4Left + clear.m_i4Right != 0 ? 1 : 0;
        e.m_props.m_i4ValueIdentificationPos = clear.m_i4Position;
        // Walks through each combination of the three mark bits, from one alone to all of them.
        for (int options = 1; options <= 7; ++options)
        {
            e.m_props.m_i4ValueIdentification = options;
            for (const std::string& card : cards)
            {
                const std::string where = card + " options " + std::to_string(options) + " left " +
                                          std::to_string(clear.m_i4Left) + " position " +
                                          std::to_string(clear.m_i4Position);
                std::string token, back;
                ASSERT_EQ(e.Run(1, card, token), 1) << where << ": " << e.m_info.m_szMessage;
                ASSERT_EQ(token.size(), card.size()) << where;
                std::string digits = token;
                // Index of the indicator in the whole token; with 2 clear on the left and position
                // 1 it is 2.
                const size_t at = size_t(clear.m_i4Left + clear.m_i4Position - 1);
                if ((options & P_VALUE_ID_INDICATOR) != 0)
                {
                    ASSERT_TRUE(token[at] >= 'A' && token[at] <= 'J') << where << ": " << token;
                    // Turns the letter back into its digit, A to 0 and J to 9, because the card
                    // type and Luhn checks below read digits.
                    digits[at] = char('0' + (token[at] - 'A'));
                }
                if ((options & P_VALUE_ID_CARD_TYPE) != 0)
                {
                    // Direction 0 asks whether this is the type digit of a token. The first
                    // character is checked even when it belongs to the clear part, so the mark is
                    // set there too.
                    EXPECT_EQ(CheckCardTypeDigit(0, digits[0]), 1) << where << ": " << token;
                }
                if ((options & P_VALUE_ID_LUHN) != 0)
                {
                    unsigned char check = 0;
                    // The Luhn sum runs over the whole token, clear characters included.
                    EXPECT_NE(CheckLuhn(reinterpret_cast<const unsigned char*>(digits.data()),
                                        unsigned(digits.size()), &check),
                              1)
                        << where << ": " << token;
                }
                ASSERT_EQ(e.Run(0, token, back), 1) << where << ": " << token << ": " << e.m_info.m_szMessage;
                EXPECT_EQ(back, card) << where << ": " << token;
            }
        }
    }
}

TEST(CodebookDriver, ShortValuesAndShortTokens)
{
    CElement e(P_TOKEN_NUMERIC, SLT_1_6, {{10, 6}});
    // Setting 2 hands back values shorter than the six-digit window unchanged, "12a45" among them.
    // At six digits the codebook applies.
    e.m_props.m_ui4AllowShortToken = 2;
    std::string out;
    EXPECT_EQ(e.Tokenize("12345"), "12345");
    EXPECT_EQ(e.Tokenize("12a45"), "12a45");
    EXPECT_NE(e.Tokenize("123456"), "123456");

    // Setting 1 tokenizes short values instead, here with books of one, two and three digits
    // besides the full-width one. Length must be kept even for "12345", which lies between the
    // widths 3 and 6.
    CElement s(P_TOKEN_NUMERIC, SLT_1_6, {{10, 1}, {10, 2}, {10, 3}, {10, 6}});
    s.m_props.m_ui4AllowShortToken = 1;
    for (const char* value : {"7", "42", "123", "12345", "1234567"})
    {
        const std::string token = s.Tokenize(value);
        EXPECT_EQ(token.size(), strlen(value));
        EXPECT_EQ(s.Detokenize(token), value);
    }
}

// Allow short token on elements that keep the full-width codebooks, and the
// values that allow short token 2 hands back unchanged: what protect
// returns, unprotect takes back.
TEST(CodebookDriver, ShortValuesComeBackWithEveryShortTokenSetting)
{
    struct stCase
    {
        unsigned int m_ui4Type, m_ui4Tokenizer;
        std::vector<std::pair<unsigned, unsigned>> m_books;
        unsigned char m_ui1LengthPreserving;
        unsigned int m_ui4AllowShort;
        int m_i4ValueIdentification;
        std::vector<std::string> m_values;
    };
    // Runs from one digit to a full window of six, with a lone zero to catch padding that swallows
    // it.
    const std::vector<std::string> numbers = {"0", "3", "42", "123", "9999", "12345", "123456"};
    const stCase cases[] = {
        {P_TOKEN_NUMERIC, SLT_1_6, {{10, 6}}, 0, 1, 0, numbers},
        {P_TOKEN_NUMERIC, SLT_2_6, g_numeric6x2, 0, 1, 0, numbers},
        {P_TOKEN_NUMERIC, SLT_1_3, g_numeric3, 0, 1, 0, numbers},
        {P_TOKEN_ALPHABETIC, SLT_2_3, {{52, 3}, {52, 3}}, 0, 1, 0, {"a", "Zq", "abc", "Hello"}},
        {P_TOKEN_CREDITCARD, SLT_1_6, {{10, 6}}, 1, 2, 5, {"42", "4242", "59", "4111111111111111"}},
        {P_TOKEN_CREDITCARD, SLT_1_3, g_numeric3, 1, 2, 3, {"42", "4111111111111111"}},
        {P_TOKEN_DECIMAL, SLT_6_DECIMAL, {}, 0, 2, 0, {"100", "-1.05", "0", "12345"}},
    };
    for (const stCase& c : cases)
    {
        CElement e(c.m_ui4Type, c.m_ui4Tokenizer, c.m_books);
        e.m_props.m_ui1LengthPreserving = c.m_ui1LengthPreserving;
        e.m_props.m_ui4AllowShortToken = c.m_ui4AllowShort;
        // Lets even one-character values past the length check, so the short value handling is
        // what gets tested.
        e.m_props.m_ui4MinInputLength = 1;
        e.m_props.m_i4ValueIdentification = c.m_i4ValueIdentification;
        // The first position exists in even the shortest value; it has an effect only where the
        // indicator bit is set.
        e.m_props.m_i4ValueIdentificationPos = 1;
        for (const std::string& value : c.m_values)
        {
            std::string token, back;
            ASSERT_EQ(e.Run(1, value, token), 1) << c.m_ui4Type << " " << value << ": " << e.m_info.m_szMessage;
            ASSERT_EQ(e.Run(0, token, back), 1) << c.m_ui4Type << " " << token << ": " << e.m_info.m_szMessage;
            EXPECT_EQ(back, value) << c.m_ui4Type << " " << token;
        }
    }
}

TEST(CodebookDriver, RoundsOfTheTwoTableTokenizers)
{
    CElement a(P_TOKEN_NUMERIC, SLT_2_6, g_numeric6x2);
    // More than one round is what separates SLT_2_6 from SLT_2_6_3R in the choice of books below.
    a.m_props.m_ui4TokenRounds = 3;
    const std::string value = "12345678901234";
    const std::string token = a.Tokenize(value);
    EXPECT_EQ(a.Detokenize(token), value);
    // Several SLT_2_6 rounds use the first codebook only.
    std::swap(a.m_forward[1], a.m_forward[0]);
    std::swap(a.m_inverse[1], a.m_inverse[0]);
    EXPECT_NE(a.Tokenize(value), token);

    CElement b(P_TOKEN_NUMERIC, SLT_2_6_3R, g_numeric6x2);
    b.m_props.m_ui4TokenRounds = 3;
    const std::string t3r = b.Tokenize(value);
    EXPECT_EQ(b.Detokenize(t3r), value);
    // Keeps a copy of the header so the set can be restored. The entries themselves belong to
    // m_owned and are not touched.
    STP_TOKENCODEBOOK second = b.m_forward[1];
    b.m_forward[1] = b.m_forward[0];
    EXPECT_NE(b.Tokenize(value), t3r); // the second codebook is used
    b.m_forward[1] = second;

    CElement c(P_TOKEN_NUMERIC, SLT_2_6, g_numeric6x2);
    c.m_props.m_ui4TokenRounds = 3;
    const std::string t1 = c.Tokenize(value);
    // Both places now hold the first book. If any round read the second, the token would change.
    c.m_forward[1] = c.m_forward[0];
    EXPECT_EQ(c.Tokenize(value), t1); // the second codebook is not used
}

TEST(CodebookDriver, ExternalIv)
{
    CElement e(P_TOKEN_NUMERIC, SLT_1_3, g_numeric3);
    // Same arguments and same seed as e, so its books are equal to those of e but are passed as a
    // separate set.
    CElement ivElement(P_TOKEN_NUMERIC, SLT_1_3, g_numeric3);
    const stTOKEN_CODEBOOK_SET ivSet{1, ivElement.m_forward.data()};
    stTOKEN_BUFFER iv{};
    stP_RETURNINFO info{};
    stZAV_ACTION_RESULT result{};
    // 300 bytes exceed what an external IV may have, while the ten bytes of "customer-7" further
    // down are accepted.
    const std::string longIv(300, 'x');
    EXPECT_EQ(P_tokenPrepareExternalIv(&e.m_props, reinterpret_cast<const unsigned char*>(longIv.data()), 300,
                                       &ivSet, e.m_out, &iv, &info, &result),
              -43);
    EXPECT_STREQ(info.m_szMessage, "The IV value is too long");
    EXPECT_EQ(result.m_ui4LogReturnCode, 12u);
    // Without a codebook the IV cannot be tokenized, so the element is refused even though the IV
    // itself is short enough.
    const stTOKEN_CODEBOOK_SET none{0, nullptr};
    EXPECT_EQ(P_tokenPrepareExternalIv(&e.m_props, reinterpret_cast<const unsigned char*>("k"), 1, &none,
                                       e.m_out, &iv, &info, &result),
              -9);
    EXPECT_STREQ(info.m_szMessage, "IV can't be used with this token element");
    // Only the type is changed, so the refusal comes from the decimal type and not from the
    // codebook set.
    stTOKENELEMENT_PROPERTIES decimal = e.m_props;
    decimal.m_ui4TokenType = P_TOKEN_DECIMAL;
    EXPECT_EQ(P_tokenPrepareExternalIv(&decimal, reinterpret_cast<const unsigned char*>("k"), 1, &ivSet,
                                       e.m_out, &iv, &info, &result),
              -9);
    EXPECT_EQ(result.m_ui4LogReturnCode, 26u);

    ASSERT_EQ(P_tokenPrepareExternalIv(&e.m_props, reinterpret_cast<const unsigned char*>("customer-7"), 10,
                                       &ivSet, e.m_out, &iv, &info, &result),
              1);
    std::string withIv, back;
    // The prepared IV is passed to both directions, and leaving it out on the way back would give
    // another value.
    ASSERT_EQ(e.Run(1, "5555555555", withIv, &iv), 1);
    EXPECT_NE(withIv, e.Tokenize("5555555555"));
    ASSERT_EQ(e.Run(0, withIv, back, &iv), 1);
    EXPECT_EQ(back, "5555555555");
    // This buffer is a plain struct without a destructor, so it is freed by hand once both runs
    // are done.
    P_tokenFreeBuffer(&iv);
}

TEST(CodebookDriver, IntegersAndOutputCapacity)
{
    CElement e(P_TOKEN_INTEGER, SLT_1_3, {{16, 3}});
    // Four bytes, so text input is limited to the signed 32-bit range, whose two ends are among
    // the values.
    e.m_props.m_i4IntegerSize = 4;
    for (const char* value : {"255", "-1", "2147483647", "-2147483648", "0"})
    {
        const std::string token = e.Tokenize(value);
        EXPECT_EQ(token.find_first_not_of("-0123456789"), std::string::npos) << token;
        EXPECT_EQ(e.Detokenize(token), value);
    }
    e.ExpectFailure(1, "2147483648", -43, 44,
                    "Integer input out of range. Valid values are -2147483648 to 2147483647\n");
    // Data type 4 passes the integer as its four bytes in memory instead of as text, and the token
    // comes back in four bytes too.
    const int raw = 123456;
    std::string bytes(reinterpret_cast<const char*>(&raw), 4), token, back;
    ASSERT_EQ(e.Run(1, bytes, token, nullptr, 4), 1);
    ASSERT_EQ(token.size(), 4u);
    ASSERT_EQ(e.Run(0, token, back, nullptr, 4), 1);
    EXPECT_EQ(back, bytes);
    e.m_result = {};
    // Three bytes cannot be a four-byte integer.
    EXPECT_EQ(e.Run(1, bytes.substr(0, 3), token, nullptr, 4), -1);
    EXPECT_EQ(e.m_result.m_ui4LogReturnCode, 44u);

    CElement n(P_TOKEN_NUMERIC, SLT_1_3, g_numeric3);
    std::string out;
    // Six digits into a capacity of five. The limit is the capacity passed to the driver, not the
    // size of the vector behind it.
    EXPECT_EQ(n.Run(1, "123456", out, nullptr, 0, 5), -16);
    EXPECT_EQ(n.m_result.m_ui4LogReturnCode, 21u);
    EXPECT_STREQ(n.m_info.m_szMessage, "Buffer too small!");
}

TEST(CodebookDriver, DecimalKeepsSignSeparatorAndDigitsBehindIt)
{
    CElement e(P_TOKEN_DECIMAL, SLT_6_DECIMAL, {});
    e.m_props.m_ui1LengthPreserving = 0;
    e.m_props.m_ui4MinInputLength = 1;
    e.m_props.m_ui4MaxInputLength = 38;
    for (const char* value : {"12.50", "-1234567.89", "+3", "1,5", "98765432109876543210"})
    {
        const std::string token = e.Tokenize(value);
        // Decimal tokens use the digits 1 to 9 only, which is how a zero can give away a value
        // that is not a token.
        EXPECT_EQ(token.find('0'), std::string::npos) << token;
        const std::string v = value;
        const size_t dot = v.find_first_of(".,");
        if (dot != std::string::npos)
        {
            // Counts the characters from the separator to the end. They must be as many as before,
            // so any extra digits go in front of the separator.
            EXPECT_EQ(token.size() - token.find_first_of(".,"), v.size() - dot) << token;
        }
        EXPECT_EQ(e.Detokenize(token), value);
    }
    // A second separator is refused when protecting, and "105" when unprotecting because a token
    // has no zero.
    e.ExpectFailure(1, "1.2.3", -43, 44, "Invalid input for the decimal token type");
    e.ExpectFailure(0, "105", -43, 44, "Invalid input for the decimal token type");
}

// Detokenizing shrinks the digits; the decimal separator must stay inside
// the value and the separator mask inside its buffer.
TEST(CodebookDriver, DecimalRoundTripsAtTheLengthLimitAndWithATrailingSeparator)
{
    CElement e(P_TOKEN_DECIMAL, SLT_6_DECIMAL, {});
    e.m_props.m_ui1LengthPreserving = 0;
    e.m_props.m_ui4MinInputLength = 1;
    // Signs and separators count toward this limit, so 37 digits and a separator fill it.
    e.m_props.m_ui4MaxInputLength = 38;
    const std::string nines37(37, '9');
    for (const std::string& value :
         {std::string("99."), std::string("9."), std::string("1,"), std::string("-99."), std::string(".99"),
          std::string("7337666171735445718694458464486285339."), "-" + std::string(35, '9') + ".",
          std::string(36, '1') + ".", "1" + std::string(35, '0') + ".5", std::string(20, '8') + ".",
          std::string(10, '9') + "." + std::string(10, '9')})
    {
        std::string token;
        // Calls Run instead of Tokenize because a refusal is a valid outcome here. There are 100
        // two-digit strings but only 9 * 9 = 81 without a zero, so some tokens must be longer than
        // their value and may pass 38.
        const int rc = e.Run(1, value, token);
        if (rc != 1)
        {
            // The only refusal allowed here: a token over the maximum.
            EXPECT_EQ(rc, -43) << value;
            EXPECT_EQ(e.m_result.m_ui4LogReturnCode, 23u) << value;
            continue;
        }
        const size_t dot = value.find_first_of(".,");
        ASSERT_NE(token.find_first_of(".,"), std::string::npos) << token;
        EXPECT_EQ(token.size() - token.find_first_of(".,"), value.size() - dot) << token;
        EXPECT_EQ(e.Detokenize(token), value) << token;
    }
    // Tokens of the longest length, where detokenizing loses the most digits.
    for (const std::string& token :
         {std::string("549."), std::string(37, '2') + ".", std::string(37, '9') + ".",
          std::string(37, '5') + ",", "-" + std::string(36, '7') + ".", std::string("1."),
          std::string(".111"), std::string("-.1")})
    {
        const std::string value = e.Detokenize(token);
        EXPECT_EQ(e.Tokenize(value), token) << value;
    }
}

// Settings under which a value could not come back are refused for every value.
TEST(CodebookDriver, ClearCharactersAreRefusedForDecimalsAndIntegers)
{
    struct stCase
    {
        unsigned int m_ui4Type;
        int m_i4Left, m_i4Right;
        const char* m_pszValue;
    };
    // Covers clear characters on the left, on the right and on both sides, with and without a
    // sign.
    const stCase cases[] = {
        {P_TOKEN_DECIMAL, 2, 0, "12345.67"}, {P_TOKEN_DECIMAL, 0, 1, "12345.67"},
        {P_TOKEN_DECIMAL, 1, 1, "-99."},     {P_TOKEN_INTEGER, 2, 0, "123456"},
        {P_TOKEN_INTEGER, 0, 2, "-123456"},
    };
    for (const stCase& c : cases)
    {
        CElement e(c.m_ui4Type, c.m_ui4Type == P_TOKEN_DECIMAL ? unsigned(SLT_6_DECIMAL) : unsigned(SLT_1_3),
                   c.m_ui4Type == P_TOKEN_DECIMAL ? std::vector<std::pair<unsigned, unsigned>>{}
                                                  : std::vector<std::pair<unsigned, unsigned>>{{16, 3}});
        e.m_props.m_ui1LengthPreserving = c.m_ui4Type == P_TOKEN_DECIMAL ? 0 : 1;
        e.m_props.m_ui4MaxInputLength = 38;
        e.m_props.m_i4IntegerSize = 4;
        e.m_props.m_i4CharsFromLeft = c.m_i4Left;
        e.m_props.m_i4CharsFromRight = c.m_i4Right;
        e.m_props.m_ui1IV = 1;
        // Both directions must refuse with the same code, so a setting that cannot work does not
        // first show up when unprotecting.
        for (unsigned char direction : {1, 0})
        {
            e.ExpectFailure(direction, c.m_pszValue, -9, 26,
                            "Characters in the clear can't be used with this token element");
        }
    }
}

TEST(CodebookDriver, ValuesThatCannotComeBackAreRefused)
{
    // Unicode short tokens: with the padding left in the clear there is
    // nothing to tokenize.
    CElement u(P_TOKEN_UNICODE, SLT_1_3, {{62, 1}, {62, 2}, {62, 3}});
    u.m_props.m_ui4MaxInputLength = 100;
    u.m_props.m_ui4AllowShortToken = 1;
    u.m_props.m_ui1IV = 1;
    struct stClear
    {
        int m_i4Left, m_i4Right;
    };
    // Each pair adds up to 4 clear characters, so the limit is seen to depend on the sum and not
    // on the side. The pair after the loop adds up to 3 and is accepted.
    for (const stClear& clear : {stClear{3, 1}, stClear{1, 3}, stClear{4, 0}, stClear{0, 4}})
    {
        u.m_props.m_i4CharsFromLeft = clear.m_i4Left;
        u.m_props.m_i4CharsFromRight = clear.m_i4Right;
        u.ExpectFailure(1, "ab", -43, 22, "The input is too short");
    }
    // One byte short of that still round-trips.
    u.m_props.m_i4CharsFromLeft = 1;
    u.m_props.m_i4CharsFromRight = 2;
    EXPECT_EQ(u.Detokenize(u.Tokenize("ab")), "ab");

    CElement d(P_TOKEN_DATETIME, SLT_DATETIME, {});
    for (const std::string& value :
         {std::string("2020-01-01\0", 11), std::string("2020-01-01 12:00:00\0xyz", 23),
          std::string("2020-01-01T12:00:00.123", 23).replace(5, 1, 1, '\0')})
    {
        for (unsigned char direction : {1, 0})
        {
            d.ExpectFailure(direction, value, -43, 44, "Invalid datetime format");
        }
    }
}

// Characters of an alphabet, the same on every run.
std::string Characters(const std::string& alphabet, size_t n, uint32_t seed)
{
    std::string out;
    while (out.size() < n)
    {
        seed = seed * 1103515245u + 12345u;
        out += alphabet[(seed >> 16) % alphabet.size()];
    }
    return out;
}

// Signs and separators in every position, beside each other included, over
// digit strings whose base-9 form grows by 0, 1 or 2 digits.
TEST(CodebookDriver, DecimalValuesWithSignsAndSeparatorsAnywhereComeBack)
{
    CElement e(P_TOKEN_DECIMAL, SLT_6_DECIMAL, {});
    e.m_props.m_ui1LengthPreserving = 0;
    e.m_props.m_ui4MinInputLength = 1;
    e.m_props.m_ui4MaxInputLength = 38;
    std::vector<std::string> digitStrings;
    // With a separator and a sign, 36 digits make exactly the limit of 38 characters.
    for (size_t n : {1, 2, 3, 4, 7, 12, 21, 36})
    {
        // Three strings for each length: the largest number, one with a leading zero that must not
        // get lost, and an arbitrary one.
        digitStrings.push_back(std::string(n, '9'));
        digitStrings.push_back("0" + Characters("0123456789", n - 1, uint32_t(n)));
        digitStrings.push_back(Characters("0123456789", n, uint32_t(n * 7)));
    }
    unsigned int protectedCount = 0;
    for (const std::string& digits : digitStrings)
    {
        for (const char* separator : {"", ".", ","})
        {
            for (size_t at = 0; at <= digits.size(); ++at)
            {
                // Inserts into a temporary copy, so digits stays whole for the next position.
                const std::string withSeparator = std::string(digits).insert(at, separator);
                for (const char* sign : {"", "-", "+"})
                {
                    for (size_t s = 0; s <= withSeparator.size(); ++s)
                    {
                        const std::string value = std::string(withSeparator).insert(s, sign);
                        std::string token, back;
                        if (e.Run(1, value, token) != 1)
                        {
                            // The one refusal accepted is a token or value that is too long; any
                            // other code means a combination was not understood.
                            EXPECT_EQ(e.m_result.m_ui4LogReturnCode, 23u) << value;
                            continue;
                        }
                        ++protectedCount;
                        ASSERT_EQ(e.Run(0, token, back), 1) << value << " -> " << token;
                        ASSERT_EQ(back, value) << token;
                        // An empty sign gives the same value at each position, so one pass is
                        // enough.
                        if (*sign == 0)
                        {
                            break;
                        }
                    }
                }
            }
        }
    }
    // Guards against a test that passes because each value was refused and skipped.
    EXPECT_GT(protectedCount, 0u);
}

// Each token type at its shortest and longest value, and with a trailing
// separator where the type has separators; one character more is refused.
TEST(CodebookDriver, RoundTripsOfEveryTypeAtItsLengthLimits)
{
    struct stType
    {
        unsigned int m_ui4Type;
        unsigned int m_ui4Max;
        bool m_bSeparators;
    };
    const stType types[] = {
        {P_TOKEN_NUMERIC, 4096, true},           {P_TOKEN_ALPHABETIC, 4096, true},
        {P_TOKEN_UPPERALPHABETIC, 4096, true},   {P_TOKEN_ALPHANUMERIC, 4096, true},
        {P_TOKEN_UPPERALPHANUMERIC, 4096, true}, {P_TOKEN_PRINTABLE, 4096, true},
        {P_TOKEN_LOWERASCII, 4096, true},        {P_TOKEN_BINARY, 4095, false},
    };
    for (const stType& t : types)
    {
        // The codebook needs the base, and the base is known only after an element has loaded its
        // alphabet. A temporary element without books supplies it.
        const unsigned int base = CElement(t.m_ui4Type, SLT_1_3, {}).m_props.m_ui4Base;
        CElement e(t.m_ui4Type, SLT_1_3, {{base, 3}});
        e.m_props.m_ui4MaxInputLength = t.m_ui4Max;
        e.m_props.m_ui4MinInputLength = 3;
        std::string alphabet;
        for (int c = 0; c < 256; ++c)
        {
            // Collects the characters the type tokenizes; binary takes all 256 byte values.
            if (t.m_ui4Type == P_TOKEN_BINARY || e.m_in[c] != 255)
            {
                alphabet += char(c);
            }
        }
        std::string separator;
        // Picks the first candidate outside the alphabet. Numeric takes '-', but printable
        // contains both '-' and space and so falls through to the tab.
        for (char c : {'-', ' ', '\t', '\x01'})
        {
            if (separator.empty() && e.m_in[(unsigned char)c] == 255)
            {
                separator = c;
            }
        }
        const std::string name = "type " + std::to_string(t.m_ui4Type);
        std::vector<std::string> values = {Characters(alphabet, 3, 1), Characters(alphabet, 4, 2),
                                           Characters(alphabet, t.m_ui4Max, 3),
                                           Characters(alphabet, t.m_ui4Max - 1, 4)};
        if (t.m_bSeparators)
        {
            ASSERT_FALSE(separator.empty()) << name;
            values.push_back(Characters(alphabet, 3, 5) + separator);
            // One character below the maximum plus the separator lands exactly on the limit.
            values.push_back(Characters(alphabet, t.m_ui4Max - 1, 6) + separator);
        }
        for (const std::string& value : values)
        {
            std::string token, back;
            ASSERT_EQ(e.Run(1, value, token), 1)
                << name << " length " << value.size() << ": " << e.m_info.m_szMessage;
            // Binary is left out, since its token is text and need not have the length of the
            // bytes.
            if (t.m_bSeparators)
            {
                EXPECT_EQ(token.size(), value.size()) << name;
                // The separator must stay last when the value ends in it, and must not turn up
                // there otherwise.
                EXPECT_EQ(token.back() == separator[0], value.back() == separator[0]) << name;
            }
            ASSERT_EQ(e.Run(0, token, back), 1)
                << name << " length " << value.size() << ": " << e.m_info.m_szMessage;
            EXPECT_EQ(back, value) << name << " length " << value.size();
        }
        // One character over the maximum of the type, with none but valid characters, so that
        // length is the only cause.
        e.ExpectFailure(1, Characters(alphabet, t.m_ui4Max + 1, 7), -43, 23, "The input is too long");
    }

    const std::string digits = "0123456789", lower = "abcdefghijklmnopqrstuvwxyz",
                      upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // Card numbers of 12 to 19 digits with all marks, integers at their range
    // ends, email local parts of 1 to 64 characters ending in a separator.
    CElement card(P_TOKEN_CREDITCARD, SLT_1_3, g_numeric3);
    card.m_props.m_ui4MaxInputLength = 19;
    card.m_props.m_i4ValueIdentification = 7;
    card.m_props.m_i4ValueIdentificationPos = 2;
    for (size_t n : {12u, 13u, 18u, 19u})
    {
        // The leading 4, n - 2 random digits and the check digit make n digits. The refused number
        // after the loop has 1 + 18 + 1 = 20.
        const std::string value = ValidCard("4" + Characters(digits, n - 2, unsigned(n)));
        EXPECT_EQ(card.Detokenize(card.Tokenize(value)), value);
    }
    card.ExpectFailure(1, ValidCard("4" + Characters(digits, 18, 20)), -43, 23, "The input is too long");

    CElement integer(P_TOKEN_INTEGER, SLT_1_3, {{16, 3}});
    for (int size : {2, 4, 8})
    {
        integer.m_props.m_i4IntegerSize = size;
        const std::vector<std::string> values =
            size == 2   ? std::vector<std::string>{"-32768", "32767", "-1"}
            : size == 4 ? std::vector<std::string>{"-2147483648", "2147483647", "1"}
                        : std::vector<std::string>{"-9223372036854775808", "9223372036854775807", "0"};
        for (const std::string& value : values)
        {
            EXPECT_EQ(integer.Detokenize(integer.Tokenize(value)), value) << size;
        }
    }

    CElement email(P_TOKEN_EMAIL, SLT_1_3, {{62, 3}});
    email.m_props.m_ui4MaxInputLength = 64;
    const std::string alnum = digits + lower + upper;
    // The second local part is 63 characters and a dot, so it reaches the limit of 64 with a
    // separator at its end.
    for (const std::string& local : {Characters(alnum, 3, 1), Characters(alnum, 63, 2) + ".",
                                     Characters(alnum, 64, 3), Characters(alnum, 3, 4) + "-"})
    {
        const std::string value = local + "@example.org";
        EXPECT_EQ(email.Detokenize(email.Tokenize(value)), value) << value;
    }
}

TEST(CodebookDriver, UnicodeAndBinaryValues)
{
    CElement u(P_TOKEN_UNICODE, SLT_1_3, {{62, 3}});
    u.m_props.m_ui4MaxInputLength = 100;
    // One byte in the clear, not one character: the first letter takes two bytes in UTF-8, and
    // only its first byte is kept.
    u.m_props.m_i4CharsFromLeft = 1;
    u.m_props.m_ui1IV = 1;
    const std::string value = std::string("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", 10);
    const std::string token = u.Tokenize(value);
    EXPECT_EQ(token[0], value[0]);
    // The search starts at index 1, past the clear byte. The rest must be letters and digits, with
    // the clear byte's value allowed as well.
    EXPECT_EQ(
        token.find_first_not_of(
            std::string("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") + value[0], 1),
        std::string::npos)
        << token;
    EXPECT_EQ(u.Detokenize(token), value);

    CElement b(P_TOKEN_BINARY, SLT_1_3, {{62, 3}});
    b.m_props.m_ui4MaxInputLength = 4096;
    // Zero bytes at the start and end, and a value of nothing else, check that length is restored
    // along with content.
    for (const std::string& bytes : {std::string("\x00\x01\xFF\x80\x00", 5), std::string(300, '\xAB'),
                                     std::string("\x00\x00\x00\x00", 4)})
    {
        const std::string t = b.Tokenize(bytes);
        EXPECT_EQ(b.Detokenize(t), bytes);
    }
}
} // namespace
