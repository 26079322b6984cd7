/*
 * Checks the queries that read key ids and header data from a policy, against a provider with a
 * real System V semaphore and a mutex. The fixture builds one element with a key id and one
 * without, then sets up both locks by hand. The tables pair each query's return code with the log
 * code and severity it leaves in m_result, and two of the tests also check that the semaphore unit
 * is free again.
 */
#include <gtest/gtest.h>

#include <openssl/hmac.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include <cstring>
#include <memory>
#include <vector>

#include "policyfixture.h"
#include "providerfixture.h"
#include "pthreading.h"
#include "semaphoreunits.h"
#include "zavkeyid.h"

namespace
{

class KeyIdQueries : public ::testing::Test
{
protected:
    void SetUp() override
    {
        stP_POLICYBUILDER* builder = nullptr;
        ASSERT_EQ(1, P_createPolicyBuilder(&builder, m_message));
        // PolicyHeaderSummary reads this mode back as its locking value.
        P_setPolicyLockingMode(builder, 2, m_message);
        const auto all = CPolicyFixture::Access(0xFF);
        ASSERT_EQ(1, CPolicyFixture::AddRole(builder, 1, {all, all}));
        // No key bytes are given, as the queries tested here deal with key ids and not with keys.
        stP_DATAELEMENT_KEY withId = CPolicyFixture::DataElement("kid", QID_AES256_CBC, nullptr, 0);
        withId.m_ui4CipherFormat = 1;
        withId.m_ui4CurrentKeyId = 5;
        stP_DATAELEMENT_KEY plain = CPolicyFixture::DataElement("plain", QID_AES256_CBC, nullptr, 0);
        ASSERT_EQ(1, P_addPolicyDataElement(builder, &withId, sizeof(withId), m_message));
        ASSERT_EQ(1, P_addPolicyDataElement(builder, &plain, sizeof(plain), m_message));
        ASSERT_EQ(1, CPolicyFixture::AddUsers(builder, {{"alice", 1}}));
        m_provider = ImageProvider(builder, m_image);
        ASSERT_NE(nullptr, m_provider);
        stP_SEMAPHORE& sem = m_provider->m_policySemaphore;
        // IPC_PRIVATE creates a new set for each test, so tests running side by side do not share
        // a unit.
        sem.m_i4Id = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
        ASSERT_GE(sem.m_i4Id, 0);
        sem.m_i4Count = 1;
        // A new semaphore has no portable starting value; at 0 the first query to take the unit
        // would wait for good.
        ASSERT_EQ(0, semctl(sem.m_i4Id, 0, SETVAL, 1));
        ASSERT_EQ(1, P_createMutex(&m_provider->m_policyMutex));
    }
    void TearDown() override
    {
        // A System V set outlives the process, so it has to be removed explicitly.
        semctl(m_provider->m_policySemaphore.m_i4Id, 0, IPC_RMID);
        P_destroyMutex(&m_provider->m_policyMutex);
    }
    // SetUp gave the set a single unit, so 1 means that no query has kept it.
    int Units() { return FreeUnitsWithoutLease(m_provider->m_policySemaphore); }

    std::vector<unsigned char> m_image;
    std::unique_ptr<stZAV_PROVIDER> m_provider;
    stZAV_ACTION_RESULT m_result{};
    char m_message[P_RETURNINFO_SIZE] = {};
};

TEST_F(KeyIdQueries, CurrentKeyId)
{
    struct Case
    {
        const char* name;
        int rc;
        unsigned int keyId;
        unsigned int code;
        unsigned int severity;
    } cases[] = {
        {"kid", 1, 5, 0, 0},
        {"plain", -9, 0, 26, 2},
        {"none", -8, 0, 2, 2},
    };
    for (const Case& c : cases)
    {
        // Starts at a value no row expects, so the 0 of the refused rows shows that the call
        // itself cleared it.
        unsigned int keyId = 99;
        EXPECT_EQ(c.rc,
                  GetCurrentKeyIdForDataElement(m_provider.get(), c.name, &keyId, &m_result, m_message));
        EXPECT_EQ(c.keyId, keyId) << c.name;
        EXPECT_EQ(c.code, m_result.m_ui4LogReturnCode) << c.name;
        EXPECT_EQ(c.severity, m_result.m_ui4Severity) << c.name;
        EXPECT_EQ(1, Units()) << "unit not given back";
    }
}

// The first byte carries the format version above its low five bits: 0x20 is 1 << 5, the format of
// "kid", and 0x40 is 2 << 5. The 0x05 after it yields key id 5.
TEST_F(KeyIdQueries, KeyIdFromProtectedValue)
{
    struct Case
    {
        const char* name;
        std::vector<unsigned char> data;
        unsigned int keyId;
        unsigned int code;
        unsigned int severity;
    } cases[] = {
        {"kid", {0x20, 0x05, 0xAA}, 5, 0, 0},
        {"kid", {0x40, 0x05, 0xAA}, 0, 26, 2}, // format version 2
        {"kid", {0x20}, 0, 26, 2},             // no whole header
        {"plain", {0x20, 0x05}, 0, 12, 2},
    };
    for (const Case& c : cases)
    {
        unsigned int keyId = 0;
        const int rc =
            ExtractKeyIdFromData(m_provider.get(), c.name, c.data.data(),
                                 static_cast<unsigned int>(c.data.size()), &keyId, &m_result, m_message);
        // Data with another version or a cut header still returns 1 and is told apart by log code
        // 26 alone; the element without a key id returns -9. A caller has to look at both.
        EXPECT_EQ(c.code == 12 ? -9 : 1, rc);
        if (c.code == 0)
        {
            EXPECT_EQ(c.keyId, keyId);
        }
        EXPECT_EQ(c.code, m_result.m_ui4LogReturnCode) << c.name << int(c.data[0]);
        EXPECT_EQ(c.severity, m_result.m_ui4Severity);
    }
}

TEST_F(KeyIdQueries, PolicyHeaderSummary)
{
    unsigned char hash[16] = {};
    unsigned int length = sizeof(hash);
    unsigned int dataElements = 0, roles = 0, locking = 0;
    ASSERT_EQ(
        1, GetPolicyHeaderInfo(m_provider.get(), hash, &length, &dataElements, &roles, &locking, m_message))
        << m_message;
    EXPECT_EQ(2u, dataElements);
    EXPECT_EQ(1u, roles);
    EXPECT_EQ(2u, locking);
    ASSERT_EQ(16u, length);
    // The digest is computed again from the image itself, over bytes 32 to 1579 (32 + 1548 - 1),
    // so a change in the range the query covers shows up here.
    unsigned char expected[16];
    unsigned int expectedLength = 0;
    HMAC(EVP_md5(), "", 0, m_image.data() + 32, 1548, expected, &expectedLength);
    EXPECT_EQ(0, std::memcmp(expected, hash, 16));
    EXPECT_EQ(1, Units());
    // The mutex is free again for another thread.
    EXPECT_EQ(0, pthread_mutex_trylock(&m_provider->m_policyMutex));
    // The successful trylock took the mutex, so it is given back before the queries below.
    pthread_mutex_unlock(&m_provider->m_policyMutex);

    // Eight bytes cannot hold the 16-byte digest, which is refused with -16.
    length = 8;
    EXPECT_EQ(-16, GetPolicyHeaderInfo(m_provider.get(), hash, &length, &dataElements, &roles, &locking,
                                       m_message));
    // Comes last because the provider has no policy after it. The length goes back to 16 so that
    // the short buffer is not what gets refused.
    m_provider->m_pPolicyShare = nullptr;
    length = 16;
    EXPECT_EQ(-12, GetPolicyHeaderInfo(m_provider.get(), hash, &length, &dataElements, &roles, &locking,
                                       m_message));
    EXPECT_STREQ("Provider not initialized", m_message);
}

} // namespace
