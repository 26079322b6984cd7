/*
 * Checks hex and base64 conversion in both directions, with fixed vectors, refused arguments and
 * generated texts. Lengths travel through a pointer: the hex functions read it as capacity and
 * write back the size used, while the base64 functions take the capacity separately and only
 * report through it. Decoders tell a bad argument, -1, from bad text, 0, and in the second case
 * still report the bytes decoded before the fault. Several tests use heap blocks of exact size so
 * that a sanitizer can see an access outside them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pconvert.h"
#include "zavtestrandom.h"

namespace
{
// Encodes into a string of two characters per byte and cuts it to the reported length, so a wrong
// length shows up as a differing text. EXPECT is used because ASSERT needs a function returning
// void.
std::string Hex(const std::vector<unsigned char>& bytes)
{
    std::string out(2 * bytes.size(), '?');
    unsigned int len = static_cast<unsigned int>(out.size());
    EXPECT_EQ(1, P_buffer2hex(bytes.data(), static_cast<unsigned int>(bytes.size()), &out[0], &len));
    out.resize(len);
    return out;
}
} // namespace

TEST(Hex, Encode)
{
    EXPECT_EQ("007F80FF", Hex({0x00, 0x7F, 0x80, 0xFF}));
    EXPECT_EQ("0123456789ABCDEF", Hex({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}));

    const unsigned char b[2] = {1, 2};
    char out[8];
    unsigned int len = 8;
    EXPECT_EQ(-1, P_buffer2hex(b, 0, out, &len));
    EXPECT_EQ(-1, P_buffer2hex(nullptr, 2, out, &len));
    EXPECT_EQ(-1, P_buffer2hex(b, 2, nullptr, &len));
    EXPECT_EQ(-1, P_buffer2hex(b, 2, out, nullptr));
    // Two bytes need four characters: three are refused, four are enough, with no place demanded
    // for a terminator.
    len = 3;
    EXPECT_EQ(-1, P_buffer2hex(b, 2, out, &len));
    len = 4;
    EXPECT_EQ(1, P_buffer2asciihex(b, 2, out, &len));
    EXPECT_EQ(0, memcmp(out, "0102", 4));
}

TEST(Hex, Decode)
{
    // A pair with a foreign character is not refused: it takes the value of the digits before that
    // character, so "G1" gives 0x00 and "1G" gives 0x01, not 0x10. An odd length returns 0 but
    // keeps the complete pairs, as "abc" keeps 0xAB.
    struct Case
    {
        const char* text;
        int rc;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"0a1B", 1, {0x0A, 0x1B}},      {"G1", 1, {0x00}}, {"1G", 1, {0x01}}, {"abc", 0, {0xAB}},
        {"666f6F", 1, {'f', 'o', 'o'}},
    };
    for (const auto& c : cases)
    {
        unsigned char out[8];
        unsigned int len = sizeof(out);
        EXPECT_EQ(c.rc, P_hex2buffer(c.text, static_cast<unsigned int>(strlen(c.text)), out, &len)) << c.text;
        EXPECT_EQ(c.bytes, std::vector<unsigned char>(out, out + len)) << c.text;
    }
    unsigned char out[2];
    unsigned int len = 1;
    EXPECT_EQ(-1, P_hex2buffer("0102", 4, out, &len));
    len = 2;
    EXPECT_EQ(-1, P_hex2buffer("0102", 0, out, &len));
    EXPECT_EQ(1, P_asciihex2buffer("0102", 4, out, &len));
}

TEST(Hex, Ax2i)
{
    // At most four digits are read, even with a limit of 9, and a smaller limit wins: 2 gives
    // 0x12. Reading also ends at the first character that is no hex digit.
    EXPECT_EQ(0x1234, ax2i("12345", 9));
    EXPECT_EQ(0x12, ax2i("12345", 2));
    EXPECT_EQ(0xAB, ax2i("aBz", 9));
    EXPECT_EQ(0, ax2i("zz", 9));
    EXPECT_EQ(0, ax2i(nullptr, 9));
    EXPECT_EQ(0, ax2i("12", 0));
    // The literal is split because "\02" would be read as one octal escape. The zero byte ends the
    // number although the limit covers all four bytes.
    EXPECT_EQ(0x1, ax2i_ascii("1\0"
                              "2",
                              4));
}

TEST(Base64, Rfc4648Vectors)
{
    const char* const plain[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
    const char* const encoded[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
    for (int i = 0; i < 7; ++i)
    {
        const auto n = static_cast<unsigned int>(strlen(plain[i]));
        unsigned int size = 99;
        // Null together with capacity 0 asks for the size only; the second call below then has to
        // report the same length.
        EXPECT_EQ(1, P_encodebase64(nullptr, 0, reinterpret_cast<const unsigned char*>(plain[i]), n, &size));
        EXPECT_EQ(strlen(encoded[i]), size);

        char text[16] = {};
        unsigned int len = 99;
        EXPECT_EQ(
            1, P_encodebase64(text, sizeof(text), reinterpret_cast<const unsigned char*>(plain[i]), n, &len));
        EXPECT_EQ(std::string(encoded[i]), std::string(text, len));

        unsigned char bytes[16];
        unsigned int out = 99;
        const auto tn = static_cast<unsigned int>(strlen(encoded[i]));
        EXPECT_EQ(1, P_decodebase64(bytes, sizeof(bytes), encoded[i], tn, &out));
        EXPECT_EQ(std::string(plain[i]), std::string(reinterpret_cast<char*>(bytes), out));
    }
}

TEST(Base64, EncodeSizes)
{
    const unsigned char data[4] = {1, 2, 3, 4};
    // Entry 0 merely lines the index up with n; a started group of three bytes costs four full
    // characters, so four bytes need eight.
    const unsigned int sizes[] = {0, 4, 4, 4, 8};
    for (unsigned int n = 1; n <= 4; ++n)
    {
        unsigned int len = 0;
        EXPECT_EQ(1, P_encodebase64(nullptr, 0, data, n, &len));
        EXPECT_EQ(sizes[n], len);
    }
    char out[8];
    unsigned int len = 0;
    EXPECT_EQ(-1, P_encodebase64(out, 7, data, 4, &len));
    // Only null and capacity 0 together form a size query; either one alone is refused.
    EXPECT_EQ(-1, P_encodebase64(nullptr, 8, data, 4, &len));
    EXPECT_EQ(-1, P_encodebase64(out, 0, data, 4, &len));
    EXPECT_EQ(-1, P_encodebase64(out, 8, nullptr, 4, &len));
    EXPECT_EQ(-1, P_encodebase64(out, 8, data, 4, nullptr));
}

TEST(Base64, DecodeBadInput)
{
    // The expected bytes are the ones complete before the fault. In "Zm9vY!==" the bad character
    // is second in its group, and the six bits before it make no byte, so "foo" remains. In
    // "Zm9vYm!=" it is third, and the twelve bits before it yield the "b".
    struct Case
    {
        const char* text;
        int rc;
        std::string bytes;
    } cases[] = {
        {"Z===", 0, ""},         // "=" in second place
        {"====Zm9v", 1, "foo"},  // padding-only group yields nothing, decoding goes on
        {"Zg==Zm8=", 1, "ffo"},  // inner padding does not end decoding
        {"\nZm9v", 0, ""},       // a line break is outside the alphabet
        {"Zm9v Zm9v", 0, "foo"}, // bytes before the bad group are kept
        {"Zm9vY!==", 0, "foo"},  // bad third character: the first byte of the group counts
        {"Zm9vYm!=", 0, "foob"}, // bad fourth character: two bytes count
        {"Zm9vYg", 0, "foo"},    // unpadded tail: refused, nothing read past the text
        {"Zm9", 0, ""},
    };
    for (const auto& c : cases)
    {
        unsigned char bytes[32];
        unsigned int out = 99;
        const auto n = static_cast<unsigned int>(strlen(c.text));
        EXPECT_EQ(c.rc, P_decodebase64(bytes, sizeof(bytes), c.text, n, &out)) << c.text;
        EXPECT_EQ(c.bytes, std::string(reinterpret_cast<char*>(bytes), out)) << c.text;
    }
}

TEST(Base64, DecodeStaysInsideItsText)
{
    // The text is exactly n bytes on the heap, with no terminator behind it:
    // the sanitizer build catches any read past it.
    for (const std::string text : {"Zm9vYg", "Zm9vY", "Zm9vYmF", "Zm9v"})
    {
        std::vector<char> exact(text.begin(), text.end());
        unsigned char bytes[16];
        unsigned int out = 0;
        const int rc =
            P_decodebase64(bytes, sizeof(bytes), exact.data(), static_cast<unsigned int>(exact.size()), &out);
        // Each text starts with the full group "Zm9v", hence three bytes in every case; lengths 5,
        // 6 and 7 leave an open group and turn the result to 0.
        EXPECT_EQ(text.size() % 4 == 0 ? 1 : 0, rc) << text;
        EXPECT_EQ(3u, out) << text;
    }
}

TEST(Base64, DecodeArguments)
{
    unsigned char bytes[8];
    unsigned int out = 0;
    // The size query answers with the text length, 4, as an upper bound and not with the three
    // bytes that come out. The capacity check uses the same bound, so three bytes are refused
    // although "foo" would fit.
    EXPECT_EQ(1, P_decodebase64(nullptr, 0, "Zm9v", 4, &out));
    EXPECT_EQ(4u, out);
    EXPECT_EQ(-1, P_decodebase64(bytes, 3, "Zm9v", 4, &out)); // capacity below the text length
    EXPECT_EQ(-1, P_decodebase64(nullptr, 4, "Zm9v", 4, &out));
    EXPECT_EQ(-1, P_decodebase64(bytes, 0, "Zm9v", 4, &out));
    EXPECT_EQ(-1, P_decodebase64(bytes, 8, nullptr, 4, &out));
    EXPECT_EQ(-1, P_decodebase64(bytes, 8, "Zm9v", 4, nullptr));
    EXPECT_EQ(1, P_decodebase64(bytes, 8, "", 0, &out));
    EXPECT_EQ(0u, out);
}

TEST(Base64, RoundTripOverAllLengths)
{
    std::vector<unsigned char> data;
    // Gives data() storage to point at in the first round, when the vector is still empty and
    // might otherwise return null.
    data.reserve(70);
    for (int n = 0; n < 70; ++n)
    {
        // The integer division rounds up to whole groups: n = 4 gives 4 * 2 = 8 characters. The
        // spare one keeps the capacity above 0 for n = 0, since a buffer with capacity 0 is
        // refused.
        std::string text(4 * ((n + 2) / 3) + 1, '\0');
        unsigned int len = 0;
        ASSERT_EQ(1, P_encodebase64(&text[0], static_cast<unsigned int>(text.size()), data.data(),
                                    static_cast<unsigned int>(n), &len));
        std::vector<unsigned char> back(len + 1);
        unsigned int out = 0;
        ASSERT_EQ(
            1, P_decodebase64(back.data(), static_cast<unsigned int>(back.size()), text.data(), len, &out));
        back.resize(out);
        EXPECT_EQ(data, back);
        // Appending after the check means that round n works on exactly n bytes. The cast wraps: n
        // = 7 gives 270, stored as 14.
        data.push_back(static_cast<unsigned char>(n * 37 + 11));
    }
}

// Generated texts in exact-size heap blocks: the sanitizer build catches any
// read past the text or write past the output.
TEST(Base64, GeneratedTextsStayInBounds)
{
    // Mixes alphabet characters with the padding sign and two characters outside the alphabet, so
    // that good, padded and broken groups all can occur.
    static const char chars[] = "ABCxyz019+/=\n ";
    CZavTestRandom random(5);
    for (int round = 0; round < 3000; ++round)
    {
        const size_t n = 1 + random.Next() % 13;
        std::vector<char> text(n);
        for (auto& c : text)
        {
            // The subtracted 1 keeps the terminator of the literal out of the choice.
            c = chars[random.Next() % (sizeof(chars) - 1)];
        }
        std::vector<unsigned char> out(n);
        unsigned int outlen = 0;
        const int rc = P_decodebase64(out.data(), static_cast<unsigned int>(n), text.data(),
                                      static_cast<unsigned int>(n), &outlen);
        // The capacity equals the text length and no pointer is null, so -1 would be wrong here;
        // either verdict on the text is fine.
        EXPECT_TRUE(rc == 1 || rc == 0);
        // Only full groups may yield bytes: n = 13 allows 13 / 4 * 3 = 9.
        EXPECT_LE(outlen, n / 4 * 3);

        // One character makes no pair, but the block still gets one byte so that the pointer is
        // valid. The result of the hex call is ignored, because only its memory accesses matter
        // here.
        std::vector<unsigned char> bytes(n / 2 == 0 ? 1 : n / 2);
        unsigned int blen = static_cast<unsigned int>(bytes.size());
        P_hex2buffer(text.data(), static_cast<unsigned int>(n), bytes.data(), &blen);
    }
}
