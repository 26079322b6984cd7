/*
 * Checks that key information survives being written to an attribute list and read back, and that
 * reading reports the first missing or invalid attribute. List builds the input and Parameters
 * flattens the error's parameter names into one string. The tests share no state, as each creates
 * its own containers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdataelementkeyinfomdc.h"
#include "creturncode.h"
#include "mdctestlists.h"

namespace
{

CMessageAttributeList List(const std::vector<std::pair<const char*, const char*>>& attributes)
{
    CMessageAttributeList list(PString("dataelementkey"));
    for (const auto& attribute : attributes)
    {
        list.Add(CMessageAttribute(PString(attribute.first), PString(attribute.second)));
    }
    return list;
}

// Joins the names with commas, so comparing the result with a single name also proves that no
// second one was reported.
std::string Parameters(const CError& error)
{
    std::string text;
    for (const PString& parameter : error.GetParameterList())
    {
        text += std::string(text.empty() ? "" : ",") + parameter.c_str();
    }
    return text;
}
} // namespace

TEST(DataElementKeyInfoMdcTest, DefaultRoundTrips)
{
    CDataElementKeyInfoMdc original;
    CMessageAttributeList list(PString("dataelementkey"));
    EXPECT_EQ(original.Encode(list), RC_SUCCESS);
    EXPECT_EQ(Describe(list), "id=0,createtime=0,activatedtime=0,keystate=-1");

    CDataElementKeyInfoMdc copy;
    // These values differ from the defaults, so the checks below pass only if Decode really
    // overwrites them. The unset state travels as -1 and comes back as KEY_STATE_UNSET.
    copy.SetKeyID(5);
    copy.SetCreatedTime(PString("x"));
    copy.SetKeyState(static_cast<eP_KEY_STATE>(3));
    CError error;
    EXPECT_EQ(copy.Decode(list, error), RC_SUCCESS);
    EXPECT_EQ(copy.GetKeyID(), 0);
    EXPECT_EQ(copy.GetCreatedTime(), PString("0"));
    EXPECT_EQ(copy.GetActivatedTime(), PString("0"));
    EXPECT_EQ(copy.GetKeyState(), KEY_STATE_UNSET);
    EXPECT_TRUE(error.GetParameterList().empty());
}

TEST(DataElementKeyInfoMdcTest, ReadingStopsAtTheFirstBadKey)
{
    struct Case
    {
        std::vector<std::pair<const char*, const char*>> attributes;
        int result;
        const char* parameter;
    };
    // The first four rows each leave out one attribute. The rest show that a negative id is a
    // different failure from a missing one, that names are case-sensitive, so "ID" does not count
    // as "id", and that the order in the list does not matter.
    const std::vector<Case> cases = {
        {{{"createtime", "1"}, {"activatedtime", "2"}, {"keystate", "0"}}, RC_NOT_FOUND, "id"},
        {{{"id", "1"}, {"activatedtime", "2"}, {"keystate", "0"}}, RC_NOT_FOUND, "createtime"},
        {{{"id", "1"}, {"createtime", "1"}, {"keystate", "0"}}, RC_NOT_FOUND, "activatedtime"},
        {{{"id", "1"}, {"createtime", "1"}, {"activatedtime", "2"}}, RC_NOT_FOUND, "keystate"},
        {{{"id", "-3"}, {"createtime", "1"}, {"activatedtime", "2"}, {"keystate", "0"}}, RC_FAILED, "id"},
        {{{"ID", "1"}, {"createtime", "1"}, {"activatedtime", "2"}, {"keystate", "0"}}, RC_NOT_FOUND, "id"},
        {{{"keystate", "1"}, {"activatedtime", "2"}, {"createtime", "1"}, {"id", "7"}}, RC_SUCCESS, ""},
    };
    for (const Case& c : cases)
    {
        CMessageAttributeList list = List(c.attributes);
        CDataElementKeyInfoMdc key;
        CError error;
        EXPECT_EQ(key.Decode(list, error), c.result) << Describe(list);
        EXPECT_EQ(Parameters(error), c.parameter) << Describe(list);
    }
}

TEST(DataElementKeyInfoMdcTest, KeepsANegativeIdAndTheFirstOfDuplicates)
{
    CMessageAttributeList list = List({{"id", "-3"}});
    CDataElementKeyInfoMdc key;
    CError error;
    EXPECT_EQ(key.Decode(list, error), RC_FAILED);
    // The id is stored before it is checked, so a failed read leaves -3 behind, while the creation
    // time, which comes later, still has its default.
    EXPECT_EQ(key.GetKeyID(), -3);
    EXPECT_EQ(key.GetCreatedTime(), PString("0"));

    list = List({{"id", "4"}, {"id", "5"}, {"createtime", "a"}, {"activatedtime", "b"}, {"keystate", "1"}});
    EXPECT_EQ(key.Decode(list, error), RC_SUCCESS);
    // With the ids 4 and 5 in the list the first one wins, and it replaces the -3 left in the same
    // object.
    EXPECT_EQ(key.GetKeyID(), 4);
}

TEST(DataElementKeyInfoMdcTest, TranslatorFormsAreNotProvided)
{
    CDataElementKeyInfoMdc key;
    CMessageAttributeList list;
    CError error;
    // The cast gives the null pointer the translator type, so the translator overload is the one
    // called.
    EXPECT_EQ(key.Encode(static_cast<CMessageTranslator*>(nullptr)), RC_NOT_SUPPORTED);
    EXPECT_EQ(key.Decode(list, error, nullptr), RC_NOT_SUPPORTED);
}
