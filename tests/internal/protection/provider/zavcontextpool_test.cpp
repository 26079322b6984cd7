#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <shared_mutex>
#include <thread>
#include <vector>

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

    // A temp as LoadTempCache leaves it: the key read with the slot's
    // generation, under the policy lock.
    stZAV_TEMP_CACHE Loaded(unsigned int slot, unsigned char seed)
    {
        stZAV_TEMP_CACHE temp = Temp(slot, seed);
        temp.m_ui4PoolGeneration = ZavSlotGeneration(m_provider.get(), slot);
        temp.m_ui1PoolKeyLoaded = 1;
        return temp;
    }

    // One protect's take and give; the encrypt context the call had (null
    // when the take failed).
    EVP_CIPHER_CTX* Serve(stZAV_TEMP_CACHE temp)
    {
        if (ZavTakeSlotContexts(m_provider.get(), ZAV_ACTION_PROTECT, &temp) != 1)
            return nullptr;
        EVP_CIPHER_CTX* used = temp.m_keyCtx.m_encrypt.m_pCipherCtx;
        ZavGiveSlotContexts(m_provider.get(), &temp);
        return used;
    }
    // The same on a thread of its own, which then ends.
    EVP_CIPHER_CTX* ServeOnOwnThread(const stZAV_TEMP_CACHE& temp)
    {
        EVP_CIPHER_CTX* used = nullptr;
        std::thread([&] { used = Serve(temp); }).join();
        return used;
    }

    std::unique_ptr<stZAV_PROVIDER> m_provider;
};

// What the temp's encrypt context makes of one block, against a context
// built afresh from the temp's key: equal only under the same key.
bool EncryptsUnderItsKey(stZAV_TEMP_CACHE& temp)
{
    const unsigned char block[16] = {'p', 'o', 'o', 'l'};
    unsigned char pooled[64] = {};
    unsigned char fresh[64] = {};
    unsigned int pooledLength = sizeof(pooled);
    unsigned int freshLength = sizeof(fresh);
    stP_CRYPTO_CTX own{};
    if (P_CreateCryptoCtx(&temp.m_keyCtx.m_key, 1, nullptr, 0, &own, nullptr) != 1)
        return false;
    const bool ok =
        P_EncryptCtx(&temp.m_keyCtx.m_encrypt, &temp.m_keyCtx.m_key, block, sizeof(block), pooled,
                     &pooledLength, nullptr) == 1 &&
        P_EncryptCtx(&own, &temp.m_keyCtx.m_key, block, sizeof(block), fresh, &freshLength, nullptr) == 1 &&
        pooledLength == freshLength && std::memcmp(pooled, fresh, freshLength) == 0;
    P_CleanupCryptoCtx(&own);
    return ok;
}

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
    EVP_CIPHER_CTX* built = ServeOnOwnThread(Temp(7, 1));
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

// A loaded key takes the pairs of its generation without a key comparison:
// a key read before a drop never takes a pair given back after it, and its
// own pair is not kept.
TEST_F(ContextPool, LoadedKeyTakesOnlyItsGenerationsPairs)
{
    stZAV_TEMP_CACHE first = Loaded(5, 1);
    ASSERT_EQ(1, ZavTakeSlotContexts(m_provider.get(), ZAV_ACTION_PROTECT, &first));
    EVP_CIPHER_CTX* built = first.m_keyCtx.m_encrypt.m_pCipherCtx;
    ZavGiveSlotContexts(m_provider.get(), &first);
    EXPECT_EQ(0, first.m_ui1PoolKeyLoaded);

    stZAV_TEMP_CACHE again = Loaded(5, 1);
    ASSERT_EQ(1, ZavTakeSlotContexts(m_provider.get(), ZAV_ACTION_PROTECT, &again));
    EXPECT_EQ(built, again.m_keyCtx.m_encrypt.m_pCipherCtx);

    stZAV_TEMP_CACHE stale = Loaded(5, 1); // read before the slot changes key
    ZavDropSlotContexts(m_provider.get(), 5);
    ZavGiveSlotContexts(m_provider.get(), &again);
    EXPECT_EQ(0u, ZavIdleSlotContexts(m_provider.get(), 5)) << "taken before the drop: freed";

    stZAV_TEMP_CACHE changed = Loaded(5, 2);
    ASSERT_EQ(1, ZavTakeSlotContexts(m_provider.get(), ZAV_ACTION_PROTECT, &changed));
    EVP_CIPHER_CTX* newer = changed.m_keyCtx.m_encrypt.m_pCipherCtx;
    ZavGiveSlotContexts(m_provider.get(), &changed);
    ASSERT_EQ(1u, ZavIdleSlotContexts(m_provider.get(), 5));

    ASSERT_EQ(1, ZavTakeSlotContexts(m_provider.get(), ZAV_ACTION_PROTECT, &stale));
    EXPECT_NE(newer, stale.m_keyCtx.m_encrypt.m_pCipherCtx) << "the new key's pair went to the old key";
    EXPECT_TRUE(EncryptsUnderItsKey(stale));
    ZavGiveSlotContexts(m_provider.get(), &stale);
    EXPECT_EQ(1u, ZavIdleSlotContexts(m_provider.get(), 5)) << "the old key's pair is not kept";

    stZAV_TEMP_CACHE next = Loaded(5, 2);
    ASSERT_EQ(1, ZavTakeSlotContexts(m_provider.get(), ZAV_ACTION_PROTECT, &next));
    EXPECT_EQ(newer, next.m_keyCtx.m_encrypt.m_pCipherCtx);
    ZavGiveSlotContexts(m_provider.get(), &next);
}

// A call whose key was not loaded from the slot (its key compared) may give
// back a pair of another key under the slot's generation: a loaded key never
// takes it without the comparison.
TEST_F(ContextPool, LoadedKeyTakesNoPairOfAComparedCallWithAnotherKey)
{
    stZAV_TEMP_CACHE other = Temp(4, 3);
    ASSERT_EQ(1, ZavTakeSlotContexts(m_provider.get(), ZAV_ACTION_PROTECT, &other));
    EVP_CIPHER_CTX* foreign = other.m_keyCtx.m_encrypt.m_pCipherCtx;
    ZavGiveSlotContexts(m_provider.get(), &other);
    ASSERT_EQ(1u, ZavIdleSlotContexts(m_provider.get(), 4));

    stZAV_TEMP_CACHE loaded = Loaded(4, 1);
    ASSERT_EQ(1, ZavTakeSlotContexts(m_provider.get(), ZAV_ACTION_PROTECT, &loaded));
    EXPECT_NE(foreign, loaded.m_keyCtx.m_encrypt.m_pCipherCtx);
    EXPECT_TRUE(EncryptsUnderItsKey(loaded));
    ZavGiveSlotContexts(m_provider.get(), &loaded);

    // The same key given back by a compared call is still found by comparing.
    stZAV_TEMP_CACHE same = Temp(4, 1);
    ASSERT_EQ(1, ZavTakeSlotContexts(m_provider.get(), ZAV_ACTION_PROTECT, &same));
    EXPECT_TRUE(EncryptsUnderItsKey(same));
    ZavGiveSlotContexts(m_provider.get(), &same);
}

// A loaded call's pair is kept without a copy of its key: a call whose key
// is compared never takes it, even with the same key, while the next loaded
// call does.
TEST_F(ContextPool, PairOfALoadedCallServesLoadedCallsOnly)
{
    stZAV_TEMP_CACHE loaded = Loaded(2, 1);
    ASSERT_EQ(1, ZavTakeSlotContexts(m_provider.get(), ZAV_ACTION_PROTECT, &loaded));
    EVP_CIPHER_CTX* built = loaded.m_keyCtx.m_encrypt.m_pCipherCtx;
    ZavGiveSlotContexts(m_provider.get(), &loaded);
    ASSERT_EQ(1u, ZavIdleSlotContexts(m_provider.get(), 2));

    stZAV_TEMP_CACHE compared = Temp(2, 1);
    ASSERT_EQ(1, ZavTakeSlotContexts(m_provider.get(), ZAV_ACTION_PROTECT, &compared));
    EXPECT_NE(built, compared.m_keyCtx.m_encrypt.m_pCipherCtx);
    EXPECT_TRUE(EncryptsUnderItsKey(compared));
    EXPECT_EQ(1u, ZavIdleSlotContexts(m_provider.get(), 2));
    P_CleanupCryptoCtx(&compared.m_keyCtx.m_encrypt);

    stZAV_TEMP_CACHE next = Loaded(2, 1);
    ASSERT_EQ(1, ZavTakeSlotContexts(m_provider.get(), ZAV_ACTION_PROTECT, &next));
    EXPECT_EQ(built, next.m_keyCtx.m_encrypt.m_pCipherCtx);
    EXPECT_TRUE(EncryptsUnderItsKey(next));
    ZavGiveSlotContexts(m_provider.get(), &next);
}

// Serving threads load the slot's key under the shared side of a policy
// lock and take and give pairs, while the slot changes key under the
// exclusive side: every pair a thread gets encrypts under the key it loaded.
TEST_F(ContextPool, PairsFollowTheSlotKeyWhileItChanges)
{
    std::shared_mutex policy;
    unsigned char seed = 1; // the slot's key, changed under the exclusive side
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<int> served{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&]
            {
                while (!stop.load())
                {
                    stZAV_TEMP_CACHE temp;
                    {
                        std::shared_lock<std::shared_mutex> shared(policy);
                        temp = Loaded(9, seed);
                    }
                    // widen the window in which the slot may change under the loaded key
                    std::this_thread::yield();
                    if (ZavTakeSlotContexts(m_provider.get(), ZAV_ACTION_PROTECT, &temp) != 1 ||
                        !EncryptsUnderItsKey(temp))
                        ++wrong;
                    ZavGiveSlotContexts(m_provider.get(), &temp);
                    ++served;
                }
            });
    for (int change = 0; change < 200; ++change)
    {
        // let the threads serve between changes
        for (const int until = served.load() + 20; served.load() < until;)
            std::this_thread::yield();
        std::unique_lock<std::shared_mutex> exclusive(policy);
        seed = static_cast<unsigned char>(seed % 7 + 1);
        ZavDropSlotContexts(m_provider.get(), 9);
    }
    stop = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, wrong.load());
}

// A loaded call's contexts stay with its thread: they serve that thread's
// next loaded call of the slot, never a call after the slot changed key,
// nor a pool made after theirs was destroyed.
TEST_F(ContextPool, ThreadsOwnContextsNeverOutliveTheirKey)
{
    EVP_CIPHER_CTX* built = Serve(Loaded(5, 1));
    ASSERT_NE(nullptr, built);
    ASSERT_EQ(1u, ZavIdleSlotContexts(m_provider.get(), 5));

    ZavDropSlotContexts(m_provider.get(), 5);
    EXPECT_EQ(0u, ZavIdleSlotContexts(m_provider.get(), 5));
    stZAV_TEMP_CACHE changed = Loaded(5, 2);
    ASSERT_EQ(1, ZavTakeSlotContexts(m_provider.get(), ZAV_ACTION_PROTECT, &changed));
    EXPECT_NE(built, changed.m_keyCtx.m_encrypt.m_pCipherCtx) << "the old key's contexts served the new key";
    EXPECT_TRUE(EncryptsUnderItsKey(changed));
    built = changed.m_keyCtx.m_encrypt.m_pCipherCtx;
    ZavGiveSlotContexts(m_provider.get(), &changed);
    ASSERT_EQ(1u, ZavIdleSlotContexts(m_provider.get(), 5));

    // A call of the other direction adds its context to the thread's: both
    // directions are reused from then on.
    stZAV_TEMP_CACHE decrypt = Loaded(5, 2);
    ASSERT_EQ(1, ZavTakeSlotContexts(m_provider.get(), ZAV_ACTION_UNPROTECT, &decrypt));
    EVP_CIPHER_CTX* decrypting = decrypt.m_keyCtx.m_decrypt.m_pCipherCtx;
    ZavGiveSlotContexts(m_provider.get(), &decrypt);
    for (const unsigned int action : {ZAV_ACTION_PROTECT, ZAV_ACTION_UNPROTECT})
    {
        stZAV_TEMP_CACHE again = Loaded(5, 2);
        ASSERT_EQ(1, ZavTakeSlotContexts(m_provider.get(), action, &again));
        EXPECT_EQ(built, again.m_keyCtx.m_encrypt.m_pCipherCtx) << action;
        EXPECT_EQ(decrypting, again.m_keyCtx.m_decrypt.m_pCipherCtx) << action;
        ZavGiveSlotContexts(m_provider.get(), &again);
    }

    // The destroyed pool's contexts are freed; a new one, wherever it lies,
    // builds its own, also for a slot at the generation the old one had.
    ASSERT_NE(nullptr, Serve(Loaded(7, 1)));
    ZavDestroyContextPool(&m_provider->m_pContextPool);
    ASSERT_EQ(1, ZavCreateContextPool(&m_provider->m_pContextPool));
    EXPECT_EQ(0u, ZavIdleSlotContexts(m_provider.get(), 7));
    stZAV_TEMP_CACHE fresh = Loaded(7, 3);
    ASSERT_EQ(1, ZavTakeSlotContexts(m_provider.get(), ZAV_ACTION_PROTECT, &fresh));
    EXPECT_TRUE(EncryptsUnderItsKey(fresh));
    ZavGiveSlotContexts(m_provider.get(), &fresh);

    // An ending thread hands its current contexts to the pool, which frees
    // them when the slot changes key.
    EVP_CIPHER_CTX* ended = ServeOnOwnThread(Loaded(6, 1));
    ASSERT_NE(nullptr, ended);
    ASSERT_EQ(1u, ZavIdleSlotContexts(m_provider.get(), 6));
    stZAV_TEMP_CACHE after = Loaded(6, 1);
    ASSERT_EQ(1, ZavTakeSlotContexts(m_provider.get(), ZAV_ACTION_PROTECT, &after));
    EXPECT_EQ(ended, after.m_keyCtx.m_encrypt.m_pCipherCtx);
    ZavGiveSlotContexts(m_provider.get(), &after);
    ZavDropSlotContexts(m_provider.get(), 6);
    EXPECT_EQ(0u, ZavIdleSlotContexts(m_provider.get(), 6));
}

// A key's schedule does not outlive the key in a thread that stays idle:
// the drop frees it, and one the owner was using when the drop came is
// freed at the owner's next take or give.
TEST_F(ContextPool, DropsFreeTheKeptContextsOfIdleThreads)
{
    std::promise<void> served;
    std::promise<void> finish;
    std::thread idle([&] {
        Serve(Loaded(3, 1));
        served.set_value();
        finish.get_future().wait();
    });
    served.get_future().wait();
    EXPECT_EQ(1u, ZavThreadKeptEntries(m_provider.get()));
    ZavDropSlotContexts(m_provider.get(), 3);
    EXPECT_EQ(0u, ZavThreadKeptEntries(m_provider.get())) << "the idle thread kept the dropped key's schedule";
    finish.set_value();
    idle.join();

    // In use on this thread while another drops every slot.
    stZAV_TEMP_CACHE temp = Loaded(4, 1);
    ASSERT_NE(nullptr, Serve(temp));
    temp = Loaded(4, 1);
    stP_CRYPTO_CTX* own = ZavThreadSlotContext(m_provider.get(), ZAV_ACTION_PROTECT, &temp);
    ASSERT_NE(nullptr, own);
    std::thread([&] { ZavDropAllSlotContexts(m_provider.get()); }).join();
    ZavEndThreadSlotContext();
    EXPECT_EQ(1u, ZavThreadKeptEntries(m_provider.get())) << "freed while in use";
    stZAV_TEMP_CACHE next = Loaded(9, 2);
    ASSERT_NE(nullptr, Serve(next));
    EXPECT_EQ(1u, ZavThreadKeptEntries(m_provider.get())) << "the stale entry stayed beside the new one";
    EXPECT_EQ(1u, ZavIdleSlotContexts(m_provider.get(), 9));
}

// A name field as the callers pass it: P_DATAELEMENT_NAME_SIZE bytes.
struct stName
{
    explicit stName(const char* text) { std::strncpy(m_sz, text, sizeof(m_sz) - 1); }
    char m_sz[P_DATAELEMENT_NAME_SIZE] = {};
};

std::shared_ptr<const void> Data(int value)
{
    return std::make_shared<int>(value);
}

int ValueOf(const std::shared_ptr<const void>& data)
{
    return data != nullptr ? *static_cast<const int*>(data.get()) : -1;
}

// A thread that got a slot's data once gets it again without the slot's
// lock: what it gets must still be what the slot holds, after the data was
// replaced, the slot dropped, or asked of another pool or under another
// kind or name.
TEST_F(ContextPool, SlotDataSeenAgainIsWhatTheSlotHolds)
{
    stZAV_PROVIDER* provider = m_provider.get();
    const stName name("CARD");
    const stName other("CARD2");
    const uint32_t generation = ZavSlotGeneration(provider, 3);
    ZavSetSlotData(provider, 3, generation, 1, name.m_sz, Data(10));
    ASSERT_EQ(10, ValueOf(ZavGetSlotData(provider, 3, 1, name.m_sz)));
    EXPECT_EQ(10, ValueOf(ZavGetSlotData(provider, 3, 1, name.m_sz)));
    EXPECT_EQ(nullptr, ZavGetSlotData(provider, 3, 2, name.m_sz));
    EXPECT_EQ(nullptr, ZavGetSlotData(provider, 3, 1, other.m_sz));
    EXPECT_EQ(nullptr, ZavGetSlotData(provider, 3 + 8, 1, name.m_sz));

    // Replaced at the same generation: the new data, on this thread and another.
    ZavSetSlotData(provider, 3, generation, 1, name.m_sz, Data(11));
    EXPECT_EQ(11, ValueOf(ZavGetSlotData(provider, 3, 1, name.m_sz)));
    int seen = 0;
    std::thread([&] { seen = ValueOf(ZavGetSlotData(provider, 3, 1, name.m_sz)); }).join();
    EXPECT_EQ(11, seen);

    // What a caller still holds outlives a drop; the slot gives nothing.
    const std::shared_ptr<const void> held = ZavGetSlotData(provider, 3, 1, name.m_sz);
    ZavDropSlotContexts(provider, 3);
    EXPECT_EQ(nullptr, ZavGetSlotData(provider, 3, 1, name.m_sz));
    EXPECT_EQ(11, ValueOf(held));
    ZavSetSlotData(provider, 3, generation, 1, name.m_sz, Data(12)); // an old generation stores nothing
    EXPECT_EQ(nullptr, ZavGetSlotData(provider, 3, 1, name.m_sz));

    // A new pool, wherever it lies, knows none of the old pool's data.
    ZavSetSlotData(provider, 3, ZavSlotGeneration(provider, 3), 1, name.m_sz, Data(13));
    ASSERT_EQ(13, ValueOf(ZavGetSlotData(provider, 3, 1, name.m_sz)));
    ZavDestroyContextPool(&provider->m_pContextPool);
    ASSERT_EQ(1, ZavCreateContextPool(&provider->m_pContextPool));
    EXPECT_EQ(nullptr, ZavGetSlotData(provider, 3, 1, name.m_sz));
}

// A borrowed look is only ever the data Get would give now, and only once
// the thread holds its own reference: never data replaced or dropped since.
TEST_F(ContextPool, SlotDataPeekedIsWhatGetGivesNow)
{
    stZAV_PROVIDER* provider = m_provider.get();
    const stName name("CARD");
    const stName other("CARD2");
    const uint32_t generation = ZavSlotGeneration(provider, 3);
    ZavSetSlotData(provider, 3, generation, 1, name.m_sz, Data(10));
    EXPECT_EQ(nullptr, ZavPeekSlotData(provider, 3, 1, name.m_sz)) << "no reference of the thread's yet";
    const std::shared_ptr<const void> got = ZavGetSlotData(provider, 3, 1, name.m_sz);
    ASSERT_EQ(10, ValueOf(got));
    EXPECT_EQ(got.get(), ZavPeekSlotData(provider, 3, 1, name.m_sz));
    EXPECT_EQ(nullptr, ZavPeekSlotData(provider, 3, 2, name.m_sz));
    EXPECT_EQ(nullptr, ZavPeekSlotData(provider, 3, 1, other.m_sz));
    EXPECT_EQ(nullptr, ZavPeekSlotData(provider, 3 + 8, 1, name.m_sz));
    const void* peeked = nullptr;
    std::thread([&] { peeked = ZavPeekSlotData(provider, 3, 1, name.m_sz); }).join();
    EXPECT_EQ(nullptr, peeked) << "another thread's reference lent";

    ZavSetSlotData(provider, 3, generation, 1, name.m_sz, Data(11));
    EXPECT_EQ(nullptr, ZavPeekSlotData(provider, 3, 1, name.m_sz)) << "replaced data lent";
    EXPECT_EQ(11, ValueOf(ZavGetSlotData(provider, 3, 1, name.m_sz)));
    const void* current = ZavPeekSlotData(provider, 3, 1, name.m_sz);
    ASSERT_NE(nullptr, current);
    EXPECT_EQ(11, *static_cast<const int*>(current));

    ZavDropSlotContexts(provider, 3);
    EXPECT_EQ(nullptr, ZavPeekSlotData(provider, 3, 1, name.m_sz)) << "dropped data lent";
    ZavSetSlotData(provider, 3, ZavSlotGeneration(provider, 3), 1, name.m_sz, Data(13));
    ASSERT_EQ(13, ValueOf(ZavGetSlotData(provider, 3, 1, name.m_sz)));
    ZavDestroyContextPool(&provider->m_pContextPool);
    EXPECT_EQ(nullptr, ZavPeekSlotData(provider, 3, 1, name.m_sz));
    ASSERT_EQ(1, ZavCreateContextPool(&provider->m_pContextPool));
    EXPECT_EQ(nullptr, ZavPeekSlotData(provider, 3, 1, name.m_sz)) << "an old pool's data lent";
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
