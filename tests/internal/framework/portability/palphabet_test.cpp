/*
 * Checks the functions that build character alphabets and those that use the resulting maps to
 * strip, split and rebuild text. A table of expected symbol strings drives the alphabet tests:
 * each string's order defines the index of every symbol, and both the named function and the mask
 * lookup must reproduce it. The strip tests load the digit map before each case, then take foreign
 * characters out and put them back from a marker string and the removed characters. The split
 * tests sort a value into members, digits and others, and merge them again. Sizes are in-out
 * values in the strip calls, so they are set anew before reuse.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "palphabet.h"

namespace
{

using AlphabetFn = int (*)(unsigned char*, unsigned char*, unsigned int, unsigned int*);

// The two directions of one alphabet: in turns a byte into its index, out turns an index back into
// its byte. Unused entries hold 0xFF in both. The arrays start uninitialised, so they mean
// something only after a successful call.
struct stMaps
{
    unsigned char in[256];
    unsigned char out[256];
    unsigned int count = 0;
};

// Both ends are included. The int counter lets a range end at 0xFF; an unsigned char counter would
// wrap to 0 and never leave the loop.
std::string range(int first, int last)
{
    std::string s;
    for (int b = first; b <= last; ++b)
    {
        s += static_cast<char>(b);
    }
    return s;
}

const std::string kDigits = range('0', '9');
const std::string kLower = range('a', 'z');
const std::string kUpper = range('A', 'Z');

// The order of symbols is part of the expectation, since a symbol's position is its index in the
// maps.
struct stAlphabetCase
{
    const char* name;
    AlphabetFn plain;
    AlphabetFn pad; // null when there is no pad variant
    unsigned int mask;
    std::string symbols;
};

// Mask bits combine: 0x001 digits, 0x002 lower case and 0x004 upper case give 0x007 for
// alphanumeric, with the symbols in that order. The printable sets are in plain byte order
// instead, so digits do not come first there.
const std::vector<stAlphabetCase>& alphabetCases()
{
    static const std::vector<stAlphabetCase> cases = {
        {"numeric", P_alphabetNumeric, P_alphabetNumericPad, 0x001, kDigits},
        {"decimal", P_alphabetDecimal, P_alphabetDecimalPad, 0x010, range('1', '9')},
        {"hex", P_alphabetHex, nullptr, 0x081, kDigits + range('A', 'F')},
        {"upper alphabetic", P_alphabetUpperCaseAlphabetic, P_alphabetUpperCaseAlphabeticPad, 0x004, kUpper},
        {"alphabetic", P_alphabetAlphabetic, P_alphabetAlphabeticPad, 0x006, kLower + kUpper},
        {"upper alphanumeric", P_alphabetUpperCaseAlphaNumeric, P_alphabetUpperCaseAlphaNumericPad, 0x005,
         kDigits + kUpper},
        {"alphanumeric", P_alphabetAlphaNumeric, P_alphabetAlphaNumericPad, 0x007, kDigits + kLower + kUpper},
        {"lower ascii", P_alphabetLowerAscii, P_alphabetLowerAsciiPad, 0x040, range(0x21, 0x7E)},
        {"upper lower ascii", P_alphabetUpperCaseLowerAscii, P_alphabetUpperCaseLowerAsciiPad, 0x200,
         range(0x21, 0x60) + range(0x7B, 0x7E)},
        {"printable", P_alphabetPrintable, P_alphabetPrintablePad, 0x00F,
         range(0x20, 0x7E) + range(0xA0, 0xFF)},
        {"upper printable", P_alphabetUpperCasePrintable, P_alphabetUpperCasePrintablePad, 0x105,
         range(0x20, 0x60) + range(0x7B, 0x7E) + range(0xA0, 0xFF)},
    };
    return cases;
}

// The maps an alphabet with these symbols must have.
void expectMaps(const stMaps& m, const std::string& symbols, const std::string& what)
{
    ASSERT_EQ(symbols.size(), m.count) << what;
    for (int b = 0; b < 256; ++b)
    {
        const size_t pos = symbols.find(static_cast<char>(b));
        // 0xFF can stand for "not in the alphabet" because the largest set here, printable with
        // its pad symbol, has 95 + 96 + 1 = 192 entries, so no real index reaches 255.
        const int expected = pos == std::string::npos ? 0xFF : static_cast<int>(pos);
        ASSERT_EQ(expected, m.in[b]) << what << " input map at " << b;
        // The cast to unsigned char matters for symbols from 0xA0 up: where char is signed they
        // would turn negative and never equal the map's byte.
        ASSERT_EQ(b < static_cast<int>(symbols.size()) ? static_cast<unsigned char>(symbols[b]) : 0xFF,
                  m.out[b])
            << what << " output map at " << b;
    }
}

} // namespace

TEST(Alphabet, TablesEqualDefinitions)
{
    for (const auto& c : alphabetCases())
    {
        stMaps m;
        ASSERT_EQ(1, c.plain(m.in, m.out, 256, &m.count)) << c.name;
        expectMaps(m, c.symbols, c.name);
        // A second, fresh pair of maps keeps results of the named function from hiding entries
        // that the mask lookup failed to write.
        stMaps byMask;
        ASSERT_EQ(1, P_getAlphabetMapping(byMask.in, byMask.out, 256, c.mask, &byMask.count, 0)) << c.name;
        expectMaps(byMask, c.symbols, std::string(c.name) + " by mask");
        if (c.pad != nullptr)
        {
            stMaps pad;
            ASSERT_EQ(1, c.pad(pad.in, pad.out, 256, &pad.count)) << c.name;
            // The pad variant puts byte 0x02 at index 0 and moves every other symbol up by one, so
            // '0' in the numeric set goes from 0 to 1.
            expectMaps(pad, "\x02" + c.symbols, std::string(c.name) + " pad");
        }
    }
}

// With all 256 bytes in the alphabet, 0xFF is an ordinary index here and no longer marks a missing
// symbol.
TEST(Alphabet, BinaryIsIdentity)
{
    stMaps m;
    ASSERT_EQ(1, P_alphabetBinary(m.in, m.out, 256, &m.count));
    EXPECT_EQ(256u, m.count);
    for (int b = 0; b < 256; ++b)
    {
        EXPECT_EQ(b, m.in[b]);
        EXPECT_EQ(b, m.out[b]);
    }
}

TEST(Alphabet, NamedSymbols)
{
    stMaps m;
    ASSERT_EQ(1, P_alphabetAlphaNumeric(m.in, m.out, 256, &m.count));
    // Ten digits come first, so 'a' is 10; the 26 lower-case letters after them put 'A' at 36.
    EXPECT_EQ(10, m.in['a']);
    EXPECT_EQ(36, m.in['A']);
    ASSERT_EQ(1, P_alphabetUpperCaseLowerAscii(m.in, m.out, 256, &m.count));
    // 0x21 to 0x60 is 64 symbols, so '{' follows at 64 and '~' at 67. The printable set below also
    // starts with the space, which moves '{' to 65 and 0xA0 to 69.
    EXPECT_EQ(64, m.in['{']);
    EXPECT_EQ(67, m.in['~']);
    EXPECT_EQ(0xFF, m.in['a']);
    ASSERT_EQ(1, P_alphabetUpperCasePrintable(m.in, m.out, 256, &m.count));
    EXPECT_EQ(65, m.in['{']);
    EXPECT_EQ(69, m.in[0xA0]);
    EXPECT_EQ(0xFF, m.in['a']);
    ASSERT_EQ(1, P_alphabetNumericPad(m.in, m.out, 256, &m.count));
    EXPECT_EQ(0, m.in[2]);
    EXPECT_EQ(1, m.in['0']);
    EXPECT_EQ(10, m.in['9']);
    EXPECT_EQ(11u, m.count);
}

TEST(Alphabet, BadArguments)
{
    stMaps m;
    // The 0x55 filling shows whether a refused call wrote to the maps: it must still be there
    // after all the -1 results.
    memset(m.in, 0x55, sizeof(m.in));
    memset(m.out, 0x55, sizeof(m.out));
    for (const auto& c : alphabetCases())
    {
        EXPECT_EQ(-1, c.plain(m.in, m.out, 255, &m.count)) << c.name;
        EXPECT_EQ(-1, c.plain(nullptr, m.out, 256, &m.count)) << c.name;
        EXPECT_EQ(-1, c.plain(m.in, m.out, 256, nullptr)) << c.name;
    }
    EXPECT_EQ(-1, P_alphabetBinary(m.in, m.out, 255, &m.count));
    EXPECT_EQ(0x55, m.in[0]);
    EXPECT_EQ(0x55, m.out[255]);

    // An unsupported mask fails differently from a bad argument: it returns -43 and has already
    // reset the input map, so the entry for '0' changes from 0x55 to 0xFF.
    EXPECT_EQ(-43, P_getAlphabetMapping(m.in, m.out, 256, 0x800, &m.count, 0));
    EXPECT_EQ(0u, m.count);
    EXPECT_EQ(0xFF, m.in['0']);
}

TEST(Alphabet, FormatFromString)
{
    // Names must match exactly, so lower case, a trailing space and the empty string all give -43
    // and leave format at 0.
    const struct
    {
        const char* name;
        int rc;
        int format;
    } cases[] = {{"NUMERIC", 1, 1},   {"ALPHABETIC", 1, 2}, {"ALPHANUMERIC", 1, 3},
                 {"PRINTABLE", 1, 4}, {"numeric", -43, 0},  {"NUMERIC ", -43, 0},
                 {"", -43, 0}};
    for (const auto& c : cases)
    {
        int format = 0;
        EXPECT_EQ(c.rc, P_AlphatbetGetFormatFromString(c.name, &format)) << c.name;
        EXPECT_EQ(c.format, format) << c.name;
    }
    int format = 0;
    EXPECT_EQ(-1, P_AlphatbetGetFormatFromString(nullptr, &format));
    EXPECT_EQ(-1, P_AlphatbetGetFormatFromString("NUMERIC", nullptr));
}

class StripTest : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on maps that were
    // not filled.
    void SetUp() override { ASSERT_EQ(1, P_alphabetNumeric(m_maps.in, m_maps.out, 256, &m_maps.count)); }
    stMaps m_maps;
};

TEST_F(StripTest, StripAndPutBack)
{
    const unsigned char value[] = "12-34";
    unsigned char out[16];
    char marker[16];
    unsigned char removed[16] = {};
    unsigned int size = 5;
    // The marker has one character per input character, '1' where it was taken out. The removed
    // characters keep their input position too, which is why the '-' is at index 2 and not 0.
    ASSERT_EQ(1, P_stripCharacters(value, 5, m_maps.in, 256, out, &size, marker, removed));
    EXPECT_EQ(4u, size);
    EXPECT_STREQ("1234", reinterpret_cast<char*>(out));
    EXPECT_STREQ("00100", marker);
    EXPECT_EQ('-', removed[2]);

    unsigned char back[16];
    // Five characters need a sixth byte for the terminator, so 5 is refused and 6 works; the size
    // returned is 5, without the terminator.
    unsigned int backSize = 5;
    EXPECT_EQ(-16, P_unStripCharacters(out, 4, back, &backSize, marker, removed));
    backSize = 6;
    ASSERT_EQ(1, P_unStripCharacters(out, 4, back, &backSize, marker, removed));
    EXPECT_EQ(5u, backSize);
    EXPECT_EQ("12-34", std::string(reinterpret_cast<char*>(back), backSize));
}

TEST_F(StripTest, StripNeedsRoomForTerminator)
{
    // A size below the input length is refused at once, even if the kept characters would fit.
    // "1234" with 4 gets past that check but has no room left for the terminator, so it fails
    // later. "----" with 4 keeps nothing and succeeds.
    const struct
    {
        const char* value;
        unsigned int size;
        int rc;
    } cases[] = {{"12-34", 4, -16}, {"1234", 4, -16}, {"1234", 5, 1}, {"12-34", 3, -16}, {"----", 4, 1}};
    for (const auto& c : cases)
    {
        const unsigned int n = static_cast<unsigned int>(strlen(c.value));
        unsigned char out[16];
        memset(out, '#', sizeof(out));
        char marker[16];
        unsigned char removed[16];
        unsigned int size = c.size;
        EXPECT_EQ(c.rc, P_stripCharacters(reinterpret_cast<const unsigned char*>(c.value), n, m_maps.in, 256,
                                          out, &size, marker, removed))
            << c.value << " " << c.size;
        if (c.rc != 1)
        {
            // Too small from the start: nothing written; later: size reset to 0.
            EXPECT_EQ(c.size < n ? c.size : 0u, size) << c.value;
            EXPECT_EQ(c.size < n ? '#' : 0, out[0]) << c.value;
        }
    }
    unsigned char out[4];
    char marker[4];
    unsigned char removed[4];
    unsigned int size = 4;
    const unsigned char v[] = "1";
    EXPECT_EQ(-1, P_stripCharacters(v, 0, m_maps.in, 256, out, &size, marker, removed));
    EXPECT_EQ(-1, P_stripCharacters(v, 1, m_maps.in, 255, out, &size, marker, removed));
    EXPECT_EQ(-1, P_stripCharacters(v, 1, m_maps.in, 256, out, &size, nullptr, removed));
}

TEST_F(StripTest, CodePointVariants)
{
    // The table covers code points 0 to 127 only and marks non-members with -1. Larger values such
    // as 0xC3 or 0x20AC lie beyond its end and are stripped as well.
    std::vector<int16_t> table(128, -1);
    for (int b = '0'; b <= '9'; ++b)
    {
        table[b] = static_cast<int16_t>(b - '0');
    }
    const unsigned char value[] = {'1', 0xC3, '2', '-', '3'};
    unsigned char out[8];
    char marker[8];
    unsigned char removed[8];
    unsigned int size = 8;
    // Here the removed characters come before the marker, the reverse of P_stripCharacters.
    ASSERT_EQ(1, P_stripASCIICodepoints(value, 5, table.data(), 128, out, &size, removed, marker));
    EXPECT_EQ(3u, size);
    EXPECT_STREQ("01010", marker);
    unsigned char back[8];
    unsigned int backSize = 8;
    ASSERT_EQ(1, P_unStripASCIICodepoints(out, size, back, &backSize, removed, marker));
    ASSERT_EQ(5u, backSize);
    EXPECT_EQ(0, memcmp(value, back, 5));

    const uint16_t units[] = {'4', 0x20AC, '5', 0xFFFF};
    uint16_t uout[8];
    uint16_t uremoved[8];
    unsigned int usize = 8;
    // Sizes count 16-bit units and not bytes: four units go in and two stay.
    ASSERT_EQ(1, P_stripUTF16Codepoints(units, 4, table.data(), 128, uout, &usize, uremoved, marker));
    EXPECT_EQ(2u, usize);
    EXPECT_STREQ("0101", marker);
    uint16_t uback[8];
    unsigned int ubackSize = 8;
    ASSERT_EQ(1, P_unStripUTF16Codepoints(uout, usize, uback, &ubackSize, uremoved, marker));
    ASSERT_EQ(4u, ubackSize);
    EXPECT_EQ(0, memcmp(units, uback, sizeof(units)));
    EXPECT_EQ(-1, P_stripUTF16Codepoints(units, 4, table.data(), 0, uout, &usize, uremoved, marker));
}

TEST_F(StripTest, UnstripRunsOutOfStrippedEntries)
{
    // More '0' positions than stripped entries: the extra positions give nothing.
    const unsigned char stripped[] = "12";
    const unsigned char removed[] = "xx-";
    unsigned char out[8];
    unsigned int size = 8;
    // The third position takes '-' from index 2 of the removed characters; the fourth wants a
    // third stripped character, finds none and adds nothing, leaving "12-".
    ASSERT_EQ(1, P_unStripCharacters(stripped, 2, out, &size, "0010", removed));
    EXPECT_EQ("12-", std::string(reinterpret_cast<char*>(out), size));
    // A marker shorter than the value: the rest comes from the stripped value.
    const unsigned char longer[] = "1234";
    size = 8;
    ASSERT_EQ(1,
              P_unStripCharacters(longer, 4, out, &size, "01", reinterpret_cast<const unsigned char*>("x-")));
    EXPECT_EQ("1-234", std::string(reinterpret_cast<char*>(out), size));
}

TEST(SplitMerge, RoundTrip)
{
    stMaps m;
    ASSERT_EQ(1, P_alphabetAlphaNumeric(m.in, m.out, 256, &m.count));
    const unsigned char value[] = {'a', '1', '-', 'B'};
    unsigned char members[8], digits[8], others[8];
    unsigned int mc = 0, dc = 0, oc = 0;
    char cls[8], cas[8];
    // Each output must be able to hold the whole value plus a terminator, so four characters need
    // 5, although no single class fills that here.
    EXPECT_EQ(-16,
              P_splitCharacters(1, value, 4, m.in, 256, 4, members, &mc, digits, &dc, others, &oc, cls, cas));
    ASSERT_EQ(1,
              P_splitCharacters(1, value, 4, m.in, 256, 5, members, &mc, digits, &dc, others, &oc, cls, cas));
    EXPECT_STREQ("AB", reinterpret_cast<char*>(members));
    EXPECT_STREQ("01", cas);
    EXPECT_STREQ("1", reinterpret_cast<char*>(digits));
    EXPECT_STREQ("-", reinterpret_cast<char*>(others));
    // The class marker has one character per input character: '1' member, '2' digit, '0' other.
    // The case marker has one per member only: '0' for the 'a' that was raised to 'A', '1' for the
    // 'B' that already was upper case.
    EXPECT_STREQ("1201", cls);

    unsigned char out[8];
    unsigned int len = 0;
    EXPECT_EQ(-16, P_mergeCharacters(1, members, mc, digits, dc, others, oc, 4, cls, cas, out, &len));
    ASSERT_EQ(1, P_mergeCharacters(1, members, mc, digits, dc, others, oc, 5, cls, cas, out, &len));
    EXPECT_EQ(4u, len);
    EXPECT_EQ(0, memcmp(value, out, 4));

    // Without the case flag nothing is upper-cased and no case marker is written.
    ASSERT_EQ(1,
              P_splitCharacters(0, value, 4, m.in, 256, 5, members, &mc, digits, &dc, others, &oc, cls, cas));
    EXPECT_STREQ("aB", reinterpret_cast<char*>(members));
    EXPECT_STREQ("", cas);
}

TEST(SplitMerge, MarkersThatDoNotFitTheCounts)
{
    unsigned char members[] = "AB";
    const unsigned char digits[] = "1";
    const unsigned char others[] = "-";
    unsigned char out[16];
    unsigned int len = 0;
    // Three members asked for, two given; and a class marker that ends early.
    EXPECT_EQ(-1, P_mergeCharacters(0, members, 2, digits, 1, others, 1, 16, "1111", "11", out, &len));
    EXPECT_EQ(-1, P_mergeCharacters(0, members, 2, digits, 1, others, 1, 16, "12", "11", out, &len));
    EXPECT_EQ(-1, P_mergeCharacters(0, nullptr, 0, nullptr, 0, nullptr, 0, 16, "", "", out, &len));
}
