/*
 * Checks PString against fixed expectations for construction, comparison, search, editing, number
 * conversion, base64, a binary encoding and code page conversion. Most tests walk a local table
 * and build a new string per row, so rows do not depend on one another, and no state is shared
 * between tests. Conversions answer with a return code and an out parameter; the out variables
 * start at values such as 99, which show whether a call wrote them. Where storage matters the
 * tests look through GetBuffer(), whose count includes the terminator and so is size() + 1 for a
 * text with storage.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "pstring.h"
#include "zavtestrandom.h"

TEST(StringConstruction, EmptyForms)
{
    // Neither a null pointer nor a zero character is an error. PString('\0') has length 0, not
    // length 1 with a zero byte inside.
    const PString forms[] = {PString(), PString(static_cast<const char*>(nullptr)), PString(""),
                             PString('\0')};
    for (const auto& s : forms)
    {
        EXPECT_EQ(0u, s.size());
        EXPECT_STREQ("", s.c_str());
    }
}

// A constructed text starts with room for the default size, so short values
// that grow a little are not moved.
TEST(StringConstruction, TextsStartWithTheDefaultRoom)
{
    const PString forms[] = {PString("a"), PString('x'), PString(7), PString(4294967295u), PString(-5ll)};
    for (const auto& s : forms)
    {
        EXPECT_LE(PString::m_ui4DefaultSize, s.GetBuffer().GetCapacity()) << s.c_str();
    }
}

TEST(StringConstruction, Numbers)
{
    // The smallest int has no positive counterpart in its type, so digits cannot be produced by
    // simply negating the value; the long long minimum below has the same limit.
    EXPECT_EQ(PString("-2147483648"), PString(INT_MIN));
    // A sign and ten digits.
    EXPECT_EQ(11u, PString(INT_MIN).size());
    EXPECT_EQ(PString("0"), PString(0u));
    EXPECT_EQ(PString("4294967295"), PString(UINT_MAX));
    EXPECT_EQ(PString("-9223372036854775808"), PString(LLONG_MIN));
    EXPECT_EQ(PString("18446744073709551615"), PString(ULLONG_MAX));
    EXPECT_EQ(PString("42"), PString(static_cast<size_t>(42)));
    // A char gives the character itself, not its code as a number.
    EXPECT_EQ(PString("x"), PString('x'));
}

TEST(StringConstruction, LongTextAndCopies)
{
    const std::string text(300, 'q');
    PString s(text.c_str());
    EXPECT_EQ(300u, s.size());
    PString copy(s);
    // Writing to the copy must leave the source alone, so the two cannot share one buffer.
    copy[0] = 'z';
    EXPECT_EQ('q', s[0]);
    // A copy takes over the capacity of its source and not just the 301 bytes that the text needs.
    EXPECT_EQ(s.GetBuffer().GetCapacity(), copy.GetBuffer().GetCapacity());

    PString moved(std::move(copy));
    EXPECT_EQ('z', moved[0]);
    // A moved-from string is the empty text and usable.
    EXPECT_EQ(0u, copy.size());
    EXPECT_STREQ("", copy.c_str());
    copy += PString("again");
    EXPECT_EQ(PString("again"), copy);
}

TEST(StringOrder, BytewiseUnsigned)
{
    // When one text is the start of the other, the shorter one sorts first.
    EXPECT_TRUE(PString("ab") < PString("abc"));
    EXPECT_TRUE(PString("abc") > PString("ab"));
    // 0x7F is 127 and 0x80 is 128. Compared as signed char the second would be -128, and the order
    // would turn round.
    EXPECT_TRUE(PString("a\x7F") < PString("a\x80"));
    EXPECT_FALSE(PString("a") < PString("a"));
    EXPECT_TRUE(PString("a") != PString("b"));
    EXPECT_TRUE(PString() < PString("a"));
}

TEST(StringSearch, FindFirstAndLast)
{
    // first and last are the expected indexes, with npos for no match. The row with \xE9 looks for
    // a byte above 127, which must be found whether char is signed or not.
    struct Case
    {
        const char* text;
        char c;
        int first;
        int last;
    } cases[] = {
        {"/file", '/', 0, PString::npos}, // index 0 is never examined by find_last_of
        {"a/b/c", '/', 1, 3},
        {"x", 'x', 0, PString::npos},
        {"", 'x', PString::npos, PString::npos},
        {"caf\xE9", '\xE9', 3, 3},
        {"abc", 'z', PString::npos, PString::npos},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.first, PString(c.text).find_first(c.c)) << c.text;
        EXPECT_EQ(c.last, PString(c.text).find_last_of(c.c)) << c.text;
    }
}

TEST(StringSearch, Substr)
{
    // A negative length means up to the end, so -1 and -5 give the same text. A length beyond the
    // end is cut, as 4, 10 gives "ef", and a position at or past the end gives the empty text.
    struct Case
    {
        unsigned int pos;
        int len;
        const char* expected;
    } cases[] = {
        {2, -1, "cdef"}, {2, -5, "cdef"}, {4, 10, "ef"}, {6, 1, ""}, {9, 1, ""}, {0, 0, ""}, {1, 2, "bc"},
    };
    const PString text("abcdef");
    for (const auto& c : cases)
    {
        EXPECT_EQ(PString(c.expected), text.substr(c.pos, c.len)) << c.pos << "," << c.len;
    }
}

TEST(StringEdit, EraseAndTrims)
{
    PString s("abcd");
    // A position past the end changes nothing and still answers 1, so the return value does not
    // tell whether text was removed.
    EXPECT_EQ(1, s.erase(9));
    EXPECT_EQ(PString("abcd"), s);
    EXPECT_EQ(1, s.erase(2));
    EXPECT_EQ(PString("ab"), s);
    // erase cuts from the position to the end, and the count follows: two characters and the
    // terminator.
    EXPECT_EQ(3u, s.GetBuffer().GetCount());

    // Only the ends are trimmed: the blank between a and b stays in all three results.
    struct Case
    {
        const char* text;
        const char* left;
        const char* right;
        const char* both;
    } cases[] = {
        {"ab  ", "ab  ", "ab", "ab"},
        {"   ", "", "", ""},
        {"  a b ", "a b ", "  a b", "a b"},
        {"", "", "", ""},
    };
    for (const auto& c : cases)
    {
        PString left(c.text), right(c.text), both(c.text);
        left.TrimLeft(' ');
        right.TrimRight(' ');
        both.Trim(' ');
        EXPECT_EQ(PString(c.left), left) << c.text;
        EXPECT_EQ(PString(c.right), right) << c.text;
        EXPECT_EQ(PString(c.both), both) << c.text;
        // The terminator stays counted; "" never had storage.
        EXPECT_EQ(c.text[0] == 0 ? 0u : both.size() + 1, both.GetBuffer().GetCount()) << c.text;
    }
}

TEST(StringEdit, Appends)
{
    PString s("ab");
    // Source and target are the same object, so the old two characters must remain readable while
    // the buffer grows, and only those two may be added.
    s += s;
    EXPECT_EQ(PString("abab"), s);
    s += PString();
    EXPECT_EQ(PString("abab"), s);

    PString t;
    // The length says how many bytes to read, not how many to add: of these five, the two zero
    // bytes are dropped.
    t.Append(5, "a\0b\0c");
    EXPECT_EQ(PString("abc"), t);
    // A length of 0 adds nothing, even though the pointer leads to text.
    t.Append(0, "zzz");
    t.Append(3, '-');
    t.append(2, '\0');
    EXPECT_EQ(PString("abc---"), t);
    EXPECT_EQ(PString("abc---x"), t + PString("x"));

    // Many small appends across block boundaries.
    PString grown;
    for (int i = 0; i < 1000; ++i)
    {
        grown += PString('k');
    }
    EXPECT_EQ(1000u, grown.size());
    EXPECT_EQ(0, grown.c_str()[1000]);
}

TEST(StringEdit, Replace)
{
    // The scan goes from left to right without overlap: in "aaa" the first "aa" becomes "b" and
    // the single a remains. Inserted text is not searched again, or "b" to "bb" would never end.
    // An empty pattern leaves the text as it is.
    struct Case
    {
        const char* text;
        const char* pattern;
        const char* replacement;
        const char* expected;
    } cases[] = {
        {"axbxc", "x", "yy", "ayybyyc"}, {"abc", "b", "bb", "abbc"}, {"abc", "", "z", "abc"},
        {"aaa", "aa", "b", "ba"},        {"abab", "ab", "", ""},     {"xyz", "xyzw", "q", "xyz"},
    };
    for (const auto& c : cases)
    {
        PString s(c.text);
        // The answer is 1 for rows without a match too, so it does not signal that something was
        // replaced.
        EXPECT_EQ(1, s.Replace(PString(c.pattern), PString(c.replacement)));
        EXPECT_EQ(PString(c.expected), s) << c.text;
    }
}

TEST(StringEdit, XmlEscape)
{
    // The ampersand that starts an inserted entity must not be escaped in turn: "<" becomes
    // "&lt;", not "&amp;lt;".
    PString s("a<b&c");
    s.TranslateToXMLEsc();
    EXPECT_EQ(PString("a&lt;b&amp;c"), s);
    PString all("&<>'\"");
    all.TranslateToXMLEsc();
    EXPECT_EQ(PString("&amp;&lt;&gt;&apos;&quot;"), all);
}

TEST(StringNumbers, ToIntUnsigned)
{
    // A return of 1 does not prove a clean number: 4294967297 is 2^32 + 1 and wraps to 1, "abc"
    // gives 0, and "-1" gives the largest value. The eleven-digit row is refused with 0 and leaves
    // the 99 untouched.
    struct Case
    {
        const char* text;
        int rc;
        unsigned int value;
    } cases[] = {
        {"4294967297", 1, 1}, {"12abc", 1, 12},       {"abc", 1, 0},
        {" 7", 1, 7},         {"12345678901", 0, 99}, {"-1", 1, 0xFFFFFFFFu},
    };
    for (const auto& c : cases)
    {
        unsigned int v = 99;
        EXPECT_EQ(c.rc, PString(c.text).ToInt(v)) << c.text;
        EXPECT_EQ(c.value, v) << c.text;
    }
}

TEST(StringNumbers, ToIntSigned)
{
    // Eleven characters are accepted in the row with a minus sign but refused with a plus sign or
    // as plain digits. The ten-digit 2147483648 passes and wraps to INT_MIN.
    struct Case
    {
        const char* text;
        int rc;
        int value;
    } cases[] = {
        {"-2147483648", 1, INT_MIN}, {"+2147483648", 0, 99}, {"12345678901", 0, 99}, {"-12", 1, -12},
        {"2147483648", 1, INT_MIN},
    };
    for (const auto& c : cases)
    {
        int v = 99;
        EXPECT_EQ(c.rc, PString(c.text).ToInt(v)) << c.text;
        EXPECT_EQ(c.value, v) << c.text;
    }
}

TEST(StringNumbers, OctalAndInt8)
{
    long long v = 5;
    EXPECT_EQ(1, PString("755").ToOctal(v));
    // 7 * 64 + 5 * 8 + 5 = 493, written here as an octal literal.
    EXPECT_EQ(0755, v);
    // 21 characters are refused with 0, as in the last check of this test; the 20 characters of
    // the smallest long long below still pass.
    EXPECT_EQ(0, PString("012345670123456701234").ToOctal(v));

    EXPECT_EQ(1, PString("-9223372036854775808").ToInt8(v));
    EXPECT_EQ(LLONG_MIN, v);
    // Leading blanks are skipped and reading stops at the first character that is not a digit.
    EXPECT_EQ(1, PString("  42x").ToInt8(v));
    EXPECT_EQ(42, v);
    // A failed extraction still answers 1 and stores what the stream stores.
    v = 5;
    EXPECT_EQ(1, PString("abc").ToInt8(v));
    EXPECT_EQ(0, v);
    EXPECT_EQ(1, PString("99999999999999999999").ToInt8(v));
    // A number too large for the type is clamped to the maximum, not wrapped as in ToInt.
    EXPECT_EQ(LLONG_MAX, v);
    EXPECT_EQ(0, PString("123456789012345678901").ToInt8(v));
}

TEST(StringBase64, RoundTripAndFailure)
{
    const char* const plain[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
    const char* const encoded[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
    // The arrays are paired by index and the bound is written out, so a new pair needs a new
    // bound. The lengths 0 to 6 cover both padded endings and the unpadded one.
    for (size_t i = 0; i < 7; ++i)
    {
        PString s(plain[i]);
        EXPECT_EQ(1, s.EncodeBase64());
        EXPECT_EQ(PString(encoded[i]), s);
        EXPECT_EQ(1, s.DecodeBase64());
        EXPECT_EQ(PString(plain[i]), s);
    }
    // The text is replaced by what was decoded before the bad group.
    PString bad("Zm9v!!!!Zm9v");
    // The first group gives "foo", the second stops the decoding, and the valid third group is not
    // reached, so "foo" appears once.
    EXPECT_EQ(0, bad.DecodeBase64());
    EXPECT_EQ(PString("foo"), bad);
    // Decoded bytes are taken up to their first zero.
    PString zero("YQBi");
    // The four characters decode to a, a zero byte and b; the call succeeds although b is lost.
    EXPECT_EQ(1, zero.DecodeBase64());
    EXPECT_EQ(PString("a"), zero);
}

TEST(StringBinary, EncodingAvoidsZeroAndApostrophe)
{
    const unsigned char zero = 0;
    PString s;
    EXPECT_EQ(1, s.EncodeBinary(&zero, 1));
    ASSERT_EQ(2u, s.size());
    EXPECT_EQ(1, static_cast<unsigned char>(s[0]));
    // 0 less the leading 1 wraps to 255, which keeps zero bytes out of the text. The cast matters
    // where char is signed, as 255 would read as -1.
    EXPECT_EQ(255, static_cast<unsigned char>(s[1]));

    PString kept("kept");
    // A null pointer or a length of 0 is refused before the old text is touched.
    EXPECT_EQ(-1, kept.EncodeBinary(nullptr, 3));
    EXPECT_EQ(-1, kept.EncodeBinary(&zero, 0));
    EXPECT_EQ(PString("kept"), kept);
}

TEST(StringBinary, RoundTripsEveryByteValue)
{
    // Data sets that force different bases and the escapes.
    std::vector<std::vector<unsigned char>> sets;
    std::vector<unsigned char> all;
    for (int i = 0; i < 256; ++i)
    {
        all.push_back(static_cast<unsigned char>(i));
    }
    // With all 256 values present, subtracting any one number maps some byte to 0 and some byte to
    // the apostrophe, so an offset alone cannot avoid both.
    sets.push_back(all);
    // An offset of 1 would turn 40 into 39, the apostrophe.
    sets.push_back({1, 2, 40, 1, 2, 40});
    sets.push_back({39, 39, 0, 0, 255});
    std::vector<unsigned char> generated;
    CZavTestRandom random(12345);
    for (int i = 0; i < 2000; ++i)
    {
        generated.push_back(static_cast<unsigned char>(random.Next()));
    }
    sets.push_back(generated);
    for (const auto& data : sets)
    {
        PString s;
        ASSERT_EQ(1, s.EncodeBinary(data.data(), static_cast<unsigned int>(data.size())));
        EXPECT_EQ(PString::npos, s.find_first('\''));
        EXPECT_EQ(s.size() + 1, s.GetBuffer().GetCount()); // no zero byte inside
        // Sized exactly to the data, so the decoder may not ask for spare room.
        std::vector<unsigned char> out(data.size());
        unsigned int outlen = 99;
        ASSERT_EQ(1, s.DecodeBinary(out.data(), static_cast<unsigned int>(out.size()), &outlen));
        EXPECT_EQ(data.size(), outlen);
        EXPECT_EQ(data, out);

        unsigned int small = 99;
        // One byte too few must give 0 and a reported length of 0, not a partial count.
        EXPECT_EQ(0, s.DecodeBinary(out.data(), static_cast<unsigned int>(out.size() - 1), &small));
        EXPECT_EQ(0u, small);
    }
}

TEST(StringBinary, DecodeArguments)
{
    PString s("\x05");
    unsigned char out[4];
    unsigned int outlen = 9;
    // A leading byte with nothing behind it is valid and decodes to no data.
    EXPECT_EQ(1, s.DecodeBinary(out, 4, &outlen));
    EXPECT_EQ(0u, outlen);
    EXPECT_EQ(-1, s.DecodeBinary(nullptr, 4, &outlen));
    EXPECT_EQ(-1, s.DecodeBinary(out, 4, nullptr));
    EXPECT_EQ(-1, s.DecodeBinary(out, 0, &outlen));
    // A text that breaks off after this \x01 has a code of its own, distinct from -1 for bad
    // arguments and 0 for an output that is too small.
    EXPECT_EQ(-43, PString("\x05\x01").DecodeBinary(out, 4, &outlen));
}

TEST(StringCodePage, Identity)
{
    // Two characters of two UTF-8 bytes each. A conversion that took them for single-byte text
    // would encode them again and lengthen the string.
    PString s("gr\xC3\xBC\xC3\x9F");
    EXPECT_EQ(1, s.ToUTF8());
    EXPECT_EQ(1, s.ToSystem());
    EXPECT_EQ(PString("gr\xC3\xBC\xC3\x9F"), s);
}

TEST(StringEdit, AppendSkipsEveryZeroByte)
{
    struct stCase
    {
        // Built with an explicit length, because a plain literal would end at its first zero byte.
        std::string bytes;
        const char* kept;
    };
    const std::string big(5000, 'x');
    const stCase cases[] = {
        {std::string("abc", 3), "abc"},
        {std::string("\0abc", 4), "abc"},
        {std::string("abc\0", 4), "abc"},
        {std::string("a\0\0\0b", 5), "ab"},
        {std::string("\0\0\0", 3), ""},
        {std::string("\0", 1), ""},
    };
    for (const stCase& c : cases)
    {
        // The text already present shows that appending starts behind it, and that rows made only
        // of zeros leave it unchanged.
        PString s("<");
        s.Append(static_cast<unsigned int>(c.bytes.size()), c.bytes.data());
        EXPECT_EQ(PString("<") + PString(c.kept), s) << c.kept;
        EXPECT_EQ(s.size() + 1, s.GetBuffer().GetCount());
    }
    PString joined;
    // 10001 bytes with one zero in the middle: 10000 must arrive, so both long runs around the
    // zero have to be copied whole.
    const std::string spaced = big + std::string(1, '\0') + big;
    joined.Append(static_cast<unsigned int>(spaced.size()), spaced.data());
    EXPECT_EQ(std::string(joined.c_str()), big + big);
}
