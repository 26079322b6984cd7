/*
 * Tests how a request by a user for a data element is allowed or refused, and the checks around
 * that decision: policy state, request shape, algorithm fit and trusted applications. The
 * AccessDecision tests build a small policy into a byte vector, wrap it in a provider and call the
 * functions directly, so a test can damage the policy by writing to the vector. Return value and
 * log return code are checked separately, because a refusal is an ordinary outcome: the decision
 * still returns 1 and the code tells grant from refusal. The trusted application test adds a
 * private log share and semaphore and reads the audit records back from raw memory.
 */
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "policyfixture.h"
#include "ppolicybuilder.h"
#include "providerfixture.h"
#include "pzavlog.h"
#include "pzavshmreader.h"
#include "zavaccess.h"
#include "zavaudit.h"

namespace
{

// A policy image in private memory: data elements "ccn" (protect and
// unprotect for role 1, no-access operation 2) and "hash"; "alice" has
// role 1, ALLUSERS role 2 (unprotect on "hash" only).
class AccessDecision : public ::testing::Test
{
protected:
    // Locking mode 0 is the unlocked policy; a test that needs another one calls Build again,
    // which replaces both image and provider.
    void SetUp() override { Build(0); }

    // The ASSERT macros return from this helper alone. After a fatal failure in SetUp googletest
    // skips the test body, but a test that calls Build itself runs on.
    void Build(uint32_t lockingMode, bool withAllUsers = true)
    {
        stP_POLICYBUILDER* builder = nullptr;
        ASSERT_EQ(1, P_createPolicyBuilder(&builder, m_message));
        P_setPolicyLockingMode(builder, lockingMode, m_message);
        P_setPolicyLogAllCallouts(builder, 1, m_message);
        stP_DATAELEMENT_ACCESS ccn = CPolicyFixture::Access(ZAV_OP_PROTECT | ZAV_OP_UNPROTECT);
        ccn.m_ui1NoAccessOperation = 2;
        // Access entries go by position: the first is for "ccn" and the second for "hash", the
        // order in which the elements are added below. Changing one order without the other would
        // swap the rights.
        ASSERT_EQ(1, CPolicyFixture::AddRole(builder, 1, {ccn, CPolicyFixture::Access(0)}));
        stP_DATAELEMENT_ACCESS denied = CPolicyFixture::Access(0);
        // Gives ALLUSERS a no-access operation that differs from the 2 of role 1, so Decisions can
        // tell whose entry was used.
        denied.m_ui1NoAccessOperation = 1;
        ASSERT_EQ(1, CPolicyFixture::AddRole(builder, 2, {denied, CPolicyFixture::Access(ZAV_OP_UNPROTECT)}));
        stP_DATAELEMENT_KEY a = CPolicyFixture::DataElement("ccn", QID_AES256_CBC, nullptr, 0);
        stP_DATAELEMENT_KEY b =
            CPolicyFixture::DataElement("hash", static_cast<eP_CRYPTO_ALGORITHM>(46), nullptr, 0);
        ASSERT_EQ(1, P_addPolicyDataElement(builder, &a, sizeof(a), m_message));
        ASSERT_EQ(1, P_addPolicyDataElement(builder, &b, sizeof(b), m_message));
        std::vector<CPolicyFixture::User> users = {{"alice", 1}};
        // Without this entry an unknown name has nothing to fall back to.
        if (withAllUsers)
            users.push_back({"ALLUSERS", 2});
        ASSERT_EQ(1, CPolicyFixture::AddUsers(builder, users));
        // The provider reads the policy from the memory of m_image, which is why tests can change
        // it through m_image.data(). Resizing the vector while the provider is in use would break
        // that.
        m_provider = ImageProvider(builder, m_image);
        ASSERT_NE(nullptr, m_provider);
    }

    stZAV_REQUEST Request(const char* user, const char* dataElement, unsigned int action, unsigned int access)
    {
        stZAV_REQUEST request{};
        // The request starts zeroed and the last byte is never copied to, so a name that is too
        // long for the field is cut but still terminated.
        std::strncpy(request.m_szUserName, user, sizeof(request.m_szUserName) - 1);
        std::strncpy(request.m_szDataElementName, dataElement, sizeof(request.m_szDataElementName) - 1);
        request.m_ui4Action = action;
        request.m_ui4AccessRequest = access;
        return request;
    }

    // Runs the decision; returns its code and leaves the outputs in members.
    int Decide(stZAV_REQUEST request)
    {
        // Clears the outputs so that a value left by an earlier case can't satisfy the next one.
        // m_index, m_dataElement and m_message are not cleared.
        m_result = stZAV_ACTION_RESULT{};
        m_auth = stZAV_USER_AUTH{};
        // The decision works on this copy, which it may rewrite: UserNameLengthLimit reads the
        // shortened name from it.
        m_request = request;
        return CheckPolicyPermissions(m_provider.get(), &m_request, &m_dataElement, &m_auth,
                                      m_request.m_szDataElementName, &m_index, &m_result, m_message);
    }

    // Declared before m_provider, so it is destroyed after the provider that points into it.
    std::vector<unsigned char> m_image;
    std::unique_ptr<stZAV_PROVIDER> m_provider;
    stZAV_REQUEST m_request{};
    stZAV_ACTION_RESULT m_result{};
    stZAV_USER_AUTH m_auth{};
    stP_DATAELEMENT_KEY m_dataElement{};
    // 99 is no valid index in a policy of two elements, so a matching index proves that the call
    // wrote it.
    unsigned int m_index = 99;
    char m_message[P_RETURNINFO_SIZE] = {};
};

// The rows show that a refusal's code depends on the request as well as on the rights: for
// "mallory" on "ccn", DELETE gives 33 under the protect action but 3 under the access check, while
// CREATE gives 35 and MANAGE 37.
TEST_F(AccessDecision, Decisions)
{
    struct Case
    {
        const char* user;
        const char* dataElement;
        unsigned int action;
        unsigned int access;
        unsigned int code;
        // Non-zero in one row, where an unprotect is refused: "mallory" gets the 1 that role 2 has
        // on "ccn". A grant reports 0 even if the role has such an operation, as "alice" on "ccn"
        // shows, and so do refusals of other actions.
        unsigned int noAccess;
        const char* authName; // the policy's name of the user
    } cases[] = {
        {"alice", "ccn", ZAV_ACTION_PROTECT, ZAV_OP_PROTECT, 10, 0, "alice"},
        {"alice", "hash", ZAV_ACTION_UNPROTECT, ZAV_OP_UNPROTECT, 3, 0, "alice"},
        {"mallory", "hash", ZAV_ACTION_UNPROTECT, ZAV_OP_UNPROTECT, 10, 0, "ALLUSERS"},
        {"mallory", "ccn", ZAV_ACTION_UNPROTECT, ZAV_OP_UNPROTECT, 3, 1, "ALLUSERS"},
        {"mallory", "ccn", ZAV_ACTION_PROTECT, ZAV_OP_DELETE, 33, 0, "ALLUSERS"},
        {"mallory", "ccn", ZAV_ACTION_CHECK_ACCESS, ZAV_OP_DELETE, 3, 0, "ALLUSERS"},
        {"mallory", "ccn", 4, ZAV_OP_CREATE, 35, 0, "ALLUSERS"},
        {"mallory", "ccn", 4, ZAV_OP_MANAGE, 37, 0, "ALLUSERS"},
        {"alice", "nope", ZAV_ACTION_PROTECT, ZAV_OP_PROTECT, 2, 0, "alice"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(1, Decide(Request(c.user, c.dataElement, c.action, c.access))) << c.user << c.dataElement;
        EXPECT_EQ(c.code, m_result.m_ui4LogReturnCode) << c.user << " " << c.dataElement << " " << c.access;
        EXPECT_EQ(c.noAccess, m_result.m_ui4NoAccessOperation) << c.user << " " << c.dataElement;
        EXPECT_STREQ(c.authName, m_auth.m_user.m_szName);
    }
    // Build sets this flag in the policy. HandleAuditing is steered by the provider's field, so
    // the setting has to arrive there.
    EXPECT_EQ(1u, m_provider->m_ui4LogAllCallouts);

    // Role 1 has no rights on "hash", yet a refused decision must still fill its outputs: index 1
    // for the second element added, that element's entry and the hash of the user's name.
    ASSERT_EQ(1, Decide(Request("alice", "hash", ZAV_ACTION_PROTECT, ZAV_OP_PROTECT)));
    EXPECT_EQ(1u, m_index);
    EXPECT_STREQ("hash", m_dataElement.m_szName);
    EXPECT_EQ(46, m_dataElement.m_i4Algorithm);
    EXPECT_EQ(CPolicyFixture::Hash("alice"), m_auth.m_user.m_ui4NameHash);
}

// A name missing from the policy is a refusal and not a failure of the call: the return stays 1,
// and code 1 with its message gives the reason.
TEST_F(AccessDecision, UnknownUserWithoutFallback)
{
    Build(0, false);
    EXPECT_EQ(1, Decide(Request("mallory", "ccn", ZAV_ACTION_PROTECT, ZAV_OP_PROTECT)));
    EXPECT_EQ(1u, m_result.m_ui4LogReturnCode);
    EXPECT_STREQ("The username could not be found in the policy in shared memory.", m_message);
}

TEST_F(AccessDecision, UserNameLengthLimit)
{
    // 255 characters is the longest name that is looked up; being unknown, it falls back to
    // ALLUSERS, who may unprotect "hash".
    const std::string longest(255, 'u');
    EXPECT_EQ(1, Decide(Request(longest.c_str(), "hash", ZAV_ACTION_UNPROTECT, ZAV_OP_UNPROTECT)));
    EXPECT_EQ(10u, m_result.m_ui4LogReturnCode); // as ALLUSERS

    const std::string tooLong(256, 'u');
    // One character more ends in an error with a negative return, before any fallback to ALLUSERS.
    EXPECT_EQ(-18, Decide(Request(tooLong.c_str(), "ccn", ZAV_ACTION_PROTECT, ZAV_OP_PROTECT)));
    EXPECT_EQ(25u, m_result.m_ui4LogReturnCode);
    EXPECT_EQ(3u, m_result.m_ui4Severity);
    EXPECT_STREQ("Username too long.", m_message);
    // The name is shortened in the request itself: 252 characters and three dots make 255, the
    // longest length accepted.
    EXPECT_EQ(std::string(252, 'u') + "...", m_request.m_szUserName);
}

// The image holds two elements, so a count of 100000 has to be noticed before the search leaves
// the vector. The caller must see an error, not a refusal; the test leaves the exact negative
// value open.
TEST_F(AccessDecision, DamagedImageIsAnError)
{
    auto* header = reinterpret_cast<stP_POLICY_HEADER*>(m_image.data());
    header->m_ui4DataElementCount = 100000; // runs past the image
    EXPECT_LT(Decide(Request("alice", "ccn", ZAV_ACTION_PROTECT, ZAV_OP_PROTECT)), 0);
    EXPECT_EQ(13u, m_result.m_ui4LogReturnCode);
}

// The damage adds up on one image, from the version to the role count to the share itself, so each
// later result also shows which check comes first.
TEST_F(AccessDecision, PolicyStateChecks)
{
    EXPECT_EQ(1, ValidatePolicyContent(m_provider.get(), &m_result, m_message));
    EXPECT_EQ(1, CheckIfPolicyIsLocked(m_provider.get(), &m_result, m_message));
    Build(1);
    EXPECT_EQ(-47, CheckIfPolicyIsLocked(m_provider.get(), &m_result, m_message));
    EXPECT_EQ(39u, m_result.m_ui4LogReturnCode);
    // Taken after Build(1), because rebuilding fills m_image anew and would leave an older pointer
    // stale.
    auto* header = reinterpret_cast<stP_POLICY_HEADER*>(m_image.data());
    header->m_ui4Version = 13;
    EXPECT_EQ(-9, ValidatePolicyContent(m_provider.get(), &m_result, m_message));
    EXPECT_EQ(26u, m_result.m_ui4LogReturnCode);
    // The version is still 13 here, so getting -26 instead of -9 shows that the role count is
    // checked before the version.
    header->m_ui4RoleCount = 0;
    EXPECT_EQ(-26, ValidatePolicyContent(m_provider.get(), &m_result, m_message));
    EXPECT_EQ(31u, m_result.m_ui4LogReturnCode);
    // With no share there is no header to read, so this check has to come before the other two.
    m_provider->m_pPolicyShare = nullptr;
    EXPECT_EQ(-12, ValidatePolicyContent(m_provider.get(), &m_result, m_message));
    EXPECT_EQ(13u, m_result.m_ui4LogReturnCode);
}

TEST_F(AccessDecision, PermissionAndAuditQueries)
{
    stZAV_REQUEST request = Request("alice", "ccn", ZAV_ACTION_PROTECT, ZAV_OP_PROTECT);
    unsigned int code = 0;
    EXPECT_EQ(1, GetPermissionForUserDataElement(m_provider.get(), &request, "ccn", &code, m_message));
    EXPECT_EQ(10u, code);
    // The request still names "ccn"; the element passed as an argument decides, and role 1 has no
    // rights on "hash".
    EXPECT_EQ(-6, GetPermissionForUserDataElement(m_provider.get(), &request, "hash", &code, m_message));
    EXPECT_EQ(3u, code);
    EXPECT_EQ(-8, GetPermissionForUserDataElement(m_provider.get(), &request, "nope", &code, m_message));
    // The expected settings are 0, so starting from 9 proves that the call writes both outputs.
    unsigned char success = 9, failure = 9;
    EXPECT_EQ(1, GetAuditSettingForUserDataElement(m_provider.get(), &request, "ccn", &success, &failure,
                                                   m_message));
    EXPECT_EQ(0, success);
    EXPECT_EQ(0, failure);
}

// An action accepts more than its own access type: protect takes DELETE and REPROTECT but not
// UNPROTECT, and unprotect takes DELETE but not REPROTECT. Reprotect also needs the old data
// element, and its absence is reported even when the access type fits.
TEST(RequestChecks, ValidateAction)
{
    struct Case
    {
        const char* dataElement;
        const char* oldDataElement;
        unsigned int action;
        unsigned int function;
        unsigned int access;
        int rc;
        const char* text;
    } cases[] = {
        {"de", "", ZAV_ACTION_PROTECT, 0, ZAV_OP_DELETE, 1, ""},
        {"de", "", ZAV_ACTION_PROTECT, 0, ZAV_OP_REPROTECT, 1, ""},
        {"de", "", ZAV_ACTION_PROTECT, 0, ZAV_OP_UNPROTECT, -1,
         "The access type does not match the requested action"},
        {"de", "", ZAV_ACTION_UNPROTECT, 0, ZAV_OP_REPROTECT, -1,
         "The access type does not match the requested action"},
        {"de", "", ZAV_ACTION_UNPROTECT, 3, ZAV_OP_DELETE, 1, ""},
        {"de", "", ZAV_ACTION_REPROTECT, 0, ZAV_OP_REPROTECT, -1, "No reprotect data element specified"},
        {"de", "old", ZAV_ACTION_REPROTECT, 0, ZAV_OP_PROTECT, -1,
         "The access type does not match the requested action"},
        {"de", "old", ZAV_ACTION_REPROTECT, 0, ZAV_OP_REPROTECT, 1, ""},
        {"", "", ZAV_ACTION_PROTECT, 0, ZAV_OP_PROTECT, -1, "No data element specified"},
        {"de", "", ZAV_ACTION_CHECK_ACCESS, 4, ZAV_OP_PROTECT, -1,
         "The function associated with the action is invalid"},
        {"de", "", ZAV_ACTION_CHECK_ACCESS, 0, ZAV_OP_MANAGE, 1, ""},
    };
    for (const Case& c : cases)
    {
        stZAV_REQUEST request{};
        std::strcpy(request.m_szDataElementName, c.dataElement);
        std::strcpy(request.m_szOldDataElementName, c.oldDataElement);
        request.m_ui4Action = c.action;
        request.m_ui4Function = c.function;
        request.m_ui4AccessRequest = c.access;
        stZAV_ACTION_RESULT result{};
        // Success must store 0 and failure 12, so a start value of 77 exposes a path that leaves
        // the code unset.
        result.m_ui4LogReturnCode = 77;
        char message[P_RETURNINFO_SIZE] = {};
        // The provider is null, so the verdict has to come from the request alone.
        EXPECT_EQ(c.rc, ValidateAction(nullptr, &request, &result, message)) << c.action << " " << c.access;
        EXPECT_EQ(c.rc == 1 ? 0u : 12u, result.m_ui4LogReturnCode);
        EXPECT_STREQ(c.text, message);
    }
}

TEST(RequestChecks, AlgorithmFit)
{
    char message[P_RETURNINFO_SIZE] = {};
    stZAV_ACTION_RESULT result{};
    // 120 is the highest number accepted; 121 and -1 lie just outside the two ends of the range.
    EXPECT_EQ(1, CheckIfSupportedAlgorithm(120, message, &result));
    EXPECT_EQ(-9, CheckIfSupportedAlgorithm(121, message, &result));
    EXPECT_EQ(-9, CheckIfSupportedAlgorithm(-1, message, &result));
    // The order of the two algorithms matters: 0 with 22 is rejected, while 22 with 0 passes.
    EXPECT_EQ(-9, CheckIfCorrectReprotectAlgorithm(0, 22, message, &result));
    EXPECT_EQ(26u, result.m_ui4LogReturnCode);
    EXPECT_EQ(1, CheckIfCorrectReprotectAlgorithm(22, 0, message, &result));
    EXPECT_EQ(1, CheckIfCorrectReprotectAlgorithm(0, 0, message, &result));
    unsigned int code = 0;
    // Function and algorithm are judged as a pair: 46 passes with functions 1 and 2 but not with
    // 3, and function 1 rejects 22.
    EXPECT_EQ(1, ValidateFunctionAndAlgorithm(1, 46, message, &code));
    EXPECT_EQ(-1, ValidateFunctionAndAlgorithm(1, 22, message, &code));
    EXPECT_EQ(26u, code);
    EXPECT_EQ(-1, ValidateFunctionAndAlgorithm(3, 46, message, &code));
    EXPECT_EQ(1, ValidateFunctionAndAlgorithm(2, 46, message, &code));
    // 0 is no valid type, and 17 and 18 mark the upper edge.
    EXPECT_FALSE(CheckValidTokenType(0));
    EXPECT_TRUE(CheckValidTokenType(17));
    EXPECT_FALSE(CheckValidTokenType(18));
}

TEST(TrustedApplications, MatchAndAudit)
{
    char message[P_RETURNINFO_SIZE] = {};
    stP_POLICYBUILDER* builder = nullptr;
    ASSERT_EQ(1, P_createPolicyBuilder(&builder, message));
    // Any value but 0 would do: a policy with timestamp 0 counts as not available, as the end of
    // this test shows.
    P_setPolicyTimestamp(builder, 5, message);
    ASSERT_EQ(1, CPolicyFixture::AddRole(builder, 1, {CPolicyFixture::Access(0)}));
    stP_DATAELEMENT_KEY de = CPolicyFixture::DataElement("ccn", QID_AES256_CBC, nullptr, 0);
    ASSERT_EQ(1, P_addPolicyDataElement(builder, &de, sizeof(de), message));
    // The last two arguments are wildcard patterns: "batch?" matches the application "batch1" and
    // "s*" the user "svc".
    stP_TRUSTED_APP audited = CPolicyFixture::TrustedApp("batch", "batch?", "s*");
    audited.m_ui1AuditSuccess = 1;
    stP_TRUSTED_APP quiet = CPolicyFixture::TrustedApp("etl", "etl", "*");
    ASSERT_EQ(1, P_addTrustedApplication(builder, &audited, sizeof(audited), message));
    ASSERT_EQ(1, P_addTrustedApplication(builder, &quiet, sizeof(quiet), message));
    ASSERT_EQ(1, CPolicyFixture::AddUsers(builder, {{"alice", 1}}));
    std::vector<unsigned char> image;
    auto provider = ImageProvider(builder, image);
    ASSERT_NE(nullptr, provider);
    std::vector<unsigned char> log(ZAV_LOG_SHM_SIZE, 0);
    // The share needs a valid header with no records and no bytes used before anything can be
    // appended.
    stLogShareHeader header{g_ui4LogHeaderId, g_ui4LogHeaderVersion, 0, 0};
    std::memcpy(log.data(), &header, sizeof(header));
    provider->m_pLogShare = log.data();
    provider->m_logSemaphore = {semget(IPC_PRIVATE, 1, IPC_CREAT | 0600), 1};
    ASSERT_GE(provider->m_logSemaphore.m_i4Id, 0);
    // The value 1 marks the log as free; a writer could not take the lock at 0.
    ASSERT_EQ(0, semctl(provider->m_logSemaphore.m_i4Id, 0, SETVAL, 1));
    // Returns the newest record, or a zeroed one if the log is empty, and stores the count. With
    // two records it reads at the header size plus one record size. The bytes are copied out
    // because the raw buffer need not be aligned for the structs.
    auto last = [&](unsigned int* count)
    {
        std::memcpy(&header, log.data(), sizeof(header));
        *count = header.m_ui4Count;
        stLogRecord r{};
        if (header.m_ui4Count > 0)
            std::memcpy(&r, log.data() + ZAV_LOG_HEADER_SIZE + (header.m_ui4Count - 1) * ZAV_LOG_RECORD_SIZE,
                        sizeof(r));
        return r;
    };
    unsigned int count = 0;

    EXPECT_EQ(1, ValidateApplication(provider.get(), "batch1", "svc", "prod", "10.0.0.1", 3, message));
    stLogRecord r = last(&count);
    EXPECT_EQ(1u, count);
    EXPECT_EQ(27, r.m_i4LogReturnCode);
    EXPECT_STREQ("N/A", r.m_szDataElement);
    EXPECT_STREQ("batch1", r.m_szItemName);
    EXPECT_EQ(1, ValidateApplication(provider.get(), "etl", "any", "prod", "10.0.0.1", 3, message));
    last(&count);
    EXPECT_EQ(1u, count); // trusted without audit
    // No entry matches "other". The refusal is recorded although there is no entry whose audit
    // flags could ask for it.
    EXPECT_NE(1, ValidateApplication(provider.get(), "other", "svc", "prod", "10.0.0.1", 3, message));
    r = last(&count);
    EXPECT_EQ(2u, count);
    EXPECT_EQ(28, r.m_i4LogReturnCode);

    auto* policy = reinterpret_cast<stP_POLICY_HEADER*>(image.data());
    // The same "etl" call passed above; with the count at 0 its entry is no longer seen.
    policy->m_ui4TrustedAppCount = 0;
    EXPECT_EQ(0, ValidateApplication(provider.get(), "etl", "any", "prod", "10.0.0.1", 3, message));
    EXPECT_STREQ("Trusted Application is not found in policy", message);
    // The list is still empty, so the changed message shows that the timestamp is checked before
    // the list.
    policy->m_ui4Timestamp = 0;
    EXPECT_EQ(0, ValidateApplication(provider.get(), "etl", "any", "prod", "10.0.0.1", 3, message));
    EXPECT_STREQ("Policy not available", message);
    // A System V semaphore set outlives the process unless it is removed.
    semctl(provider->m_logSemaphore.m_i4Id, 0, IPC_RMID);
}

} // namespace
