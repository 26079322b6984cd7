/*
 * Checks the hash calls against published digests, both as one cptHash call and as init, update
 * and final on a context. The context calls take the address of the caller's pointer, so a call
 * that ends the context can also set that pointer to null. Results are codes: 1 for success, -1
 * for a refused argument, -16 for a buffer that is too small. A null output buffer asks only for
 * the digest size. The fixture keeps the library started while a test body runs.
 */
#include "cpthash.h"
#include "cptlibenv.h"
#include "zavtesthex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

struct KnownAnswer
{
    uint32_t alg;
    std::string text;
    const char* digest;
};

const KnownAnswer kAnswers[] = {
    {CPT_HASH_SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {CPT_HASH_SHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {CPT_HASH_SHA1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {CPT_HASH_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {CPT_HASH_MD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {CPT_HASH_CRC32, "123456789", "cbf43926"},
    {CPT_HASH_CRC32, "", "00000000"},
};

Bytes AsBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

class CptHashTest : public ::testing::Test
{
protected:
    // As a fixture member it is built before the test body and destroyed after it, so no hash call
    // runs outside a library start.
    CCptLibStart m_start;
};

TEST_F(CptHashTest, KnownAnswersInOneCallAndInSteps)
{
    for (const KnownAnswer& ka : kAnswers)
    {
        SCOPED_TRACE(std::to_string(ka.alg) + " \"" + ka.text + "\"");
        // The extra space is never hashed, since len comes from the text alone. It keeps
        // data.data() non-null for the empty text, which would otherwise be refused like the null
        // pointer in SizesAndRefusals.
        const Bytes data = AsBytes(ka.text + " ");
        const uint32_t len = static_cast<uint32_t>(ka.text.size());
        Bytes digest(32);
        // Goes in as the buffer's capacity and comes back as the digest's real size, for example 4
        // for CRC32, so the resize below cuts off the unused tail.
        uint32_t digestLen = 32;
        ASSERT_EQ(cptHash(ka.alg, data.data(), len, digest.data(), &digestLen), 1);
        digest.resize(digestLen);
        EXPECT_EQ(digest, zavHex(ka.digest));

        // Every split point gives the same digest.
        for (uint32_t split = 0; split <= len; ++split)
        {
            stCptHashCtx* ctx = nullptr;
            ASSERT_EQ(cptHashInit(ka.alg, &ctx), 1);
            ASSERT_EQ(cptHashUpdate(&ctx, data.data(), split), 1);
            // At split 0 the first update gets no bytes, and at split len this one gets none.
            // "abc" is therefore tried as 0+3, 1+2, 2+1 and 3+0.
            ASSERT_EQ(cptHashUpdate(&ctx, data.data() + split, len - split), 1);
            Bytes stepped(digestLen);
            uint32_t steppedLen = digestLen;
            ASSERT_EQ(cptHashFinal(&ctx, stepped.data(), &steppedLen), 1);
            EXPECT_EQ(ctx, nullptr);
            EXPECT_EQ(stepped, digest);
        }
    }
}

TEST_F(CptHashTest, SizesAndRefusals)
{
    const Bytes data = AsBytes("data");
    struct Case
    {
        uint32_t alg;
        uint32_t size;
    };
    for (const Case& c : {Case{CPT_HASH_CRC32, 4}, Case{CPT_HASH_MD5, 16}, Case{CPT_HASH_SHA1, 20}})
    {
        uint32_t len = 0;
        EXPECT_EQ(cptHash(c.alg, data.data(), 4, nullptr, &len), 1);
        EXPECT_EQ(len, c.size);
        // One byte short of the digest. The 0xEE fill shows that a refused call writes no partial
        // digest.
        Bytes out(c.size - 1, 0xEE);
        len = c.size - 1;
        EXPECT_EQ(cptHash(c.alg, data.data(), 4, out.data(), &len), -16);
        EXPECT_EQ(out, Bytes(c.size - 1, 0xEE));
    }
    Bytes out(20);
    uint32_t len = 20;
    EXPECT_EQ(cptHash(44, data.data(), 4, out.data(), &len), -1);
    // A null data pointer is refused even with length 0, so hashing nothing still needs a real
    // pointer.
    EXPECT_EQ(cptHash(CPT_HASH_SHA1, nullptr, 0, out.data(), &len), -1);
    EXPECT_EQ(cptHash(CPT_HASH_SHA1, data.data(), 4, out.data(), nullptr), -1);
    stCptHashCtx* ctx = nullptr;
    EXPECT_EQ(cptHashInit(46, &ctx), -1);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(cptHashInit(CPT_HASH_SHA1, nullptr), -1);
}

// The calls that end a context clear the caller's pointer, so the caller's
// usual final call afterwards is refused instead of freeing it twice.
TEST_F(CptHashTest, EndedContextsCannotBeUsedAgain)
{
    const Bytes data = AsBytes("data");
    Bytes digest(20);
    struct Case
    {
        const char* what;
        // The lambdas capture nothing, so they convert to this plain function pointer and must get
        // the context, data and digest as arguments.
        int (*end)(stCptHashCtx**, const Bytes&, Bytes&);
        int rc;
    };
    const Case cases[] = {
        {"update without data",
         [](stCptHashCtx** c, const Bytes&, Bytes&) { return cptHashUpdate(c, nullptr, 4); }, -1},
        {"final without length",
         [](stCptHashCtx** c, const Bytes&, Bytes& d) { return cptHashFinal(c, d.data(), nullptr); }, -1},
        {"final into a short buffer",
         [](stCptHashCtx** c, const Bytes&, Bytes& d)
         {
             uint32_t len = 19;
             return cptHashFinal(c, d.data(), &len);
         },
         -16},
        {"final",
         [](stCptHashCtx** c, const Bytes&, Bytes& d)
         {
             uint32_t len = 20;
             return cptHashFinal(c, d.data(), &len);
         },
         1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        stCptHashCtx* ctx = nullptr;
        ASSERT_EQ(cptHashInit(CPT_HASH_SHA1, &ctx), 1);
        ASSERT_EQ(cptHashUpdate(&ctx, data.data(), 4), 1);
        EXPECT_EQ(c.end(&ctx, data, digest), c.rc);
        EXPECT_EQ(ctx, nullptr);
        // The length and buffer are good here, so the -1 below can only come from the cleared
        // context pointer.
        uint32_t len = 20;
        EXPECT_EQ(cptHashUpdate(&ctx, data.data(), 4), -1);
        EXPECT_EQ(cptHashFinal(&ctx, digest.data(), &len), -1);
    }
    EXPECT_EQ(cptHashUpdate(nullptr, data.data(), 4), -1);
}

TEST_F(CptHashTest, SizeQueryKeepsTheContext)
{
    const Bytes data = AsBytes("abc");
    stCptHashCtx* ctx = nullptr;
    ASSERT_EQ(cptHashInit(CPT_HASH_MD5, &ctx), 1);
    ASSERT_EQ(cptHashUpdate(&ctx, data.data(), 3), 1);
    uint32_t len = 0;
    // With a null buffer, final reports 16 and leaves the context alive. The same len then serves
    // as the capacity for the real final call.
    ASSERT_EQ(cptHashFinal(&ctx, nullptr, &len), 1);
    EXPECT_EQ(len, 16u);
    ASSERT_NE(ctx, nullptr);
    Bytes digest(16);
    ASSERT_EQ(cptHashFinal(&ctx, digest.data(), &len), 1);
    EXPECT_EQ(digest, zavHex("900150983cd24fb0d6963f7d28e17f72"));
}

} // namespace
