/*
 * Builds a small policy image in memory, opens a provider over it, and checks how a data element's
 * key ends up in the temporary cache. Create() puts a slot and an element id into the cache and
 * CreateContext then fills the key context from the provider. CreateCxt, ZavBlockCipher and the P_
 * cipher calls work on that context, and ClearKeyContext has to leave it all zero. The tests cover
 * the round trip, the lifetime of the block cipher, elements without a key, and the codes and
 * messages of refused loads.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "pff1.h"
#include "policyfixture.h"
#include "ppolicybuilder.h"
#include "providerfixture.h"
#include "zavaudit.h"
#include "zavkeycontext.h"
#include "zavtempcache.h"

namespace
{

// Thirty-two different byte values, so a shortened, shifted or reordered copy of the key fails the
// comparison.
const unsigned char kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Data elements 0 "aes" (AES-256 CBC with kKey), 1 "noenc" (algorithm 0),
// 2 "tok" (tokenization), 3 "fpe" (FF1 with kKey).
class KeyContext : public ::testing::Test
{
protected:
    // Elements go into the policy in the order of m_elements, so an index into the vector is also
    // the element's id in the policy. Create() relies on this, and a new element belongs at the
    // end.
    void SetUp() override
    {
        stP_POLICYBUILDER* builder = nullptr;
        ASSERT_EQ(1, P_createPolicyBuilder(&builder, m_message));
        const auto all = CPolicyFixture::Access(0xFF);
        ASSERT_EQ(1, CPolicyFixture::AddRole(builder, 1, {all, all, all}));
        m_elements.push_back(CPolicyFixture::DataElement("aes", QID_AES256_CBC, kKey, sizeof(kKey)));
        // These two values must turn up again in the key context, as m_ui4KeyIdFormat 1 and
        // m_ui4AlphabetFormat 4.
        m_elements.back().m_ui4CipherFormat = 1;
        m_elements.back().m_ui4AlphabetFormat = 4;
        m_elements.push_back(
            CPolicyFixture::DataElement("noenc", static_cast<eP_CRYPTO_ALGORITHM>(0), nullptr, 0));
        m_elements.push_back(
            CPolicyFixture::DataElement("tok", static_cast<eP_CRYPTO_ALGORITHM>(120), nullptr, 0));
        std::strcpy(m_elements.back().m_szTokenName, "TOKEN_ALPHA");
        m_elements.push_back(CPolicyFixture::DataElement("fpe", QID_FPE, kKey, sizeof(kKey)));
        for (auto& e : m_elements)
            ASSERT_EQ(1, P_addPolicyDataElement(builder, &e, sizeof(e), m_message));
        ASSERT_EQ(1, CPolicyFixture::AddUsers(builder, {{"alice", 1}}));
        m_provider = ImageProvider(builder, m_image);
        ASSERT_NE(nullptr, m_provider);
    }
    void TearDown() override { ClearKeyContext(&m_temp, m_message); }

    // Passes the same index as cached id and as element record, since a load whose id and record
    // disagree is refused. m_temp is not reset here, so a second call in one test builds over the
    // context of the first.
    int Create(unsigned int index, unsigned int action, unsigned int slot = 0)
    {
        SetCachePos(&m_temp, slot);
        SetDataElementID(&m_temp, index);
        return CreateContext(m_provider.get(), action, &m_elements[index], &m_result, &m_temp, m_message);
    }

    // Declared ahead of m_provider, so the provider is destroyed before the image it was made
    // from.
    std::vector<unsigned char> m_image;
    std::vector<stP_DATAELEMENT_KEY> m_elements;
    std::unique_ptr<stZAV_PROVIDER> m_provider;
    stZAV_TEMP_CACHE m_temp{};
    stZAV_ACTION_RESULT m_result{};
    char m_message[P_RETURNINFO_SIZE] = {};
};

TEST_F(KeyContext, ProtectContextRoundTripsWithUnprotectContext)
{
    ASSERT_EQ(1, Create(0, ZAV_ACTION_PROTECT)) << m_message;
    EXPECT_EQ(10u, m_result.m_ui4LogReturnCode);
    // A reference, not a copy: the checks after CreateCxt see the rebuilt context through it.
    const stZAV_KEY_CONTEXT& ctx = m_temp.m_keyCtx;
    EXPECT_EQ(32u, ctx.m_key.m_key.m_ui4Length);
    EXPECT_EQ(0, std::memcmp(kKey, ctx.m_key.m_key.m_abData, 32));
    EXPECT_EQ(1u, ctx.m_ui4KeyIdFormat);
    EXPECT_EQ(4u, ctx.m_ui4AlphabetFormat);
    EXPECT_STREQ("aes", ctx.m_szDataElementName);
    // Protecting needs the encrypt side alone, so the decrypt context must still be without a key
    // here.
    EXPECT_TRUE(ZavCtxHoldsKey(ctx.m_encrypt));
    EXPECT_FALSE(ZavCtxHoldsKey(ctx.m_decrypt));

    // The reprotect action keys both directions from the key already in the cache, which the
    // decryption below needs.
    ASSERT_EQ(1, CreateCxt(ZAV_ACTION_REPROTECT, &m_temp.m_keyCtx, &m_temp.m_keyCtx.m_key));
    EXPECT_TRUE(ZavCtxHoldsKey(ctx.m_encrypt));
    EXPECT_TRUE(ZavCtxHoldsKey(ctx.m_decrypt));

    const char clear[] = "4111111111111111";
    unsigned char cipher[64];
    // Goes in as the room in the buffer and comes back as the bytes written; the decryption takes
    // that count as its input length.
    unsigned int cipherLength = sizeof(cipher);
    ASSERT_EQ(
        1, P_EncryptCtx(&m_temp.m_keyCtx.m_encrypt, &ctx.m_key, clear, 16, cipher, &cipherLength, nullptr));
    unsigned char back[64];
    unsigned int backLength = sizeof(back);
    ASSERT_EQ(1, P_DecryptCtx(&m_temp.m_keyCtx.m_decrypt, &ctx.m_key, cipher, cipherLength, back, &backLength,
                              nullptr));
    ASSERT_EQ(16u, backLength);
    EXPECT_EQ(0, std::memcmp(clear, back, 16));

    ASSERT_EQ(1, ClearKeyContext(&m_temp, m_message));
    // Comparing the whole struct by bytes catches a leftover key byte, name or pointer that checks
    // of single fields could miss.
    const stZAV_KEY_CONTEXT empty{};
    EXPECT_EQ(0, std::memcmp(&empty, &m_temp.m_keyCtx, sizeof(empty)));
}

// FF1 of sixteen digits under the key record, the FF1 AES variant given.
std::vector<uint16_t> Ff1(const stP_KEY& contextKey, eP_CRYPTO_ALGORITHM aes, const CFpeBlockCipher* cipher)
{
    // Works on a copy, so the changed algorithm, padding, checksum and IV settings do not reach
    // the cached key record.
    stP_KEY key = contextKey;
    key.m_eAlgorithm = aes;
    key.m_ePaddingType = PADDING_NONE;
    key.m_eChecksumType = CHECKSUM_NONE;
    key.m_eIvType = IV_NONE;
    std::vector<uint16_t> x = {4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    uint32_t count = 0;
    // x is both input and output, so the digits are replaced in place; the 16 has to match its
    // size.
    stP_FF1_PARAMS params{&key, nullptr, 10, 10, 16, x.data(), &count, x.data()};
    stP_RETURNINFO info{};
    // Without a cipher FF1Encrypt works from the key record alone, which gives the reference
    // result for the kept cipher. EXPECT is used because ASSERT cannot return from a function that
    // has a value to return.
    EXPECT_EQ(1, cipher != nullptr ? FF1Encrypt(&params, *cipher, &info) : FF1Encrypt(&params, &info))
        << info.m_szMessage;
    return x;
}

TEST_F(KeyContext, BlockCipherIsKeptUntilTheContextIsCleared)
{
    ASSERT_EQ(1, Create(3, ZAV_ACTION_PROTECT)) << m_message;
    stZAV_KEY_CONTEXT& ctx = m_temp.m_keyCtx;
    EXPECT_EQ(nullptr, ctx.m_pBlockCipher) << "made on first use only";

    const CFpeBlockCipher* cipher = ZavBlockCipher(&ctx, CFpeBlockCipher::AES256, m_message);
    ASSERT_NE(nullptr, cipher) << m_message;
    // The same pointer must come back, so the second call reuses the first cipher instead of
    // making another.
    EXPECT_EQ(cipher, ZavBlockCipher(&ctx, CFpeBlockCipher::AES256, m_message)) << "one per key";
    EXPECT_EQ(Ff1(ctx.m_key, QID_AES256_CBC, nullptr), Ff1(ctx.m_key, QID_AES256_CBC, cipher));
    // Repeated on purpose: one encryption must leave nothing in the kept cipher that changes the
    // next result.
    EXPECT_EQ(Ff1(ctx.m_key, QID_AES256_CBC, nullptr), Ff1(ctx.m_key, QID_AES256_CBC, cipher));

    // Another variant of the same key re-keys it.
    cipher = ZavBlockCipher(&ctx, CFpeBlockCipher::AES128, m_message);
    ASSERT_NE(nullptr, cipher);
    EXPECT_EQ(CFpeBlockCipher::AES128, cipher->Cipher());
    EXPECT_EQ(Ff1(ctx.m_key, QID_AES128_CBC, nullptr), Ff1(ctx.m_key, QID_AES128_CBC, cipher));

    // Rebuilding the cipher contexts drops it with the key it was made from.
    ASSERT_EQ(1, CreateCxt(ZAV_ACTION_REPROTECT, &ctx, &ctx.m_key));
    EXPECT_EQ(nullptr, ctx.m_pBlockCipher);

    // Makes a cipher again, because CreateCxt has just dropped the last one and ClearKeyContext
    // needs one to remove.
    ASSERT_NE(nullptr, ZavBlockCipher(&ctx, CFpeBlockCipher::AES256, m_message));
    ASSERT_EQ(1, ClearKeyContext(&m_temp, m_message));
    const stZAV_KEY_CONTEXT empty{};
    EXPECT_EQ(0, std::memcmp(&empty, &m_temp.m_keyCtx, sizeof(empty))) << "no key, no schedule left";
}

TEST_F(KeyContext, BlockCipherRefusals)
{
    EXPECT_EQ(nullptr, ZavBlockCipher(nullptr, CFpeBlockCipher::AES256, m_message));
    // A keyless element has nothing to key a cipher with.
    ASSERT_EQ(1, Create(1, ZAV_ACTION_PROTECT)) << m_message;
    EXPECT_EQ(nullptr, ZavBlockCipher(&m_temp.m_keyCtx, CFpeBlockCipher::AES128, m_message));
    EXPECT_STREQ("Failed to set encrypt key", m_message);
    // A failed keying must not leave a half-made cipher in the context, where a later call could
    // take it for a usable one.
    EXPECT_EQ(nullptr, m_temp.m_keyCtx.m_pBlockCipher);
    // Triple DES takes the first 24 of the 32 key bytes.
    ASSERT_EQ(1, Create(3, ZAV_ACTION_PROTECT)) << m_message;
    EXPECT_NE(nullptr, ZavBlockCipher(&m_temp.m_keyCtx, CFpeBlockCipher::DES3, m_message));
}

// Having no key is not an error: the context is still created with return code 1, but with key
// length 0 and both cipher pointers null.
TEST_F(KeyContext, KeylessElementsGetNoKeyAndNoCipherContexts)
{
    for (unsigned int index : {1u, 2u})
    {
        ASSERT_EQ(1, Create(index, ZAV_ACTION_PROTECT)) << index;
        EXPECT_EQ(0u, m_temp.m_keyCtx.m_key.m_key.m_ui4Length);
        EXPECT_EQ(nullptr, m_temp.m_keyCtx.m_encrypt.m_pCipherCtx);
        EXPECT_EQ(nullptr, m_temp.m_keyCtx.m_decrypt.m_pCipherCtx);
    }
    // The loop ended on index 2, so the cache now describes "tok" and its token name and algorithm
    // 120 can be checked.
    EXPECT_STREQ("TOKEN_ALPHA", m_temp.m_keyCtx.m_szTokenElementName);
    EXPECT_EQ(120, GetAlgorithmFromTempCache(&m_temp));
}

TEST_F(KeyContext, KeyLoadRefusals)
{
    // Each row is tried with the record of element 0. Slot ZAV_CACHE_SLOTS is refused with -16; id
    // 1 belongs to "noenc" and not to "aes", and id 50 lies past the four elements, so both give
    // -8.
    struct Case
    {
        unsigned int index; // the cached data element id
        unsigned int slot;
        int rc;
        const char* text;
    } cases[] = {
        {0, ZAV_CACHE_SLOTS, -16, "Failed to load data encryption key - Cache is full"},
        {1, 0, -8, "Failed to load data encryption key - No such key"},  // another element now at the index
        {50, 0, -8, "Failed to load data encryption key - No such key"}, // beyond the policy
    };
    for (const Case& c : cases)
    {
        // Starts from a blank cache, so an empty key afterwards is the result of this row. The
        // fields are set by hand because Create() would pass the record that matches the id.
        m_temp = stZAV_TEMP_CACHE{};
        m_temp.m_ui4CachePos = c.slot;
        m_temp.m_ui4DataElementId = c.index;
        EXPECT_EQ(c.rc, CreateContext(m_provider.get(), ZAV_ACTION_PROTECT, &m_elements[0], &m_result,
                                      &m_temp, m_message))
            << c.index;
        EXPECT_STREQ(c.text, m_message);
        // A refused load is logged as 14, a successful one as 10.
        EXPECT_EQ(14u, m_result.m_ui4LogReturnCode);
        EXPECT_EQ(0u, m_temp.m_keyCtx.m_key.m_key.m_ui4Length);
        EXPECT_EQ(nullptr, m_temp.m_keyCtx.m_encrypt.m_pCipherCtx);
    }
}

TEST_F(KeyContext, LoadedKeyIsNotExportedAgain)
{
    // A length other than zero marks the key as loaded. Element 0 has a 32-byte key, so a fresh
    // load would change the 3 to 32; the call must succeed and leave it alone.
    stP_KEY key{};
    key.m_key.m_ui4Length = 3;
    EXPECT_EQ(1, LoadDataElementKeyFromShmem(m_provider.get(), 0, &key, &m_result, m_message, &m_temp));
    EXPECT_EQ(3u, key.m_key.m_ui4Length);
    EXPECT_EQ(10u, m_result.m_ui4LogReturnCode);
}

TEST_F(KeyContext, DataElementProperties)
{
    stZAV_REQUEST request{};
    std::strcpy(request.m_szUserName, "alice");
    std::strcpy(request.m_szDataElementName, "tok");
    stP_DATAELEMENT_KEY record{};
    ASSERT_EQ(1, GetDataElementProperties(m_provider.get(), &request, &record));
    EXPECT_EQ(120, record.m_i4Algorithm);
    // Only the element name changes, so the -8 comes from the unknown name.
    std::strcpy(request.m_szDataElementName, "none");
    EXPECT_EQ(-8, GetDataElementProperties(m_provider.get(), &request, &record));
}

} // namespace
