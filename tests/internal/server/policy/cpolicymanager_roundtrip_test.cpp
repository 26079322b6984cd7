// A deployment through the policy manager into real shares, then the
// protection provider over those shares.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cconfigfile.h"
#include "cpolicymanager.h"
#include "czavhandler.h"
#include "czavmanager.h"
#include "pcounter.h"
#include "policygenerator.h"
#include "policytesthost.h"
#include "psharedmem.h"
#include "pzavlog.h"
#include "pzavshmreader.h"
#include "zavaudit.h"

namespace
{
// The provider over the host's policy and policy-info shares, with log and
// counter shares of its own.
class CPublishedProvider
{
public:
    // Builds the log and counter shares that the host does not supply. Objects left under the same
    // two keys by an earlier run are removed first. Each step runs only if those before it
    // succeeded, and m_ok keeps the outcome for Handler, as a constructor has no return value.
    explicit CPublishedProvider(CTestPolicyHost& host) : m_host(host)
    {
        RemoveTestIpcObjects(m_host.m_ui4Base + 3, 2);
        unsigned int perm = 0600;
        long long group = -1;
        char msg[P_RETURNINFO_SIZE] = {};
        void* address = nullptr;
        m_ok = P_createSharedMem(&m_logShm, Key(3), kLogSize, &address, &perm, &group, msg) == 1;
        m_pLog = address;
        m_ok = m_ok && m_logSem.Create(Key(3), 1, &perm, &group) == 1;
        m_ok = m_ok && P_createSharedMem(&m_counterShm, Key(4), 256, &address, &perm, &group, msg) == 1;
        m_pCounter = address;
        if (!m_ok)
            return;
        // The headers must be in place before Handler lets the provider manager work on these
        // shares, which are created here without going through the provider.
        stLogShareHeader header{g_ui4LogHeaderId, g_ui4LogHeaderVersion, 0, 0};
        std::memcpy(m_pLog, &header, sizeof(header));
        stP_COUNTER_HEADER counters{1, 5, 16, 8};
        std::memcpy(m_pCounter, &counters, sizeof(counters));
    }
    // The order counts: the handler goes back to the manager that gave it out, then the manager is
    // destroyed, and only then the shares it points to. Left to the member destructors, the
    // manager would outlive the memory, since they run after this body.
    ~CPublishedProvider()
    {
        if (m_pHandler)
            m_manager->GiveBackHandlerToOwner(m_pHandler);
        m_manager.reset();
        P_destroySharedMem(&m_logShm, nullptr);
        P_destroySharedMem(&m_counterShm, nullptr);
        m_logSem.Close();
        RemoveTestIpcObjects(m_host.m_ui4Base + 3, 2);
    }

    // Creates the manager on the first call and not in the constructor, so a test can deploy a
    // policy before the provider is initialized over the shares. Later calls return the same
    // handler. A failed first attempt is not repeated: m_manager stays set and the null m_pHandler
    // is returned.
    CZavHandler* Handler()
    {
        if (!m_ok)
            return nullptr;
        if (!m_manager)
        {
            m_manager = std::make_unique<CZavManager>(nullptr, m_config);
            m_manager->SetIpcObjects(0, m_host.PolicySemaphore(), m_host.PolicyShare());
            m_manager->SetIpcObjects(2, &m_host.m_semaphores[1], m_host.InfoShare());
            m_manager->SetIpcObjects(1, &m_logSem, m_pLog);
            m_manager->SetIpcObjects(10, nullptr, m_pCounter);
            // The communication id whose codebook key is the host's codebook share.
            const int rc = m_manager->Initialize(TestIpcKey(m_host.m_ui4Base + 2) - ZAV_CODEBOOK_KEY_BASE);
            if (rc != 1)
            {
                ADD_FAILURE() << "provider manager: " << rc << " " << m_manager->GetErrorText().c_str();
                return nullptr;
            }
            CBaseHandler* base = nullptr;
            if (m_manager->GetHandler(&base) != 1)
                return nullptr;
            // Gives null if the manager hands out another kind of handler, which Run then reports
            // as a missing handler.
            m_pHandler = dynamic_cast<CZavHandler*>(base);
        }
        return m_pHandler;
    }

private:
    // The writers fill the log share up to the size of the real one.
    static constexpr unsigned int kLogSize = ZAV_LOG_SHM_SIZE;
    // Numbers 3 and 4 above the host's base belong to this class, for the log and the counters.
    // With the base 60 used below these are 63 and 64, clear of the codebook share at 62.
    unsigned int Key(unsigned int n) const { return TestIpcKey(m_host.m_ui4Base + n); }

    // Held by reference, so the host must outlive the provider; the fixture sees to that by
    // declaring it first.
    CTestPolicyHost& m_host;
    bool m_ok = false;
    stP_SHAREDMEM m_logShm{}, m_counterShm{};
    void* m_pLog = nullptr;
    void* m_pCounter = nullptr;
    CSemaphore m_logSem;
    CConfigFile m_config;
    std::unique_ptr<CZavManager> m_manager;
    CZavHandler* m_pHandler = nullptr;
};

// What one protect or unprotect call gave: its return code, the output bytes and the detailed
// result. The return code -9999 is set by Run itself when there is no handler.
struct stOutcome
{
    int m_i4Rc = 0;
    std::string m_value;
    stZAV_ACTION_RESULT m_result{};
};

// Joins both ends: m_manager writes the host's shares and m_provider reads them. The host is
// declared first because the other two refer to it, and so it is destroyed last.
class PolicyRoundTrip : public ::testing::Test
{
protected:
    PolicyRoundTrip() : m_host(60), m_manager(&m_host), m_provider(m_host) {}
    void SetUp() override
    {
        ASSERT_NE(nullptr, m_host.PolicyShare());
        ASSERT_EQ(1, m_manager.Initialize(m_host.PolicySemaphore(), m_host.PolicyShare(), 0));
    }
    // The text is not passed to the manager but placed in the host, from which Publish obtains it.
    // The order of the two lines is therefore essential.
    int Deploy(const std::string& text)
    {
        m_host.SetPolicy(text);
        return m_manager.Publish();
    }
    // Sends one value through the provider. The variable length goes in as the room in the buffer
    // and comes back as the number of bytes written, which then sets the size of m_value; an empty
    // m_value thus means that the call produced no data.
    stOutcome Run(bool protect, const char* user, const std::string& element, const std::string& value)
    {
        CZavHandler* handler = m_provider.Handler();
        stOutcome o;
        if (!handler)
        {
            o.m_i4Rc = -9999;
            return o;
        }
        std::vector<unsigned char> out(4096);
        unsigned int length = static_cast<unsigned int>(out.size());
        unsigned int outNull = 0;
        const auto* in = reinterpret_cast<const unsigned char*>(value.data());
        const auto size = static_cast<unsigned int>(value.size());
        o.m_i4Rc = protect ? handler->Protect(0, 0, 0, user, 0, 1, element.c_str(), nullptr, 0, nullptr, 0, nullptr,
                                              in, size, 0, out.data(), length, outNull, o.m_result, "127.0.0.1", 9)
                           : handler->UnProtect(0, 0, 0, user, 0, 1, element.c_str(), nullptr, 0, nullptr, 0,
                                                nullptr, in, size, 0, out.data(), length, outNull, o.m_result,
                                                "127.0.0.1", 9);
        o.m_value.assign(reinterpret_cast<const char*>(out.data()), length);
        return o;
    }

    CTestPolicyHost m_host;
    CPolicyManager m_manager;
    CPublishedProvider m_provider;
};

// The value each family protects: digits for the format-keeping ones.
std::string ValueFor(int family)
{
    // Both values have more than four characters, which the check of the masked view needs, as it
    // subtracts 4 from the length.
    switch (family)
    {
    case policygen::eDtp2:
    case policygen::eFf1Numeric:
    case policygen::eFf1Card:
    case policygen::eToken:
        return "4111111111111111";
    default:
        return "secret value 42";
    }
}
} // namespace

TEST_F(PolicyRoundTrip, SamplePolicyProtectsAndUnprotectsThroughThePublishedShares)
{
    ASSERT_EQ(1, Deploy(SamplePolicy())) << m_manager.GetErrorText().c_str();
    for (const char* user : {"alice", "carol"})
    {
        SCOPED_TRACE(user);
        // Checking that the protected text differs from the input matters, because a provider that
        // passed data through unchanged would also survive the round trip.
        const stOutcome p = Run(true, user, "DE_AES", "4111111111111111");
        ASSERT_EQ(1, p.m_i4Rc);
        EXPECT_NE("4111111111111111", p.m_value);
        const stOutcome u = Run(false, user, "DE_AES", p.m_value);
        ASSERT_EQ(1, u.m_i4Rc);
        EXPECT_EQ("4111111111111111", u.m_value);
    }
    // Nobody may unprotect DE_3DES ("0010" of R_CLEAR): the no-access
    // operation 0 of that permission gives null.
    const stOutcome p = Run(true, "alice", "DE_3DES", "secret");
    ASSERT_EQ(1, p.m_i4Rc);
    const stOutcome u = Run(false, "alice", "DE_3DES", p.m_value);
    // The refusal is read from the log return code in the result and from the empty output; the
    // return code of the call is left unchecked here.
    EXPECT_EQ(ZAV_LRC_PERMISSION_DENIED, u.m_result.m_ui4LogReturnCode);
    EXPECT_TRUE(u.m_value.empty());
    // bob sees DE_AES through R_MASKED's mask.
    const stOutcome a = Run(true, "alice", "DE_AES", "4111111111111111");
    const stOutcome b = Run(false, "bob", "DE_AES", a.m_value);
    ASSERT_EQ(1, b.m_i4Rc);
    EXPECT_NE("4111111111111111", b.m_value);
    EXPECT_NE(std::string::npos, b.m_value.find('*')) << b.m_value;
    // A user absent from the policy gets a code of its own, different from that of a known user
    // without the right.
    EXPECT_EQ(ZAV_LRC_USER_UNKNOWN, Run(true, "mallory", "DE_AES", "x").m_result.m_ui4LogReturnCode);
}

TEST_F(PolicyRoundTrip, GeneratedPolicyOfEveryFamilyRoundTrips)
{
    policygen::stShape shape;
    // As many elements as there are families, so the loop below meets each family once.
    shape.m_elements = policygen::eFamilyCount;
    // The token files come from the same shape as the policy and must be in the host before
    // Deploy, which needs them for the token elements.
    for (const auto& file : policygen::TokenFiles(shape))
        m_host.m_tokenFiles[file.first] = file.second;
    ASSERT_EQ(1, Deploy(CJsonAccess::Write(policygen::Generate(shape)))) << m_manager.GetErrorText().c_str();
    // Nothing was pruned: the validated policy keeps every data element.
    Json::Value validated;
    ASSERT_EQ(1, CJsonAccess::Parse(m_host.m_sValidated, validated));
    EXPECT_EQ(static_cast<unsigned>(policygen::eFamilyCount), validated["policies"][0]["dataelements"].size());
    // An empty audit list adds to the count above: the deployment had nothing to report about the
    // policy.
    EXPECT_TRUE(m_host.m_audit.empty());

    for (int family = 0; family < policygen::eFamilyCount; ++family)
    {
        const std::string element = policygen::ElementName(unsigned(family), policygen::eFamilyCount);
        const std::string value = ValueFor(family);
        SCOPED_TRACE(element);
        // A keyed hash cannot be turned back, so this family has its own call and skips the
        // unprotect checks. The 20 bytes expected are the length of an HMAC-SHA1 value.
        if (family == policygen::eHmac)
        {
            CZavHandler* handler = m_provider.Handler();
            ASSERT_NE(nullptr, handler);
            unsigned char out[64] = {};
            unsigned int length = sizeof(out);
            stZAV_ACTION_RESULT result{};
            ASSERT_EQ(1, handler->HmacProtect(0, 0, "alice", 0, 1, element.c_str(),
                                              reinterpret_cast<const unsigned char*>(value.data()),
                                              static_cast<unsigned>(value.size()), out, length, result, nullptr, 0));
            EXPECT_EQ(20u, length);
            continue;
        }
        const stOutcome p = Run(true, "alice", element, value);
        ASSERT_EQ(1, p.m_i4Rc) << p.m_result.m_ui4LogReturnCode;
        EXPECT_EQ(ZAV_LRC_PROTECT_OK, p.m_result.m_ui4LogReturnCode);
        // eNoEnc is exempt, as its output may equal the input.
        if (family != policygen::eNoEnc)
        {
            EXPECT_NE(value, p.m_value);
        }
        if (family == policygen::eDtp2 || family == policygen::eFf1Numeric || family == policygen::eToken)
        {
            EXPECT_EQ(value.size(), p.m_value.size());
        }
        if (family == policygen::eFf1Card)
        {
            // The first six and the last four digits must survive: of the 16 digits, positions 0
            // to 5 and 12 to 15 are compared, and the six between them are free to change.
            EXPECT_EQ(value.substr(0, 6) + value.substr(12), p.m_value.substr(0, 6) + p.m_value.substr(12));
        }

        const stOutcome u = Run(false, "alice", element, p.m_value);
        ASSERT_EQ(1, u.m_i4Rc);
        EXPECT_EQ(value, u.m_value);
        EXPECT_EQ(ZAV_LRC_UNPROTECT_OK, u.m_result.m_ui4LogReturnCode);

        // The masked view shows the last four characters only.
        const stOutcome v = Run(false, "viewer", element, p.m_value);
        ASSERT_EQ(1, v.m_i4Rc);
        // For the 15 characters of the text value this is eleven stars followed by "e 42"; for the
        // 16 digits it is twelve stars and 1111.
        EXPECT_EQ(std::string(value.size() - 4, '*') + value.substr(value.size() - 4), v.m_value);

        // Users who may only protect never see the clear value.
        for (const char* denied : {"denied0", "denied1", "denied3"})
        {
            const stOutcome d = Run(false, denied, element, p.m_value);
            EXPECT_EQ(ZAV_LRC_PERMISSION_DENIED, d.m_result.m_ui4LogReturnCode) << denied;
            // A refusal may give either no data or the protected value back, depending on the
            // no-access operation of the user's permission. Both are accepted here, and anything
            // else fails.
            EXPECT_TRUE(d.m_value.empty() || d.m_value == p.m_value) << denied << " " << d.m_value;
        }
        // Of the refused users, denied1 is the one whose refusal must be raised as an exception,
        // which shows in the severity and not in the log return code.
        EXPECT_EQ(ZAV_SEVERITY_REFUSED_EXCEPTION, Run(false, "denied1", element, p.m_value).m_result.m_ui4Severity);
    }
}
