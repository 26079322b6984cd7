/*
 * Checks that a format's character sets are written as hexadecimal text and read back as the same
 * bytes, and that reading needs a name and a base. Encode accepts an unnamed format; it is Decode
 * that refuses it.
 */
#include <gtest/gtest.h>

#include <string>

#include "cformatmdc.h"
#include "creturncode.h"
#include "mdctestlists.h"

TEST(FormatMdcTest, RoundTripsTheCharacterSetsAsHex)
{
    CFormatMdc original;
    original.SetFormatName(PString("digits"));
    const unsigned char bytes[] = {0x05, 0xab, 0x30};
    CByteBuffer input(bytes, 3);
    original.SetInputSet(input);
    original.SetBaseFrom(48);
    CMessageAttributeList list;
    original.Encode(list);
    // The bytes 05, ab, 30 become 05AB30 in upper case. The empty output set is left out
    // altogether and reads back with length 0.
    EXPECT_EQ(Describe(list), "formatname=digits,typeid=0,inputset=05AB30,basefrom=48,predefinedflag=0");

    CFormatMdc read;
    CError error;
    ASSERT_EQ(read.Decode(list, error), RC_SUCCESS);
    EXPECT_EQ(read.GetInputSet().GetCount(), 3u);
    EXPECT_EQ(read.GetInputSet().GetData()[1], 0xab);
    EXPECT_EQ(read.GetOutputSet().GetCount(), 0u);
    EXPECT_EQ(read.GetBaseFrom(), 48);
}

TEST(FormatMdcTest, NameAndBaseAreNeeded)
{
    CFormatMdc unnamed;
    CMessageAttributeList list;
    unnamed.Encode(list);
    CError error;
    EXPECT_EQ(CFormatMdc().Decode(list, error), RC_INVALID_STRING_LENGTH);
    EXPECT_EQ(error.GetParameterList().at(0), PString("formatname"));

    CMessageAttributeList noBase(PString("format"));
    noBase.Add(CMessageAttribute(PString("formatname"), PString("f")));
    noBase.Add(CMessageAttribute(PString("typeid"), PString("3")));
    noBase.Add(CMessageAttribute(PString("predefinedflag"), PString("1")));
    CFormatMdc read;
    CError missing;
    EXPECT_EQ(read.Decode(noBase, missing), RC_NOT_FOUND);
    EXPECT_EQ(missing.GetParameterList().at(0), PString("basefrom"));
    // Reading stops at the missing base: the type 3 is already stored, but the predefined flag
    // keeps its 0 although the list says 1.
    EXPECT_EQ(read.GetType(), 3);
    EXPECT_EQ(read.GetPredefinedFlag(), 0);
}
