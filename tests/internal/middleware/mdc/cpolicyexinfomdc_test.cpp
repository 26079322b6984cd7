/*
 * Exercises CPolicyExInfoMdc, a policy with nested lists of data elements, settings and
 * authorisations. Written encodes a policy and strips the message frame, and ReadBack finds the
 * policy element in a document and decodes it together with its lists. The tests cover plain
 * accessors, a round trip with one list left out, the refusals on reading and the make-up of the
 * digest.
 */
#include <gtest/gtest.h>

#include <string>

#include "chash.h"
#include "cpolicyexinfomdc.h"
#include "creturncode.h"
#include "cxmltranslator.h"
#include "xmlmessagebody.h"

namespace
{
std::string Written(CPolicyExInfoMdc& policy)
{
    CXmlTranslator translator;
    translator.EncodeStatus(1);
    EXPECT_EQ(policy.Encode(&translator), RC_SUCCESS);
    CByteBuffer out;
    EXPECT_EQ(translator.GetResult(out, CRequest()), RC_SUCCESS);
    const std::string text = BufferText(out);
    const std::string open = XmlDeclaration() + "<message status=\"1\">";
    // The frame must be a prefix; then its length comes off the front and 10 characters, the
    // closing message tag, off the end. Otherwise the full text is returned for the failure
    // output.
    return text.rfind(open, 0) == 0 ? text.substr(open.size(), text.size() - open.size() - 10) : text;
}

int ReadBack(const std::string& elements, CPolicyExInfoMdc& policy, CError& error)
{
    CXmlTranslator translator;
    EXPECT_EQ(translator.LoadData(XmlBodyFrame(elements)), RC_SUCCESS);
    // The name given to the list selects the element to look up. If there is none, that result is
    // returned and the policy is left alone.
    CMessageAttributeList list(PString("policyexinfo"));
    const int found = translator.Decode(list);
    return found == RC_SUCCESS ? policy.Decode(list, error, &translator) : found;
}
} // namespace

// The policy type is held as text: it starts as "0", and the number 7 is read back as "7". Names
// in the element list keep their blanks, and a copied policy carries the list in its order.
TEST(PolicyExInfoMdcTest, PlainValuesKeepWhatTheyAreGiven)
{
    CPolicyExInfoMdc policy;
    EXPECT_EQ(policy.GetPolicyType(), PString("0"));
    policy.SetPolicyType(7u);
    EXPECT_EQ(policy.GetPolicyType(), PString("7"));
    CDataElementMdc first;
    first.SetDataElementName(PString(" untrimmed "));
    CDataElementMdc second;
    second.SetDataElementName(PString("b"));
    policy.SetDataElementList({first, second});
    const std::deque<CDataElementMdc> elements = CPolicyExInfoMdc(policy).GetDataElementList();
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0].GetDataElementName(), PString(" untrimmed "));
    EXPECT_EQ(elements[1].GetDataElementName(), PString("b"));
}

// An empty authorisation list is not written at all, and reading accepts its absence. The data
// element list is different: without it decoding ends in RC_NOT_FOUND.
TEST(PolicyExInfoMdcTest, RoundTripWithOptionalLists)
{
    CPolicyExInfoMdc policy;
    policy.SetPolicyName(PString("pol_1"));
    policy.SetDefaultDEName(PString("de"));
    CDataElementMdc element;
    element.SetDataElementID(2);
    element.SetDataElementName(PString("de"));
    policy.SetDataElementList({element});
    CDataElementSettingMdc setting;
    setting.SetResource(PString("de"));
    setting.SetAccess(PString("1"));
    policy.SetDataElementSettingList({setting});
    const std::string text = Written(policy);
    // Searching backwards from position 0 tests for a prefix, so the remaining attributes of the
    // data element are left open.
    EXPECT_EQ(text.rfind(
                  "<policyexinfo policyname=\"pol_1\" defaultdename=\"de\" policytype=\"0\"><dataelementlist>"
                  "<dataelement id=\"2\" name=\"de\"",
                  0),
              0u)
        << text;
    EXPECT_EQ(text.find("policyauthlist"), std::string::npos);

    CPolicyExInfoMdc read;
    CError error;
    EXPECT_EQ(ReadBack(text, read, error), RC_SUCCESS) << text;
    EXPECT_EQ(read.GetDataElementList().size(), 1u);
    EXPECT_EQ(read.GetDataElementSettingList().size(), 1u);
    EXPECT_EQ(read.GetDataElementSettingList()[0].GetAccess(), PString("1"));
    EXPECT_TRUE(read.GetPolicyAuthList().empty());

    // This input has a name starting with a digit and also lacks the data element list. The format
    // error is the one returned, so the name is checked before the list is required.
    CPolicyExInfoMdc bad;
    CError badError;
    EXPECT_EQ(ReadBack("<policyexinfo policyname=\"1pol\"/>", bad, badError), RC_INVALID_FORMAT);
    CError noList;
    EXPECT_EQ(ReadBack("<policyexinfo policyname=\"pol\"/>", bad, noList), RC_NOT_FOUND);
    EXPECT_EQ(noList.GetParameterList().at(0), PString("dataelementlist"));
}

// An empty policy name gives no digest. With a name and no lists, the digest equals the plain hash
// of the three bytes "pol".
TEST(PolicyExInfoMdcTest, Digest)
{
    CPolicyExInfoMdc policy;
    CByteBuffer digest;
    EXPECT_EQ(policy.GetHash(digest), RC_INVALID_PARAMETER);
    policy.SetPolicyName(PString("pol"));
    ASSERT_EQ(policy.GetHash(digest), RC_SUCCESS);
    CByteBuffer expected;
    ASSERT_EQ(CHash(45).Hash(reinterpret_cast<const unsigned char*>("pol"), 3, expected), RC_SUCCESS);
    EXPECT_EQ(BufferText(digest), BufferText(expected));
    // The policy type has no part in the digest, so changing it to "9" gives the same bytes.
    policy.SetPolicyType(PString("9"));
    CByteBuffer again;
    ASSERT_EQ(policy.GetHash(again), RC_SUCCESS);
    EXPECT_EQ(BufferText(digest), BufferText(again));
    // An entry with just a resource set makes the digest of the whole policy fail, so one
    // incomplete entry is enough to lose it.
    CPolicyAuthMdc auth;
    auth.SetResource(PString("r"));
    policy.SetPolicyAuthList({auth});
    EXPECT_EQ(policy.GetHash(again), RC_INVALID_PARAMETER);
}
