/*
 * Checks how an attribute, which holds its value as text, converts to and from int and unsigned
 * int, and that Initialize replaces name and value together.
 */
#include <gtest/gtest.h>

#include "cmessageattribute.h"

namespace
{
struct NumberCase
{
    const char* value;
    // The two conversions differ in the length they accept: "-2147483648" has 11 characters and is
    // read as int, but gives 0 as unsigned. Where both accept the text, they share the same 32
    // bits: 4294967288 is 2^32 - 8, hence -8.
    int asInt;
    unsigned int asUnsigned;
};

// Values are base-10 numbers cut to 32 bits; texts too long for a 32-bit
// number read as 0 whatever their digits.
const NumberCase kNumbers[] = {
    {"", 0, 0},
    {"0", 0, 0},
    {"-8", -8, 4294967288u},
    {"4294967288", -8, 4294967288u},
    {"-1", -1, 4294967295u},
    {"12abc", 12, 12},
    {"abc", 0, 0},
    {"  42", 42, 42},
    {"-2147483648", -2147483647 - 1, 0},
    {"12345678901", 0, 0},
    {"2147483648", -2147483647 - 1, 2147483648u},
    {"000000000001", 0, 0},
};

TEST(CMessageAttribute, ConvertsValuesToNumbers)
{
    for (const NumberCase& c : kNumbers)
    {
        const CMessageAttribute attribute(PString("n"), PString(c.value));
        EXPECT_EQ(static_cast<int>(attribute), c.asInt) << '"' << c.value << '"';
        // The quotes in the failure text make the empty value and leading blanks visible.
        EXPECT_EQ(static_cast<unsigned int>(attribute), c.asUnsigned) << '"' << c.value << '"';
    }
}

TEST(CMessageAttribute, WritesNumbersAsDecimalText)
{
    EXPECT_STREQ(CMessageAttribute(PString("n"), -8).GetValue().c_str(), "-8");
    EXPECT_STREQ(CMessageAttribute(PString("n"), 0).GetValue().c_str(), "0");
    EXPECT_STREQ(CMessageAttribute(PString("n"), 4294967288u).GetValue().c_str(), "4294967288");
    EXPECT_EQ(static_cast<int>(CMessageAttribute(PString("n"), 4294967288u)), -8);
}

TEST(CMessageAttribute, InitializeReplacesBoth)
{
    CMessageAttribute attribute(PString("a"), PString("1"));
    attribute.Initialize(PString("b"), PString("2"));
    EXPECT_STREQ(attribute.GetName().c_str(), "b");
    // Converting to PString yields the value, not the name.
    EXPECT_STREQ(static_cast<PString>(attribute).c_str(), "2");
}
} // namespace
