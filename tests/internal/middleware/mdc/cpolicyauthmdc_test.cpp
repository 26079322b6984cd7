/*
 * Covers the policy authorisation entry and the data element setting: what they write, what they
 * refuse to read, and which fields their digests depend on. Describe makes encoded lists
 * comparable as text, and Digest does so for hash bytes. In both classes some fields are
 * deliberately checked to be absent from the digest.
 */
#include <gtest/gtest.h>

#include <string>

#include "cdataelementsettingmdc.h"
#include "cpolicyauthmdc.h"
#include "creturncode.h"
#include "mdctestlists.h"

namespace
{

// Copies by count, so zero bytes inside a digest are kept.
std::string Digest(const CByteBuffer& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetCount());
}
} // namespace

// The password is left out of the encoded list, yet decoding takes one from "passwordhash" when
// the list has it. Copy assignment carries it along, so a copy holds the secret just as the source
// does.
TEST(PolicyAuthMdcTest, PasswordNeverGoesIntoTheMessage)
{
    CPolicyAuthMdc entry;
    entry.SetPolicyID(3);
    entry.SetResource(PString("role"));
    entry.SetPassword(PString("secret"));
    CMessageAttributeList list;
    EXPECT_EQ(entry.Encode(list), RC_SUCCESS);
    EXPECT_EQ(Describe(list), "id=3,resource=role");

    list.Add(CMessageAttribute(PString("passwordhash"), PString("given")));
    CPolicyAuthMdc read;
    CError error;
    EXPECT_EQ(read.Decode(list, error), RC_SUCCESS);
    EXPECT_EQ(read.GetPassword(), PString("given"));

    CPolicyAuthMdc copy;
    copy = entry;
    EXPECT_EQ(copy.GetPassword(), PString("secret"));
}

// A negative id and an empty resource are refused under their own names, while trailing letters
// after a number, as in "12abc", are tolerated.
TEST(PolicyAuthMdcTest, ChecksAndDigest)
{
    struct Case
    {
        const char* id;
        const char* resource;
        int result;
        const char* parameter;
    };
    const Case cases[] = {{"-1", "r", RC_FAILED, "id"},
                          {"1", "", RC_INVALID_STRING_LENGTH, "resource"},
                          {"12abc", "r", RC_SUCCESS, ""}};
    for (const Case& c : cases)
    {
        CMessageAttributeList list(PString("policyauth"));
        list.Add(CMessageAttribute(PString("id"), PString(c.id)));
        list.Add(CMessageAttribute(PString("resource"), PString(c.resource)));
        CPolicyAuthMdc entry;
        CError error;
        EXPECT_EQ(entry.Decode(list, error), c.result) << c.id;
        const std::deque<PString> parameters = error.GetParameterList();
        EXPECT_EQ(parameters.empty() ? std::string() : parameters[0].c_str(), c.parameter);
    }

    CPolicyAuthMdc entry;
    CByteBuffer digest;
    // Without a resource no digest is given.
    EXPECT_EQ(entry.GetHash(digest), RC_INVALID_PARAMETER);
    entry.SetResource(PString("r"));
    entry.SetPasswordEnc(PString("enc"));
    CByteBuffer first;
    ASSERT_EQ(entry.GetHash(first), RC_SUCCESS);
    // Changing the plain password must leave the digest as it was; changing the encoded one,
    // further down, must alter it.
    entry.SetPassword(PString("other"));
    ASSERT_EQ(entry.GetHash(digest), RC_SUCCESS);
    EXPECT_EQ(Digest(first), Digest(digest));
    entry.SetPasswordEnc(PString("enc2"));
    ASSERT_EQ(entry.GetHash(digest), RC_SUCCESS);
    EXPECT_NE(Digest(first), Digest(digest));
}

TEST(DataElementSettingMdcTest, RoundTripChecksAndDigest)
{
    CDataElementSettingMdc setting;
    setting.SetResource(PString("de"));
    setting.SetAudit(PString("1100"));
    // 2147483648 is 2^31, one more than a signed 32-bit integer can hold. It is written in full,
    // but reading it back fails and names the attribute.
    setting.SetNoAccessOperation(2147483648u);
    CMessageAttributeList list;
    setting.Encode(list);
    EXPECT_EQ(Describe(list), "resource=de,audit=1100,noaccessoperation=2147483648");
    CDataElementSettingMdc read;
    CError error;
    EXPECT_EQ(read.Decode(list, error), RC_FAILED);
    EXPECT_EQ(error.GetParameterList().at(0), PString("noaccessoperation"));

    CByteBuffer digest;
    EXPECT_EQ(setting.GetHash(digest), RC_INVALID_PARAMETER); // empty access text
    setting.SetAccess(PString("1"));
    CByteBuffer first;
    ASSERT_EQ(setting.GetHash(first), RC_SUCCESS);
    // The digest ignores the no-access operation, so two settings that differ in this field alone
    // have equal digests.
    setting.SetNoAccessOperation(1);
    ASSERT_EQ(setting.GetHash(digest), RC_SUCCESS);
    EXPECT_EQ(Digest(first), Digest(digest));
}
