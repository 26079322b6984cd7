/*
 * Checks the token settings container: what decoding leaves behind for an empty list, whether an
 * encoded object decodes to the same values, and which checks apply to which token type. The lists
 * are built in memory, with no XML involved. Decoding stores fields as it goes and stops at a
 * failed check, so the tests look at leftover field values as well as at return codes, messages
 * and parameter counts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "creturncode.h"
#include "ctokenelementmdc.h"

namespace
{
CMessageAttributeList List(const std::vector<std::pair<const char*, const char*>>& attributes)
{
    CMessageAttributeList list(PString("tokenelement"));
    for (const auto& attribute : attributes)
    {
        list.Add(CMessageAttribute(PString(attribute.first), PString(attribute.second)));
    }
    return list;
}

std::string MessageOf(const CError& error)
{
    PString text;
    error.GetMessage(text);
    return text.c_str();
}
} // namespace

TEST(TokenElementMdcTest, EmptyListKeepsOnlyTheTokenOption)
{
    CTokenElementMdc token;
    // Preset to show that decoding overwrites the label with an empty string even though it ends
    // in RC_NOT_FOUND.
    token.SetLabel(PString("old"));
    CMessageAttributeList list = List({});
    CError error;
    EXPECT_EQ(token.Decode(list, error), RC_NOT_FOUND);
    EXPECT_EQ(token.GetLabel(), PString(""));
    EXPECT_EQ(token.GetMinLength(), 0);
    // The lengths become 0 and do not keep their initial values; a new object has a maximum length
    // of 28, as the round trip below shows. The token option alone keeps its initial text here.
    EXPECT_EQ(token.GetMaxLength(), 0);
    EXPECT_EQ(token.GetTokenOption(), PString("C:y:y"));
}

TEST(TokenElementMdcTest, RoundTripsEveryField)
{
    CTokenElementMdc original;
    original.SetLabel(PString("tok"));
    original.SetTokenType(PString("creditcard"));
    // The credit card type checks this position when decoding, so it has to be a legal one; 32 is
    // accepted and 33 is not.
    original.SetAlphabeticIndicatorPos(32);
    original.SetTokenOption(PString("A:n:n"));
    original.SetIntegerSize(-4);
    // The largest 32-bit unsigned value shows that the field is not squeezed through a signed
    // type, just as -4 above shows that the integer size keeps its sign.
    original.SetAllowShortToken(4294967295u);
    CMessageAttributeList list(PString("tokenelement"));
    EXPECT_EQ(original.Encode(list), RC_SUCCESS);
    EXPECT_EQ(list.GetCount(), 18u);
    CTokenElementMdc copy;
    CError error;
    EXPECT_EQ(copy.Decode(list, error), RC_SUCCESS);
    EXPECT_EQ(copy.GetLabel(), PString("tok"));
    EXPECT_EQ(copy.GetTokenOption(), PString("A:n:n"));
    EXPECT_EQ(copy.GetAlphabeticIndicatorPos(), 32);
    EXPECT_EQ(copy.GetIntegerSize(), -4);
    EXPECT_EQ(copy.GetAllowShortToken(), 4294967295u);
    // Never set in this test, so 28 is the initial value after being written and read back.
    EXPECT_EQ(copy.GetMaxLength(), 28);
}

// An empty message means that the text is not compared; the number of parameters is compared in
// every row.
TEST(TokenElementMdcTest, ChecksOnlyTheirOwnTokenTypes)
{
    struct Case
    {
        std::vector<std::pair<const char*, const char*>> attributes;
        int result;
        const char* message;
        size_t parameters;
    };
    // In the first row the absent minlength reads as 0 and is out of range; a maxlength of 38
    // passes and 39 fails. The type names are case sensitive: Decimal passes without any lengths,
    // and CreditCard gets past position 0, ending in RC_NOT_FOUND for want of tokenallowshortdata.
    const std::vector<Case> cases = {
        {{{"tokentype", "decimal"}, {"maxlength", "5"}},
         RC_FAILED,
         "Minlength is not within legal boundaries.",
         2},
        {{{"tokentype", "decimal"}, {"minlength", "5"}, {"maxlength", "4"}},
         RC_FAILED,
         "Maxlength must be bigger than the minlength.",
         2},
        {{{"tokentype", "decimal"}, {"minlength", "1"}, {"maxlength", "39"}},
         RC_FAILED,
         "Maxlength is not within legal boundaries.",
         2},
        {{{"tokentype", "decimal"}, {"minlength", "1"}, {"maxlength", "38"}, {"tokenallowshortdata", "0"}},
         RC_SUCCESS,
         "",
         0},
        {{{"tokentype", "Decimal"}, {"tokenalphaindpos", "0"}, {"tokenallowshortdata", "0"}},
         RC_SUCCESS,
         "",
         0},
        {{{"tokentype", "creditcard"}, {"tokenalphaindpos", "0"}}, RC_FAILED, "", 1},
        {{{"tokentype", "creditcard"}, {"tokenalphaindpos", "33"}}, RC_FAILED, "", 1},
        {{{"tokentype", "creditcard"}, {"tokenalphaindpos", "-1"}}, RC_FAILED, "", 1},
        {{{"tokentype", "creditcard"}, {"tokenalphaindpos", "1"}, {"tokenallowshortdata", "1"}},
         RC_SUCCESS,
         "",
         0},
        {{{"tokentype", "CreditCard"}, {"tokenalphaindpos", "0"}}, RC_NOT_FOUND, "", 0},
    };
    for (const Case& c : cases)
    {
        CMessageAttributeList list = List(c.attributes);
        CTokenElementMdc token;
        // Stands for a field that is read after the checks. A check that fails ends decoding
        // early, so the 7 must still be there.
        token.SetTokenizeTime(7);
        CError error;
        // The failure text indexes the first two attributes, so each row needs at least two.
        EXPECT_EQ(token.Decode(list, error), c.result)
            << c.attributes[0].second << " " << c.attributes[1].second;
        if (*c.message != 0)
        {
            EXPECT_EQ(MessageOf(error), c.message);
        }
        EXPECT_EQ(error.GetParameterList().size(), c.parameters);
        if (c.result == RC_FAILED)
        {
            EXPECT_EQ(token.GetTokenizeTime(), 7) << "fields after a failed check stay";
        }
    }
}
