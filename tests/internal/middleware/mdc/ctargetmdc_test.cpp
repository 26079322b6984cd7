/*
 * Checks how three attribute containers decode a list of name and value pairs, encode themselves
 * back and, for targets and users, compute a digest. Table rows go through ExpectDecodes, which
 * builds a list, decodes it into a new container and compares the return code and the parameters
 * named in the error. Tests that depend on earlier field values or on the exact written text drive
 * a container directly and render the list with Describe.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmembermdc.h"
#include "creturncode.h"
#include "ctargetmdc.h"
#include "cusermdc.h"
#include "mdctestlists.h"

namespace
{
using Attributes = std::vector<std::pair<std::string, std::string>>;

CMessageAttributeList List(const Attributes& attributes)
{
    CMessageAttributeList list(PString("element"));
    for (const auto& attribute : attributes)
    {
        list.Add(CMessageAttribute(PString(attribute.first.c_str()), PString(attribute.second.c_str())));
    }
    return list;
}

// Joins the parameters with commas, so an error that names none gives an empty string, which is
// what the success and RC_NOT_FOUND rows expect.
std::string Parameters(const CError& error)
{
    std::string text;
    for (const PString& parameter : error.GetParameterList())
    {
        text += std::string(text.empty() ? "" : ",") + parameter.c_str();
    }
    return text;
}

// The parameter is compared with a std::string, so it must be "" and not null when no parameter is
// expected.
struct DecodeCase
{
    Attributes attributes;
    int result;
    const char* parameter;
};

// Container and error are created anew for each row, so no field or parameter carries over from
// the row before. T needs a default constructor and a Decode taking a list and an error.
template <typename T> void ExpectDecodes(const std::vector<DecodeCase>& cases)
{
    for (const DecodeCase& c : cases)
    {
        CMessageAttributeList list = List(c.attributes);
        T container;
        CError error;
        EXPECT_EQ(container.Decode(list, error), c.result) << Describe(list);
        EXPECT_EQ(Parameters(error), c.parameter) << Describe(list);
    }
}

// Passes the byte count explicitly, because a digest may contain zero bytes that would otherwise
// cut the string short.
std::string Digest(const CByteBuffer& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetCount());
}
} // namespace

TEST(TargetMdcTest, WritesIdAndFormatAlways)
{
    CTargetMdc target;
    CMessageAttributeList list;
    EXPECT_EQ(target.Encode(list), RC_SUCCESS);
    // The empty name is left out, while the empty ciphertextformat is still written. Further down,
    // formatname appears once an output format is set, and id -1 is written although decoding
    // rejects it.
    EXPECT_EQ(Describe(list), "id=0,ciphertextformat=");
    target.SetDataElementID(-1);
    target.SetOutFormat(PString("f"));
    list.Clear();
    target.Encode(list);
    EXPECT_EQ(Describe(list), "id=-1,ciphertextformat=,formatname=f");
}

TEST(TargetMdcTest, ReadsAndChecks)
{
    const std::string longName(56, 'a');
    // A missing name is reported as a length error, not as RC_NOT_FOUND. 56 characters are too
    // many, a leading digit is a format error, and dot, dash and underscore are accepted after the
    // first letter.
    ExpectDecodes<CTargetMdc>({
        {{{"id", "-1"}, {"name", "a"}}, RC_FAILED, "id"},
        {{{"id", "1"}}, RC_INVALID_STRING_LENGTH, "name"},
        {{{"id", "1"}, {"name", "1abc"}}, RC_INVALID_FORMAT, "name"},
        {{{"id", "1"}, {"name", longName}}, RC_INVALID_STRING_LENGTH, "name"},
        {{{"id", "1"}, {"name", "a.b-c_d"}}, RC_SUCCESS, ""},
    });

    CTargetMdc target;
    // No attribute in the list carries the hash number, so the 7 set here must survive decoding.
    target.SetDataElementHash(7);
    CMessageAttributeList list = List({{"id", "12"}, {"name", "de"}, {"tokenname", "t"}});
    CError error;
    EXPECT_EQ(target.Decode(list, error), RC_SUCCESS);
    EXPECT_EQ(target.GetDataElementID(), 12);
    EXPECT_EQ(target.GetTokenName(), PString("t"));
    EXPECT_EQ(target.GetDataElementHash(), 7u);
}

TEST(TargetMdcTest, DigestNeedsANameAndCoversTheHashNumber)
{
    CTargetMdc target;
    CByteBuffer digest;
    EXPECT_EQ(target.GetHash(digest), RC_INVALID_PARAMETER);
    target.SetDataElementName(PString("de"));
    CByteBuffer plain;
    ASSERT_EQ(target.GetHash(plain), RC_SUCCESS);
    EXPECT_EQ(plain.GetCount(), 20u);
    CTargetMdc changed = target;
    changed.SetTokenName(PString("t"));
    ASSERT_EQ(changed.GetHash(digest), RC_SUCCESS);
    EXPECT_NE(Digest(plain), Digest(digest));
    // Copying the target again drops the token name, so the hash number is the one field that
    // differs from the plain digest.
    changed = target;
    changed.SetDataElementHash(1);
    ASSERT_EQ(changed.GetHash(digest), RC_SUCCESS);
    EXPECT_NE(Digest(plain), Digest(digest));
}

TEST(UserMdcTest, ReadsAndChecks)
{
    // A typeid of 2 without resolvedmember gives RC_NOT_FOUND with no parameter named; adding
    // resolvedmember makes the same list succeed.
    ExpectDecodes<CUserMdc>({
        {{{"id", "-1"}, {"username", "u"}}, RC_FAILED, "id"},
        {{{"id", "1"}, {"username", std::string(256, 'u')}}, RC_INVALID_STRING_LENGTH, "username"},
        {{{"id", "1"}, {"username", "u"}, {"typeid", "-2"}}, RC_FAILED, "typeid"},
        {{{"id", "1"}, {"username", "u"}, {"typeid", "2"}}, RC_NOT_FOUND, ""},
        {{{"id", "1"}, {"username", "u"}, {"typeid", "2"}, {"resolvedmember", "3"}}, RC_SUCCESS, ""},
    });

    CUserMdc user;
    // Both fields are preset to show what decoding touches: the absent resolvedmember is reset
    // from 5 to 0 even though the call returns RC_NOT_FOUND, while the user hash keeps its 9.
    user.SetResolvedMember(5);
    user.SetUserHash(9);
    CMessageAttributeList list = List({{"id", "1"}, {"username", "u"}});
    CError error;
    EXPECT_EQ(user.Decode(list, error), RC_NOT_FOUND);
    EXPECT_EQ(user.GetResolvedMember(), 0);
    EXPECT_EQ(user.GetUserHash(), 9u);

    CByteBuffer digest;
    EXPECT_EQ(CUserMdc().GetHash(digest), RC_INVALID_PARAMETER);
    // The username was stored before the decode returned RC_NOT_FOUND, so this user can be hashed,
    // unlike the nameless one above.
    EXPECT_EQ(user.GetHash(digest), RC_SUCCESS);
}

TEST(MemberMdcTest, WritesDefaultsAndReadsExpiryBack)
{
    CMemberMdc member;
    CMessageAttributeList list;
    member.Encode(list);
    EXPECT_EQ(Describe(list), "id=0,membertype=1,externalsourceid=0,roleoruserexpire=0");

    CMessageAttributeList in = List({{"id", "1"}, {"membername", "m"}, {"roleoruserexpire", "-1"}});
    CError error;
    EXPECT_EQ(member.Decode(in, error), RC_SUCCESS);
    // An absent membertype decodes to 0, not to the 1 that a new member writes.
    EXPECT_EQ(member.GetMemberType(), 0);
    // The text -1 wraps to the largest 32-bit unsigned value, and encoding writes that value
    // instead of -1.
    EXPECT_EQ(member.GetRoleOrUserExpire(), 4294967295u);
    list.Clear();
    member.Encode(list);
    EXPECT_EQ(Describe(list),
              "id=1,membername=m,membertype=0,externalsourceid=0,roleoruserexpire=4294967295");
}

TEST(MemberMdcTest, ReadsAndChecks)
{
    // Type 2 passes without a membername, type 1 does not. The expiry must be greater than the
    // start, so 300 against 300 fails and 301 passes, but an expiry of 0 or none at all is
    // accepted with any start shown here.
    ExpectDecodes<CMemberMdc>({
        {{{"id", "-1"}}, RC_FAILED, "id"},
        {{{"id", "1"}, {"membertype", "-1"}}, RC_FAILED, "membertype"},
        {{{"id", "1"}, {"membertype", "2"}}, RC_SUCCESS, ""},
        {{{"id", "1"}, {"membertype", "1"}}, RC_INVALID_STRING_LENGTH, "membername"},
        {{{"id", "1"}, {"membername", "m"}, {"startdate", "300"}, {"expiredate", "200"}},
         RC_FAILED,
         "expiredate"},
        {{{"id", "1"}, {"membername", "m"}, {"startdate", "300"}, {"expiredate", "300"}},
         RC_FAILED,
         "expiredate"},
        {{{"id", "1"}, {"membername", "m"}, {"startdate", "300"}, {"expiredate", "301"}}, RC_SUCCESS, ""},
        {{{"id", "1"}, {"membername", "m"}, {"startdate", "300"}, {"expiredate", "0"}}, RC_SUCCESS, ""},
        {{{"id", "1"}, {"membername", "m"}, {"startdate", "300"}}, RC_SUCCESS, ""},
    });

    CMemberMdc member;
    CMessageAttributeList list =
        List({{"id", "1"}, {"membername", "m"}, {"startdate", "3"}, {"expiredate", "2"}});
    CError error;
    EXPECT_EQ(member.Decode(list, error), RC_FAILED);
    PString message;
    // ExpectDecodes does not look at the message text, so it is checked here with a start of 3 and
    // an expiry of 2.
    error.GetMessage(message);
    EXPECT_EQ(message, PString("Expire date must be bigger than start date."));
}
