#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pcryptoctx.h"
#include "ppolicyshm.h"
#include "providerfixture.h"
#include "pthreading.h"
#include "semaphoreunits.h"
#include "zavcache.h"
#include "zavpolicylock.h"
#include "zavtempcache.h"

namespace
{

stZAV_REQUEST Session(unsigned int session, const char* user = "alice", unsigned int access = 2)
{
    stZAV_REQUEST request{};
    request.m_ui4SessionId = session;
    request.m_ui4RequestNumber = 7;
    request.m_ui4AccessRequest = access;
    std::strncpy(request.m_szUserName, user, sizeof(request.m_szUserName) - 1);
    std::strcpy(request.m_szDataElementName, "ccn");
    std::strcpy(request.m_szOldDataElementName, "old");
    return request;
}

stZAV_KEY_CONTEXT KeyedContext(unsigned int keyId, bool live)
{
    stZAV_KEY_CONTEXT context{};
    std::strcpy(context.m_szDataElementName, "ccn");
    context.m_key.m_ui4KeyId = keyId;
    context.m_key.m_eAlgorithm = QID_AES256_CBC;
    context.m_key.m_key.m_ui4Length = 32;
    std::memset(context.m_key.m_key.m_abData, 0x5A, 32);
    if (live)
    {
        P_CreateCryptoCtx(&context.m_key, 1, nullptr, 0, &context.m_encrypt, nullptr);
        P_CreateCryptoCtx(&context.m_key, 0, nullptr, 0, &context.m_decrypt, nullptr);
    }
    return context;
}

class Caches : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_provider = NewProvider();
        m_header.m_ui4Timestamp = 100;
        m_provider->m_pPolicyShare = &m_header;
        stP_SEMAPHORE& sem = m_provider->m_policySemaphore;
        sem.m_i4Id = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
        ASSERT_GE(sem.m_i4Id, 0);
        sem.m_i4Count = 1;
        ASSERT_EQ(0, semctl(sem.m_i4Id, 0, SETVAL, 1));
        m_provider->m_ui4PolicyTimeStamp = 100;
    }
    void TearDown() override
    {
        ResetZavProviderCache(m_provider.get(), m_message);
        semctl(m_provider->m_policySemaphore.m_i4Id, 0, IPC_RMID);
        if (m_mutex)
            P_destroyMutex(&m_provider->m_policyMutex);
        ZavDestroyPolicyLock(&m_provider->m_pPolicyLock);
    }
    // The first-call handling of one call, which leaves the policy mutex held
    // for the evaluation; released here.
    int Handle(stZAV_REQUEST& request, bool clientKnowsState)
    {
        if (!m_mutex)
        {
            EXPECT_EQ(1, P_createMutex(&m_provider->m_policyMutex));
            m_mutex = true;
        }
        stZAV_HELD_LOCKS held{m_provider.get(), 0, 0, 0, 0, 0};
        m_temp = stZAV_TEMP_CACHE{};
        const int rc =
            clientKnowsState
                ? GetFirstCallForFirstCallSupport(&held, &request, &m_temp, 0, 1, &m_result, m_message)
                : GetFirstCallForNoFirstCallSupport(&held, &request, &m_temp, 0, 1, &m_result, m_message);
        EXPECT_EQ(1u, held.m_ui4PolicyMutex + held.m_ui4PolicyShared) << "the lock stays held for the evaluation";
        m_heldShared = held.m_ui4PolicyShared == 1;
        CleanupZavProviderLocks(&held);
        return rc;
    }
    stZAV_PROVIDER_CACHE& Cache() { return m_provider->m_cache; }
    int Record(const stZAV_REQUEST& request, int oldSide)
    {
        return SetFirstCallInCache(&Cache(), &request, oldSide, m_message, &m_temp);
    }
    bool Found(const stZAV_REQUEST& request, int oldSide = 0)
    {
        unsigned char found = 9;
        EXPECT_EQ(1, GetIfFirstCallFromCache(&Cache(), &request, oldSide, &found, &m_temp));
        return found == 1;
    }

    std::unique_ptr<stZAV_PROVIDER> m_provider;
    stP_POLICY_HEADER m_header{};
    stZAV_TEMP_CACHE m_temp{};
    stZAV_ACTION_RESULT m_result{};
    char m_message[P_RETURNINFO_SIZE] = {};
    void FollowUpCases(bool withSharedSide);

    bool m_mutex = false;
    bool m_heldShared = false; // the side of the policy lock the last Handle left held
};

TEST_F(Caches, SessionsAreRecordedAndFound)
{
    ASSERT_EQ(1, Record(Session(1), 0));
    ASSERT_EQ(1, Record(Session(2), 1));
    EXPECT_EQ(1u, m_temp.m_ui4CachePos);
    EXPECT_TRUE(Found(Session(1)));
    EXPECT_EQ(0u, m_temp.m_ui4CachePos);
    EXPECT_FALSE(Found(Session(1, "alice", 8))); // another access is another session
    EXPECT_FALSE(Found(Session(2)));             // recorded for the old side
    EXPECT_TRUE(Found(Session(2), 1));
    EXPECT_EQ(1u, m_temp.m_ui4CachePos);

    const std::string longName(256, 'u');
    ASSERT_EQ(1, Record(Session(1, longName.c_str()), 0));
    EXPECT_FALSE(Found(Session(1, longName.c_str())));
}

// A lookup finds a session only when every part of the request is what was
// recorded: texts are compared to their terminator, so a prefix or an
// extension of a recorded name is another session.
TEST_F(Caches, LookupComparesNamesWhole)
{
    const std::string longest(255, 'u'); // the longest user name recorded
    const std::string fullElement(P_DATAELEMENT_NAME_SIZE, 'e'); // fills the field, no terminator
    struct Case
    {
        const char* what;
        std::string recordedUser;
        std::string recordedElement;
        std::string user;
        std::string element;
        bool found;
    };
    const Case cases[] = {
        {"same", "alice", "ccn", "alice", "ccn", true},
        {"user prefix", "alice", "ccn", "ali", "ccn", false},
        {"user extended", "ali", "ccn", "alice", "ccn", false},
        {"element prefix", "alice", "ccnx", "alice", "ccn", false},
        {"element extended", "alice", "ccn", "alice", "ccnx", false},
        {"empty user", "", "ccn", "", "ccn", true},
        {"empty against a name", "", "ccn", "a", "ccn", false},
        {"longest user", longest, "ccn", longest, "ccn", true},
        {"longest user, last byte differs", longest, "ccn", longest.substr(0, 254) + "v", "ccn", false},
        {"element filling its field", "alice", fullElement, "alice", fullElement, true},
        {"element filling its field, last byte differs", "alice", fullElement,
         "alice", fullElement.substr(0, P_DATAELEMENT_NAME_SIZE - 1) + "f", false},
        {"element one short of its field", "alice", fullElement, "alice",
         fullElement.substr(0, P_DATAELEMENT_NAME_SIZE - 1), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ClearZavProviderCache(&Cache(), m_message);
        stZAV_REQUEST recorded = Session(4, c.recordedUser.c_str());
        std::memset(recorded.m_szDataElementName, 0, sizeof(recorded.m_szDataElementName));
        std::memcpy(recorded.m_szDataElementName, c.recordedElement.data(), c.recordedElement.size());
        ASSERT_EQ(1, Record(Session(3), 0)); // an unrelated session before it
        ASSERT_EQ(1, Record(recorded, 0));
        stZAV_REQUEST asked = Session(4, c.user.c_str());
        std::memset(asked.m_szDataElementName, 0, sizeof(asked.m_szDataElementName));
        std::memcpy(asked.m_szDataElementName, c.element.data(), c.element.size());
        m_temp.m_ui4CachePos = 99;
        EXPECT_EQ(c.found, Found(asked));
        if (c.found)
        {
            EXPECT_EQ(1u, m_temp.m_ui4CachePos);
        }
        // the old side is looked up by the old name only
        std::strcpy(asked.m_szOldDataElementName, "other");
        EXPECT_FALSE(Found(asked, 1));
    }
}

// Follow-up calls of sessions sharing the cache each find their own slot,
// whichever session the thread served last; a request that differs from the
// last one found only in its names is another session.
TEST_F(Caches, FollowUpsOfSeveralSessionsFindTheirOwnSlots)
{
    auto named = [](unsigned int session, const char* user, const char* element)
    {
        stZAV_REQUEST request = Session(session, user);
        std::strcpy(request.m_szDataElementName, element);
        request.m_ui4FirstCallState = 3;
        return request;
    };
    const struct
    {
        const char* what;
        stZAV_REQUEST request;
        unsigned int slot;
        uint32_t state; // 1: found, 0: recorded now
    } calls[] = {
        {"a recorded", named(1, "alice", "ccn"), 0, 0},
        {"b recorded", named(2, "bob", "ccn"), 1, 0},
        {"a after b", named(1, "alice", "ccn"), 0, 1},
        {"a again", named(1, "alice", "ccn"), 0, 1},
        {"a's user extended", named(1, "alicex", "ccn"), 2, 0},
        {"a's user cut", named(1, "alic", "ccn"), 3, 0},
        {"a's element extended", named(1, "alice", "ccnumber"), 4, 0},
        {"a after its look-alikes", named(1, "alice", "ccn"), 0, 1},
        {"a's other session", named(5, "alice", "ccn"), 5, 0},
        {"b after a", named(2, "bob", "ccn"), 1, 1},
        {"a's user extended again", named(1, "alicex", "ccn"), 2, 1},
    };
    for (const auto& c : calls)
    {
        SCOPED_TRACE(c.what);
        stZAV_REQUEST request = c.request;
        ASSERT_EQ(1, Handle(request, false));
        EXPECT_EQ(c.slot, m_temp.m_ui4CachePos);
        EXPECT_EQ(c.state, request.m_ui4FirstCallState);
    }
}

// When a session is recorded again before the slot a thread found it in,
// its next call finds the first slot, as the lookup does.
TEST_F(Caches, FollowUpFindsTheFirstSlotOfASessionRecordedTwice)
{
    stZAV_REQUEST session = Session(1);
    session.m_ui4FirstCallState = 3;
    for (unsigned int s = 0; s < ZAV_CACHE_SLOTS; ++s)
        ASSERT_EQ(1, Record(s == 1 ? session : Session(100 + s), 0));
    stZAV_REQUEST call = session;
    ASSERT_EQ(1, Handle(call, false));
    ASSERT_EQ(1u, m_temp.m_ui4CachePos);
    ASSERT_EQ(1, Record(session, 0)); // the write position came round to slot 0
    ASSERT_EQ(0u, m_temp.m_ui4CachePos);
    EXPECT_TRUE(Found(session));
    EXPECT_EQ(0u, m_temp.m_ui4CachePos);
    call = session;
    ASSERT_EQ(1, Handle(call, false));
    EXPECT_EQ(0u, m_temp.m_ui4CachePos);
    EXPECT_EQ(1u, call.m_ui4FirstCallState);
}

TEST_F(Caches, OldestSessionIsReplacedWhenFull)
{
    Cache().m_keyContexts[0] = KeyedContext(1, true); // the first session's live key
    for (unsigned int s = 0; s < ZAV_CACHE_SLOTS + 1; ++s)
    {
        stZAV_REQUEST request = Session(s);
        if (s == ZAV_CACHE_SLOTS)
            std::strcpy(request.m_szDataElementName, "ssn");
        ASSERT_EQ(1, SetFirstCallInCache(&Cache(), &request, 0, m_message, &m_temp));
    }
    EXPECT_EQ(0u, m_temp.m_ui4CachePos);
    EXPECT_EQ(ZAV_CACHE_SLOTS, Cache().m_ui4EntryCount);
    EXPECT_FALSE(Found(Session(0)));
    EXPECT_TRUE(Found(Session(1)));
    EXPECT_EQ(nullptr, Cache().m_keyContexts[0].m_encrypt.m_pCipherCtx); // freed with its session

    stZAV_PROVIDER_CACHE empty{};
    EXPECT_EQ(1, ClearFirstCallInCache(&empty, 0));
    EXPECT_EQ(0u, empty.m_ui4EntryCount);
    EXPECT_EQ(0u, empty.m_ui4WritePos);
}

TEST_F(Caches, SavedSlotLoadsKeyWithoutLiveContexts)
{
    m_temp.m_ui4CachePos = 3;
    m_temp.m_keyCtx = KeyedContext(5, true);
    m_temp.m_ui4DataElementId = 9;
    m_temp.m_ui4LogReturnCode = 10;
    m_temp.m_ui1UserIsAuthorized = 1;
    m_temp.m_ui4NoAccessOperation = 2;
    std::strcpy(m_temp.m_userAuth.m_user.m_szName, "alice");
    m_temp.m_userAuth.m_access.m_ui1Operations = 2;
    Cache().m_keyContexts[3] = KeyedContext(4, true); // an older decision's live contexts
    ASSERT_EQ(1, SaveTempCache(m_provider.get(), &m_temp));
    EXPECT_EQ(nullptr, Cache().m_keyContexts[3].m_encrypt.m_pCipherCtx);

    stZAV_TEMP_CACHE loaded{};
    loaded.m_ui4CachePos = 3;
    ASSERT_EQ(1, LoadTempCache(m_provider.get(), &loaded));
    EXPECT_EQ(0, std::memcmp(&m_temp.m_keyCtx, &loaded.m_keyCtx, ZAV_KEY_CONTEXT_IDENTITY_SIZE));
    EXPECT_EQ(nullptr, loaded.m_keyCtx.m_encrypt.m_pCipherCtx);
    EXPECT_EQ(nullptr, loaded.m_keyCtx.m_decrypt.m_pCipherCtx);
    EXPECT_EQ(9u, loaded.m_ui4DataElementId);
    EXPECT_EQ(10u, loaded.m_ui4LogReturnCode);
    EXPECT_EQ(1, loaded.m_ui1UserIsAuthorized);
    EXPECT_EQ(2u, loaded.m_ui4NoAccessOperation);
    EXPECT_STREQ("alice", loaded.m_userAuth.m_user.m_szName);
    EXPECT_EQ(2, loaded.m_userAuth.m_access.m_ui1Operations);

    P_CleanupCryptoCtx(&m_temp.m_keyCtx.m_encrypt);
    P_CleanupCryptoCtx(&m_temp.m_keyCtx.m_decrypt);
    loaded.m_ui4CachePos = ZAV_CACHE_SLOTS;
    EXPECT_EQ(-1, LoadTempCache(m_provider.get(), &loaded));
}

TEST_F(Caches, KeyIdContexts)
{
    ASSERT_EQ(1, SetKeyIDContextInCache(&Cache(), &m_temp, KeyedContext(3, true)));
    ASSERT_EQ(1, SetKeyIDContextInCache(&Cache(), &m_temp, KeyedContext(4, true)));
    stZAV_KEY_CONTEXT found{};
    ASSERT_EQ(1, FindKeyIDContextInCache(&Cache(), 4, &found));
    EXPECT_EQ(4u, found.m_key.m_ui4KeyId);
    EXPECT_EQ(Cache().m_keyIdContexts[1].m_encrypt.m_pCipherCtx, found.m_encrypt.m_pCipherCtx);
    EXPECT_EQ(-8, FindKeyIDContextInCache(&Cache(), 5, &found));

    // A cleared entry is not found, not even for key id 0.
    m_temp.m_ui4CachePos = 0;
    ASSERT_EQ(1, ClearKeyIDContextInCache(&Cache(), m_message, &m_temp));
    EXPECT_EQ(-8, FindKeyIDContextInCache(&Cache(), 3, &found));
    EXPECT_EQ(-8, FindKeyIDContextInCache(&Cache(), 0, &found));

    Cache().m_ui4KeyIdContextCount = ZAV_CACHE_SLOTS;
    EXPECT_EQ(-16, SetKeyIDContextInCache(&Cache(), &m_temp, KeyedContext(6, false)));
    ASSERT_EQ(1, FlushKeyIdContextInCache(&Cache(), m_message));
    EXPECT_EQ(0u, Cache().m_ui4KeyIdContextCount);
    EXPECT_EQ(nullptr, Cache().m_keyIdContexts[1].m_encrypt.m_pCipherCtx);
}

TEST_F(Caches, NewTimeStampEmptiesEveryCache)
{
    ASSERT_EQ(1, Record(Session(1), 0));
    Cache().m_keyContexts[0] = KeyedContext(1, true);
    ASSERT_EQ(1, SetKeyIDContextInCache(&Cache(), &m_temp, KeyedContext(2, true)));
    m_provider->m_aui1SlotUserIsAuthorized[0] = 1;

    // Same stamp (say a new locking mode): nothing changes.
    EXPECT_EQ(1, CheckAndResetPolicyAtUnknownCall(m_provider.get(), &m_result, m_message));
    EXPECT_TRUE(Found(Session(1)));

    m_header.m_ui4Timestamp = 101;
    EXPECT_EQ(-41, CheckAndResetPolicyAtUnknownCall(m_provider.get(), &m_result, m_message));
    EXPECT_EQ(101u, m_provider->m_ui4PolicyTimeStamp);
    EXPECT_FALSE(Found(Session(1)));
    EXPECT_EQ(0u, Cache().m_ui4KeyIdContextCount);
    EXPECT_EQ(0u, Cache().m_keyContexts[0].m_key.m_key.m_ui4Length);
    EXPECT_EQ(nullptr, Cache().m_keyContexts[0].m_encrypt.m_pCipherCtx);
    EXPECT_EQ(0, m_provider->m_aui1SlotUserIsAuthorized[0]);
    EXPECT_EQ(1, CheckAndResetPolicy(m_provider.get(), &m_result, m_message)); // only one caller resets

    // the set goes away with no call inside
    FreeUnitsWithoutLease(m_provider->m_policySemaphore);
    semctl(m_provider->m_policySemaphore.m_i4Id, 0, IPC_RMID);
    EXPECT_NE(1, CheckAndResetPolicy(m_provider.get(), &m_result, m_message));
    EXPECT_EQ(13u, m_result.m_ui4LogReturnCode);
}

// The unit of the check is counted in the call's record while it is held
// and given back before the check returns, reset or not.
TEST_F(Caches, PolicyCheckTakesItsUnitThroughTheCallsRecord)
{
    stZAV_HELD_LOCKS held{m_provider.get(), 0, 0, 0, 0, 0};
    const int full = FreeUnitsWithoutLease(m_provider->m_policySemaphore);
    for (uint32_t stamp : {100u, 102u})
    {
        m_header.m_ui4Timestamp = stamp;
        EXPECT_EQ(1, CheckAndResetPolicy(&held, &m_result, m_message));
        EXPECT_EQ(0u, held.m_ui4PolicyUnits);
        EXPECT_EQ(full, FreeUnitsWithoutLease(m_provider->m_policySemaphore));
    }
    EXPECT_EQ(102u, m_provider->m_ui4PolicyTimeStamp);
    semctl(m_provider->m_policySemaphore.m_i4Id, 0, IPC_RMID);
    EXPECT_NE(1, CheckAndResetPolicyAtUnknownCall(&held, &m_result, m_message));
    EXPECT_EQ(0u, held.m_ui4PolicyUnits);
    EXPECT_EQ(13u, m_result.m_ui4LogReturnCode);
}

TEST_F(Caches, FirstCallHandling)
{
    auto call = [&](stZAV_REQUEST& request, bool clientKnowsState)
    { return Handle(request, clientKnowsState); };

    struct Case
    {
        unsigned int vendor;
        bool policyChanges;
        int rc;
        unsigned int state; // after the cached call
    } cases[] = {
        {7, false, 1, 1},
        {7, true, 1, 0}, // noticed on the cached call and recorded anew
        {1, true, 1, 0}, // every vendor notices
    };
    unsigned int session = 10;
    for (const Case& c : cases)
    {
        stZAV_REQUEST request = Session(++session);
        request.m_ui4Vendor = c.vendor;
        request.m_ui4FirstCallState = 3;
        ASSERT_EQ(1, call(request, false));
        EXPECT_EQ(0u, request.m_ui4FirstCallState);
        if (c.policyChanges)
            ++m_header.m_ui4Timestamp;
        request.m_ui4FirstCallState = 3;
        EXPECT_EQ(c.rc, call(request, false)) << c.vendor;
        EXPECT_EQ(c.state, request.m_ui4FirstCallState) << c.vendor;
        EXPECT_TRUE(Found(request));
    }

    stZAV_REQUEST unknown = Session(99);
    unknown.m_ui4FirstCallState = 1;
    EXPECT_EQ(-8, call(unknown, true));
    EXPECT_STREQ("Failed to get session from cache", m_message);
    unknown.m_ui1SingleSlot = 1;
    EXPECT_EQ(1, call(unknown, true));
    unknown.m_ui4FirstCallState = 0;
    EXPECT_EQ(1, call(unknown, true));
    EXPECT_FALSE(Found(unknown)); // single-slot calls are never recorded
    unknown.m_ui1SingleSlot = 0;
    EXPECT_EQ(1, call(unknown, true));
    unknown.m_ui4FirstCallState = 1;
    EXPECT_EQ(1, call(unknown, true));
}

// A cached decision never outlives its policy: every follow-up call, of any
// vendor and whichever way the session is known, sees a new time stamp and
// the lock. With the shared side of the policy lock, a follow-up under an
// unchanged policy is served shared, and one that finds a new policy starts
// again exclusive and resets the caches.
TEST_F(Caches, FollowUpCallsSeeNewPolicyAndLock)
{
    for (bool withSharedSide : {false, true})
    {
        if (withSharedSide)
        {
            ASSERT_EQ(1, ZavCreatePolicyLock(&m_provider->m_pPolicyLock));
        }
        FollowUpCases(withSharedSide);
    }
}

void Caches::FollowUpCases(bool withSharedSide)
{
    enum class Change
    {
        None,
        NewStamp,
        Lock,
        NewStampAndLock,
    };
    enum class Path
    {
        ProviderFinds,
        ClientKnows,
        SingleSlot,
    };
    struct Case
    {
        Path path;
        Change change;
        int rc;
        unsigned int state; // after the follow-up; 0: evaluated in full
        unsigned int lrc;   // log return code of the follow-up
        bool shared;        // served under the shared side, when there is one
    };
    std::vector<Case> cases;
    for (Path path : {Path::ProviderFinds, Path::ClientKnows, Path::SingleSlot})
    {
        cases.push_back({path, Change::None, 1, 1, 0, true});
        cases.push_back({path, Change::NewStamp, 1, 0, 0, false});
        cases.push_back({path, Change::Lock, -47, 1, 39, true});
        cases.push_back({path, Change::NewStampAndLock, -47, 1, 39, false});
    }
    unsigned int session = withSharedSide ? 400 : 200;
    for (const Case& c : cases)
    {
        const std::string what = "path " + std::to_string(int(c.path)) + " change " +
                                 std::to_string(int(c.change)) + (withSharedSide ? " shared side" : "");
        m_header.m_ui4LockingMode = 0;
        stZAV_REQUEST request = Session(++session);
        request.m_ui4Vendor = 1;
        request.m_ui1SingleSlot = c.path == Path::SingleSlot ? 1 : 0;
        const bool clientKnows = c.path != Path::ProviderFinds;
        request.m_ui4FirstCallState = clientKnows ? 0 : 3;
        ASSERT_EQ(1, Handle(request, clientKnows)) << what;

        if (c.change == Change::NewStamp || c.change == Change::NewStampAndLock)
            ++m_header.m_ui4Timestamp;
        if (c.change == Change::Lock || c.change == Change::NewStampAndLock)
            m_header.m_ui4LockingMode = 1;
        request.m_ui4FirstCallState = clientKnows ? 1 : 3;
        m_message[0] = '\0';
        EXPECT_EQ(c.rc, Handle(request, clientKnows)) << what;
        EXPECT_EQ(c.lrc, m_result.m_ui4LogReturnCode) << what;
        EXPECT_EQ(withSharedSide && c.shared, m_heldShared) << what;
        if (c.rc == 1)
        {
            EXPECT_EQ(c.state, request.m_ui4FirstCallState) << what;
            if (c.path != Path::SingleSlot)
            {
                EXPECT_TRUE(Found(request)) << what;
            }
        }
        else
        {
            EXPECT_STREQ("Policy locked", m_message) << what;
        }
        EXPECT_EQ(m_header.m_ui4Timestamp, m_provider->m_ui4PolicyTimeStamp) << what;
    }

    // A first call of a locked policy is refused as well.
    stZAV_REQUEST first = Session(++session);
    first.m_ui4FirstCallState = 3;
    EXPECT_EQ(-47, Handle(first, false));
    EXPECT_EQ(39u, m_result.m_ui4LogReturnCode);
    EXPECT_FALSE(m_heldShared);
    m_header.m_ui4LockingMode = 0;
}

// A slot written for a new session starts without its previous occupant's
// decision, access entry or key, even for the same data element; until the
// new session's evaluation saves a decision the slot refuses.
TEST_F(Caches, ReusedSlotKeepsNothingOfThePreviousSession)
{
    for (unsigned int s = 0; s < ZAV_CACHE_SLOTS; ++s)
    {
        stZAV_REQUEST request = Session(1000 + s);
        request.m_ui4FirstCallState = 3;
        ASSERT_EQ(1, Handle(request, false));
    }
    // The first session's decision in slot 0: granted, with its key.
    stZAV_TEMP_CACHE granted{};
    granted.m_ui4CachePos = 0;
    granted.m_keyCtx = KeyedContext(4, true);
    granted.m_ui4DataElementId = 5;
    granted.m_ui4LogReturnCode = 10;
    granted.m_ui1UserIsAuthorized = 1;
    granted.m_ui4NoAccessOperation = 2;
    granted.m_userAuth.m_access.m_ui1Operations = 2;
    ASSERT_EQ(1, SaveTempCache(m_provider.get(), &granted));
    P_CleanupCryptoCtx(&granted.m_keyCtx.m_encrypt);
    P_CleanupCryptoCtx(&granted.m_keyCtx.m_decrypt);
    Cache().m_keyContexts[0] = KeyedContext(4, true); // with live contexts

    for (bool clientKnows : {false, true})
    {
        stZAV_REQUEST next = Session(clientKnows ? 3000 : 2000, "mallory");
        next.m_ui4FirstCallState = clientKnows ? 0 : 3;
        ASSERT_EQ(1, Handle(next, clientKnows));
        const unsigned int slot = m_temp.m_ui4CachePos;
        EXPECT_EQ(clientKnows ? 1u : 0u, slot);
        stZAV_TEMP_CACHE loaded{};
        loaded.m_ui4CachePos = slot;
        ASSERT_EQ(1, LoadTempCache(m_provider.get(), &loaded));
        EXPECT_EQ(0, loaded.m_ui1UserIsAuthorized) << slot;
        EXPECT_EQ(3u, loaded.m_ui4LogReturnCode) << slot;
        EXPECT_EQ(0u, loaded.m_ui4NoAccessOperation) << slot;
        EXPECT_EQ(0u, loaded.m_ui4DataElementId) << slot;
        EXPECT_EQ(0, loaded.m_userAuth.m_access.m_ui1Operations) << slot;
        EXPECT_EQ(0u, loaded.m_keyCtx.m_key.m_key.m_ui4Length) << slot;
        EXPECT_EQ(0, loaded.m_keyCtx.m_szDataElementName[0]) << slot;
        EXPECT_EQ(nullptr, Cache().m_keyContexts[slot].m_encrypt.m_pCipherCtx) << slot;
        EXPECT_EQ(nullptr, Cache().m_keyContexts[slot].m_decrypt.m_pCipherCtx) << slot;
        // Slot 1 gets the same decision for the second round.
        granted.m_ui4CachePos = 1;
        granted.m_keyCtx = KeyedContext(4, false);
        ASSERT_EQ(1, SaveTempCache(m_provider.get(), &granted));
        Cache().m_keyContexts[1] = KeyedContext(4, true);
    }
}

} // namespace
