/*
 * Checks the record a call keeps in its temporary cache and the locks a call takes on its
 * provider. The cache tests fill a zeroed record through its setters, then compare getter results
 * or raw bytes. The lock tests run on a fixture that gives one provider real mutexes, a sharded
 * policy lock and two System V semaphores. Each call is stood for by an stZAV_HELD_LOCKS record,
 * and a test looks both at the counts in that record and at what another thread could take at that
 * moment.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include <unistd.h>

#include "providerfixture.h"
#include "pthreading.h"
#include "semaphoreunits.h"
#include "zavpolicylock.h"
#include "zavtempcache.h"

namespace
{

stZAV_KEY_CONTEXT SampleContext()
{
    // The values are non-zero so that a lost copy or a missed wipe shows. Key id 7 appears both in
    // the context and inside the key, and 32 bytes of 0xA5 stand in the key buffer, so any key
    // byte left after a clear differs from zero.
    stZAV_KEY_CONTEXT context{};
    context.m_ui4KeyIdFormat = 1;
    context.m_ui4CurrentKeyId = 7;
    context.m_ui4AlphabetFormat = 3;
    std::strcpy(context.m_szDataElementName, "AES256");
    std::strcpy(context.m_szTokenElementName, "TOK");
    context.m_key.m_ui4KeyId = 7;
    context.m_key.m_eAlgorithm = static_cast<eP_CRYPTO_ALGORITHM>(22);
    context.m_key.m_key.m_ui4Length = 32;
    std::memset(context.m_key.m_key.m_abData, 0xA5, 32);
    context.m_encrypt.m_i4Direction = 1;
    return context;
}

TEST(TempCache, ClearKeepsOnlyTheSlot)
{
    stZAV_TEMP_CACHE temp{};
    ASSERT_EQ(1, SetCachePos(&temp, 127));
    const stZAV_KEY_CONTEXT context = SampleContext();
    ASSERT_EQ(1, SetKeyCtx(&temp, &context));
    SetDataElementID(&temp, 9);
    SetLogReturnCode(&temp, 3);
    SetUserIsAuthorized(&temp, 1);
    SetNoAccessOperation(&temp, 2);

    ASSERT_EQ(1, ClearTempCache(&temp));

    // Comparing the whole record also covers fields without a getter and the padding. A field that
    // ought to outlive a clear, as the slot does, has to be set in the expected record too.
    stZAV_TEMP_CACHE expected{};
    expected.m_ui4CachePos = 127;
    EXPECT_EQ(0, std::memcmp(&expected, &temp, sizeof(temp))) << "key bytes or state survived";
}

// The provider key is the first ZAV_KEY_CONTEXT_IDENTITY_SIZE bytes of a key context. This relies
// on the layout: the cipher contexts must lie behind those bytes, or the copy would overwrite what
// the caller already has there.
TEST(TempCache, ProviderKeyCopiesIdentityButNotCipherContexts)
{
    stZAV_TEMP_CACHE temp{};
    const stZAV_KEY_CONTEXT context = SampleContext();
    SetKeyCtx(&temp, &context);

    stZAV_KEY_CONTEXT out{};
    // The source holds direction 1 and block length 0, so 42 and 8 can only remain if the copy
    // stopped before the cipher contexts.
    out.m_encrypt.m_i4Direction = 42;
    out.m_decrypt.m_i4BlockLength = 8;
    ASSERT_EQ(1, GetProviderKey(&temp, &out));
    EXPECT_EQ(0, std::memcmp(&context, &out, ZAV_KEY_CONTEXT_IDENTITY_SIZE));
    EXPECT_EQ(42, out.m_encrypt.m_i4Direction);
    EXPECT_EQ(8, out.m_decrypt.m_i4BlockLength);

    EXPECT_EQ(22, GetAlgorithmFromTempCache(&temp));
    EXPECT_EQ(1u, GetKeyIDFormatFromTempCache(&temp));
    EXPECT_EQ(7u, GetCurrentKeyIDFromTempCache(&temp));

    // Unlike GetProviderKey, GetKeyCtx copies the cipher contexts as well, so the source's
    // direction 1 arrives.
    stZAV_KEY_CONTEXT whole{};
    ASSERT_EQ(1, GetKeyCtx(&temp, &whole));
    EXPECT_EQ(1, whole.m_encrypt.m_i4Direction);
}

TEST(TempCache, ClearUserAuthEmptiesNameAndAccessOnly)
{
    // The name and the operations are to be emptied, while the name hash and the mask character
    // have to come through the clear unchanged. The name counts as empty once its first character
    // is the terminator.
    stZAV_TEMP_CACHE temp{};
    stZAV_USER_AUTH auth{};
    auth.m_user.m_ui4NameHash = 0xDEADBEEF;
    std::strcpy(auth.m_user.m_szName, "alice");
    auth.m_access.m_ui1Operations = 0x0A;
    auth.m_access.m_ui1MaskCharacter = '*';
    ASSERT_EQ(1, SetUserAuth(&temp, auth));
    ASSERT_EQ(1, ClearUserAuth(&temp));

    stZAV_USER_AUTH out{};
    ASSERT_EQ(1, GetUserAuth(&temp, &out));
    EXPECT_EQ('\0', out.m_user.m_szName[0]);
    EXPECT_EQ(0, out.m_access.m_ui1Operations);
    EXPECT_EQ(0xDEADBEEFu, out.m_user.m_ui4NameHash);
    EXPECT_EQ('*', out.m_access.m_ui1MaskCharacter);
}

TEST(TempCache, RefusesNullsAndSlotsOutsideTheCache)
{
    stZAV_TEMP_CACHE temp{};
    stZAV_KEY_CONTEXT context{};
    stZAV_ACTION_RESULT result{};
    // Slots count from zero, so the slot count itself is already one past the last valid position.
    EXPECT_EQ(-1, SetCachePos(&temp, ZAV_CACHE_SLOTS));
    EXPECT_EQ(-1, GetProviderKey(nullptr, &context));
    EXPECT_EQ(-1, ClearUserAuth(nullptr));
    EXPECT_EQ(-1, ClearTempCache(nullptr));
    EXPECT_EQ(-1, SetKeyCtx(&temp, nullptr));
    EXPECT_EQ(-1, GetLogReturnCode(nullptr, &result));
    // This getter returns the algorithm itself instead of a status, so a null record yields 0 and
    // not -1.
    EXPECT_EQ(0, GetAlgorithmFromTempCache(nullptr));

    SetLogReturnCode(&temp, 44);
    ASSERT_EQ(1, GetLogReturnCode(&temp, &result));
    EXPECT_EQ(44u, result.m_ui4LogReturnCode);
}

// A provider record with private semaphores of two units each.
class ProviderLocks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion here skips the test body, but TearDown still runs, so it has to cope
        // with a semaphore that was never created.
        m_provider = NewProvider();
        ASSERT_EQ(1, P_createMutex(&m_provider->m_policyMutex));
        ASSERT_EQ(1, P_createMutex(&m_provider->m_logMutex));
        ASSERT_EQ(1, ZavCreatePolicyLock(&m_provider->m_pPolicyLock));
        for (stP_SEMAPHORE* sem : {&m_provider->m_policySemaphore, &m_provider->m_logSemaphore})
        {
            // IPC_PRIVATE gives a new set each time, so tests running side by side don't share
            // units. The count in the record and the value set in the kernel must agree, here both
            // 2.
            sem->m_i4Id = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
            ASSERT_GE(sem->m_i4Id, 0);
            sem->m_i4Count = 2;
            ASSERT_EQ(0, semctl(sem->m_i4Id, 0, SETVAL, 2));
        }
    }
    void TearDown() override
    {
        // System V semaphore sets outlive the process, so without the removal each run would leave
        // two behind.
        for (stP_SEMAPHORE* sem : {&m_provider->m_policySemaphore, &m_provider->m_logSemaphore})
            if (sem->m_i4Id >= 0)
                semctl(sem->m_i4Id, 0, IPC_RMID);
        P_destroyMutex(&m_provider->m_policyMutex);
        P_destroyMutex(&m_provider->m_logMutex);
        ZavDestroyPolicyLock(&m_provider->m_pPolicyLock);
    }
    // Shared holds of the policy lock, whichever thread took them.
    unsigned int SharedHolds() const
    {
        // A shared hold is counted in one of several shards, so only the sum tells anything. The
        // shards are read one after another, which makes the sum exact only while no other thread
        // takes or gives a hold.
        unsigned int n = 0;
        for (const stZAV_POLICY_LOCK_SHARD& shard : m_provider->m_pPolicyLock->m_shards)
            n += shard.m_ui4Readers.load();
        return n;
    }
    int Units(const stP_SEMAPHORE& sem) { return FreeUnitsWithoutLease(sem); }
    // Whether another thread could take the mutex now.
    static bool FreeForOthers(pthread_mutex_t* mutex)
    {
        // The probe needs a thread of its own, because the mutex can be re-entered by its owner
        // and a trylock from the holding thread would succeed. The probe unlocks what it took
        // before it ends, and the join makes its result readable here.
        bool free = false;
        auto probe = [&]
        {
            if (pthread_mutex_trylock(mutex) == 0)
            {
                free = true;
                pthread_mutex_unlock(mutex);
            }
        };
        std::thread(probe).join();
        return free;
    }

    std::unique_ptr<stZAV_PROVIDER> m_provider;
};

TEST_F(ProviderLocks, CleanupReleasesExactlyWhatTheCallHolds)
{
    char msg[256] = {};
    // The record starts with a provider and zero counts. The lock functions get nothing but this
    // record, so it is also their only way to the provider.
    stZAV_HELD_LOCKS held{m_provider.get(), 0, 0, 0, 0, 0};
    ASSERT_EQ(1, ZavLockPolicyMutex(&held));
    ASSERT_EQ(1, ZavLockPolicyMutex(&held)); // recursive re-entry
    ASSERT_EQ(1, ZavTakePolicyUnit(&held, msg));
    ASSERT_EQ(1, ZavLockLogMutex(&held));
    // Another call's unit, which the clean-up must not give back.
    stZAV_HELD_LOCKS other{m_provider.get(), 0, 0, 0, 0, 0};
    ASSERT_EQ(1, ZavTakeLogUnit(&other, msg));

    // One call has to undo both levels of the policy mutex, the policy unit and the log mutex. The
    // policy semaphore goes from 1 back to 2, while the log semaphore stays at 1 because that unit
    // is counted in the other record.
    EXPECT_EQ(1, CleanupZavProviderLocks(&held));
    EXPECT_TRUE(FreeForOthers(&m_provider->m_policyMutex));
    EXPECT_TRUE(FreeForOthers(&m_provider->m_logMutex));
    EXPECT_EQ(2, Units(m_provider->m_policySemaphore));
    EXPECT_EQ(1, Units(m_provider->m_logSemaphore));
    // Nothing left to give: a second clean-up or a stray give changes nothing.
    EXPECT_EQ(1, CleanupZavProviderLocks(&held));
    EXPECT_EQ(-1, ZavGivePolicyUnit(&held, msg));
    EXPECT_EQ(2, Units(m_provider->m_policySemaphore));

    EXPECT_EQ(1, ZavGiveLogUnit(&other, msg));
    // No record, or a record without a provider, returns 0. A record with a provider but no holds
    // returned 1 above.
    EXPECT_EQ(0, CleanupZavProviderLocks(nullptr));
    stZAV_HELD_LOCKS empty{};
    EXPECT_EQ(0, CleanupZavProviderLocks(&empty));
}

// What a call's record holds after each step; a call holds the policy lock
// either shared or exclusive, never both, and exclusive holds nest within a
// thread whichever record they go through.
TEST_F(ProviderLocks, SharedAndExclusiveHoldsNestWithoutUpgrade)
{
    stZAV_HELD_LOCKS held{m_provider.get(), 0, 0, 0, 0, 0};
    stZAV_HELD_LOCKS other{m_provider.get(), 0, 0, 0, 0, 0};
    struct Step
    {
        const char* what;
        int (*call)(stZAV_HELD_LOCKS*);
        stZAV_HELD_LOCKS* record;
        int rc;
        uint32_t exclusive; // of held
        uint32_t shared;    // of held
        unsigned int sharedHolds;
        bool mutexFree;
    };
    // The rows build on each other, so their order matters. A shared take under an exclusive hold
    // raises the exclusive count from 1 to 2 and leaves the shared count at 0. The mutex becomes
    // free only with the last row, when the holds of both records are gone.
    const Step steps[] = {
        {"shared", ZavLockPolicyShared, &held, 1, 0, 1, 1, true},
        {"shared again: counted, not taken", ZavLockPolicyShared, &held, 1, 0, 2, 1, true},
        {"exclusive under shared: refused", ZavLockPolicyMutex, &held, -1, 0, 2, 1, true},
        {"give", ZavUnlockPolicyMutex, &held, 1, 0, 1, 1, true},
        {"give the last", ZavUnlockPolicyMutex, &held, 1, 0, 0, 0, true},
        {"give without take", ZavUnlockPolicyMutex, &held, -1, 0, 0, 0, true},
        {"exclusive", ZavLockPolicyMutex, &held, 1, 1, 0, 0, false},
        {"shared under exclusive nests in it", ZavLockPolicyShared, &held, 1, 2, 0, 0, false},
        {"another record of the thread: exclusive", ZavLockPolicyMutex, &other, 1, 2, 0, 0, false},
        {"another record of the thread: shared", ZavLockPolicyShared, &other, 1, 2, 0, 0, false},
        {"give", ZavUnlockPolicyMutex, &held, 1, 1, 0, 0, false},
        {"give", ZavUnlockPolicyMutex, &held, 1, 0, 0, 0, false},
        {"give the other record's", ZavUnlockPolicyMutex, &other, 1, 0, 0, 0, false},
        {"give the other record's last", ZavUnlockPolicyMutex, &other, 1, 0, 0, 0, true},
    };
    for (const Step& step : steps)
    {
        EXPECT_EQ(step.rc, step.call(step.record)) << step.what;
        EXPECT_EQ(step.exclusive, held.m_ui4PolicyMutex) << step.what;
        EXPECT_EQ(step.shared, held.m_ui4PolicyShared) << step.what;
        EXPECT_EQ(step.sharedHolds, SharedHolds()) << step.what;
        EXPECT_EQ(step.mutexFree, FreeForOthers(&m_provider->m_policyMutex)) << step.what;
    }
    // The table looks only at the first record's counts, so the second record is checked here.
    EXPECT_EQ(0u, other.m_ui4PolicyMutex + other.m_ui4PolicyShared);

    // The clean-up gives back a shared hold as well.
    ASSERT_EQ(1, ZavLockPolicyShared(&held));
    ASSERT_EQ(1, ZavLockPolicyShared(&held));
    EXPECT_EQ(1, CleanupZavProviderLocks(&held));
    EXPECT_EQ(0u, held.m_ui4PolicyShared);
    EXPECT_EQ(0u, SharedHolds());
}

// While another thread holds the exclusive side, a shared take steps back
// without leaving a count (or the writer would wait for it) and gets in once
// the writer lets go.
TEST_F(ProviderLocks, SharedTakeWaitsForAnotherThreadsExclusiveHold)
{
    stZAV_HELD_LOCKS writer{m_provider.get(), 0, 0, 0, 0, 0};
    ASSERT_EQ(1, ZavLockPolicyMutex(&writer));
    // It starts as true, so the expectation holds only if the try really ran and was refused. The
    // try runs on another thread because on this one it would nest in the exclusive hold.
    bool tried = true;
    std::thread([&] { tried = ZavPolicyTryLockShared(m_provider->m_pPolicyLock); }).join();
    EXPECT_FALSE(tried);
    EXPECT_EQ(0u, SharedHolds());

    std::atomic<bool> entered{false};
    stZAV_HELD_LOCKS reader{m_provider.get(), 0, 0, 0, 0, 0};
    int rc = 0;
    uint32_t shared = 0;
    std::thread call(
        [&]
        {
            rc = ZavLockPolicyShared(&reader);
            entered = true;
            // The count is copied out while the hold lasts, since the unlock on the next line
            // brings it back to 0. The same unlock function gives back shared and exclusive holds.
            shared = reader.m_ui4PolicyShared;
            ZavUnlockPolicyMutex(&reader);
        });
    // The reader may not have started yet, so this check can pass early, but it fails only if the
    // reader got in beside the writer.
    EXPECT_FALSE(entered.load());
    ASSERT_EQ(1, ZavUnlockPolicyMutex(&writer));
    call.join();
    EXPECT_EQ(1, rc);
    EXPECT_EQ(1u, shared);
    EXPECT_EQ(0u, reader.m_ui4PolicyMutex);
    EXPECT_EQ(0u, reader.m_ui4PolicyShared);
    EXPECT_EQ(0u, SharedHolds());
    EXPECT_TRUE(FreeForOthers(&m_provider->m_policyMutex));
}

struct CancelledCall
{
    stZAV_HELD_LOCKS held;
    int ready[2];
};

void* LockAndBlock(void* arg)
{
    auto* call = static_cast<CancelledCall*>(arg);
    char msg[256] = {};
    // The handler is registered before the first lock is taken, so a cancellation at any later
    // point finds it. It works from the record, which therefore has to outlive the thread.
    pthread_cleanup_push(CleanupZavProviderLocksHandler, &call->held);
    ZavLockPolicyMutex(&call->held);
    ZavTakePolicyUnit(&call->held, msg);
    // The byte is sent after both takes, so whoever reads it knows that the locks are held.
    char one = 1;
    (void)!write(call->ready[1], &one, 1);
    for (;;)
        pause(); // cancellation point
    // This is never reached, but push and pop are macros that must be paired in the same block for
    // the code to compile.
    pthread_cleanup_pop(0);
    return nullptr;
}

TEST_F(ProviderLocks, CancelledCallGivesBackItsLocks)
{
    CancelledCall call{{m_provider.get(), 0, 0, 0, 0, 0}, {-1, -1}};
    ASSERT_EQ(0, pipe(call.ready));
    pthread_t thread;
    ASSERT_EQ(0, pthread_create(&thread, nullptr, LockAndBlock, &call));
    char byte = 0;
    ASSERT_EQ(1, read(call.ready[0], &byte, 1));
    EXPECT_EQ(1, Units(m_provider->m_policySemaphore));

    ASSERT_EQ(0, pthread_cancel(thread));
    // The clean-up handlers run on the cancelled thread, which is the one that owns the mutex.
    // Once the join returns they have finished, so the checks below see the final state.
    ASSERT_EQ(0, pthread_join(thread, nullptr));
    close(call.ready[0]);
    close(call.ready[1]);

    EXPECT_TRUE(FreeForOthers(&m_provider->m_policyMutex));
    EXPECT_EQ(2, Units(m_provider->m_policySemaphore));
}

} // namespace
