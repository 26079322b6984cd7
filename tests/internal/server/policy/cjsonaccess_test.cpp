#include "cjsonaccess.h"

#include <gtest/gtest.h>

// The written text escapes every character beyond ASCII, as the documents
// the central server and the readers of the validated policy expect, and
// parses back to the same value.
TEST(JsonAccess, WriteEscapesNonAsciiAndParsesBack)
{
    const struct
    {
        const char* m_szText;
        const char* m_szWritten;
    } cases[] = {
        {"caf\xc3\xa9", "{\"b\":1,\"name\":\"caf\\u00e9\"}\n"},
        {"\xe2\x82\xac 5", "{\"b\":1,\"name\":\"\\u20ac 5\"}\n"},
        {"\xf0\x9d\x84\x9e", "{\"b\":1,\"name\":\"\\ud834\\udd1e\"}\n"},
        {"tab\there \"q\"", "{\"b\":1,\"name\":\"tab\\there \\\"q\\\"\"}\n"},
    };
    for (const auto& c : cases)
    {
        Json::Value value(Json::objectValue);
        value["name"] = c.m_szText;
        value["b"] = 1;
        const std::string written = CJsonAccess::Write(value);
        EXPECT_EQ(c.m_szWritten, written) << c.m_szText;
        Json::Value back;
        ASSERT_EQ(1, CJsonAccess::Parse(written, back));
        EXPECT_EQ(std::string(c.m_szText), back["name"].asString());
    }
}

// Key values and passwords of a policy tree are overwritten in place before
// the tree lets them go.
TEST(JsonAccess, WipeStringsOverwritesEveryText)
{
    Json::Value root;
    ASSERT_EQ(1, CJsonAccess::Parse("{\"policies\":[{\"password\":\"p1-secret\",\"dataelements\":[{\"keys\":"
                                    "[{\"id\":1,\"keyvalue\":\"00112233\"}]}]}],\"n\":5}",
                                    root));
    CJsonAccess::WipeStrings(root);
    EXPECT_EQ(std::string(9, '\0'), root["policies"][0]["password"].asString());
    EXPECT_EQ(std::string(8, '\0'), root["policies"][0]["dataelements"][0]["keys"][0]["keyvalue"].asString());
    EXPECT_EQ(1, root["policies"][0]["dataelements"][0]["keys"][0]["id"].asInt());
    EXPECT_EQ(5, root["n"].asInt());
}
