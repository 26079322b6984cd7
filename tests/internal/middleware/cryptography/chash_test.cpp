/*
 * Runs CHash against known digests, both through the one-shot Hash and through HashInit,
 * HashUpdate and HashFinal. A streamed digest needs HashInit first, and HashFinal ends it whether
 * it succeeds or finds too little room, after which HashUpdate gives -1 until the next HashInit.
 * The other tests pin down the codes, 1 for success, -1 for a refused call and -16 for a short
 * output, and what a copy takes over.
 */
#include "chash.h"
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

std::string Hex(const CByteBuffer& b)
{
    return zavToHex(b.GetData(), b.GetCount());
}

// The digest is lowercase hex, so its length also fixes the digest size: 8 digits mean 4 bytes for
// 41, and 40 digits mean 20 bytes for 45.
struct DigestCase
{
    unsigned int algorithm;
    std::string data;
    std::string digest;
};

const DigestCase kCases[] = {
    {41, "123456789", "cbf43926"},
    {41, "", "00000000"},
    {43, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {43, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {45, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {45, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {45, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
};

TEST(CHashTest, KnownAnswersOneShotAndStreamed)
{
    for (const DigestCase& c : kCases)
    {
        SCOPED_TRACE(std::to_string(c.algorithm) + " " + c.data);
        CHash hash(c.algorithm);
        CByteBuffer oneShot;
        ASSERT_EQ(hash.Hash(Bytes(c.data), oneShot), 1);
        EXPECT_EQ(Hex(oneShot), c.digest);

        // Split in two updates, twice on one object.
        for (int round = 0; round < 2; ++round)
        {
            ASSERT_EQ(hash.HashInit(), 1);
            // Integer halving gives uneven parts for odd sizes: nine characters split into 4 and
            // 5, three into 1 and 2.
            const size_t half = c.data.size() / 2;
            ASSERT_EQ(hash.HashUpdate(reinterpret_cast<const unsigned char*>(c.data.data()),
                                      static_cast<unsigned int>(half)),
                      1);
            // Empty data has half equal to its size, so the second update is skipped and the
            // zero-length first update must succeed alone.
            if (half < c.data.size())
            {
                ASSERT_EQ(hash.HashUpdate(Bytes(c.data.substr(half))), 1);
            }
            CByteBuffer streamed;
            ASSERT_EQ(hash.HashFinal(streamed), 1);
            EXPECT_EQ(Hex(streamed), c.digest);
            stCptHashCtx* context = nullptr;
            hash.GetContextHandle(context);
            EXPECT_EQ(context, nullptr);
        }
    }
}

TEST(CHashTest, ShortOutputsFailAndEndTheDigest)
{
    CHash sha1(45);
    // The 20-byte SHA-1 digest cannot fit in 16 bytes, and the failure must leave the four bytes
    // already held.
    CByteBuffer small(16);
    small.Add(reinterpret_cast<const unsigned char*>("kept"), 4);
    ASSERT_EQ(sha1.HashInit(), 1);
    EXPECT_EQ(sha1.HashFinal(small), -16);
    EXPECT_EQ(small.GetCount(), 4u);
    EXPECT_EQ(sha1.HashUpdate(Bytes("x")), -1);
    EXPECT_EQ(sha1.Hash(Bytes("x"), small), -16);
    EXPECT_EQ(small.GetCount(), 4u);

    // No storage at all: no room, not a size query that keeps the digest.
    CByteBuffer none(0u);
    ASSERT_EQ(sha1.HashInit(), 1);
    EXPECT_EQ(sha1.HashFinal(none), -16);
    EXPECT_EQ(sha1.HashUpdate(Bytes("x")), -1);
    EXPECT_EQ(sha1.Hash(Bytes("x"), none), -16);
}

TEST(CHashTest, RefusedCallsGiveMinusOne)
{
    CHash unknown(44);
    CByteBuffer out;
    EXPECT_EQ(unknown.HashInit(), -1);
    EXPECT_EQ(unknown.Hash(Bytes("x"), out), -1);
    EXPECT_EQ(out.GetCount(), 0u);

    CHash md5(43);
    // No HashInit came before, so both the update and the final are refused.
    EXPECT_EQ(md5.HashUpdate(Bytes("x")), -1);
    EXPECT_EQ(md5.HashFinal(out), -1);

    // A buffer without storage ends the running digest.
    ASSERT_EQ(md5.HashInit(), 1);
    EXPECT_EQ(md5.HashUpdate(CByteBuffer(0u)), -1);
    EXPECT_EQ(md5.HashFinal(out), -1);
}

TEST(CHashTest, RestartAndCopiesBeginAfresh)
{
    CHash sha1(45);
    ASSERT_EQ(sha1.HashInit(), 1);
    ASSERT_EQ(sha1.HashUpdate(Bytes("dropped")), 1);
    // Copied while sha1 has a digest running: the copy gets the algorithm, but its HashUpdate is
    // refused until it has its own HashInit.
    CHash copy(sha1);
    unsigned int algorithm = 0;
    copy.GetAlgorithmId(algorithm);
    EXPECT_EQ(algorithm, 45u);
    EXPECT_EQ(copy.HashUpdate(Bytes("x")), -1);

    // A second HashInit without a HashFinal throws away "dropped", so the result must be the
    // digest of "abc" alone.
    ASSERT_EQ(sha1.HashInit(), 1);
    ASSERT_EQ(sha1.HashUpdate(Bytes("abc")), 1);
    CByteBuffer out;
    ASSERT_EQ(sha1.HashFinal(out), 1);
    EXPECT_EQ(Hex(out), "a9993e364706816aba3e25717850c26c9cd0d89d");

    // Left running on purpose: the destructor releases it.
    ASSERT_EQ(copy.HashInit(), 1);
}

} // namespace
