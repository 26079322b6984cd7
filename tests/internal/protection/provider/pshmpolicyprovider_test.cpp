/*
 * Checks the reading side of the policy shares: opening a provider context, authenticating and
 * querying data elements, settings and keys. The fixture writes a policy-info image straight into
 * one share and publishes a matching policy into a second through the policy publisher. A context
 * is opened first and then authenticated with a password before it may query a policy's content,
 * and both semaphores must be back at 4000 afterwards. The remaining tests need no shares and
 * cover address parsing, damaged images, authentication contexts and the access builder.
 */
#include <gtest/gtest.h>

#include <sys/sem.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ipckeys.h"
#include "parray.h"
#include "paccessbuilder.h"
#include "policyfixture.h"
#include "ppolicypublisher.h"
#include "pshmpolicyprovider.h"
#include "zavpolicyinfoimage.h"

namespace
{
constexpr unsigned int kInfoSize = 64 * 1024;
constexpr unsigned int kPolicySize = 64 * 1024;

// The key SampleInfo builds with unless a test passes another. The hash test expects
// P_ShmHashValue to work with these same 32 bytes.
const std::vector<unsigned char> g_kek(32, 0x4B);
// The bytes all differ, so a shifted or shortened copy fails the comparison with the key a query
// returns.
const unsigned char g_deKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                   17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Builds an image of two policies, sales of type 1 and hr of type 2, with ssn in both. Tests rely
// on the order of the entries: ccn before ssn, and sales before hr.
std::vector<unsigned char> SampleInfo(const std::vector<unsigned char>& kek = g_kek)
{
    CZavPolicyInfoImage info(kek);
    CZavPolicyInfoImage::Policy sales;
    sales.name = "sales";
    sales.type = 1;
    sales.defaultDataElement = "ccn";
    sales.dataElements = {"ccn", "ssn"};
    // The entry with the empty password is there to be refused: authenticating as nopass must give
    // -8 and not succeed.
    sales.authentications = {{"clerk@sales", "s3cret"}, {"nopass@sales", ""}, {"sales", "policy-pw"}};
    // A settings query for clerk and ccn must find the first record and return 0x100 as word 0 and
    // 0x400 as word 2.
    sales.settings = {{"ccn@clerk", 0x100, 0, 0x400, 2}, {"ssn@sales", 0x1, 0x1, 0x200, 0}};
    info.Add(sales);
    CZavPolicyInfoImage::Policy hr;
    hr.name = "hr";
    hr.type = 2;
    hr.dataElements = {"ssn"};
    hr.authentications = {{"boss@hr", "pw2"}};
    info.Add(hr);
    return info.Build();
}

// The policy-info and policy shares under keys of this process, the one
// written like the policy-info publisher, the other by the policy publisher.
class PolicyInfoShares : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clears keys 50 and 51, so that the creation below does not meet older objects.
        RemoveTestIpcObjects(50, 2);
        Create(TestIpcKey(50), kInfoSize, m_infoShm, m_infoSem, &m_info);
        Create(TestIpcKey(51), kPolicySize, m_policyShm, m_policySem, nullptr);
        WriteInfo(SampleInfo());

        stP_POLICYBUILDER* builder = nullptr;
        ASSERT_EQ(1, P_createPolicyBuilder(&builder, nullptr));
        const auto all = CPolicyFixture::Access(0xFF);
        // Two access entries, as many as there are data elements added below.
        ASSERT_EQ(1, CPolicyFixture::AddRole(builder, 1, {all, all}));
        stP_DATAELEMENT_KEY ccn = CPolicyFixture::DataElement("ccn", QID_AES256_CBC, g_deKey, sizeof(g_deKey));
        // The key-list test expects this id back as the current key of ccn.
        ccn.m_ui4CurrentKeyId = 7;
        stP_DATAELEMENT_KEY ssn = CPolicyFixture::DataElement("ssn", QID_AES256_CBC, g_deKey, 16);
        ASSERT_EQ(1, P_addPolicyDataElement(builder, &ccn, sizeof(ccn), nullptr));
        ASSERT_EQ(1, P_addPolicyDataElement(builder, &ssn, sizeof(ssn), nullptr));
        ASSERT_EQ(1, CPolicyFixture::AddUsers(builder, {{"clerk", 1}}));
        // Three records but only two distinct ids: the key list must drop the second 7 and return
        // 7 and then 3.
        for (uint32_t id : {7u, 3u, 7u})
        {
            stP_KEYID_KEY k{};
            k.m_ui4KeyId = id;
            k.m_i4Algorithm = QID_AES256_CBC;
            k.m_ui1PaddingType = PADDING_PKCS5;
            std::strcpy(k.m_szDataElementName, "ccn");
            // Goes in as the room in the buffer and comes back as the wrapped length, which the
            // record then carries as its key length.
            unsigned int wrapped = sizeof(k.m_abWrappedKey);
            ASSERT_EQ(1, P_WrapScrambleKey(g_deKey, sizeof(g_deKey), k.m_abWrappedKey, &wrapped, nullptr));
            k.m_ui4KeyLength = wrapped;
            ASSERT_EQ(1, P_addKeyWithKeyId(builder, &k, sizeof(k), nullptr));
        }
        // With no handles set, the publisher finds the share and the semaphore by key. It can be
        // closed right after publishing, because the objects exist until TearDown destroys them.
        stP_PUBLISHER_CONFIG config{};
        config.m_ui4Key = TestIpcKey(51);
        config.m_ui4Size = kPolicySize;
        stP_PUBLISHER* publisher = nullptr;
        ASSERT_EQ(1, P_openZavPublisher(&config, &publisher, nullptr));
        ASSERT_EQ(1, P_publishZavPolicy(publisher, builder, nullptr, nullptr));
        P_closeZavPublisher(&publisher);
        P_destroyPolicyBuilder(&builder, nullptr);
    }
    void TearDown() override
    {
        // The context is attached to the shares, so it is closed before they are destroyed.
        P_ShmClosePolicyProvider(&m_ctx, nullptr);
        for (auto* shm : {&m_infoShm, &m_policyShm})
            P_destroySharedMem(shm, nullptr);
        for (auto* sem : {&m_infoSem, &m_policySem})
            P_destroySemaphore(sem, nullptr);
        RemoveTestIpcObjects(50, 2);
    }
    // Creates a share and a semaphore under the same key, the latter with the 4000 units that
    // ExpectUnitsBack looks for. Pass null for at when the address is not needed, as for the
    // policy share, which the publisher fills.
    void Create(unsigned int key, unsigned int size, stP_SHAREDMEM& shm, stP_SEMAPHORE& sem, unsigned char** at)
    {
        unsigned int perm = 0600;
        long long group = -1;
        void* address = nullptr;
        ASSERT_EQ(1, P_createSharedMem(&shm, key, size, &address, &perm, &group, nullptr));
        ASSERT_EQ(1, P_createSemaphore(&sem, key, 4000, &perm, &group, nullptr));
        if (at != nullptr)
            *at = static_cast<unsigned char*>(address);
    }
    // Clears the whole share first, so that a short image is not followed by the rest of a longer
    // one. It takes no semaphore unit, so call it only while no provider is reading. The image
    // must not be larger than kInfoSize.
    void WriteInfo(const std::vector<unsigned char>& image)
    {
        std::memset(m_info, 0, kInfoSize);
        std::memcpy(m_info, image.data(), image.size());
    }
    int Open(const char* authentication = "zav://sales", uint32_t kind = P_AUTH_PROVIDER_ZAV)
    {
        return P_ShmOpenPolicyProviderShm(&m_ctx, TestIpcKey(50), kInfoSize, TestIpcKey(51), kPolicySize, kind,
                                          authentication, m_msg);
    }
    // Both semaphores are whole again after a query.
    void ExpectUnitsBack(const char* what)
    {
        // Asks the kernel for the value rather than the library, so a count kept in a handle
        // cannot hide a missing unit.
        EXPECT_EQ(4000, semctl(m_infoSem.m_i4Id, 0, GETVAL)) << what;
        EXPECT_EQ(4000, semctl(m_policySem.m_i4Id, 0, GETVAL)) << what;
    }

    stP_SHAREDMEM m_infoShm{}, m_policyShm{};
    stP_SEMAPHORE m_infoSem{-1, 0}, m_policySem{-1, 0};
    unsigned char* m_info = nullptr;
    stP_POLICY_PROVIDER_CTX m_ctx{};
    char m_msg[P_RETURNINFO_SIZE] = {};
};

TEST(PolicyProviderUri, CommunicationIdsAndRefusals)
{
    struct Case
    {
        const char* address;
        int rc;
        unsigned int id;
        const char* text;
    };
    // Both ends of the range, 0 and 255, are accepted. 256 fails the range check, while the four
    // digits of 1000 are already refused as a number and give another text.
    const Case cases[] = {
        {"shm://0", 1, 0, ""},
        {"shm://255", 1, 255, ""},
        {"shm://256", -7, 0, "Communication id must be between 0 and 255"},
        {"shm://1000", -7, 0, "Not a valid number"},
        {"shm://", -7, 0, "Missing communication id"},
        {"shm://1a", -7, 0, "Not a valid number"},
        {"tcp://1", -7, 0, "Invalid URI"},
    };
    for (const Case& c : cases)
    {
        // Starting with 99 and "old" shows that a refusal sets the id to 0 and that a success
        // empties the message.
        unsigned int id = 99;
        char msg[P_RETURNINFO_SIZE] = "old";
        EXPECT_EQ(c.rc, P_ProviderGetComIdFromUri(c.address, &id, msg)) << c.address;
        EXPECT_EQ(c.id, id) << c.address;
        EXPECT_STREQ(c.text, msg) << c.address;
    }
}

TEST_F(PolicyInfoShares, AccessOnlyAfterPasswordAuthentication)
{
    ASSERT_EQ(1, Open()) << m_msg;
    ASSERT_NE(nullptr, m_ctx.m_pPolicyKey);
    unsigned char record[64];
    unsigned int count = 0;
    // A "zav://" string names the policy but grants nothing.
    EXPECT_EQ(-6, P_ShmGetDataElementList(&m_ctx, "sales", P_POLICY_FILTER_TYPE1, nullptr, &count, m_msg));
    EXPECT_STREQ("No permission to access this policy", m_msg);
    stP_KEY key;
    EXPECT_EQ(-6, P_ShmGetDataEncryptionKey(&m_ctx, "sales", P_POLICY_FILTER_TYPE1, "ccn", &key, m_msg));
    ExpectUnitsBack("refused");

    // The failures are told apart by their result: 0 for a wrong password, -8 for an entry without
    // a password and -1 for an address without a policy name.
    EXPECT_EQ(0, P_ShmAuthenticate(&m_ctx, "policy://sales", "clerk:wrong", m_msg));
    EXPECT_STREQ("Authentication failed", m_msg);
    EXPECT_EQ(-8, P_ShmAuthenticate(&m_ctx, "policy://sales", "nopass:", m_msg)) << "entries without a password";
    EXPECT_EQ(-1, P_ShmAuthenticate(&m_ctx, "policy://", "clerk:s3cret", m_msg));
    ExpectUnitsBack("failed authentication");
    ASSERT_EQ(1, P_ShmAuthenticate(&m_ctx, "policy://sales", "clerk:s3cret", m_msg)) << m_msg;
    // Authenticating again must succeed without adding a context, so the table stays at two.
    ASSERT_EQ(1, P_ShmAuthenticate(&m_ctx, "policy://sales", "clerk:s3cret", m_msg));
    EXPECT_EQ(2u, m_ctx.m_pAuthProvider->m_pTable->m_ui4Count) << "one policy and one access context";

    ASSERT_EQ(1, P_ShmGetDataElementList(&m_ctx, "sales", P_POLICY_FILTER_TYPE1, nullptr, &count, m_msg));
    EXPECT_EQ(2u, count);
    std::vector<unsigned char> list(64 * 2);
    // On the way in, count is the room in records. One is too few for two data elements, and the
    // call gives -16 instead of reporting success with part of the list.
    count = 1;
    EXPECT_EQ(-16, P_ShmGetDataElementList(&m_ctx, "sales", P_POLICY_FILTER_TYPE1, list.data(), &count, m_msg));
    count = 2;
    ASSERT_EQ(1, P_ShmGetDataElementList(&m_ctx, "sales", P_POLICY_FILTER_TYPE1, list.data(), &count, m_msg));
    // Records are 64 bytes long with the name at offset 4, so the second name starts at byte 68.
    EXPECT_STREQ("ssn", reinterpret_cast<const char*>(list.data() + 64 + 4));
    EXPECT_EQ(-8, P_ShmGetDataElementList(&m_ctx, "sales", P_POLICY_FILTER_TYPE2, nullptr, &count, m_msg));
    EXPECT_STREQ("Found no match to specified policy type", m_msg);

    ASSERT_EQ(1, P_ShmGetDefaultDataElement(&m_ctx, "sales", P_POLICY_FILTER_TYPE1, record, m_msg));
    EXPECT_STREQ("ccn", reinterpret_cast<const char*>(record + 4));
    // hr exists and fits the filter, so -6 comes from the missing authentication: a password opens
    // one policy, not the whole context.
    EXPECT_EQ(-6, P_ShmGetDefaultDataElement(&m_ctx, "hr", P_POLICY_FILTER_TYPE2, record, m_msg));

    unsigned char settings[48];
    ASSERT_EQ(1, P_ShmGetDeSettings(&m_ctx, "sales", "clerk", "ccn", settings, m_msg)) << m_msg;
    uint32_t words[4];
    // The four words follow the first 32 bytes and fill the 48-byte record.
    std::memcpy(words, settings + 32, sizeof(words));
    EXPECT_EQ(0x100u, words[0]);
    EXPECT_EQ(0x400u, words[2]);
    // The buffer is written even though the result is -8: the 0x100 of the previous query gives
    // way to the default 0xFFFF. Callers have to look at the result and not at the buffer to know
    // whether a record matched.
    EXPECT_EQ(-8, P_ShmGetDeSettings(&m_ctx, "sales", "stranger", "ccn", settings, m_msg));
    std::memcpy(words, settings + 32, sizeof(words));
    EXPECT_EQ(0xFFFFu, words[0]) << "defaults stay when no record matches";
    EXPECT_EQ(1u, words[3]);

    ASSERT_EQ(1, P_ShmGetDataEncryptionKey(&m_ctx, "sales", P_POLICY_FILTER_TYPE1, "ccn", &key, m_msg)) << m_msg;
    EXPECT_EQ(QID_AES256_CBC, key.m_eAlgorithm);
    ASSERT_EQ(32u, key.m_key.m_ui4Length);
    EXPECT_EQ(0, std::memcmp(g_deKey, key.m_key.m_abData, 32));
    EXPECT_EQ(-8, P_ShmGetDataEncryptionKey(&m_ctx, "sales", P_POLICY_FILTER_TYPE1, "nope", &key, m_msg));
    EXPECT_EQ(0u, key.m_key.m_ui4Length) << "a failed query hands back no key";

    unsigned int current = 0;
    count = 0;
    ASSERT_EQ(1, P_ShmGetkeyList(&m_ctx, "sales", P_POLICY_FILTER_TYPE1, "ccn", nullptr, &count, &current, m_msg));
    EXPECT_EQ(2u, count) << "key id 7 appears twice and counts once";
    EXPECT_EQ(7u, current);
    stP_KEY keys[3];
    // With a key buffer, count must match exactly: 1 is too small for the two distinct ids and
    // gives -16, 3 asks for more than there are and gives -8, and 2 succeeds.
    count = 1;
    EXPECT_EQ(-16, P_ShmGetkeyList(&m_ctx, "sales", P_POLICY_FILTER_TYPE1, "ccn", keys, &count, &current, m_msg));
    EXPECT_EQ(0u, keys[0].m_key.m_ui4Length) << "wiped";
    count = 3;
    EXPECT_EQ(-8, P_ShmGetkeyList(&m_ctx, "sales", P_POLICY_FILTER_TYPE1, "ccn", keys, &count, &current, m_msg));
    EXPECT_STREQ("Fewer keys returned than requested", m_msg);
    count = 2;
    ASSERT_EQ(1, P_ShmGetkeyList(&m_ctx, "sales", P_POLICY_FILTER_TYPE1, "ccn", keys, &count, &current, m_msg));
    EXPECT_EQ(7u, keys[0].m_ui4KeyId);
    EXPECT_EQ(3u, keys[1].m_ui4KeyId);
    ExpectUnitsBack("after the queries");

    unsigned char policies[120 * 2];
    count = 2;
    // Listing policies needs no password: hr appears although only sales was authenticated. The
    // two type filters can be combined, and a record takes 120 bytes.
    ASSERT_EQ(1, P_ShmGetPolicyList(&m_ctx, P_POLICY_FILTER_TYPE1 | P_POLICY_FILTER_TYPE2, policies, &count, m_msg));
    EXPECT_EQ(2u, count);
    EXPECT_STREQ("hr", reinterpret_cast<const char*>(policies + 120));
    ASSERT_EQ(1, P_ShmGetPolicyList(&m_ctx, P_POLICY_FILTER_TYPE2, nullptr, &count, m_msg));
    EXPECT_EQ(1u, count);
}

TEST_F(PolicyInfoShares, OpeningRefusals)
{
    WriteInfo(SampleInfo(std::vector<unsigned char>(32, 0x11)));
    // The signature does not match the key the image carries: rewrite the key.
    unsigned int n = 64;
    const std::vector<unsigned char> other(32, 0x22);
    // Replaces the key stored at byte 32 and leaves the rest of the image as it was, so that the
    // signature check is what has to fail.
    ASSERT_EQ(1, P_PersistentScramble(other.data(), 32, m_info + 32, &n, nullptr));
    EXPECT_EQ(0, Open());
    EXPECT_STREQ("Failed to verify policy signature", m_msg);
    EXPECT_EQ(nullptr, m_ctx.m_pPolicyInfoHeader) << "nothing left attached";

    // The bytes after the first are zero, among them the policy count at byte 100, so this image
    // holds no policy.
    const unsigned char empty[160] = {14};
    WriteInfo(std::vector<unsigned char>(empty, empty + sizeof(empty)));
    EXPECT_EQ(-8, Open());
    EXPECT_STREQ("No policy", m_msg);

    // With a good image back in place, the next refusal can only come from the authentication
    // string.
    WriteInfo(SampleInfo());
    EXPECT_EQ(-8, Open("sales", P_AUTH_PROVIDER_ZAV)) << "no scheme, no context";
    // A context whose open was refused cannot be queried and answers -46.
    EXPECT_EQ(-46, P_ShmGetPolicyList(&m_ctx, 2, nullptr, &n, m_msg));
    ExpectUnitsBack("refused opens");
}

TEST_F(PolicyInfoShares, HashValueUsesTheVerifiedKey)
{
    ASSERT_EQ(1, Open());
    unsigned char out[20];
    unsigned int length = sizeof(out);
    ASSERT_EQ(1, P_ShmHashValue(&m_ctx, "abc", 3, out, &length, m_msg));
    unsigned char expected[20];
    // Computes the expected value separately from g_kek. The test never hands that key to the
    // context, so equal results show that the context took it from the image.
    stP_BLOB key{};
    key.m_ui4Length = 32;
    std::memcpy(key.m_abData, g_kek.data(), 32);
    unsigned int expectedLength = 20;
    ASSERT_EQ(1, P_HMAC(&key, QID_SHA1_HMAC, 3, "abc", &expectedLength, expected, nullptr));
    EXPECT_EQ(0, std::memcmp(expected, out, 20));
    // length is the room in out, and a room of zero must be refused.
    length = 0;
    EXPECT_EQ(-1, P_ShmHashValue(&m_ctx, "abc", 3, out, &length, m_msg));
}

// Damaged images on buffers of their exact size.
TEST(PolicyInfoBounds, DamagedTablesAreRefused)
{
    const std::vector<unsigned char> good = SampleInfo();
    struct Case
    {
        const char* what;
        size_t at;
        uint32_t value;
    };
    // Each row overwrites one header word. 0xFFFFFFF0 plus 16 or more wraps around to a small
    // number in 32 bits, so a plain sum could look valid. The settings offset leaves just 10 bytes
    // before the end, and the authentication offset starts right behind the last byte.
    const Case cases[] = {
        {"policy count", 100, 1000},
        {"policy offset", 104, 0xFFFFFFF0},
        {"policy record size", 96, 8},
        {"data-element count", 112, 0x10000000},
        {"settings offset", 140, uint32_t(good.size()) - 10},
        {"authentication offset", 128, uint32_t(good.size())},
    };
    for (const Case& c : cases)
    {
        std::vector<unsigned char> image = good;
        CZavPolicyInfoImage::Put(image, c.at, c.value);
        // Allocated with the exact size, so that a memory checker can report a read of even one
        // byte past the image.
        std::unique_ptr<unsigned char[]> exact(new unsigned char[image.size()]);
        std::memcpy(exact.get(), image.data(), image.size());
        stP_POLICY_PROVIDER_CTX ctx{};
        // Filled in by hand in place of an open: the lookups need just these pointers and the size
        // as their limit.
        ctx.m_pPolicyInfoHeader = exact.get();
        ctx.m_pPolicyImage = exact.get();
        ctx.m_policyInfo.m_ui4Size = static_cast<unsigned int>(image.size());
        char msg[P_RETURNINFO_SIZE] = {};
        const unsigned char* record = nullptr;
        unsigned int count = 0;
        const unsigned char key[32] = {};
        const int results[] = {
            P_ShmLocatePolicy(exact.get(), ctx.m_policyInfo.m_ui4Size, "hr", &record, nullptr, msg),
            P_ShmLocateDataElement(&ctx, "sales", "ssn", &record, msg),
            P_ShmLocateDeSettings(&ctx, key, 20, &record, msg),
            P_ShmLocateAuthentication(&ctx, key, &record, msg),
            P_ShmFilterPolicyCount(&ctx, 6, &count, msg),
        };
        // Lookups that do not use the damaged word may still return 1 or -8, so it is enough that
        // one of the five reports -43.
        bool refused = false;
        for (int rc : results)
        {
            EXPECT_TRUE(rc == -43 || rc == -8 || rc == 1) << c.what << " " << rc;
            refused = refused || rc == -43;
        }
        EXPECT_TRUE(refused) << c.what;
    }
    stP_POLICY_PROVIDER_CTX ctx{};
    std::vector<unsigned char> image = good;
    ctx.m_pPolicyInfoHeader = image.data();
    ctx.m_policyInfo.m_ui4Size = static_cast<unsigned int>(image.size());
    // The last byte of the image is valid and the address right behind it is not.
    EXPECT_EQ(1, P_ShmValidatePtr(&ctx, image.data() + image.size() - 1, nullptr));
    EXPECT_EQ(0, P_ShmValidatePtr(&ctx, image.data() + image.size(), nullptr));
}

TEST(AuthenticationContexts, KindsLookupsAndRelease)
{
    stP_AUTH_PROVIDER* provider = nullptr;
    char msg[P_RETURNINFO_SIZE] = {};
    EXPECT_EQ(-9, P_OpenAuthenticationProvider(3, "pki://a:b", &provider, msg));
    ASSERT_EQ(1, P_OpenAuthenticationProvider(P_AUTH_PROVIDER_PKI, "pki://alice:pw", &provider, msg));
    stP_AUTH_CTX* pki = nullptr;
    ASSERT_EQ(1, P_GetAuthenticationPkiCtx(provider, &pki, msg));
    ASSERT_NE(nullptr, pki->m_pKey);
    EXPECT_EQ(36u, pki->m_pKey->m_ui4Length);
    // Both halves of the user and password pair must be there; an empty one gives -1.
    EXPECT_EQ(-1, P_SetAuthenticationPkiCtx(provider, ":pw", nullptr, msg));
    EXPECT_EQ(-1, P_SetAuthenticationPkiCtx(provider, "user:", nullptr, msg));
    EXPECT_EQ(-9, P_SetAuthenticationCtx(1, provider, "x", nullptr, msg));

    const char key[32] = {'k'};
    stP_AUTH_CTX* policy = nullptr;
    ASSERT_EQ(1, P_SetAuthenticationPolicyCtx(provider, key, &policy, msg));
    stP_AUTH_CTX* found = nullptr;
    EXPECT_EQ(1, P_GetAuthenticationPolicyCtx(provider, key, &found, msg));
    // A lookup hands back the stored context itself, so found needs no release of its own.
    EXPECT_EQ(policy, found);
    EXPECT_EQ(-8, P_GetAuthenticationPolicyAccessCtx(provider, "sales", &found, msg));
    // Releasing a context as the wrong kind must leave it and the pointer alone, because the next
    // call still has to release it.
    EXPECT_EQ(-8, P_ReleaseAuthenticationPkiCtx(provider, &policy, msg)) << "not a PKI context";
    EXPECT_EQ(1, P_ReleaseAuthenticationPolicyCtx(provider, &policy, msg));
    EXPECT_EQ(nullptr, policy);
    EXPECT_EQ(1u, provider->m_pTable->m_ui4Count);

    // The table holds 256 contexts.
    for (unsigned int i = 1; i < P_AUTH_CTX_SLOTS; ++i)
    {
        ASSERT_EQ(1, P_SetAuthenticationPolicyAccessCtx(provider, std::to_string(i).c_str(), nullptr, msg));
    }
    EXPECT_EQ(-14, P_SetAuthenticationPolicyAccessCtx(provider, "full", nullptr, msg));
    // Removes the access contexts only; the PKI context stays, hence the count of 1.
    EXPECT_EQ(1, P_ReleaseAllAuthenticationPolicyAccessCtx(provider, msg));
    EXPECT_EQ(1u, provider->m_pTable->m_ui4Count);
    EXPECT_EQ(1, P_CloseAuthenticationProvider(&provider, msg));
    EXPECT_EQ(nullptr, provider);

    // A scheme that does not fit the kind is no error at this level: the open returns 1 with an
    // unconfigured provider, and a later lookup gives -8.
    ASSERT_EQ(1, P_OpenAuthenticationProvider(P_AUTH_PROVIDER_ZAV, "pki://x", &provider, msg));
    EXPECT_EQ(0, provider->m_ui1Configured) << "wrong scheme: an empty provider";
    EXPECT_EQ(-8, P_GetAuthenticationCtx(P_AUTH_CTX_PKI, provider, nullptr, &found, msg));
    P_CloseAuthenticationProvider(&provider, msg);
}

TEST(AccessBuilder, EntriesInOrder)
{
    stP_ACCESSBUILDER* builder = nullptr;
    char msg[P_RETURNINFO_SIZE] = {};
    ASSERT_EQ(1, P_createAccessBuilder(&builder, msg));
    const auto a = CPolicyFixture::Access(2), b = CPolicyFixture::Access(8);
    EXPECT_EQ(1, P_addDataElementAccess(&builder, &a, sizeof(a), msg));
    EXPECT_EQ(1, P_addDataElementAccess(&builder, &b, sizeof(b), msg));
    // A size that is not that of the record is refused, and the count of 2 below shows that
    // nothing was added.
    EXPECT_EQ(-1, P_addDataElementAccess(&builder, &b, 11, msg));
    EXPECT_STREQ("Invalid record size", msg);
    stP_ARRAY* array = nullptr;
    // The caller creates the array that receives the entries and destroys it separately from the
    // builder.
    ASSERT_EQ(1, P_createArray(&array, nullptr));
    ASSERT_EQ(1, P_getAccessBuilderArray(&builder, array, msg));
    unsigned int count = 0;
    P_getArrayObjectCount(array, &count, nullptr);
    ASSERT_EQ(2u, count);
    stP_DATAELEMENT_ACCESS second{};
    unsigned int size = sizeof(second);
    // Index 1 must hold b with its value 8, which shows that entries keep the order in which they
    // were added.
    ASSERT_EQ(1, P_getObjectAtArrayIndex(array, 1, &second, &size, nullptr));
    EXPECT_EQ(8, second.m_ui1Operations);
    P_destroyArray(&array, nullptr);
    EXPECT_EQ(1, P_destroyAccessBuilder(&builder, msg));
    EXPECT_EQ(nullptr, builder);
    // Destroying sets the pointer to null, and a second call on it still returns 1, so cleanup
    // code may run twice.
    EXPECT_EQ(1, P_destroyAccessBuilder(&builder, msg));
    EXPECT_EQ(-1, P_addDataElementAccess(nullptr, &a, sizeof(a), msg));
    EXPECT_STREQ("Null input", msg);
}
} // namespace
