/*
 * Checks CHmac, which is built with an algorithm and a key, against known MAC values through the
 * one-shot Hmac and through HmacInit, HmacUpdate and HmacFinal. An unsupported algorithm or a call
 * with no computation running gives 0, and an output without room gives -16 and ends the
 * computation. Copies and assignments take the key and algorithm, while the running state stays
 * with the source.
 */
#include "chmac.h"
#include "zavtesthex.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

CByteBuffer Bytes(const std::string& text)
{
    return CByteBuffer(reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<unsigned int>(text.size()));
}

CByteBuffer HexBytes(const std::string& hex)
{
    // Empty hex gives an empty vector, whose data() may be null; it is passed on with a count of 0
    // for the rows with an empty key.
    const std::vector<unsigned char> v = zavHex(hex);
    return CByteBuffer(v.data(), static_cast<unsigned int>(v.size()));
}

std::string Hex(const CByteBuffer& b)
{
    return zavToHex(b.GetData(), b.GetCount());
}

struct HmacCase
{
    unsigned int algorithm;
    // 160 digits of 'a' make a key of 80 bytes of 0xaa, longer than the 64-byte block of MD5 and
    // SHA-1, so HMAC hashes the key before using it.
    std::string key; // hex
    std::string data;
    std::string mac;
};

// RFC 2202, and the empty key over the empty message.
const HmacCase kCases[] = {
    {46, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
    {46, "4a656665", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {46, std::string(160, 'a'), "Test Using Larger Than Block-Size Key - Hash Key First",
     "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    {46, "", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
    {47, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
    {47, "4a656665", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
    {47, std::string(160, 'a'), "Test Using Larger Than Block-Size Key - Hash Key First",
     "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    {47, "", "", "74e6f7298a9c2d168935f58c001bad88"},
};

TEST(CHmacTest, KnownAnswersOneShotAndStreamed)
{
    for (const HmacCase& c : kCases)
    {
        SCOPED_TRACE(c.data + " / " + std::to_string(c.algorithm));
        CHmac hmac(static_cast<eP_CRYPTO_ALGORITHM>(c.algorithm), HexBytes(c.key));
        CByteBuffer oneShot;
        ASSERT_EQ(hmac.Hmac(Bytes(c.data), oneShot), 1);
        EXPECT_EQ(Hex(oneShot), c.mac);

        // Byte by byte through the context, twice on one object.
        for (int round = 0; round < 2; ++round)
        {
            ASSERT_EQ(hmac.HmacInit(), 1);
            // With empty data the loop does nothing, so HmacFinal straight after HmacInit must
            // give the MAC of the empty message.
            for (char ch : c.data)
            {
                ASSERT_EQ(hmac.HmacUpdate(reinterpret_cast<const unsigned char*>(&ch), 1), 1);
            }
            CByteBuffer streamed;
            ASSERT_EQ(hmac.HmacFinal(streamed), 1);
            EXPECT_EQ(Hex(streamed), c.mac);
        }
    }
}

TEST(CHmacTest, UpdateFormsAgree)
{
    CHmac hmac(QID_SHA1_HMAC, Bytes("metering key"));
    CByteBuffer whole;
    ASSERT_EQ(hmac.Hmac(Bytes("abc"), whole), 1);

    ASSERT_EQ(hmac.HmacInit(), 1);
    // The PString form must add just the two characters; a counted terminator would change the MAC
    // and break the comparison with whole.
    ASSERT_EQ(hmac.HmacUpdate(PString("ab")), 1);
    ASSERT_EQ(hmac.HmacUpdate(Bytes("c")), 1);
    ASSERT_EQ(hmac.HmacUpdate(CByteBuffer()), 1); // nothing to add
    CByteBuffer parts;
    ASSERT_EQ(hmac.HmacFinal(parts), 1);
    EXPECT_EQ(parts, whole);
    // The size check rules out two empty buffers passing as equal.
    EXPECT_EQ(parts.GetCount(), 20u);
}

TEST(CHmacTest, FailuresAreNotReportedAsSuccess)
{
    // QID_SHA1 names the plain hash and not a keyed one. The constructor takes it, and the refusal
    // comes only from HmacInit and Hmac.
    CHmac unsupported(QID_SHA1, Bytes("k"));
    CByteBuffer out;
    EXPECT_EQ(unsupported.HmacInit(), 0);
    EXPECT_EQ(unsupported.Hmac(Bytes("x"), out), 0);
    EXPECT_EQ(out.GetCount(), 0u);

    CHmac hmac(QID_SHA1_HMAC, Bytes("k"));
    // No computation running.
    EXPECT_EQ(hmac.HmacUpdate(Bytes("x")), 0);
    EXPECT_EQ(hmac.HmacFinal(out), 0);

    // 16 bytes would hold an MD5 MAC but not the 20 bytes of SHA-1.
    CByteBuffer small(16);
    EXPECT_EQ(hmac.Hmac(Bytes("x"), small), -16);
    EXPECT_EQ(small.GetCount(), 0u);
    ASSERT_EQ(hmac.HmacInit(), 1);
    EXPECT_EQ(hmac.HmacFinal(small), -16);
    // The short Final ended the computation.
    EXPECT_EQ(hmac.HmacUpdate(Bytes("x")), 0);
}

TEST(CHmacTest, CopiesTakeTheKeyButNotARunningComputation)
{
    CHmac source(QID_MD5_HMAC, Bytes("key"));
    ASSERT_EQ(source.HmacInit(), 1);
    ASSERT_EQ(source.HmacUpdate(Bytes("partial")), 1);
    CHmac copy(source);
    EXPECT_EQ(copy.HmacUpdate(Bytes("x")), 0);
    // Starts with another algorithm and key, so the matching 16-byte MAC below proves that the
    // assignment replaced both.
    CHmac assigned(QID_SHA1_HMAC, Bytes("other"));
    assigned = source;

    CByteBuffer a, b, c;
    // The source goes on undisturbed after being copied: "partial" and "rest" must give the same
    // MAC as "partialrest" in one shot.
    ASSERT_EQ(source.HmacUpdate(Bytes("rest")), 1);
    ASSERT_EQ(source.HmacFinal(a), 1);
    ASSERT_EQ(copy.Hmac(Bytes("partialrest"), b), 1);
    ASSERT_EQ(assigned.Hmac(Bytes("partialrest"), c), 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(c.GetCount(), 16u);
}

} // namespace
