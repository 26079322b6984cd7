/*
 * Checks FCE, which turns a string of 9 to 19 decimal digits into another of the same length under
 * an AES-256 key. A helper runs the call that takes a key record, while a separate computation of
 * the network on plain AES gives expected values for the form that takes an expanded key; the two
 * forms are then compared. Further tests cover a cipher keyed in advance, output written over the
 * input, short buffers and refusals. The define must stand before the includes, because OpenSSL's
 * headers look at it as they are read.
 */
#define OPENSSL_SUPPRESS_DEPRECATED // the schedule form takes a low-level AES key

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cfpeblockcipher.h"
#include "cryptotestkeys.h"
#include "pfce.h"
#include "zavtestrandom.h"

namespace
{

const stP_KEY kFceKey = zavMakeKey(QID_AES256_FCE, kAes256Key);

// For input that must succeed: it reports any other outcome and still returns the buffer. Refusals
// are tested by direct calls. The buffer starts as '#', which is no digit, so a place left
// unwritten shows up in the comparisons.
std::string fce(bool encrypt, const std::string& digits, const stP_KEY& key = kFceKey)
{
    std::string out(digits.size(), '#');
    unsigned int length = static_cast<unsigned int>(out.size());
    stP_RETURNINFO msg{};
    const int rc = encrypt ? P_FCEEncrypt(&key, reinterpret_cast<const unsigned char*>(digits.data()),
                                          static_cast<unsigned int>(digits.size()),
                                          reinterpret_cast<unsigned char*>(&out[0]), &length, &msg)
                           : P_FCEDecrypt(&key, reinterpret_cast<const unsigned char*>(digits.data()),
                                          static_cast<unsigned int>(digits.size()),
                                          reinterpret_cast<unsigned char*>(&out[0]), &length, &msg);
    EXPECT_EQ(1, rc) << digits << " " << msg.m_szMessage;
    EXPECT_EQ(digits.size(), length);
    return out;
}

} // namespace

TEST(Fce, RoundTripsEveryLength)
{
    CZavTestRandom random(15);
    // 9 and 19 are the shortest and longest lengths accepted; RefusedInputs shows 8 and 20 turned
    // down.
    for (unsigned int n = 9; n <= 19; ++n)
    {
        // The lowest and the highest value of the length, and one with leading zeros, for n = 9
        // 000111111. The zeros must survive the way through a number and back.
        std::vector<std::string> values = {std::string(n, '0'), std::string(n, '9'),
                                           "000" + std::string(n - 3, '1')};
        for (int i = 0; i < 200; ++i)
        {
            std::string v;
            for (unsigned int k = 0; k < n; ++k)
            {
                v += static_cast<char>('0' + random.Next() % 10);
            }
            values.push_back(v);
        }
        for (const std::string& v : values)
        {
            const std::string c = fce(true, v);
            ASSERT_EQ(std::string::npos, c.find_first_not_of("0123456789")) << c;
            ASSERT_EQ(v, fce(false, c)) << "n " << n;
        }
    }
    // Deterministic, and a different key gives a different result.
    EXPECT_EQ(fce(true, "1234567890123456"), fce(true, "1234567890123456"));
    // 64 hex digits make the 32 bytes of an AES-256 key.
    const stP_KEY other = zavMakeKey(QID_AES256_FCE, std::string(64, '1'));
    EXPECT_NE(fce(true, "1234567890123456"), fce(true, "1234567890123456", other));
}

// One pass of the network on a 2b-bit value, from the test's side.
uint64_t onePass(const AES_KEY& schedule, uint64_t value, unsigned int b)
{
    // For b = 15 the mask is 0x7FFF, and l and r are the upper and lower 15 bits of a 30-bit
    // value.
    const uint64_t mask = (uint64_t(1) << b) - 1;
    uint64_t l = value >> b;
    uint64_t r = value & mask;
    for (unsigned int j = 0; j < 6; ++j)
    {
        // The round number is byte 0 and the right half fills the last four bytes, highest byte
        // first; the rest stays zero. A half of 0x1234 gives 00 00 12 34 at the end of the block.
        unsigned char block[16] = {static_cast<unsigned char>(j)};
        for (int k = 0; k < 4; ++k)
        {
            block[12 + k] = static_cast<unsigned char>(r >> (24 - 8 * k));
        }
        AES_encrypt(block, block, &schedule);
        // The round value is the last four bytes of the encrypted block read as one big-endian
        // number, cut to b bits so that it fits a half.
        const uint64_t f = ((uint64_t(block[12]) << 24 | uint64_t(block[13]) << 16 |
                             uint64_t(block[14]) << 8 | uint64_t(block[15]))) &
                           mask;
        const uint64_t t = l ^ f;
        // Rounds 0 to 4 swap the halves and round 5 does not. Leaving out the last swap lets the
        // same network undo itself when the round numbers run backwards.
        l = j < 5 ? r : t;
        r = j < 5 ? t : r;
    }
    return l << b | r;
}

TEST(Fce, CycleWalkingOnTheScheduleForm)
{
    AES_KEY schedule;
    // OpenSSL returns 0 for success here, unlike the library's calls, which return 1.
    ASSERT_EQ(0, AES_set_encrypt_key(kFceKey.m_key.m_abData, 256, &schedule));
    CZavTestRandom random(3);
    int walked = 0;
    for (int i = 0; i < 400; ++i)
    {
        std::string v;
        for (int k = 0; k < 9; ++k)
        {
            v += static_cast<char>('0' + random.Next() % 10);
        }
        // 2^30 > 10^9: some values leave the decimal range and walk on.
        uint64_t expected = onePass(schedule, std::stoull(v), 15);
        // Counts the values that need more than one pass, so the test can show at its end that
        // walking took place.
        walked += expected > 999999999ULL;
        // The walk ends because a pass is a permutation of the 30-bit values: starting from a
        // value in range, its cycle must come back into range.
        while (expected > 999999999ULL)
        {
            expected = onePass(schedule, expected, 15);
        }
        unsigned char c[9];
        unsigned int len = 9;
        ASSERT_EQ(1, P_FCECrypt(&schedule, 1, reinterpret_cast<const unsigned char*>(v.data()), 9, c, &len));
        const std::string cs(reinterpret_cast<char*>(c), 9);
        ASSERT_EQ(expected, std::stoull(cs)) << v;
        // The comparison above is by number and ignores leading zeros; this one is by text, so the
        // padding to nine digits is covered too.
        EXPECT_EQ(cs, fce(true, v)) << "both forms agree";
        unsigned char back[9];
        // The encryption schedule serves decryption as well, since a Feistel network runs its
        // block cipher forwards in both directions.
        ASSERT_EQ(1, P_FCECrypt(&schedule, 0, c, 9, back, &len));
        ASSERT_EQ(v, std::string(reinterpret_cast<char*>(back), 9));
    }
    // About 7 percent of the 30-bit values lie above 999999999, so some 27 of 400 should walk. The
    // bound of 5 leaves ample room for chance.
    EXPECT_GT(walked, 5);
}

TEST(Fce, PreparedCipherMatchesStandaloneCall)
{
    CFpeBlockCipher cipher;
    ASSERT_EQ(1, cipher.Init(CFpeBlockCipher::AES256, kFceKey.m_key.m_abData, nullptr));
    // The shortest length, a card number's 16 digits, and the largest value of 19 digits, which
    // still fits 64 bits.
    for (const std::string v : {"123456789", "4111111111111111", "9999999999999999999"})
    {
        const std::string c = fce(true, v);
        for (unsigned int direction : {1u, 0u})
        {
            const std::string& in = direction == 1 ? v : c;
            std::string out(in.size(), '#');
            unsigned int length = static_cast<unsigned int>(out.size());
            ASSERT_EQ(1, P_FCECallCrypt(cipher, &kFceKey, direction, reinterpret_cast<const unsigned char*>(in.data()),
                                        length, reinterpret_cast<unsigned char*>(&out[0]), &length, nullptr));
            EXPECT_EQ(direction == 1 ? c : v, out);
        }
    }
    CFpeBlockCipher aes128;
    // The cipher is keyed, but as AES-128, while the record's id asks for AES-256.
    ASSERT_EQ(1, aes128.Init(CFpeBlockCipher::AES128, kFceKey.m_key.m_abData, nullptr));
    unsigned char out[16];
    unsigned int length = sizeof(out);
    EXPECT_EQ(-1, P_FCECallCrypt(aes128, &kFceKey, 1, reinterpret_cast<const unsigned char*>("4111111111111111"),
                                 16, out, &length, nullptr));
}

TEST(Fce, InPlaceAndCapacity)
{
    std::string v = "000012345678";
    const std::string expected = fce(true, v);
    // More room than needed: the call must replace 20 by the 12 bytes it wrote.
    unsigned int length = 20;
    ASSERT_EQ(1, P_FCEEncrypt(&kFceKey, reinterpret_cast<unsigned char*>(&v[0]), 12,
                              reinterpret_cast<unsigned char*>(&v[0]), &length, nullptr));
    EXPECT_EQ(expected, v);
    EXPECT_EQ(12u, length);

    std::string out(12, '#');
    // One byte short. The refusal must leave both the buffer and the stated capacity as they were,
    // which the next lines check.
    length = 11;
    EXPECT_EQ(-1, P_FCEEncrypt(&kFceKey, reinterpret_cast<const unsigned char*>("123456789012"), 12,
                               reinterpret_cast<unsigned char*>(&out[0]), &length, nullptr));
    EXPECT_EQ(std::string(12, '#'), out);
    EXPECT_EQ(11u, length);
}

TEST(Fce, RefusedInputs)
{
    // One digit too few, one too many, a letter within a valid length, and nothing at all share
    // one code. The last row is the highest value still accepted.
    const struct
    {
        const char* digits;
        int rc;
    } cases[] = {{"12345678", -43},
                 {"12345678901234567890", -43},
                 {"12345678a", -43},
                 {"", -43},
                 {"9999999999999999999", 1}};
    for (const auto& c : cases)
    {
        unsigned char out[32];
        unsigned int length = sizeof(out);
        EXPECT_EQ(c.rc, P_FCEEncrypt(&kFceKey, reinterpret_cast<const unsigned char*>(c.digits),
                                     static_cast<unsigned int>(strlen(c.digits)), out, &length, nullptr))
            << c.digits;
    }
    unsigned char out[16];
    unsigned int length = sizeof(out);
    stP_RETURNINFO msg{};
    const stP_KEY cbc = zavMakeKey(QID_AES256_CBC, kAes256Key);
    EXPECT_EQ(-9,
              P_FCEEncrypt(&cbc, reinterpret_cast<const unsigned char*>("123456789"), 9, out, &length, &msg));
    EXPECT_STREQ("Unsupported algorithm for this crypto operation", msg.m_szMessage);
    EXPECT_EQ(-1, P_FCEEncrypt(nullptr, reinterpret_cast<const unsigned char*>("123456789"), 9, out, &length,
                               &msg));
    // The direction is 0 or 1, and any other value is refused.
    EXPECT_EQ(-1, P_FCECallCrypt(&kFceKey, 2, reinterpret_cast<const unsigned char*>("123456789"), 9, out,
                                 &length, &msg));
    EXPECT_EQ(-1,
              P_FCECrypt(nullptr, 1, reinterpret_cast<const unsigned char*>("123456789"), 9, out, &length));
}
