/*
 * Tests FF1 encryption of arrays of 16-bit numerals, each below a given radix. Helpers turn text
 * into numerals and wire up the parameter records, and a second FF1 written with OpenSSL big
 * numbers gives the expected result for any size. Fixed samples come first and also confirm that
 * reference; random values over many sizes, ciphers keyed in advance and refusals follow. The
 * reference uses the library's own pseudo-random function, so the last test checks that function
 * separately against OpenSSL's CBC mode.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <string>
#include <utility>
#include <vector>

#include "cfpeblockcipher.h"
#include "cryptotestkeys.h"
#include "pff1.h"
#include "zavtesthex.h"
#include "zavtestrandom.h"

namespace
{

// The 256-bit key begins with the 16 bytes of the 128-bit one, so a mix-up of key sizes shows only
// in the results.
const std::string kFf1Aes128 = "2B7E151628AED2A6ABF7158809CF4F3C";
const std::string kFf1Aes256 = "2B7E151628AED2A6ABF7158809CF4F3CEF4359D8D580AA4F7F036D6F04FC6A94";

// Digits become 0 to 9 and lower-case letters go on from 10, so 'a' is 10 and 'i' is 18. Nothing
// is checked, so the text must hold only these characters.
std::vector<uint16_t> numerals(const std::string& text)
{
    std::vector<uint16_t> out;
    for (char c : text)
    {
        out.push_back(static_cast<uint16_t>(c <= '9' ? c - '0' : c - 'a' + 10));
    }
    return out;
}

// The inverse of numerals, for values up to 35; larger ones have no letter.
std::string text(const std::vector<uint16_t>& x)
{
    std::string out;
    for (uint16_t v : x)
    {
        out += static_cast<char>(v < 10 ? '0' + v : 'a' + v - 10);
    }
    return out;
}

// One call with all the records it points to. The parameters hold addresses of members of the same
// object, so a copy would still point into the original; build it in place and do not copy or move
// it.
struct stFf1Call
{
    stP_KEY key;
    std::vector<unsigned char> tweakBytes;
    stP_FF1_TWEAK tweak{};
    stP_FF1_PARAMS params{};
    std::vector<uint16_t> out;
    // Starts at zero so that tests can see that a refused call reported no output.
    uint32_t outCount = 0;
    stP_RETURNINFO msg{};

    // The key and tweak are copied but the input is only pointed to, so the caller's vector must
    // outlive the call. The output starts as 0xFFFF, which is no numeral in any radix below 65536.
    stFf1Call(const stP_KEY& k, const std::vector<unsigned char>& t, uint32_t radix,
              const std::vector<uint16_t>& in, uint32_t rounds = 10)
        : key(k), tweakBytes(t), out(in.size(), 0xFFFF)
    {
        tweak.m_ui4Length = static_cast<uint32_t>(tweakBytes.size());
        // For an empty tweak the pointer may be null together with length 0, which is accepted. A
        // null pointer with a length is refused, as RefusedInputs shows.
        tweak.m_pData = tweakBytes.data();
        params.m_pKey = &key;
        params.m_pTweak = &tweak;
        params.m_ui4Rounds = rounds;
        params.m_ui4Radix = radix;
        params.m_ui4Count = static_cast<uint32_t>(in.size());
        params.m_pInput = in.data();
        params.m_pOutputCount = &outCount;
        params.m_pOutput = out.data();
    }
};

// For calls that must succeed; refusals and unusual round counts use stFf1Call directly.
std::vector<uint16_t> ff1(bool encrypt, const stP_KEY& key, const std::vector<unsigned char>& tweak,
                          uint32_t radix, const std::vector<uint16_t>& in)
{
    stFf1Call call(key, tweak, radix, in);
    const int rc = encrypt ? FF1Encrypt(&call.params, &call.msg) : FF1Decrypt(&call.params, &call.msg);
    EXPECT_EQ(1, rc) << call.msg.m_szMessage;
    EXPECT_EQ(in.size(), call.outCount);
    return call.out;
}

// FF1 written down from the standard with big numbers for every size and the
// library's PRF; it checks the word-sized fast path and the big-number path
// against the same text.
std::vector<uint16_t> referenceFf1Encrypt(const stP_KEY& key, const std::vector<unsigned char>& tweak,
                                          uint32_t radix, const std::vector<uint16_t>& x,
                                          uint32_t rounds = 10)
{
    const uint32_t n = static_cast<uint32_t>(x.size());
    // The left half gets the smaller part: 15 numerals split into u = 7 and v = 8.
    const uint32_t u = n / 2;
    const uint32_t v = n - u;
    const uint32_t t = static_cast<uint32_t>(tweak.size());
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    // Each number is owned by a smart pointer, so the moves at the end of a round hand over the
    // value and free the one it replaces.
    auto big = [] { return std::unique_ptr<BIGNUM, decltype(&BN_free)>(BN_new(), BN_free); };
    // Reads numerals as one number, highest first: in radix 10 the numerals 1, 2, 3 become 1, then
    // 12, then 123.
    auto num = [&](const uint16_t* p, uint32_t count)
    {
        auto r = big();
        BN_zero(r.get());
        for (uint32_t i = 0; i < count; ++i)
        {
            BN_mul_word(r.get(), radix);
            BN_add_word(r.get(), p[i]);
        }
        return r;
    };
    auto power = [&](uint32_t e)
    {
        auto r = big();
        auto b = big();
        auto ee = big();
        BN_set_word(b.get(), radix);
        BN_set_word(ee.get(), e);
        BN_exp(r.get(), b.get(), ee.get(), ctx.get());
        return r;
    };
    auto rv = power(v);
    BN_sub_word(rv.get(), 1);
    // b is the number of bytes that holds the largest value of v numerals, and d the bytes taken
    // from the random stream each round. For ten decimal digits v is 5, 99999 needs 17 bits, so b
    // is 3 and d is 8.
    const size_t b = (BN_num_bits(rv.get()) + 7) / 8;
    const size_t d = 4 * ((b + 3) / 4) + 4;
    // The fixed first block, P. The radix takes three bytes because 65536 does not fit two. Byte 6
    // stays 10 whatever number of rounds is asked for, and u is kept only modulo 256.
    unsigned char p[16] = {1,
                           2,
                           1,
                           static_cast<unsigned char>(radix >> 16),
                           static_cast<unsigned char>(radix >> 8),
                           static_cast<unsigned char>(radix),
                           10,
                           static_cast<unsigned char>(u % 256)};
    // The numeral count and the tweak length go in with the highest byte first: n = 16 gives 00 00
    // 00 10 in bytes 8 to 11.
    for (int i = 0; i < 4; ++i)
    {
        p[8 + i] = static_cast<unsigned char>(n >> (24 - 8 * i));
        p[12 + i] = static_cast<unsigned char>(t >> (24 - 8 * i));
    }
    auto a = num(x.data(), u);
    auto bb = num(x.data() + u, v);
    // Zeros that bring tweak, round byte and number to whole blocks. A tweak of 10 bytes with b =
    // 3 makes 14, so 2 are added. The outer remainder turns 16 into 0 when nothing is needed.
    const size_t pad = (16 - (t + b + 1) % 16) % 16;
    for (unsigned int i = 0; i < rounds; ++i)
    {
        // P followed by Q, and Q is the tweak, the zeros, the round byte and the right half as b
        // bytes, in that order.
        std::vector<unsigned char> pq(16 + tweak.size());
        memcpy(pq.data(), p, 16);
        std::copy(tweak.begin(), tweak.end(), pq.begin() + 16);
        pq.insert(pq.end(), pad, 0);
        pq.push_back(static_cast<unsigned char>(i));
        std::vector<unsigned char> nb(b);
        // Writes exactly b bytes with leading zeros. A plain conversion would shorten small values
        // and upset the block alignment computed above.
        BN_bn2binpad(bb.get(), nb.data(), static_cast<int>(b));
        pq.insert(pq.end(), nb.begin(), nb.end());
        unsigned char zero[16] = {};
        unsigned char r[16];
        EXPECT_EQ(1, P_PseudoRandomFunction(&key, pq.data(), static_cast<unsigned int>(pq.size()), zero, r,
                                            nullptr));
        std::vector<unsigned char> s(r, r + 16);
        // Runs only when d is more than 16. Each further block is the encryption of r with the
        // counter j worked into its last byte; for d = 20 there is one, j = 1.
        for (size_t j = 1; j < (d + 15) / 16; ++j)
        {
            unsigned char blk[16];
            memcpy(blk, r, 16);
            blk[15] ^= static_cast<unsigned char>(j);
            unsigned char e[16];
            EXPECT_EQ(1, P_PseudoRandomFunction(&key, blk, 16, zero, e, nullptr));
            s.insert(s.end(), e, e + 16);
        }
        auto y = big();
        // Only the first d bytes count, and the rest of the last block is dropped.
        BN_bin2bn(s.data(), static_cast<int>(d), y.get());
        auto c = big();
        // The halves trade places each round, so the one being changed has u numerals in even
        // rounds and v in odd ones. The modulus has to follow it, which matters whenever n is odd.
        auto mod = power(i % 2 == 0 ? u : v);
        BN_mod_add(c.get(), a.get(), y.get(), mod.get(), ctx.get());
        // The old right half moves to the left and the new value becomes the right half, ready for
        // the next round.
        a = std::move(bb);
        bb = std::move(c);
    }
    std::vector<uint16_t> out(n);
    // BN_div_word divides in place and returns the remainder, so the numerals come out last first:
    // 123 gives 3, 2, 1. The left half holds u numerals only after an even number of rounds, so
    // callers must pass an even count.
    for (uint32_t i = u; i > 0; --i)
    {
        out[i - 1] = static_cast<uint16_t>(BN_div_word(a.get(), radix));
    }
    for (uint32_t i = n; i > u; --i)
    {
        out[i - 1] = static_cast<uint16_t>(BN_div_word(bb.get(), radix));
    }
    return out;
}

} // namespace

// The ids name CBC, yet only the AES key of the record matters to FF1; the ECB ids at the end give
// the same results.
TEST(Ff1, StandardSamples)
{
    const struct
    {
        const std::string* key;
        eP_CRYPTO_ALGORITHM algorithm;
        uint32_t radix;
        const char* tweak;
        const char* plain;
        const char* cipher;
    } samples[] = {
        {&kFf1Aes128, QID_AES128_CBC, 10, "", "0123456789", "2433477484"},
        {&kFf1Aes128, QID_AES128_CBC, 10, "39383736353433323130", "0123456789", "6124200773"},
        {&kFf1Aes128, QID_AES128_CBC, 36, "3737373770717273373737", "0123456789abcdefghi",
         "a9tv40mll9kdu509eum"},
        {&kFf1Aes256, QID_AES256_CBC, 10, "", "0123456789", "6657667009"},
        {&kFf1Aes256, QID_AES256_CBC, 10, "39383736353433323130", "0123456789", "1001623463"},
        {&kFf1Aes256, QID_AES256_CBC, 36, "3737373770717273373737", "0123456789abcdefghi",
         "xs8a0azh2avyalyzuwd"},
        // One-byte tweaks, which the published samples leave out; computed
        // apart from this code from the algorithm's text.
        {&kFf1Aes128, QID_AES128_CBC, 10, "a7", "0123456789", "0310473659"},
        {&kFf1Aes128, QID_AES128_CBC, 10, "00", "0123456789", "1518355153"},
        {&kFf1Aes256, QID_AES256_CBC, 36, "a7", "0123456789abcdefghi", "jlzgz8gdq0a4sqh008j"},
    };
    for (const auto& s : samples)
    {
        const stP_KEY key = zavMakeKey(s.algorithm, *s.key);
        const std::vector<unsigned char> tweak = zavHex(s.tweak);
        EXPECT_EQ(s.cipher, text(ff1(true, key, tweak, s.radix, numerals(s.plain))))
            << s.plain << " " << s.tweak;
        EXPECT_EQ(s.plain, text(ff1(false, key, tweak, s.radix, numerals(s.cipher)))) << s.cipher;
        // The reference is held to the same samples, which is what lets the tests below take it as
        // the expected result.
        EXPECT_EQ(s.cipher, text(referenceFf1Encrypt(key, tweak, s.radix, numerals(s.plain))));
    }
    // The ECB ids carry the same AES keys.
    EXPECT_EQ("2433477484",
              text(ff1(true, zavMakeKey(QID_AES128_ECB, kFf1Aes128), {}, 10, numerals("0123456789"))));
    EXPECT_EQ("6657667009",
              text(ff1(true, zavMakeKey(QID_AES256_ECB, kFf1Aes256), {}, 10, numerals("0123456789"))));
}

TEST(Ff1, RoundTripsAndMatchesReference)
{
    const stP_KEY key = zavMakeKey(QID_AES256_CBC, kFf1Aes256);
    // From the smallest radix accepted to the largest. The values beside 256 and 65536 are where a
    // numeral's size in bits changes.
    const uint32_t radices[] = {2, 3, 10, 16, 26, 36, 62, 100, 255, 256, 1000, 4096, 65535, 65536};
    // Two numerals is one for each half. Odd lengths give halves of different size, and the long
    // ones go beyond machine words.
    const uint32_t lengths[] = {2, 3, 5, 16, 17, 31, 40, 64, 129};
    // 0, 1, 14 and 37 bytes. At 14 the tweak and round byte leave one byte of the block, so a
    // longer number runs into the next one; 37 spans more than two blocks.
    const std::vector<std::vector<unsigned char>> tweaks = {{},
                                                            zavHex("00"),
                                                            zavHex("a7"),
                                                            zavHex("0102030405060708090a0b0c0d0e"),
                                                            std::vector<unsigned char>(37, 0xA5)};
    CZavTestRandom random(7);
    for (uint32_t radix : radices)
    {
        for (uint32_t n : lengths)
        {
            for (const auto& tweak : tweaks)
            {
                std::vector<uint16_t> x(n);
                for (auto& v : x)
                {
                    // Two draws are combined for the sake of the large radices, and the remainder
                    // keeps each numeral below the radix, at most 65535, which is the highest a
                    // 16-bit element can hold.
                    v = static_cast<uint16_t>(((random.Next() << 15) | random.Next()) % radix);
                }
                const std::vector<uint16_t> c = ff1(true, key, tweak, radix, x);
                // Each numeral must stay below the radix, or the result could not be written in
                // it. For 65536 this holds for any 16-bit value, so there the reference comparison
                // does the work.
                for (uint16_t v : c)
                {
                    ASSERT_LT(v, radix);
                }
                ASSERT_EQ(x, ff1(false, key, tweak, radix, c)) << "radix " << radix << " n " << n;
                // A round trip alone would also pass for a cipher that is wrong in the same way in
                // both directions, so the result is compared with the reference too.
                ASSERT_EQ(referenceFf1Encrypt(key, tweak, radix, x), c)
                    << "radix " << radix << " n " << n << " tweak bytes " << tweak.size();
            }
        }
    }
}

// Halves on machine words reduce each round's y and split the result into
// numerals by reciprocals whose bounds hang on the modulus: many generated
// values per geometry against the big-number reference, at moduli just above
// 2^32, at 2^32 itself, on either side of 2^62, and at numeral counts that
// are not whole fours.
TEST(Ff1, WordRoundsMatchReferenceAcrossModuli)
{
    const stP_KEY key = zavMakeKey(QID_AES256_CBC, kFf1Aes256);
    // The last column only labels failures. It follows from the other two: radix 2 with 65
    // numerals has u = 32 and v = 33, hence 2^32 beside 2^33, and 65536 with 5 has halves of 2 and
    // 3 numerals, hence 2^32 beside 2^48.
    const struct
    {
        uint32_t radix;
        uint32_t n;
        const char* moduli; // radix^u and radix^v
    } cases[] = {
        {26, 16, "2^37.6 twice"},
        {26, 15, "2^32.9 beside 2^37.6, seven numerals"},
        {62, 16, "2^47.6 twice"},
        {62, 13, "2^35.7 beside 2^41.7"},
        {10, 20, "2^33.2 twice"},
        {2, 66, "2^33 twice"},
        {2, 65, "2^32 beside 2^33"},
        {65536, 5, "2^32 beside 2^48"},
        {65535, 5, "below 2^32 beside 2^48"},
        {3, 78, "2^61.8 twice"},
        {16, 30, "2^60 twice"},
        {2, 123, "2^61 beside 2^62"},
        {10, 37, "2^59.8 beside 2^63.1"},
        {255, 15, "2^56 beside 2^64 less a little"},
        {26, 12, "below 2^32: eight-byte y"},
        {36, 11, "below 2^32, five numerals"},
    };
    CZavTestRandom random(23);
    const std::vector<unsigned char> tweak = zavHex("0a0b0c");
    for (const auto& c : cases)
    {
        // A reciprocal that is slightly off goes wrong only for some values, so one value per row
        // would not tell much.
        for (int value = 0; value < 64; ++value)
        {
            std::vector<uint16_t> x(c.n);
            for (auto& v : x)
            {
                v = static_cast<uint16_t>(((random.Next() << 15) | random.Next()) % c.radix);
            }
            const std::vector<uint16_t> y = ff1(true, key, tweak, c.radix, x);
            ASSERT_EQ(referenceFf1Encrypt(key, tweak, c.radix, x), y) << c.moduli << " value " << value;
            ASSERT_EQ(x, ff1(false, key, tweak, c.radix, y)) << c.moduli << " value " << value;
        }
    }
}

TEST(Ff1, InPlaceAndRoundCounts)
{
    const stP_KEY key = zavMakeKey(QID_AES128_CBC, kFf1Aes128);
    std::vector<uint16_t> x = numerals("0123456789");
    stFf1Call call(key, {}, 10, x);
    // Input and output are now the same array, and the object's own output vector is left unused.
    call.params.m_pOutput = x.data();
    call.params.m_pInput = x.data();
    ASSERT_EQ(1, FF1Encrypt(&call.params, &call.msg));
    EXPECT_EQ("2433477484", text(x));

    // No rounds: the input comes back.
    const std::vector<uint16_t> in = numerals("0123456789");
    // With no rounds nothing is encrypted, but the numerals are still copied out and counted.
    stFf1Call none(key, {}, 10, in, 0);
    ASSERT_EQ(1, FF1Encrypt(&none.params, &none.msg));
    EXPECT_EQ(in, none.out);
    EXPECT_EQ(10u, none.outCount);

    // One round over three numerals leaves two numerals' worth in the one-numeral half.
    const std::vector<uint16_t> odd = numerals("123");
    // The input splits into 1 and 23. After a single round 23 stands in the left half, which has
    // room for one numeral, so the call fails and reports no output.
    stFf1Call one(key, {}, 10, odd, 1);
    EXPECT_EQ(-1, FF1Encrypt(&one.params, &one.msg));
    EXPECT_EQ(0u, one.outCount);
}

// Beyond 255 rounds the round number is still one byte of Q (its low byte),
// on machine words as on big numbers.
TEST(Ff1, RoundNumberIsOneByte)
{
    const stP_KEY key = zavMakeKey(QID_AES256_CBC, kFf1Aes256);
    const std::vector<unsigned char> tweak = zavHex("0102030405060708");
    // One value for each way of computing, so that both are seen to cut the round number alike.
    const struct
    {
        uint32_t radix;
        const char* plain;
    } cases[] = {
        {10, "4111111111111111"},                         // halves of 8 digits: machine words
        {10, "0123456789012345678901234567890123456789"}, // halves of 20 digits: big numbers
    };
    for (const auto& c : cases)
    {
        const std::vector<uint16_t> plain = numerals(c.plain);
        // Rounds 0 to 299: round 256 puts 0 into Q again and round 299 puts 43.
        stFf1Call enc(key, tweak, c.radix, plain, 300);
        ASSERT_EQ(1, FF1Encrypt(&enc.params, &enc.msg)) << enc.msg.m_szMessage;
        EXPECT_EQ(referenceFf1Encrypt(key, tweak, c.radix, plain, 300), enc.out) << c.plain;
        // Decryption takes the rounds in reverse, so its first one is 299 and must use the same
        // low byte 43.
        stFf1Call dec(key, tweak, c.radix, enc.out, 300);
        ASSERT_EQ(1, FF1Decrypt(&dec.params, &dec.msg)) << dec.msg.m_szMessage;
        EXPECT_EQ(plain, dec.out) << c.plain;
    }
}

TEST(Ff1, RefusedInputs)
{
    const std::vector<uint16_t> in = numerals("0123456789");
    // Each row names one fault. The plain text has a default, so only the rows that need a special
    // one give it.
    const struct
    {
        const char* what;
        stP_KEY key;
        uint32_t radix;
        int rc;
        const char* message;
        const char* plain = "0123456789";
    } cases[] = {
        {"FF1 id as key", zavMakeKey(QID_FPE, kFf1Aes256), 10, -9, "Unsupported algorithm"},
        {"triple DES", zavMakeKey(QID_3DES_CBC, kDes3Key), 10, -9, "Unsupported algorithm"},
        {"padding 2", zavMakeKey(QID_AES256_CBC, kFf1Aes256, CHECKSUM_NONE, PADDING_PKCS5), 10, -16,
         "Buffer too small!"},
        {"IV 6", zavMakeKey(QID_AES256_CBC, kFf1Aes256, CHECKSUM_NONE, PADDING_NONE, IV_SYSTEM_APPEND), 10,
         -16, "Buffer too small!"},
        {"checksum without padding", zavMakeKey(QID_AES256_CBC, kFf1Aes256, CHECKSUM_CRC32), 10, -1,
         "Cannot use Checksum whithout Padding"},
        {"radix 1", zavMakeKey(QID_AES256_CBC, kFf1Aes256), 1, -1, "Invalid parameter!"},
        {"radix 65537", zavMakeKey(QID_AES256_CBC, kFf1Aes256), 65537, -1, "Invalid parameter!"},
        {"numeral not below radix", zavMakeKey(QID_AES256_CBC, kFf1Aes256), 8, -1, "Invalid parameter!"},
        // Eight numerals are checked at a time, the rest one by one.
        {"numeral not below radix among the first eight", zavMakeKey(QID_AES256_CBC, kFf1Aes256), 7, -1,
         "Invalid parameter!", "0000000700"},
        {"numeral not below radix after the first eight", zavMakeKey(QID_AES256_CBC, kFf1Aes256), 7, -1,
         "Invalid parameter!", "0000000070"},
    };
    for (const auto& c : cases)
    {
        const std::vector<uint16_t> plain = numerals(c.plain);
        // The output and its count belong to the call object, so each row starts with a count of 0
        // and the check below sees whether this call changed it.
        stFf1Call call(c.key, {}, c.radix, plain);
        EXPECT_EQ(c.rc, FF1Encrypt(&call.params, &call.msg)) << c.what;
        EXPECT_STREQ(c.message, call.msg.m_szMessage) << c.what;
        EXPECT_EQ(0u, call.outCount) << c.what;
        EXPECT_EQ(c.rc, FF1Decrypt(&call.params, &call.msg)) << c.what;
        // The radix 10 cases are the key record's: the key check alone
        // refuses them as the call does, and passes the others.
        stP_RETURNINFO keyMsg{};
        // The radix tells the two kinds of row apart. A new row with a faulty key record must use
        // radix 10, and one with faulty numerals or radix must use another value, or this
        // expectation is turned round.
        EXPECT_EQ(c.radix == 10 ? c.rc : 1, FF1CheckKey(&c.key, &keyMsg)) << c.what;
        if (c.radix == 10)
        {
            EXPECT_STREQ(c.message, keyMsg.m_szMessage) << c.what;
        }
    }
    EXPECT_EQ(-1, FF1Encrypt(nullptr, nullptr));
    EXPECT_EQ(-1, FF1CheckKey(nullptr, nullptr));
    stFf1Call call(zavMakeKey(QID_AES256_CBC, kFf1Aes256), {}, 10, in);
    // A tweak that claims four bytes but has no data.
    stP_FF1_TWEAK broken = {4, nullptr};
    call.params.m_pTweak = &broken;
    EXPECT_EQ(-1, FF1Encrypt(&call.params, &call.msg));
    // A missing tweak record is the empty tweak.
    call.params.m_pTweak = nullptr;
    ASSERT_EQ(1, FF1Encrypt(&call.params, &call.msg));
    EXPECT_EQ("6657667009", text(call.out));
}

// A block cipher keyed once serves every value of its key and gives what the
// call that keys its own gives, on the published samples and on values that
// need big numbers or tweaks longer than a block.
TEST(Ff1, PreparedCipherMatchesStandaloneCall)
{
    // The variant in each row must be the one the id stands for, as a mismatch is refused.
    const struct
    {
        const std::string* key;
        eP_CRYPTO_ALGORITHM algorithm;
        CFpeBlockCipher::eCipher cipher;
        uint32_t radix;
        const char* tweak;
        const char* plain;
    } cases[] = {
        {&kFf1Aes128, QID_AES128_CBC, CFpeBlockCipher::AES128, 10, "", "0123456789"},
        {&kFf1Aes128, QID_AES128_CBC, CFpeBlockCipher::AES128, 10, "39383736353433323130", "0123456789"},
        {&kFf1Aes128, QID_AES128_ECB, CFpeBlockCipher::AES128, 36, "3737373770717273373737",
         "0123456789abcdefghi"},
        {&kFf1Aes256, QID_AES256_CBC, CFpeBlockCipher::AES256, 10, "", "0123456789"},
        {&kFf1Aes256, QID_AES256_CBC, CFpeBlockCipher::AES256, 10, "39383736353433323130", "0123456789"},
        {&kFf1Aes256, QID_AES256_ECB, CFpeBlockCipher::AES256, 36, "3737373770717273373737",
         "0123456789abcdefghi"},
        {&kFf1Aes256, QID_AES256_CBC, CFpeBlockCipher::AES256, 10, "0102030405060708090a0b0c0d0e0f1011",
         "0123456789012345678901234567890123456789"},
    };
    for (const auto& c : cases)
    {
        const stP_KEY key = zavMakeKey(c.algorithm, *c.key);
        CFpeBlockCipher cipher;
        ASSERT_EQ(1, cipher.Init(c.cipher, key.m_key.m_abData, nullptr));
        const std::vector<unsigned char> tweak = zavHex(c.tweak);
        const std::vector<uint16_t> plain = numerals(c.plain);
        // The standalone call, which keys its own cipher, sets the result that the prepared one
        // must match.
        const std::vector<uint16_t> expected = ff1(true, key, tweak, c.radix, plain);
        for (int use = 0; use < 2; ++use) // the second value finds the cipher as the first left it
        {
            stFf1Call enc(key, tweak, c.radix, plain);
            ASSERT_EQ(1, FF1Encrypt(&enc.params, cipher, &enc.msg)) << enc.msg.m_szMessage;
            EXPECT_EQ(expected, enc.out) << c.plain << " " << c.tweak;
            EXPECT_EQ(plain.size(), enc.outCount);
            // Decrypts the output of the encryption just made, on the same cipher object, so a
            // change of direction between calls is covered as well.
            stFf1Call dec(key, tweak, c.radix, enc.out);
            ASSERT_EQ(1, FF1Decrypt(&dec.params, cipher, &dec.msg)) << dec.msg.m_szMessage;
            EXPECT_EQ(plain, dec.out) << c.plain;
            // The form for a key checked once gives the same.
            ASSERT_EQ(1, FF1CheckKey(&key, nullptr));
            // FF1CheckKey has just passed for this record, which is the order these calls are
            // meant for. They take the cipher too and must give the same numerals.
            stFf1Call checkedEnc(key, tweak, c.radix, plain);
            ASSERT_EQ(1, FF1EncryptCheckedKey(&checkedEnc.params, cipher, &checkedEnc.msg));
            EXPECT_EQ(expected, checkedEnc.out) << c.plain << " " << c.tweak << ", checked key";
            stFf1Call checkedDec(key, tweak, c.radix, enc.out);
            ASSERT_EQ(1, FF1DecryptCheckedKey(&checkedDec.params, cipher, &checkedDec.msg));
            EXPECT_EQ(plain, checkedDec.out) << c.plain << ", checked key";
        }
    }
}

// One prepared cipher serves values of changing geometry one after another,
// and then a new key: each value gives what the standalone call gives. The
// geometries differ in one setting at a time (radix, n, tweak length, and n
// alone with the same u mod 256), and they come back out of order. The form
// for a const cipher gives the same between them.
TEST(Ff1, PreparedCipherServesChangingGeometries)
{
    // P is made of radix, n, u modulo 256 and tweak length, so a remembered P fits only when these
    // agree. For n = 528 the byte for u is 8, as for n = 16, and only the count differs, 0x210
    // against 0x10.
    const struct
    {
        uint32_t radix;
        uint32_t n;
        uint32_t tweakLength;
    } geometries[] = {
        {10, 16, 8},   {10, 16, 0}, {10, 16, 17},
        {36, 16, 8},   {10, 17, 8}, {10, 528, 8}, // u = 264: the same u mod 256 as n = 16
        {10, 40, 8},                              // big numbers
        {65536, 3, 0},
    };
    // Ends as it starts: the new key's first value finds its P remembered
    // under the old key.
    const std::vector<size_t> order = {0, 1, 0, 2, 3, 0, 4, 5, 0, 6, 7, 1, 6, 0, 3, 2, 5, 0};
    // Must be at least as long as the largest tweak length above, 17, since each tweak is cut from
    // its front.
    const std::vector<unsigned char> tweakBytes(32, 0x5A);
    CZavTestRandom random(11);
    CFpeBlockCipher cipher;
    // The cipher object is kept across both keys, so anything it holds from the first must not
    // reach values under the second.
    for (const std::string* keyHex : {&kFf1Aes256, &kAes256Key})
    {
        const stP_KEY key = zavMakeKey(QID_AES256_CBC, *keyHex);
        // Keys the same object anew. Starting with a fresh cipher instead would hide a leftover
        // from the earlier key.
        ASSERT_EQ(1, cipher.Init(CFpeBlockCipher::AES256, key.m_key.m_abData, nullptr));
        for (size_t g : order)
        {
            const auto& geometry = geometries[g];
            const std::vector<unsigned char> tweak(tweakBytes.begin(),
                                                   tweakBytes.begin() + geometry.tweakLength);
            std::vector<uint16_t> plain(geometry.n);
            for (auto& v : plain)
            {
                v = static_cast<uint16_t>(((random.Next() << 15) | random.Next()) % geometry.radix);
            }
            // Computed without the shared cipher, so it cannot be touched by anything that object
            // remembers.
            const std::vector<uint16_t> expected = ff1(true, key, tweak, geometry.radix, plain);
            // The const form first: it finds the P of the value before.
            stFf1Call viaConst(key, tweak, geometry.radix, plain);
            // std::as_const picks the overload for a const cipher on the very same object.
            ASSERT_EQ(1, FF1Encrypt(&viaConst.params, std::as_const(cipher), &viaConst.msg))
                << viaConst.msg.m_szMessage;
            EXPECT_EQ(expected, viaConst.out) << "geometry " << g << ", const";
            stFf1Call enc(key, tweak, geometry.radix, plain);
            ASSERT_EQ(1, FF1Encrypt(&enc.params, cipher, &enc.msg)) << enc.msg.m_szMessage;
            EXPECT_EQ(expected, enc.out) << "geometry " << g;
            // The geometry is that of the encryption just before, so this call meets a cipher last
            // used with the same settings.
            stFf1Call dec(key, tweak, geometry.radix, enc.out);
            ASSERT_EQ(1, FF1Decrypt(&dec.params, cipher, &dec.msg)) << dec.msg.m_szMessage;
            EXPECT_EQ(plain, dec.out) << "geometry " << g;
        }
    }
}

TEST(Ff1, PreparedCipherRefusals)
{
    const std::vector<uint16_t> in = numerals("0123456789");
    const stP_KEY key256 = zavMakeKey(QID_AES256_CBC, kFf1Aes256);
    CFpeBlockCipher aes128;
    // Keyed with the first 16 bytes of the longer key: a working cipher of the wrong variant for
    // the record.
    ASSERT_EQ(1, aes128.Init(CFpeBlockCipher::AES128, key256.m_key.m_abData, nullptr));
    CFpeBlockCipher unkeyed;
    CFpeBlockCipher aes256;
    ASSERT_EQ(1, aes256.Init(CFpeBlockCipher::AES256, key256.m_key.m_abData, nullptr));
    // The first two rows have a good record and a cipher that does not fit it. The last two have a
    // faulty record and a fitting cipher, so their code can only come from the record.
    const struct
    {
        const char* what;
        stP_KEY key;
        const CFpeBlockCipher* cipher;
        int rc;
        const char* message;
    } cases[] = {
        {"not keyed", key256, &unkeyed, -1, "Invalid parameter!"},
        {"other AES variant", key256, &aes128, -1, "Invalid parameter!"},
        // The key record's own checks come first, as in the standalone call.
        {"FF1 id as key", zavMakeKey(QID_FPE, kFf1Aes256), &aes256, -9, "Unsupported algorithm"},
        {"padding 2", zavMakeKey(QID_AES256_CBC, kFf1Aes256, CHECKSUM_NONE, PADDING_PKCS5), &aes256, -16,
         "Buffer too small!"},
    };
    for (const auto& c : cases)
    {
        stFf1Call call(c.key, {}, 10, in);
        EXPECT_EQ(c.rc, FF1Encrypt(&call.params, *c.cipher, &call.msg)) << c.what;
        EXPECT_STREQ(c.message, call.msg.m_szMessage) << c.what;
        EXPECT_EQ(0u, call.outCount) << c.what;
        EXPECT_EQ(c.rc, FF1Decrypt(&call.params, *c.cipher, &call.msg)) << c.what;
    }
    EXPECT_EQ(-1, FF1Encrypt(nullptr, aes256, nullptr));
    // The checked-key form still refuses an unkeyed cipher and numerals
    // outside the radix.
    stFf1Call unkeyedCall(key256, {}, 10, in);
    EXPECT_EQ(-1, FF1EncryptCheckedKey(&unkeyedCall.params, unkeyed, &unkeyedCall.msg));
    EXPECT_EQ(0u, unkeyedCall.outCount);
    // In radix 8 the numerals 8 and 9 at the end of the input are out of range.
    stFf1Call aboveRadix(key256, {}, 8, in);
    EXPECT_EQ(-1, FF1DecryptCheckedKey(&aboveRadix.params, aes256, &aboveRadix.msg));
    EXPECT_STREQ("Invalid parameter!", aboveRadix.msg.m_szMessage);
    EXPECT_EQ(-1, FF1EncryptCheckedKey(nullptr, aes256, nullptr));
}

TEST(Ff1Helpers, NumAndStrRadix)
{
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> n(BN_new(), BN_free);
    // 40 numerals of radix 65536 go through several machine words.
    std::vector<uint16_t> x(40);
    // Steps down from 65535 to 27432 without wrapping, so all 40 numerals differ and a misplaced
    // one is noticed.
    for (size_t i = 0; i < x.size(); ++i)
    {
        x[i] = static_cast<uint16_t>(0xFFFF - i * 977);
    }
    ASSERT_EQ(1, P_NumRadix(x.data(), 40, 65536, ctx.get(), n.get()));
    // 40 numerals of 16 bits make 640 bits, and all are needed because the first numeral, 0xFFFF,
    // has its top bit set.
    EXPECT_EQ(640, BN_num_bits(n.get()));
    std::vector<uint16_t> back(40);
    // One place too few. This refusal must leave the number as it was, because the next call
    // converts the same one.
    uint32_t capacity = 39;
    EXPECT_EQ(-16, P_StrRadix(n.get(), 40, 65536, ctx.get(), &capacity, back.data()));
    capacity = 40;
    ASSERT_EQ(1, P_StrRadix(n.get(), 40, 65536, ctx.get(), &capacity, back.data()));
    EXPECT_EQ(x, back);
    // The conversion uses up its argument, leaving zero behind. A caller that still needs the
    // number has to keep a copy.
    EXPECT_TRUE(BN_is_zero(n.get()));

    // radix^m itself does not fit m numerals; one less does.
    BN_set_word(n.get(), 1000);
    // 1000 is 10 to the third and takes four digits, while 999 below is the largest value that
    // fits three.
    capacity = 3;
    EXPECT_EQ(-1, P_StrRadix(n.get(), 3, 10, ctx.get(), &capacity, back.data()));
    // The value is set afresh, as the call before may have changed the number.
    BN_set_word(n.get(), 999);
    // A null context is accepted in this direction, whereas P_NumRadix refuses one below.
    ASSERT_EQ(1, P_StrRadix(n.get(), 3, 10, nullptr, &capacity, back.data()));
    EXPECT_EQ("999", text(std::vector<uint16_t>(back.begin(), back.begin() + 3)));

    EXPECT_EQ(-1, P_NumRadix(nullptr, 3, 10, ctx.get(), n.get()));
    EXPECT_EQ(-1, P_NumRadix(x.data(), 3, 10, nullptr, n.get()));
    EXPECT_EQ(-1, P_StrRadix(nullptr, 3, 10, ctx.get(), &capacity, back.data()));
    EXPECT_EQ(-1, P_StrRadix(n.get(), 3, 10, ctx.get(), &capacity, nullptr));
}

TEST(Ff1Helpers, PseudoRandomFunctionIsCbcMac)
{
    const stP_KEY key = zavMakeKey(QID_AES128_CBC, kAes128Key);
    // Two whole blocks and a tail of 8 bytes.
    std::vector<unsigned char> data(40);
    for (size_t i = 0; i < data.size(); ++i)
    {
        data[i] = static_cast<unsigned char>(i * 7);
    }
    const std::vector<unsigned char> start = zavHex("000102030405060708090a0b0c0d0e0f");
    unsigned char out[16];
    ASSERT_EQ(1, P_PseudoRandomFunction(&key, data.data(), 40, start.data(), out, nullptr));

    // The last CBC block of the whole blocks, with the start block as IV; the tail is ignored.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> c(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
    ASSERT_EQ(1, EVP_EncryptInit_ex(c.get(), EVP_aes_128_cbc(), nullptr, key.m_key.m_abData, start.data()));
    // No padding, so that OpenSSL's output is just the two data blocks.
    EVP_CIPHER_CTX_set_padding(c.get(), 0);
    unsigned char cbc[32];
    int len = 0;
    ASSERT_EQ(1, EVP_EncryptUpdate(c.get(), cbc, &len, data.data(), 32));
    // In CBC each block depends on the ones before it, so the second block of 16 bytes is the MAC
    // over all 32.
    EXPECT_EQ(zavToHex(cbc + 16, 16), zavToHex(out, 16));

    unsigned char shortOut[16];
    // Less than one block: nothing is encrypted, the call returns 0 and the start block comes out
    // unchanged. This differs from the -1 of a missing key.
    EXPECT_EQ(0, P_PseudoRandomFunction(&key, data.data(), 15, start.data(), shortOut, nullptr));
    EXPECT_EQ(zavToHex(start), zavToHex(shortOut, 16));
    EXPECT_EQ(-1, P_PseudoRandomFunction(nullptr, data.data(), 32, start.data(), out, nullptr));
}
