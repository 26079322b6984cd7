/*
 * Checks which key attributes are written and which are needed on reading, how numbers in text are
 * converted, and what the digest covers. kCipher holds the four cipher settings that make a list
 * readable, and List appends a test's extra attributes to them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ckeymdc.h"
#include "creturncode.h"
#include "mdctestlists.h"

namespace
{
using Attributes = std::vector<std::pair<const char*, const char*>>;

const Attributes kCipher = {{"algorithm", "AES"},
                            {"ivtype", "IV_NONE"},
                            {"checksumtype", "CHECKSUM_NONE"},
                            {"paddingtype", "PADDING_PKCS5"}};

// The first parameter is taken by value, so appending to it leaves the shared kCipher unchanged.
CMessageAttributeList List(Attributes attributes, const Attributes& more = {})
{
    attributes.insert(attributes.end(), more.begin(), more.end());
    CMessageAttributeList list(PString("key"));
    for (const auto& attribute : attributes)
    {
        list.Add(CMessageAttribute(PString(attribute.first), PString(attribute.second)));
    }
    return list;
}

} // namespace

TEST(KeyMdcTest, WritesCipherSettingsOnlyWithAnAlgorithm)
{
    CKeyMdc key;
    // With state -1 and no algorithm, nothing is written. The list is therefore still empty for
    // the second Encode, and its text shows that call alone.
    key.SetKeyState(-1);
    CMessageAttributeList list;
    key.Encode(list);
    EXPECT_EQ(Describe(list), "");
    key.SetAlgorithm(PString("AES"));
    key.Encode(list);
    EXPECT_EQ(Describe(list),
              "algorithm=AES,ivtype=IV_NONE,checksumtype=CHECKSUM_NONE,paddingtype=PADDING_PKCS5");
}

TEST(KeyMdcTest, ReadsAndChecks)
{
    struct Case
    {
        CMessageAttributeList list;
        int result;
        const char* parameter;
    };
    // An ivenabled of 2 is reported ahead of the cipher settings that are also absent from that
    // row. The checks on numbers differ: a keystate of -1 is refused, while an id of -5 is
    // accepted.
    const std::vector<Case> cases = {
        {List({}), RC_INVALID_STRING_LENGTH, "algorithm"},
        {List({{"algorithm", "AES"}, {"ivenabled", "2"}}), RC_FAILED, "ivenabled"},
        {List({{"algorithm", "AES"}, {"ivtype", "IV_NONE"}}), RC_INVALID_STRING_LENGTH, "checksumtype"},
        {List(kCipher, {{"keystate", "-1"}}), RC_FAILED, "keystate"},
        {List(kCipher), RC_SUCCESS, ""},
        {List(kCipher, {{"id", "-5"}}), RC_SUCCESS, ""},
    };
    for (Case c : cases)
    {
        CKeyMdc key;
        CError error;
        EXPECT_EQ(key.Decode(c.list, error), c.result) << Describe(c.list);
        const std::deque<PString> parameters = error.GetParameterList();
        EXPECT_EQ(parameters.empty() ? std::string() : parameters[0].c_str(), c.parameter)
            << Describe(c.list);
    }

    // Conversion takes the leading digits, so "12abc" gives 12, and empty text gives 0. 4294967295
    // is 2^32 - 1, which as a signed 32-bit number is -1.
    const std::pair<const char*, int> ids[] = {{"12abc", 12}, {"4294967295", -1}, {"", 0}};
    for (const auto& id : ids)
    {
        CKeyMdc key;
        // The list has no status description, so Decode must leave this one alone.
        key.SetKeyStatusDescription(PString("kept"));
        CMessageAttributeList list = List(kCipher, {{"id", id.first}});
        CError error;
        EXPECT_EQ(key.Decode(list, error), RC_SUCCESS);
        EXPECT_EQ(key.GetKeyID(), id.second) << id.first;
        EXPECT_EQ(key.GetKeyStatusDescription(), PString("kept"));
    }
}

TEST(KeyMdcTest, DigestLeavesTheKeyValueOut)
{
    CByteBuffer digest;
    EXPECT_EQ(CKeyMdc().GetHash(digest), RC_INVALID_PARAMETER);
    CKeyMdc first;
    first.SetAlgorithm(PString("AES"));
    first.SetKeyValue(PString("00AA"));
    // The copy differs only in its key value, so equal digests show that the value is not part of
    // them: two keys with the same settings but different values have the same digest.
    CKeyMdc second = first;
    second.SetKeyValue(PString("11BB"));
    CByteBuffer a;
    CByteBuffer b;
    ASSERT_EQ(first.GetHash(a), RC_SUCCESS);
    ASSERT_EQ(second.GetHash(b), RC_SUCCESS);
    EXPECT_EQ(a.GetCount(), 20u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.GetData()), 20),
              std::string(reinterpret_cast<const char*>(b.GetData()), 20));
}
