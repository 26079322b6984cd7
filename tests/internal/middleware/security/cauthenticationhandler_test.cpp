/*
 * Runs CAuthenticationHandler, and the auth functions below it, against real plugin modules loaded
 * from a temporary folder. The fixture writes the plugin's files for two users and copies the
 * module anew for each test. The handler works only between Initialize and UnLoad; outside that
 * span its calls give RC_FAILED. The functions need the matching order: authLoad, authOpen, the
 * calls, authClose, authUnLoad.
 */
#include "cauthenticationhandler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "authenticationinterface.h"
#include "authplugintestfiles.h"
#include "creturncode.h"

namespace
{
// The loader refuses modules in folders others may write: copy the module
// into a private folder first.
std::string PrivateCopy(const CZavTestTempDir& dir, const char* module, const std::string& name)
{
    std::ifstream in(module, std::ios::binary);
    const std::string path = dir.Write(name, std::string(std::istreambuf_iterator<char>(in), {}));
    // Only the owner keeps rights on the copy, whatever mode the file was created with.
    chmod(path.c_str(), 0700);
    return path;
}

class AuthenticationHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The admin user has two roles, so that listing them takes more than one call.
        m_config = WriteAuthPluginFiles(m_dir, {{"admin", "s3cret", "Security_Viewer,can_login_jexadmin"},
                                                {"plain", "pw", "Security_Viewer"}});
        m_module = PrivateCopy(m_dir, ZAV_AUTHPLUGIN, "auth.plm");
    }
    CZavTestTempDir m_dir;
    std::string m_config;
    std::string m_module;
};

TEST_F(AuthenticationHandlerTest, VerifiesPasswordsAndListsRolesOnePerCall)
{
    CAuthenticationHandler handler;
    ASSERT_EQ(RC_SUCCESS, handler.Initialize(m_module.c_str(), m_config.c_str()));
    EXPECT_EQ(RC_SUCCESS, handler.Verify("admin", "s3cret"));
    EXPECT_NE(RC_SUCCESS, handler.Verify("admin", "wrong"));
    EXPECT_STREQ("Invalid user name or password", handler.GetErrorText().c_str());
    EXPECT_NE(RC_SUCCESS, handler.Verify("ghost", "s3cret"));
    char buffer[256];
    // Each call gives the next role. The end of the list is an empty string together with
    // RC_SUCCESS, so a caller has to stop on the text and not on the return code.
    const char* expected[] = {"Security_Viewer", "can_login_jexadmin", ""};
    for (const char* role : expected)
    {
        // Filled anew each time, so that a call which writes nothing cannot pass with the previous
        // role or with a buffer that happens to be empty.
        memset(buffer, 'x', sizeof(buffer));
        ASSERT_EQ(RC_SUCCESS, handler.GetRolesForUser("admin", buffer, sizeof(buffer)));
        EXPECT_STREQ(role, buffer);
    }
    EXPECT_NE(RC_SUCCESS, handler.ChangePassword("admin", "a", "b"));
    EXPECT_EQ(RC_SUCCESS, handler.UnLoad());
    EXPECT_EQ(RC_FAILED, handler.Verify("admin", "s3cret"));
}

TEST_F(AuthenticationHandlerTest, CallsBeforeInitializeGiveZero)
{
    CAuthenticationHandler handler;
    char buffer[16];
    EXPECT_EQ(RC_FAILED, handler.Verify("admin", "s3cret"));
    EXPECT_EQ(RC_FAILED, handler.GetRolesForUser("admin", buffer, sizeof(buffer)));
    EXPECT_EQ(RC_FAILED, handler.ChangePassword("admin", "a", "b"));
}

TEST_F(AuthenticationHandlerTest, RefusesModulesThatCannotServe)
{
    struct Case
    {
        std::string module;
        bool loads;
    } cases[] = {
        {PrivateCopy(m_dir, ZAV_AUTHPLUGIN_NOCHANGE, "nochange.plm"), false},
        {PrivateCopy(m_dir, ZAV_AUTHPLUGIN_FAILOPEN, "failopen.plm"), true},
        {m_dir / "missing.plm", false},
    };
    for (const auto& c : cases)
    {
        CAuthenticationHandler handler;
        EXPECT_NE(RC_SUCCESS, handler.Initialize(c.module.c_str(), m_config.c_str())) << c.module;
        EXPECT_FALSE(handler.GetErrorText().size() == 0) << c.module;
        // Destroying the handler unloads whatever was loaded.
    }
    // A module in a folder others may write is not loaded at all.
    CZavTestTempDir open;
    // The copy itself is still 0700 and comes from the same module that loads in the other tests,
    // so only the folder's mode can cause the refusal.
    chmod(open.Path().c_str(), 0777);
    const std::string exposed = PrivateCopy(open, ZAV_AUTHPLUGIN, "auth.plm");
    CAuthenticationHandler handler;
    EXPECT_EQ(RC_ACCESS_DENIED, handler.Initialize(exposed.c_str(), m_config.c_str()));
}

TEST_F(AuthenticationHandlerTest, WrappersCheckTheirArguments)
{
    void* block = nullptr;
    stP_RETURNINFO info{};
    EXPECT_EQ(RC_INVALID_PARAMETER, authLoad(nullptr, m_module.c_str(), &info));
    ASSERT_EQ(RC_SUCCESS, authLoad(&block, m_module.c_str(), &info));
    // A block that already holds a module is refused; it has to be unloaded first.
    EXPECT_EQ(RC_INVALID_PARAMETER, authLoad(&block, m_module.c_str(), &info));
    void* session = nullptr;
    EXPECT_EQ(RC_INVALID_PARAMETER, authCheck(block, nullptr, "a", "b", 0, &info));
    EXPECT_STREQ("Invalid parameter!", info.m_szMessage);
    ASSERT_EQ(RC_SUCCESS, authOpen(block, &session, m_config.c_str(), &info));
    EXPECT_EQ(1, authIsConnected(block, session));
    char version[64];
    EXPECT_EQ(RC_SUCCESS, authGetVersion(block, version, sizeof(version)));
    EXPECT_EQ(RC_INVALID_PARAMETER, authGetVersion(block, version, 0));
    EXPECT_EQ(RC_SUCCESS, authClose(block, &session));
    EXPECT_EQ(RC_SUCCESS, authUnLoad(&block));
    // Unloading sets the caller's pointer to null, which is why the second authUnLoad is an
    // invalid parameter.
    EXPECT_EQ(nullptr, block);
    EXPECT_EQ(RC_INVALID_PARAMETER, authUnLoad(&block));
}
} // namespace
