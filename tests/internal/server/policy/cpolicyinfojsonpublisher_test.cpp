/*
 * Publishes a policy into two shares, one by the policy publisher and one by the policy info
 * publisher, and reads both back through the client's policy provider. Publish fills the shares
 * and Open attaches a fresh context; authentication comes before the element, settings and key
 * queries. The tests cover a policy of type 2, where a role authenticates with its own secret, one
 * of type 1, where the policy itself does, and an empty policy.
 */
#include "cpolicyinfojsonpublisher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cjsonaccess.h"
#include "cpolicyjsonpublisher.h"
#include "policytesthost.h"
#include "pshmpolicyprovider.h"

namespace
{
// Both publishers over the test host's shares, and the client's policy
// provider over what they wrote.
class PolicyInfoPublication : public ::testing::Test
{
protected:
    PolicyInfoPublication() : m_host(20), m_policy(nullptr, &m_host), m_info(nullptr, &m_host) {}
    void SetUp() override
    {
        ASSERT_EQ(1, m_policy.Initialize(m_host.PolicySemaphore(), m_host.PolicyShare(), 0));
    }
    void TearDown() override { P_ShmClosePolicyProvider(&m_ctx, nullptr); }
    int Publish(const std::string& text)
    {
        int rc = m_policy.Publish(PString(text.c_str()));
        // The info is written only after the policy itself was accepted, so a failure in the first
        // step is returned as it is.
        return rc == 1 ? m_info.Publish(PString(text.c_str())) : rc;
    }
    int Open()
    {
        // Makes repeated opening possible; the context may also be one that was never opened.
        P_ShmClosePolicyProvider(&m_ctx, nullptr);
        // The host's key base is 20, so the info share at index 1 has key 21. The policy share,
        // key 20, is passed too because the encryption keys are read from it.
        return P_ShmOpenPolicyProviderShm(&m_ctx, TestIpcKey(21), static_cast<unsigned>(m_host.m_shares[1].second),
                                          TestIpcKey(20), P_POLICY_SHM_SIZE, P_AUTH_PROVIDER_ZAV, "zav://P1", m_msg);
    }
    uint32_t Word(size_t offset) const
    {
        uint32_t v = 0;
        std::memcpy(&v, static_cast<const unsigned char*>(m_host.m_shares[1].first) + offset, 4);
        return v;
    }

    CTestPolicyHost m_host;
    CPolicyJsonPublisher m_policy;
    CPolicyInfoJsonPublisher m_info;
    stP_POLICY_PROVIDER_CTX m_ctx{};
    char m_msg[P_RETURNINFO_SIZE] = {};
};
} // namespace

TEST_F(PolicyInfoPublication, SamplePolicyIsReadByThePolicyProvider)
{
    ASSERT_EQ(1, Publish(SamplePolicy()));
    // P=1, D=2, A=1 (R_CLEAR@P1 only in a type-2 policy), S=3.
    EXPECT_EQ(14u, Word(0));
    // The counts sit 12 bytes apart from offset 100 on, in the order P, D, A, S given above.
    EXPECT_EQ(1u, Word(100));
    EXPECT_EQ(2u, Word(112));
    EXPECT_EQ(1u, Word(124));
    EXPECT_EQ(3u, Word(136));

    ASSERT_EQ(1, Open()) << m_msg;
    // A wrong secret gives 0 and a role without an entry -8; neither may keep the valid login that
    // follows from succeeding.
    EXPECT_EQ(0, P_ShmAuthenticate(&m_ctx, "policy://P1", "R_CLEAR:wrong", m_msg));
    EXPECT_EQ(-8, P_ShmAuthenticate(&m_ctx, "policy://P1", "R_MASKED:r3-secret", m_msg)) << "no entry of its own";
    ASSERT_EQ(1, P_ShmAuthenticate(&m_ctx, "policy://P1", "R_CLEAR:r3-secret", m_msg)) << m_msg;

    unsigned int count = 0;
    ASSERT_EQ(1, P_ShmGetDataElementList(&m_ctx, "P1", P_POLICY_FILTER_TYPE2, nullptr, &count, m_msg)) << m_msg;
    EXPECT_EQ(2u, count);
    unsigned char record[64];
    ASSERT_EQ(1, P_ShmGetDefaultDataElement(&m_ctx, "P1", P_POLICY_FILTER_TYPE2, record, m_msg)) << m_msg;
    // The name starts 4 bytes into the record.
    EXPECT_STREQ("DE_AES", reinterpret_cast<const char*>(record + 4));

    struct Case
    {
        const char* m_element;
        uint32_t m_words[4]; // audit 0-7, audit 8-15, access, no-access operation
    };
    // The first setting of a resource is the one found: R_CLEAR's on DE_AES.
    const Case cases[] = {
        {"DE_AES", {0x1301, 0, 0x601, 1}},
        {"DE_3DES", {0, 0, 0x1, 0}},
    };
    for (const Case& c : cases)
    {
        unsigned char settings[48];
        ASSERT_EQ(1, P_ShmGetDeSettings(&m_ctx, "P1", nullptr, c.m_element, settings, m_msg)) << m_msg;
        uint32_t words[4];
        // The four words fill the last 16 of the 48 bytes of settings, from offset 32 on.
        std::memcpy(words, settings + 32, sizeof(words));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(c.m_words[i], words[i]) << c.m_element << " word " << i;
    }

    // The key comes out of the policy share the other publisher wrote.
    stP_KEY key{};
    ASSERT_EQ(1, P_ShmGetDataEncryptionKey(&m_ctx, "P1", P_POLICY_FILTER_TYPE2, "DE_AES", &key, m_msg)) << m_msg;
    ASSERT_EQ(32u, key.m_key.m_ui4Length);
    EXPECT_EQ(0xFF, key.m_key.m_abData[0]);
    EXPECT_EQ(0xEE, key.m_key.m_abData[1]);
}

TEST_F(PolicyInfoPublication, UnstructuredPolicyAuthenticatesThePolicyAndKeysSettingsByRole)
{
    Json::Value doc;
    ASSERT_EQ(1, CJsonAccess::Parse(SamplePolicy(), doc));
    doc["policies"][0]["type"] = 1;
    ASSERT_EQ(1, Publish(CJsonAccess::Write(doc)));
    ASSERT_EQ(1, Open()) << m_msg;
    // With type 1 the secret is the policy's password alone, without a role name in front.
    ASSERT_EQ(1, P_ShmAuthenticate(&m_ctx, "policy://P1", "p1-secret", m_msg)) << m_msg;
    unsigned char settings[48];
    // Naming the role selects its own permission; the null role in the test above got the first
    // one, that of R_CLEAR, with access word 0x601 instead of 0x401.
    ASSERT_EQ(1, P_ShmGetDeSettings(&m_ctx, "P1", "R_MASKED", "DE_AES", settings, m_msg)) << m_msg;
    uint32_t words[4];
    std::memcpy(words, settings + 32, sizeof(words));
    // "1010" and "00001111" of R_MASKED's permission.
    EXPECT_EQ(0x2000u, words[0]);
    EXPECT_EQ(0u, words[1]);
    EXPECT_EQ(0x401u, words[2]);
    EXPECT_EQ(3u, words[3]);
}

TEST_F(PolicyInfoPublication, EmptyPolicyLeavesNothingToOpen)
{
    ASSERT_EQ(1, Publish(SamplePolicy()));
    // Published over a filled share on purpose: the old policy count must drop to 0, and the
    // provider must then find no policy instead of the earlier one.
    ASSERT_EQ(1, Publish("{\"policies\":[]}"));
    EXPECT_EQ(0u, Word(100));
    EXPECT_EQ(-8, Open());
    EXPECT_STREQ("No policy", m_msg);
}
