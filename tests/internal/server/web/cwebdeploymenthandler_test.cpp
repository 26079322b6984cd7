#include "cwebdeploymenthandler.h"

#include <gtest/gtest.h>

#include <string>

#include "chttpclient.h"
#include "cptlibenv.h"

namespace
{
const char* const kPaths = "\"downloaduri\":\"d\",\"statusuri\":\"s\",\"keyuri\":\"k\"";
const char* const kStore =
    "\"datastore\":{\"name\":\"D\",\"activekey\":{\"uid\":\"K\",\"keyvalue\":"
    "\"MTExMTExMTExMTExMTExMTExMTExMTExMTExMTExMTE=\"}}";
} // namespace

// The node id is only logged, so no value of it may stop a registration.
TEST(CWebDeploymentHandler, AnyNodeIdInTheAnswerIsOnlyLogged)
{
    CCptLibStart lib;
    const char* const ids[] = {"-1", "-2.0", "1e30", "18446744073709551615", "0.5", "\"7\"", "null"};
    for (const char* id : ids)
    {
        SCOPED_TRACE(id);
        // A fresh handler each time: the id is logged once per handler.
        CWebDeploymentHandler handler(nullptr, new CHttpClient(), "https://127.0.0.1/", "1", "p", "h", "127.0.0.1",
                                      "0123456789ABCDEF0123456789ABCDEF", 1);
        const std::string answer = std::string("{\"id\":") + id + "," + kStore + "," + kPaths + "}";
        CDeploymentUri uris;
        PString uid;
        CByteBuffer key;
        int rc = 99;
        EXPECT_NO_THROW(rc = handler.HandleRegisterResponse(answer.c_str(), uris, uid, key));
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(key.GetCount(), 32u);
    }
}

// The key's text is taken out of the answer before the JSON reader sees it:
// every form the reader accepts still gives the key, and no other member is
// mistaken for it.
TEST(CWebDeploymentHandler, TheKeyIsFoundWhereverTheReaderWouldFindIt)
{
    CCptLibStart lib;
    // 32 bytes whose base64 holds "/": 0xFF 0xFF ...
    const std::string slashes = "//////////////////////////////////////////8=";
    std::string escaped;
    for (char c : slashes)
    {
        escaped += c == '/' ? std::string("\\/") : std::string(1, c);
    }
    struct stCase
    {
        const char* m_pszName;
        std::string m_sStore;
        int m_i4Result;
    } cases[] = {
        {"plain", "\"datastore\":{\"activekey\":{\"uid\":\"K\",\"keyvalue\":\"" + slashes + "\"}}", 1},
        {"escaped slashes", "\"datastore\":{\"activekey\":{\"uid\":\"K\",\"keyvalue\":\"" + escaped + "\"}}", 1},
        {"comments and a decoy", "\"keyvalue\":\"bm8=\",/* \"keyvalue\":\"x\" */ \"datastore\":{// \"}\n"
                                 "\"activekey\":{\"uid\":\"K\",\"keyvalue\":\"" + slashes + "\"}}", 1},
        {"later duplicate wins", "\"datastore\":{\"activekey\":{\"uid\":\"K\",\"keyvalue\":\"bm8=\",\"keyvalue\":\"" +
                                     slashes + "\"}}", 1},
        {"other escape", "\"datastore\":{\"activekey\":{\"uid\":\"K\",\"keyvalue\":\"\\u0041" + slashes + "\"}}", -7},
        {"not a string", "\"datastore\":{\"activekey\":{\"uid\":\"K\",\"keyvalue\":[\"" + slashes + "\"]}}", -7},
        {"in an array", "\"datastore\":[{\"activekey\":{\"uid\":\"K\",\"keyvalue\":\"" + slashes + "\"}}]", -7},
    };
    for (const stCase& c : cases)
    {
        SCOPED_TRACE(c.m_pszName);
        CWebDeploymentHandler handler(nullptr, new CHttpClient(), "https://127.0.0.1/", "1", "p", "h", "127.0.0.1",
                                      "0123456789ABCDEF0123456789ABCDEF", 1);
        const std::string answer = "{" + c.m_sStore + "," + kPaths + "}";
        CDeploymentUri uris;
        PString uid;
        CByteBuffer key;
        EXPECT_EQ(handler.HandleRegisterResponse(answer.c_str(), uris, uid, key), c.m_i4Result);
        if (c.m_i4Result == 1)
        {
            ASSERT_EQ(key.GetCount(), 32u);
            EXPECT_EQ(key[0], 0xFF);
            EXPECT_EQ(key[31], 0xFF);
        }
    }
}
