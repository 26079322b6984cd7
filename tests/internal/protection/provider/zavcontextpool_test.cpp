#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

#include "zavcontextpool.h"
#include "zavkeycontext.h"

namespace
{

class ContextPool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_provider = std::make_unique<stZAV_PROVIDER>();
        std::memset(m_provider.get(), 0, sizeof(stZAV_PROVIDER));
        ASSERT_EQ(1, ZavCreateContextPool(&m_provider->m_pContextPool));
    }
    void TearDown() override { ZavDestroyContextPool(&m_provider->m_pContextPool); }

    static stZAV_TEMP_CACHE Temp(unsigned int slot, unsigned char seed)
    {
        stZAV_TEMP_CACHE temp;
        std::memset(&temp, 0, sizeof(temp));
        temp.m_ui4CachePos = slot;
        stP_KEY& key = temp.m_keyCtx.m_key;
        key.m_eAlgorithm = QID_AES256_CBC;
        key.m_ePaddingType = PADDING_PKCS5;
        key.m_key.m_ui4Length = 32;
        for (unsigned int i = 0; i < 32; ++i)
            key.m_key.m_abData[i] = static_cast<unsigned char>(seed + i);
        return temp;
    }

    std::unique_ptr<stZAV_PROVIDER> m_provider;
};

TEST_F(ContextPool, ReusedOnlyForTheSameSlotKeyAndDirection)
{
    stZAV_TEMP_CACHE first = Temp(3, 1);
    ASSERT_EQ(1, ZavTakeSlotContexts(m_provider.get(), ZAV_ACTION_PROTECT, &first));
    ASSERT_TRUE(ZavCtxHoldsKey(first.m_keyCtx.m_encrypt));
    EVP_CIPHER_CTX* built = first.m_keyCtx.m_encrypt.m_pCipherCtx;
    ZavGiveSlotContexts(m_provider.get(), &first);
    EXPECT_EQ(nullptr, first.m_keyCtx.m_encrypt.m_pCipherCtx) << "given back, not kept by the call";

    struct Case
    {
        unsigned int slot;
        unsigned char seed;
        unsigned int action;
        bool reused;
    };
    const Case cases[] = {
        {4, 1, ZAV_ACTION_PROTECT, false},   // another slot
        {3, 2, ZAV_ACTION_PROTECT, false},   // another key in the slot
        {3, 1, ZAV_ACTION_UNPROTECT, false}, // no decrypt context was built
        {3, 1, ZAV_ACTION_PROTECT, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.slot) + " " + std::to_string(c.seed) + " " + std::to_string(c.action));
        stZAV_TEMP_CACHE temp = Temp(c.slot, c.seed);
        ASSERT_EQ(1, ZavTakeSlotContexts(m_provider.get(), c.action, &temp));
        const stP_CRYPTO_CTX& ctx =
            c.action == ZAV_ACTION_PROTECT ? temp.m_keyCtx.m_encrypt : temp.m_keyCtx.m_decrypt;
        EXPECT_TRUE(ZavCtxHoldsKey(ctx));
        EXPECT_EQ(c.reused, temp.m_keyCtx.m_encrypt.m_pCipherCtx == built);
        // Freed, not pooled, so the next case sees the pool as before.
        P_CleanupCryptoCtx(&temp.m_keyCtx.m_encrypt);
        P_CleanupCryptoCtx(&temp.m_keyCtx.m_decrypt);
    }
}

// Pairs are kept per serving thread; a thread with none of its own still
// reuses what another thread gave back.
TEST_F(ContextPool, PairGivenBackByOneThreadServesAnother)
{
    EVP_CIPHER_CTX* built = nullptr;
    std::thread(
        [&]
        {
            stZAV_TEMP_CACHE temp = Temp(7, 1);
            ASSERT_EQ(1, ZavTakeSlotContexts(m_provider.get(), ZAV_ACTION_PROTECT, &temp));
            built = temp.m_keyCtx.m_encrypt.m_pCipherCtx;
            ZavGiveSlotContexts(m_provider.get(), &temp);
        })
        .join();
    ASSERT_NE(nullptr, built);
    EXPECT_EQ(1u, ZavIdleSlotContexts(m_provider.get(), 7));
    for (int t = 0; t < 2; ++t)
    {
        // whichever shard the taking thread has, the pair is found
        std::thread(
            [&]
            {
                stZAV_TEMP_CACHE temp = Temp(7, 1);
                ASSERT_EQ(1, ZavTakeSlotContexts(m_provider.get(), ZAV_ACTION_PROTECT, &temp));
                EXPECT_EQ(built, temp.m_keyCtx.m_encrypt.m_pCipherCtx);
                ZavGiveSlotContexts(m_provider.get(), &temp);
            })
            .join();
    }
    EXPECT_EQ(1u, ZavIdleSlotContexts(m_provider.get(), 7));
}

// A slot whose key context changed keeps no cipher context of the old key,
// neither idle nor coming back from a call that was running.
TEST_F(ContextPool, DroppedSlotKeepsNothingOfItsKey)
{
    stZAV_TEMP_CACHE idle = Temp(5, 1);
    stZAV_TEMP_CACHE running = Temp(5, 1);
    stZAV_TEMP_CACHE other = Temp(6, 1);
    for (stZAV_TEMP_CACHE* t : {&idle, &running, &other})
        ASSERT_EQ(1, ZavTakeSlotContexts(m_provider.get(), ZAV_ACTION_PROTECT, t));
    ZavGiveSlotContexts(m_provider.get(), &idle);
    ZavGiveSlotContexts(m_provider.get(), &other);
    EXPECT_EQ(1u, ZavIdleSlotContexts(m_provider.get(), 5));

    ZavDropSlotContexts(m_provider.get(), 5);
    EXPECT_EQ(0u, ZavIdleSlotContexts(m_provider.get(), 5));
    EXPECT_EQ(1u, ZavIdleSlotContexts(m_provider.get(), 6)) << "other slots keep theirs";
    ZavGiveSlotContexts(m_provider.get(), &running);
    EXPECT_EQ(nullptr, running.m_keyCtx.m_encrypt.m_pCipherCtx);
    EXPECT_EQ(0u, ZavIdleSlotContexts(m_provider.get(), 5)) << "taken before the drop: freed";

    stZAV_TEMP_CACHE next = Temp(5, 1);
    ASSERT_EQ(1, ZavTakeSlotContexts(m_provider.get(), ZAV_ACTION_PROTECT, &next));
    ZavGiveSlotContexts(m_provider.get(), &next);
    EXPECT_EQ(1u, ZavIdleSlotContexts(m_provider.get(), 5)) << "taken after the drop: kept";

    ZavDropAllSlotContexts(m_provider.get());
    EXPECT_EQ(0u, ZavIdleSlotContexts(m_provider.get(), 5));
    EXPECT_EQ(0u, ZavIdleSlotContexts(m_provider.get(), 6));
}

TEST_F(ContextPool, WithoutAPoolContextsAreBuiltAndFreed)
{
    ZavDestroyContextPool(&m_provider->m_pContextPool);
    stZAV_TEMP_CACHE temp = Temp(0, 9);
    ASSERT_EQ(1, ZavTakeSlotContexts(m_provider.get(), ZAV_ACTION_UNPROTECT, &temp));
    EXPECT_TRUE(ZavCtxHoldsKey(temp.m_keyCtx.m_decrypt));
    ZavGiveSlotContexts(m_provider.get(), &temp);
    EXPECT_EQ(nullptr, temp.m_keyCtx.m_decrypt.m_pCipherCtx);
}

} // namespace
