/*
 * Pins the shared rules by which CMdcFields reads one attribute into a field: how text becomes a
 * number in its two modes, and what happens to the field when the key is absent. One supplies a
 * list with a single attribute for both tests.
 */
#include <gtest/gtest.h>

#include <climits>

#include "cmdcfields.h"
#include "creturncode.h"

namespace
{
CMessageAttributeList One(const char* key, const char* value)
{
    CMessageAttributeList list(PString("element"));
    list.Add(CMessageAttribute(PString(key), PString(value)));
    return list;
}
} // namespace

// Leading blanks are skipped and reading stops at the first character that is no digit. 4294967288
// is 2^32 - 8 and becomes -8 in both modes. Past 32 bits they part: the default gives 0, ePlain
// keeps the low 32 bits.
TEST(MdcFieldsTest, ConvertsNumbersBothWays)
{
    struct Case
    {
        const char* text;
        int attribute;
        int plain;
    };
    const Case cases[] = {
        {"42", 42, 42},
        {"-8", -8, -8},
        {"4294967288", -8, -8},
        {"12ab", 12, 12},
        {"abc", 0, 0},
        {"", 0, 0},
        {"  7", 7, 7},
        {"12345678901", 0, static_cast<int>(12345678901LL - 3 * 4294967296LL)},
        {"-2147483648", INT_MIN, INT_MIN},
        // Far past 64 bits: still the low 32 bits, not a saturated value.
        {"123456789012345678901234", 0, 1821814770},
    };
    for (const Case& c : cases)
    {
        // Starting from 99 tells a converted 0 from a field left untouched.
        int attribute = 99;
        int plain = 99;
        CMdcFields::Optional(One("n", c.text), "n", attribute);
        CMdcFields::Optional(One("n", c.text), "n", plain, CMdcFields::ePlain);
        EXPECT_EQ(attribute, c.attribute) << c.text;
        EXPECT_EQ(plain, c.plain) << c.text;
    }
}

// With the key absent the three calls return RC_NOT_FOUND, but Optional empties the field while
// Kept and Required leave it. Required also sets the error code and appends the key after
// parameters already there.
TEST(MdcFieldsTest, KeyRulesOnAbsentAndPresentKeys)
{
    const CMessageAttributeList present = One("k", "v");
    const CMessageAttributeList absent = One("K", "v"); // keys are case-sensitive

    PString text("old");
    EXPECT_EQ(CMdcFields::Optional(absent, "k", text), RC_NOT_FOUND);
    EXPECT_EQ(text, PString(""));

    text = "old";
    EXPECT_EQ(CMdcFields::Kept(absent, "k", text), RC_NOT_FOUND);
    EXPECT_EQ(text, PString("old"));
    EXPECT_EQ(CMdcFields::Kept(present, "k", text), RC_SUCCESS);
    EXPECT_EQ(text, PString("v"));

    CError error;
    error.AddParameter(PString("earlier"));
    text = "old";
    EXPECT_EQ(CMdcFields::Required(absent, "k", text, error), RC_NOT_FOUND);
    EXPECT_EQ(text, PString("old"));
    EXPECT_EQ(error.GetErrorCode(), CError::eAttribute);
    const std::deque<PString> parameters = error.GetParameterList();
    ASSERT_EQ(parameters.size(), 2u);
    EXPECT_EQ(parameters[1], PString("k"));
}
