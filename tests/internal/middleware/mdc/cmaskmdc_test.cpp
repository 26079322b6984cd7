/*
 * Checks how CMaskMdc and CMaskDataElementLinkMdc travel through attribute lists, which values
 * decoding refuses, and what enters the mask's digest. List builds input from key and value pairs,
 * Describe turns an encoded list into one comparable line, and Digest does the same for hash
 * bytes. Decoding reports the offending attribute through CError, so the tests look at both the
 * return code and the first parameter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmaskdataelementlinkmdc.h"
#include "cmaskmdc.h"
#include "creturncode.h"
#include "mdctestlists.h"

namespace
{
using Attributes = std::vector<std::pair<std::string, std::string>>;

CMessageAttributeList List(const Attributes& attributes)
{
    CMessageAttributeList list(PString("mask"));
    for (const auto& attribute : attributes)
    {
        list.Add(CMessageAttribute(PString(attribute.first.c_str()), PString(attribute.second.c_str())));
    }
    return list;
}

// Takes the length from the buffer, because digest bytes may contain zeros that would end a C
// string early.
std::string Digest(const CByteBuffer& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetCount());
}
} // namespace

// A default mask has a name of one space, which is long enough to pass the length check on
// reading. The mask hash 5 has no attribute in the list, so the reader keeps 0, and the "*" set
// beforehand is replaced by the empty character that was sent.
TEST(MaskMdcTest, DefaultRoundTrips)
{
    CMaskMdc original;
    original.SetMaskHash(5);
    CMessageAttributeList list;
    original.Encode(list);
    EXPECT_EQ(Describe(list), "id=0,dataelementid=0,fromleft=0,fromright=0,masked=0,character=,name= ");
    CMaskMdc read;
    read.SetMaskingChar(PString("*"));
    CError error;
    EXPECT_EQ(read.Decode(list, error), RC_SUCCESS);
    EXPECT_EQ(read.GetName(), PString(" "));
    EXPECT_EQ(read.GetMaskingChar(), PString(""));
    EXPECT_EQ(read.GetMaskHash(), 0u);
}

// A name must have 1 to 132 characters; a missing one counts as empty and gives the same length
// error. Negative numbers are refused under their own attribute name, while masked accepts 5, so
// it is not held to 0 or 1.
TEST(MaskMdcTest, ReadsAndChecks)
{
    struct Case
    {
        Attributes attributes;
        int result;
        const char* parameter;
    };
    const std::vector<Case> cases = {
        {{{"name", "n"}}, RC_SUCCESS, ""},
        {{}, RC_INVALID_STRING_LENGTH, "name"},
        {{{"name", std::string(132, 'n')}}, RC_SUCCESS, ""},
        {{{"name", std::string(133, 'n')}}, RC_INVALID_STRING_LENGTH, "name"},
        {{{"masked", "5"}, {"name", "n"}}, RC_SUCCESS, ""},
        {{{"id", "-1"}, {"name", "n"}}, RC_FAILED, "id"},
        {{{"fromright", "-4"}, {"name", "n"}}, RC_FAILED, "fromright"},
        {{{"masked", "-1"}, {"name", "n"}}, RC_FAILED, "masked"},
    };
    for (const Case& c : cases)
    {
        CMessageAttributeList list = List(c.attributes);
        CMaskMdc mask;
        CError error;
        // The description is cut to 40 characters to keep the names of 132 and 133 letters out of
        // the failure output.
        EXPECT_EQ(mask.Decode(list, error), c.result) << Describe(list).substr(0, 40);
        const std::deque<PString> parameters = error.GetParameterList();
        EXPECT_EQ(parameters.empty() ? std::string() : parameters[0].c_str(), c.parameter);
    }

    // Encoding lets an empty name through; it is the decoding side that refuses it.
    CMaskMdc mask;
    mask.SetName(PString(""));
    CMessageAttributeList list;
    mask.Encode(list);
    CError error;
    EXPECT_EQ(CMaskMdc().Decode(list, error), RC_INVALID_STRING_LENGTH);
}

// The two masks differ only in which side holds the 1, left (1, 0) against right (0, 1), so equal
// digests would mean that the position is lost. The mask hash number changes the digest too,
// although the encoded lists stay identical.
TEST(MaskMdcTest, DigestOrderAndTheHashNumber)
{
    CMaskMdc left;
    left.SetName(PString(""));
    left.SetCharsFromLeft(1);
    CMaskMdc right = left;
    right.SetCharsFromLeft(0);
    right.SetCharsFromRight(1);
    CByteBuffer a;
    CByteBuffer b;
    ASSERT_EQ(left.GetHash(a), RC_SUCCESS);
    ASSERT_EQ(right.GetHash(b), RC_SUCCESS);
    EXPECT_NE(Digest(a), Digest(b));

    CMaskMdc hashed = left;
    hashed.SetMaskHash(9);
    ASSERT_EQ(hashed.GetHash(b), RC_SUCCESS);
    EXPECT_NE(Digest(a), Digest(b));
    CMessageAttributeList first;
    CMessageAttributeList second;
    left.Encode(first);
    hashed.Encode(second);
    EXPECT_EQ(Describe(first), Describe(second));
}

TEST(MaskDataElementLinkMdcTest, ReadsAndWrites)
{
    CMaskDataElementLinkMdc link;
    link.SetMaskID(4);
    CMessageAttributeList list;
    link.Encode(list);
    EXPECT_EQ(Describe(list), "maskid=4,dataelementid=0");

    // An empty list is accepted, and the mask id 4 held before is reset to 0.
    CMessageAttributeList empty;
    CError error;
    EXPECT_EQ(link.Decode(empty, error), RC_SUCCESS);
    EXPECT_EQ(link.GetMaskID(), 0);

    CMessageAttributeList negative = List({{"maskid", "-3"}});
    EXPECT_EQ(link.Decode(negative, error), RC_FAILED);
    EXPECT_EQ(error.GetParameterList().at(0), PString("maskid"));
    CByteBuffer digest;
    // A digest can still be taken after the failed decoding.
    EXPECT_EQ(link.GetHash(digest), RC_SUCCESS);
}
