/*
 * Runs two static calls of CEnforceHelper through tables of inputs: one reads the policy
 * management settings, the other sends an authentication request. The settings reader is not
 * handed an application, yet its result depends on one being alive, so the tests create a
 * CAdminTestApplication before calling it. Output arguments start with marker values, which shows
 * what a failing call leaves untouched.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admintestapplication.h"
#include "cenforcehelper.h"

namespace
{
std::string Message(const CError& error)
{
    PString text;
    error.GetMessage(text);
    return text.c_str();
}

TEST(EnforceHelper, PolicyManagementSettings)
{
    struct Case
    {
        const char* what;
        std::string section;
        int result;
        std::string url;
        std::string listener;
    };
    const std::vector<Case> cases = {
        {"url and listener", "[policymanagement]\nurl = https://pm.example/api\nlistener = tls, 8443\n", 1,
         "https://pm.example/api", "tls, 8443"},
        {"url only", "[policymanagement]\nurl = https://pm.example/api\n", 1, "https://pm.example/api", "keep"},
        {"listener only", "[policymanagement]\nlistener = tls, 8443\n", -8, "keep", "keep"},
        {"no section", "", -8, "keep", "keep"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Made anew for each row, so the section written for one row cannot reach the next.
        CAdminTestApplication app;
        app.WriteConfig(c.section);
        PString url = "keep";
        PString listener = "keep";
        CError error;
        EXPECT_EQ(CEnforceHelper::GePolicyManagmentConfig(url, listener, error), c.result);
        EXPECT_EQ(std::string(url.c_str()), c.url);
        EXPECT_EQ(std::string(listener.c_str()), c.listener);
        if (c.result != 1)
        {
            EXPECT_EQ(error.GetErrorCode(), CError::eService);
            // rfind with position 0 matches only at the start, so this is a prefix check and the
            // text after it may vary.
            EXPECT_EQ(Message(error).rfind("Error reading policymanagement configuration", 0), 0u);
        }
    }
}

TEST(EnforceHelper, PolicyManagementSettingsWithoutApplication)
{
    PString url = "keep";
    PString listener = "keep";
    CError error;
    // With no application alive the result is 0, not the -8 of an application whose configuration
    // lacks the url, though both set eService.
    EXPECT_EQ(CEnforceHelper::GePolicyManagmentConfig(url, listener, error), 0);
    EXPECT_EQ(error.GetErrorCode(), CError::eService);
    EXPECT_EQ(std::string(url.c_str()), "keep");
}

TEST(EnforceHelper, AuthenticationRequestNeedsAConnection)
{
    CAdminTestApplication app;
    // A loopback port without a listener passes the parameter checks, so that row fails at the
    // connection instead.
    const std::string closed = std::to_string(ZavFreeLoopbackPort());
    struct Case
    {
        const char* what;
        std::string host;
        std::string port;
        bool invalidParameter; // refused before anything is opened
    };
    const std::vector<Case> cases = {
        {"port not a number", "127.0.0.1", "abc", true},
        {"port with trailing text", "127.0.0.1", "443x", true},
        {"empty port", "127.0.0.1", "", true},
        {"negative port", "127.0.0.1", "-1", true},
        {"port above 65535", "127.0.0.1", "70000", true},
        {"port 0", "127.0.0.1", "0", true},
        {"no host", "", "443", true},
        {"nobody listening", "127.0.0.1", closed, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Three bytes go in and three must remain after each failure; the count would show a
        // cleared or extended buffer.
        CByteBuffer session(reinterpret_cast<const unsigned char*>("old"), 3);
        CError error;
        const int rc = CEnforceHelper::SendAuthenticationRequest(c.host.c_str(), c.port.c_str(), "store", "1.2.3",
                                                                 session, error);
        if (c.invalidParameter)
        {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(Message(error).rfind("Input parameter error", 0), 0u) << Message(error);
        }
        else
        {
            EXPECT_NE(rc, 1);
            EXPECT_NE(error.GetReturnCode(), 0);
        }
        EXPECT_EQ(session.GetCount(), 3u);
    }
}
} // namespace
