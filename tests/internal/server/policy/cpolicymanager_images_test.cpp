#include "cpolicymanager.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "cbytebuffer.h"
#include "cjsonaccess.h"
#include "ckey.h"
#include "cloadcodebookreq.h"
#include "cloadcodebookrsp.h"
#include "cloadcodebookservice.h"
#include "cpolicyinfojsonpublisher.h"
#include "cpolicyjsonpublisher.h"
#include "policygenerator.h"
#include "policytesthost.h"
#include "pscramble.h"

// A deployment hands one parsed tree to every publisher; each publisher fed
// the validated text on its own must build the very same shares, and both
// must give the shares of the known digests below, taken from the builder as
// it was before the deployment and the image build were made faster.
namespace
{
struct stShares
{
    std::string m_policy;
    std::string m_info;
    std::string m_codebook;
};

uint32_t Word(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    if (at + 4 <= bytes.size())
        memcpy(&value, bytes.data() + at, 4);
    return value;
}

// Every export of a key is scrambled afresh, so a wrapped key of length
// bytes at "at" in a field of width bytes is replaced by the clear key.
bool ClearWrappedKey(std::string& bytes, size_t at, uint32_t length, size_t width)
{
    if (length == 0)
        return true;
    if (length > width || at + width > bytes.size())
        return false;
    CKey key;
    key.SetAlgorithm(PString("QID_AES256_CBC"));
    const auto* wrapped = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    CByteBuffer clear;
    if (key.SetJexHexKeyValue(PString(policytoken::Hex(wrapped, length).c_str())) != 1 ||
        key.GetKeyValue(clear) != 1 || clear.GetCount() > width)
        return false;
    std::string field(width, '\0');
    memcpy(&field[0], clear.GetData(), clear.GetCount());
    bytes.replace(at, width, field);
    return true;
}

// The bytes of the three shares, with what differs between two publications
// of one policy made comparable: the time stamps are cleared, the wrapped
// keys of the policy image are replaced by the clear keys, the scrambled KEK
// of the policy-info image by the clear KEK, its MAC over it and the salted
// password hashes cleared.
::testing::AssertionResult Capture(CTestPolicyHost& host, stShares& shares)
{
    const auto* policy = static_cast<const char*>(host.PolicyShare());
    const stP_POLICY_HEADER& header = *reinterpret_cast<const stP_POLICY_HEADER*>(policy);
    std::string& image = shares.m_policy;
    image.assign(policy, header.m_ui4TotalSize);
    image.replace(offsetof(stP_POLICY_HEADER, m_ui4Timestamp), 4, 4, '\0');
    const size_t keyBlock = offsetof(stP_POLICY_HEADER, m_abShmKeyBlock);
    if (!ClearWrappedKey(image, keyBlock + 20, Word(image, keyBlock + 16), 96))
        return ::testing::AssertionFailure() << "policy share key";
    for (uint32_t i = 0; i < header.m_ui4DataElementCount; ++i)
    {
        const size_t at = header.m_ui4DataElementOffset + size_t(i) * sizeof(stP_DATAELEMENT_KEY);
        if (!ClearWrappedKey(image, at + offsetof(stP_DATAELEMENT_KEY, m_abWrappedKey),
                             Word(image, at + offsetof(stP_DATAELEMENT_KEY, m_ui4KeyLength)),
                             P_DATAELEMENT_WRAPPED_KEY_SIZE))
            return ::testing::AssertionFailure() << "key of data element " << i;
    }
    for (uint32_t i = 0; i < header.m_ui4KeyIdKeyCount; ++i)
    {
        const size_t at = header.m_ui4KeyIdKeyOffset + size_t(i) * sizeof(stP_KEYID_KEY);
        if (!ClearWrappedKey(image, at + offsetof(stP_KEYID_KEY, m_abWrappedKey),
                             Word(image, at + offsetof(stP_KEYID_KEY, m_ui4KeyLength)), P_KEYID_WRAPPED_KEY_SIZE))
            return ::testing::AssertionFailure() << "key-id key " << i;
    }

    std::string& info = shares.m_info;
    info.assign(static_cast<const char*>(host.InfoShare()), host.m_shares[1].second);
    const uint32_t scrambledLength = Word(info, 28);
    unsigned char clear[64] = {0};
    unsigned int clearLength = sizeof(clear);
    if (scrambledLength > 64 ||
        P_PersistentUnscramble(info.data() + 32, static_cast<int>(scrambledLength), clear, &clearLength) != 1)
        return ::testing::AssertionFailure() << "policy-info KEK";
    info.replace(32, 64, reinterpret_cast<const char*>(clear), 64);
    info.replace(8, 20, 20, '\0');
    // The password hashes of the authentication entries are salted afresh.
    const uint32_t authCount = Word(info, 124), authOffset = Word(info, 128);
    for (uint32_t i = 0; i < authCount; ++i)
        if (authOffset + 64ull * (i + 1) <= info.size())
            info.replace(authOffset + 64 * i + 32, 32, 32, '\0');

    // The codebooks of these policies fit the first 4 MiB; the rest of the
    // share must stay empty, so comparing that part compares everything.
    const auto* codebook = static_cast<const char*>(host.CodebookShare());
    const size_t used = std::min<size_t>(host.m_shares[2].second, 4 * 1024 * 1024);
    for (size_t i = used; i < host.m_shares[2].second; ++i)
        if (codebook[i] != 0)
            return ::testing::AssertionFailure() << "codebook share written past 4 MiB at " << i;
    shares.m_codebook.assign(codebook, used);
    shares.m_codebook.replace(12, 4, 4, '\0');
    return ::testing::AssertionSuccess();
}

std::string Digest(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return policytoken::Hex(digest, length);
}

struct stCase
{
    const char* m_what;
    bool m_generated;
    const char* m_policyDigest;
    const char* m_infoDigest;
    const char* m_codebookDigest;
};

std::string Text(const stCase& c)
{
    if (!c.m_generated)
        return SamplePolicy();
    policygen::stShape shape;
    shape.m_users = 60;
    shape.m_roles = 12;
    shape.m_elements = 30;
    return CJsonAccess::Write(policygen::Generate(shape));
}

void AddTokenFiles(const stCase& c, CTestPolicyHost& host)
{
    if (!c.m_generated)
        return;
    policygen::stShape shape;
    shape.m_elements = 30;
    for (const auto& file : policygen::TokenFiles(shape))
        host.m_tokenFiles[file.first] = file.second;
}

const stCase kCases[] = {
    {"sample policy", false, "5ADBDD9801E189AF5E38ABA38CDF35EF966938E385C5644DB059086AFAC8894A",
     "1603677AF79835488ED88D645CC96FCE6033E478C5EAD9733B7160CE57AEAE24",
     "605E5DB51064A8F41273626CE7004D049DAA0EFDCBD9F7C1D4FDA3868DA84C0F"},
    {"generated policy", true, "05D54589893005D0DCF9BD0C1880C3CFD7C0F8E74D58BAF4010EB044E2702162",
     "FEE6CB8A3DA8786649632A836587C69073F517F7FC5E9361632758F9AA416499",
     "BB0775D30959DED17970817393CC7DB7F6046F0CCB9D5D9B39845BF5BDBE8705"},
};
} // namespace

TEST(PolicyDeploymentImages, OneParseGivesTheSharesOfThePublishersFedTheText)
{
    for (const stCase& c : kCases)
    {
        CTestPolicyHost deployed(100);
        AddTokenFiles(c, deployed);
        deployed.SetPolicy(Text(c));
        stShares viaTree;
        {
            CPolicyManager manager(&deployed);
            ASSERT_EQ(1, manager.Initialize(deployed.PolicySemaphore(), deployed.PolicyShare(), 0)) << c.m_what;
            ASSERT_EQ(1, manager.Publish()) << c.m_what << ": " << manager.GetErrorText().c_str();
            ASSERT_TRUE(Capture(deployed, viaTree)) << c.m_what;
        }

        // The same validated text through each publisher on its own.
        CTestPolicyHost separate(110);
        AddTokenFiles(c, separate);
        separate.m_sValidated = deployed.m_sValidated;
        const PString validated(deployed.m_sValidated.c_str());
        CPolicyJsonPublisher image(nullptr, &separate);
        ASSERT_EQ(1, image.Initialize(separate.PolicySemaphore(), separate.PolicyShare(), 0)) << c.m_what;
        ASSERT_EQ(1, image.Publish(validated)) << c.m_what << ": " << image.GetErrorText().c_str();
        CPolicyInfoJsonPublisher info(nullptr, &separate);
        ASSERT_EQ(1, info.Publish(validated)) << c.m_what;
        CLoadCodebookReq request(4306);
        CLoadCodebookRsp response(4307);
        request.SetLastUpdatedTime(static_cast<long>(image.GetLastUpdatedTime()));
        request.SetPublishedDataElements(image.GetDataElements());
        CLoadCodebookService codebooks(&separate);
        ASSERT_EQ(1, codebooks.Execute(request, response)) << c.m_what;
        stShares viaText;
        ASSERT_TRUE(Capture(separate, viaText)) << c.m_what;

        EXPECT_TRUE(viaTree.m_policy == viaText.m_policy) << c.m_what;
        EXPECT_TRUE(viaTree.m_info == viaText.m_info) << c.m_what;
        EXPECT_TRUE(viaTree.m_codebook == viaText.m_codebook) << c.m_what;
        EXPECT_EQ(c.m_policyDigest, Digest(viaTree.m_policy)) << c.m_what;
        EXPECT_EQ(c.m_infoDigest, Digest(viaTree.m_info)) << c.m_what;
        EXPECT_EQ(c.m_codebookDigest, Digest(viaTree.m_codebook)) << c.m_what;
    }
}
