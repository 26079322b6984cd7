/*
 * Tests digit-wise addition and subtraction modulo a radix, and the conversion of whole numbers
 * between radices, each for bytes and for 16-bit units. The arithmetic treats positions
 * independently, without a carry, and subtraction with the same key undoes addition. Conversion
 * goes through two tables, one from input symbol to digit value and one from digit value to output
 * symbol. Round trips back up the fixed values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pdigits.h"
#include "zavtestrandom.h"

using Digits = std::vector<unsigned char>;

TEST(DigitArithmetic, AddAndSubtract)
{
    // A short key repeats: 1 2 3 4 5 plus 1 2 1 2 1 gives 2 4 4 6 6. A long one is added in
    // several passes, and the last pass is filled up from the start of the key: with five ones
    // over two positions, the second position gets k1, k3 and k0 again, hence 3. No carry passes
    // on, so 9 9 plus 1 1 gives 0 0.
    struct Case
    {
        Digits data, key;
        unsigned int radix;
        Digits sum;
    } cases[] = {
        {{9, 9}, {1}, 10, {0, 0}},
        {{1, 2, 3, 4, 5}, {1, 2}, 10, {2, 4, 4, 6, 6}}, // the key repeats
        {{0}, {1}, 256, {1}},
        {{255, 0}, {1, 255}, 256, {0, 255}},
        // A key longer than the data folds: positions get k0+k3, k1+k0, k2+k1.
        {{0, 0, 0}, {1, 2, 3, 4}, 10, {5, 3, 5}},
        {{0, 0}, {1, 1, 1, 1, 1}, 10, {3, 3}}, // three passes, the last completed
    };
    for (const auto& c : cases)
    {
        Digits out(c.data.size());
        ASSERT_EQ(1, P_modmAdd(c.data.data(), static_cast<unsigned int>(c.data.size()), c.key.data(),
                               static_cast<unsigned int>(c.key.size()), c.radix, out.data()));
        EXPECT_EQ(c.sum, out);
        // In place, subtraction undoes the addition.
        ASSERT_EQ(1, P_modmSub(out.data(), static_cast<unsigned int>(out.size()), c.key.data(),
                               static_cast<unsigned int>(c.key.size()), c.radix, out.data()));
        EXPECT_EQ(c.data, out);
    }
    // Going below zero wraps into the radix: 0 - 1 gives 255 for radix 256.
    Digits zero{0}, one{1}, out(1);
    ASSERT_EQ(1, P_modmSub(zero.data(), 1, one.data(), 1, 256, out.data()));
    EXPECT_EQ(255, out[0]);
}

TEST(DigitArithmetic, Arguments)
{
    unsigned char d[2] = {1, 2}, k[1] = {1}, out[2];
    // Both directions share one signature and must refuse the same arguments. Radix 256 is the
    // last one accepted, as a digit is one byte.
    for (auto fn : {P_modmAdd, P_modmSub})
    {
        EXPECT_EQ(-1, fn(d, 2, k, 1, 257, out));
        EXPECT_EQ(-1, fn(d, 2, k, 1, 0, out));
        EXPECT_EQ(-1, fn(d, 0, k, 1, 10, out));
        EXPECT_EQ(-1, fn(d, 2, k, 0, 10, out));
        EXPECT_EQ(-1, fn(nullptr, 2, k, 1, 10, out));
        EXPECT_EQ(-1, fn(d, 2, nullptr, 1, 10, out));
        EXPECT_EQ(-1, fn(d, 2, k, 1, 10, nullptr));
        EXPECT_EQ(1, fn(d, 2, k, 1, 256, out));
    }
    unsigned short wd[1] = {1}, wk[1] = {1}, wout[1];
    EXPECT_EQ(-1, P_modmAddUnicode(wd, 1, wk, 1, 65537, wout));
    EXPECT_EQ(1, P_modmAddUnicode(wd, 1, wk, 1, 65536, wout));
    EXPECT_EQ(1, P_modmSubUnicode(wd, 1, wk, 1, 70000, wout)); // no upper bound
    EXPECT_EQ(-1, P_modmSubUnicode(wd, 1, wk, 1, 0, wout));
}

TEST(DigitArithmetic, SixteenBitRoundTrip)
{
    const std::vector<unsigned short> data{0, 1, 65535, 40000, 12};
    const std::vector<unsigned short> key{65535, 3, 9, 1, 2, 7, 65000};
    std::vector<unsigned short> out(data.size());
    ASSERT_EQ(1, P_modmAddUnicode(data.data(), 5, key.data(), 7, 65536, out.data()));
    // Seven key values fold over five positions, so the first two positions also get k5 and k6,
    // and the remaining three get k0, k1 and k2 a second time. The first is 0 + 65535 + 7 = 65542,
    // which is 6 modulo 65536; the third is 65535 + 9 + 65535 = 131079, which is 7.
    EXPECT_EQ((std::vector<unsigned short>{6, 65004, 7, 40004, 23}), out);
    ASSERT_EQ(1, P_modmSubUnicode(out.data(), 5, key.data(), 7, 65536, out.data()));
    EXPECT_EQ(data, out);
}

namespace
{
// Holds both tables for one set of symbols, where the place of a symbol is its digit value: in
// kHex, map['A'] is 10 and alphabet[10] is 'A'. One object can therefore serve as source or as
// target.
struct Radix
{
    unsigned char map[256];
    unsigned char alphabet[256];
    explicit Radix(const std::string& symbols)
    {
        // Bytes that are no symbol keep 0xFF, which is not below any radix up to 255, so an
        // unknown character can be told from a digit. With 256 symbols every entry is overwritten.
        memset(map, 0xFF, sizeof(map));
        memset(alphabet, 0, sizeof(alphabet));
        for (size_t i = 0; i < symbols.size(); ++i)
        {
            map[static_cast<unsigned char>(symbols[i])] = static_cast<unsigned char>(i);
            alphabet[i] = static_cast<unsigned char>(symbols[i]);
        }
    }
};

const Radix kDecimal("0123456789");
const Radix kHex("0123456789ABCDEF");
const Radix kBinary("01");

// Runs one conversion and returns its code; out is assigned only on success. The radices have to
// match the tables passed with them.
int Convert(unsigned int s, unsigned int t, const Radix& from, const Radix& to, const std::string& in,
            std::string& out)
{
    unsigned char buffer[256];
    // With this fill, the zero expected at buffer[len] must have been written by the conversion.
    memset(buffer, '#', sizeof(buffer));
    unsigned int len = sizeof(buffer);
    const int rc =
        P_BaseConvert(s, t, from.map, to.alphabet, reinterpret_cast<const unsigned char*>(in.data()),
                      static_cast<unsigned int>(in.size()), buffer, &len);
    if (rc == 1)
    {
        out.assign(reinterpret_cast<char*>(buffer), len);
        EXPECT_EQ(0, buffer[len]) << "terminated";
    }
    return rc;
}
} // namespace

TEST(BaseConvert, KnownValues)
{
    // Leading zeros are carried over one for one and the rest is converted as a number: "0255"
    // becomes "0" plus "FF", and "000" stays "000" instead of shrinking to "0".
    struct Case
    {
        unsigned int s, t;
        const Radix* from;
        const Radix* to;
        const char* in;
        const char* out;
    } cases[] = {
        {10, 16, &kDecimal, &kHex, "255", "FF"},
        {10, 16, &kDecimal, &kHex, "0", "0"},
        {10, 16, &kDecimal, &kHex, "000", "000"},
        {10, 16, &kDecimal, &kHex, "0255", "0FF"},
        {10, 16, &kDecimal, &kHex, "65536", "10000"},
        {10, 2, &kDecimal, &kBinary, "10", "1010"},
        {16, 10, &kHex, &kDecimal, "FFFFFFFFFFFFFFFFFFFF", "1208925819614629174706175"},
        {2, 10, &kBinary, &kDecimal, "0011", "003"},
    };
    for (const auto& c : cases)
    {
        std::string out;
        ASSERT_EQ(1, Convert(c.s, c.t, *c.from, *c.to, c.in, out)) << c.in;
        EXPECT_EQ(c.out, out) << c.in;
    }
}

TEST(BaseConvert, RoundTripsOverRadices)
{
    // Digit i is simply byte i, so symbols include the zero byte and texts must be handled by
    // length, not as terminated strings.
    std::string symbols;
    for (int i = 0; i < 256; ++i)
    {
        symbols.push_back(static_cast<char>(i));
    }
    CZavTestRandom random(7);
    for (unsigned int s : {2u, 3u, 10u, 36u, 62u, 255u, 256u})
    {
        for (unsigned int t : {2u, 7u, 10u, 16u, 256u})
        {
            const Radix from(symbols.substr(0, s)), to(symbols.substr(0, t));
            std::string in;
            // Gives 1 to s - 1; for radix 2 that is always 1.
            in.push_back(static_cast<char>(1 + random.Next() % (s - 1))); // no leading zero
            // With the first digit this makes 21. The longest result, radix 256 to 2, is at most
            // 21 * 8 = 168 digits and fits the 256 bytes in Convert.
            for (int i = 0; i < 20; ++i)
            {
                in.push_back(static_cast<char>(random.Next() % s));
            }
            std::string mid, back;
            ASSERT_EQ(1, Convert(s, t, from, to, in, mid)) << s << "->" << t;
            ASSERT_EQ(1, Convert(t, s, to, from, mid, back)) << t << "->" << s;
            EXPECT_EQ(in, back) << s << "->" << t;
        }
    }
}

TEST(BaseConvert, ErrorsAndSizeQuery)
{
    std::string out;
    // The "x" has no digit value in the decimal table, so the whole conversion is refused.
    EXPECT_EQ(-1, Convert(10, 16, kDecimal, kHex, "12x", out));
    unsigned char buffer[4];
    unsigned int len = 0;
    const auto* in = reinterpret_cast<const unsigned char*>("255");
    // Without an output buffer the call returns -16 and stores the size it asks for. That is a
    // bound, not the exact need: 14, although 255 takes eight binary digits.
    EXPECT_EQ(-16, P_BaseConvert(10, 2, kDecimal.map, kBinary.alphabet, in, 3, nullptr, &len));
    EXPECT_EQ(14u, len);
    len = 4;
    // "FF" and its terminator would fit into four bytes, but the call insists on its bound of 5
    // and reports it.
    EXPECT_EQ(-16, P_BaseConvert(10, 16, kDecimal.map, kHex.alphabet, in, 3, buffer, &len));
    EXPECT_EQ(5u, len);
    // Radices below 2 or above 256 are argument errors, as are null tables, null or empty input
    // and a missing length.
    EXPECT_EQ(-1, P_BaseConvert(1, 16, kDecimal.map, kHex.alphabet, in, 3, buffer, &len));
    EXPECT_EQ(-1, P_BaseConvert(10, 257, kDecimal.map, kHex.alphabet, in, 3, buffer, &len));
    EXPECT_EQ(-1, P_BaseConvert(10, 16, nullptr, kHex.alphabet, in, 3, buffer, &len));
    EXPECT_EQ(-1, P_BaseConvert(10, 16, kDecimal.map, nullptr, in, 3, buffer, &len));
    EXPECT_EQ(-1, P_BaseConvert(10, 16, kDecimal.map, kHex.alphabet, nullptr, 3, buffer, &len));
    EXPECT_EQ(-1, P_BaseConvert(10, 16, kDecimal.map, kHex.alphabet, in, 0, buffer, &len));
    EXPECT_EQ(-1, P_BaseConvert(10, 16, kDecimal.map, kHex.alphabet, in, 3, buffer, nullptr));
}

TEST(BaseConvert, UnicodeTwin)
{
    // Full-size tables give every 16-bit value an entry, and the loop makes them the identity:
    // symbol i stands for digit i.
    std::vector<unsigned short> map(65536, 0xFFFF), alphabet(65536, 0);
    for (unsigned int i = 0; i < 65536; ++i)
    {
        map[i] = static_cast<unsigned short>(i);
        alphabet[i] = static_cast<unsigned short>(i);
    }
    // Twelve decimal digits, one with a leading zero, to radix 65536 and back.
    const std::vector<unsigned short> in{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9};
    // The fill value reveals a write behind the result: unlike the byte version, this one adds no
    // terminator.
    std::vector<unsigned short> mid(64, 0x7777), back(64, 0x7777);
    unsigned int midlen = 64, backlen = 64;
    ASSERT_EQ(1, P_BaseConvertUnicode(10, 65536, map.data(), nullptr, alphabet.data(), nullptr, in.data(), 12,
                                      mid.data(), &midlen));
    EXPECT_EQ(0x7777, mid[midlen]) << "no terminator";
    ASSERT_EQ(1, P_BaseConvertUnicode(65536, 10, map.data(), nullptr, alphabet.data(), nullptr, mid.data(),
                                      midlen, back.data(), &backlen));
    // Only the first backlen entries are result. The leading zero of the input has to survive both
    // directions.
    EXPECT_EQ(in, std::vector<unsigned short>(back.begin(), back.begin() + backlen));
    unsigned int len = 0;
    EXPECT_EQ(-1, P_BaseConvertUnicode(10, 65537, map.data(), nullptr, alphabet.data(), nullptr, in.data(),
                                       12, mid.data(), &len));
}
