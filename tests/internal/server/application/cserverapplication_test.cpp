#include "cserverapplication.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "admintestapplication.h"
#include "cadminclient.h"
#include "pthreading.h"
#include "testpolicy.h"

namespace
{
class AdminServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_app.CreateShares();
        m_app.Publish(CApplicationIpc::ePolicy, TestPolicyImage());
        ASSERT_EQ(RC_SUCCESS, m_app.Start());
        Connect(m_client);
    }

    void Connect(CAdminClient& client)
    {
        std::string error;
        ASSERT_TRUE(client.Connect(m_app.m_port, 30000, error)) << error;
    }

    // The answer text, and the status through the out-parameter.
    std::string Run(const std::string& script, int* status = nullptr, CAdminClient* client = nullptr)
    {
        std::string answer;
        std::string error;
        int s = -1;
        EXPECT_TRUE((client != nullptr ? client : &m_client)->Execute(script, answer, s, error)) << error;
        if (status != nullptr)
        {
            *status = s;
        }
        return answer;
    }

    CAdminTestApplication m_app;
    CAdminClient m_client;
};

TEST_F(AdminServerTest, OnlyLoginHelpAndVersionRunBeforeALogin)
{
    int status = -1;
    EXPECT_EQ("Test Server\nVersion 3.1.4\nData protection node server. All rights reserved.",
              Run("print(getversion())", &status));
    EXPECT_EQ(1, status);
    EXPECT_EQ(0u, Run("help()").find("getversion: Returns the Jex version information.\n"));
    // Strings carry the string library as methods: not before a login.
    const char* refused[] = {"print(getcounters())",
                             "x = 1",
                             "print(getpolicyheader())",
                             "setloglevel('OFF')",
                             "print(string.rep('a', 3))",
                             "print(('ab'):rep(3))",
                             "local n = 200000 return ('a'):rep(n):find(('a?'):rep(n))",
                             "return #getversion():upper()",
                             "sendlog('a.xml')",
                             "local f = getmetering",
                             "logout()"};
    for (const char* script : refused)
    {
        EXPECT_EQ("Not authorized", Run(script, &status)) << script;
        EXPECT_EQ(0, status) << script;
    }
}

TEST_F(AdminServerTest, FileLoginAuditAndAFailedLoginEndsIt)
{
    int status = -1;
    EXPECT_EQ("Authentication failed", Run("login('admin', 'wrong')", &status));
    EXPECT_EQ(0, status);
    EXPECT_EQ("", Run("login('admin', 's3cret')", &status));
    EXPECT_EQ(1, status);
    EXPECT_EQ("ababab", Run("print(('ab'):rep(3))"));
    EXPECT_EQ("Protect: 0\nUnprotect: 0\nReprotect: 0\n", Run("print(getcounters())"));
    P_addCounter(m_app.Counter(P_COUNTER_PROTECT), 5);
    EXPECT_EQ("Protect: 5\nUnprotect: 0\nReprotect: 0\n", Run("print(getcounters())"));
    EXPECT_EQ("Protect: 5\nUnprotect: 0\nReprotect: 0\n", Run("print(getcounters())"));
    EXPECT_EQ("Authentication failed", Run("login('admin', 'wrong')", &status));
    EXPECT_EQ("Not authorized", Run("print(getcounters())", &status));
    const auto audits = m_app.Audits();
    std::vector<unsigned int> codes;
    for (const auto& a : audits)
        codes.push_back(a.code);
    EXPECT_EQ((std::vector<unsigned int>{145, 144, 144, 146, 145}), codes);
    EXPECT_EQ("Administration: Authentication failed", audits[0].description);
    EXPECT_EQ("admin", audits[1].user);
}

TEST_F(AdminServerTest, RepeatedLoginFailuresCloseTheConnection)
{
    for (int i = 0; i < 5; ++i)
    {
        int status = -1;
        EXPECT_EQ("Authentication failed", Run("login('admin', 'x')", &status));
    }
    EXPECT_TRUE(m_client.IsClosedByPeer(20000));
    CAdminClient next;
    Connect(next);
    int status = -1;
    Run("login('admin', 's3cret')", &status, &next);
    EXPECT_EQ(1, status);
}

TEST_F(AdminServerTest, PluginLoginNeedsTheLoginRoleAndOneOfficerAtATime)
{
    m_app.InstallPlugin({{"officer", "pw1", "Security_Officer,can_login_jexadmin"},
                         {"officer2", "pw2", "Security_Officer,can_login_jexadmin"},
                         {"viewer", "pw3", "Security_Viewer,can_login_jexadmin"},
                         {"outsider", "pw4", "Security_Viewer"}});
    int status = -1;
    EXPECT_EQ("Administration: User outsider has not been authorized to use this interface",
              Run("login('outsider', 'pw4')", &status));
    // An officer logged on elsewhere keeps the place.
    CByteBuffer elsewhere(reinterpret_cast<const unsigned char*>("elsewhere"), 9);
    ASSERT_EQ(RC_SUCCESS, m_app.m_security.AddSession("other", CSecurityManager::eSecurityOfficer, elsewhere));
    EXPECT_EQ("Only one Security Officer can be logged on at the same time.", Run("login('officer', 'pw1')", &status));
    EXPECT_EQ(0, status);
    EXPECT_EQ("", Run("login('viewer', 'pw3')", &status));
    EXPECT_EQ(1, status);
    EXPECT_EQ("Protect: 0\nUnprotect: 0\nReprotect: 0\n", Run("print(getcounters())"));
    ASSERT_EQ(RC_SUCCESS, m_app.m_security.RemoveSession(elsewhere));
    // Logging in again replaces the viewer's login and its session.
    EXPECT_EQ("", Run("login('officer', 'pw1')", &status));
    EXPECT_EQ(1, status);
    EXPECT_EQ(1u, m_app.m_security.GetNumberOfAdministrators());
    EXPECT_EQ("", Run("login('officer2', 'pw2')", &status));
    EXPECT_EQ(1, status);
    // A failed login ends the connection's earlier one, session included.
    Run("login('officer2', 'wrong')");
    EXPECT_EQ(0u, m_app.m_security.GetNumberOfAdministrators());
    EXPECT_EQ("", Run("login('officer', 'pw1')", &status));
    // Leaving the connection ends its session too, once its thread has
    // seen the close.
    m_client.Close();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (m_app.m_security.GetNumberOfAdministrators() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(0u, m_app.m_security.GetNumberOfAdministrators());
    CAdminClient next;
    Connect(next);
    EXPECT_EQ("", Run("login('officer2', 'pw2')", &status, &next));
    EXPECT_EQ(1, status);
}

TEST(AdminServerExpiry, AnExpiredSessionEndsTheLogin)
{
    CAdminTestApplication app(1.0, 50);
    app.CreateShares();
    ASSERT_EQ(RC_SUCCESS, app.Start());
    CAdminClient client;
    std::string error;
    ASSERT_TRUE(client.Connect(app.m_port, 30000, error)) << error;
    std::string answer;
    int status = -1;
    ASSERT_TRUE(client.Execute("login('admin', 's3cret')", answer, status, error));
    ASSERT_EQ(1, status);
    // Expiry is elapsed time: let more than the idle time (whole seconds)
    // pass without a request, since every request refreshes the session.
    {
        std::mutex m;
        std::condition_variable cv;
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, std::chrono::milliseconds(4000), [] { return false; });
    }
    ASSERT_TRUE(client.Execute("print(getcounters())", answer, status, error));
    EXPECT_EQ("Not authorized", answer);
}

TEST_F(AdminServerTest, IdleClientIsDroppedAndTheNextOneServed)
{
    m_app.Terminate();
    CAdminTestApplication app;
    stADMIN_SETTINGS settings = app.GetAdministrationSettings();
    settings.m_ui4IdleTimeoutMs = 200;
    app.SetAdministrationSettings(settings);
    ASSERT_EQ(RC_SUCCESS, app.Start());
    CAdminClient idle;
    std::string error;
    ASSERT_TRUE(idle.Connect(app.m_port, 30000, error));
    EXPECT_TRUE(idle.IsClosedByPeer(20000));
    CAdminClient next;
    ASSERT_TRUE(next.Connect(app.m_port, 30000, error));
    std::string answer;
    int status = -1;
    ASSERT_TRUE(next.Execute("print(getversion())", answer, status, error)) << error;
    EXPECT_EQ(1, status);
}

TEST_F(AdminServerTest, FramesThatAreNotAScript)
{
    std::string error;
    std::string answer;
    int status = -1;
    // First field of another type: an empty script, which runs.
    std::string intFirst("\x00\x00\x00\x10\x00\x00\x00\x00\x00\x00\x00\x09\x01\x00\x00\x00\x04\x00\x00\x00\x01", 21);
    ASSERT_TRUE(m_client.SendRaw(intFirst, error));
    ASSERT_TRUE(m_client.ReadAnswer(answer, status, error)) << error;
    EXPECT_EQ(1, status);
    EXPECT_EQ("", answer);
    // An empty body cannot be decoded.
    ASSERT_TRUE(m_client.SendRaw(std::string("\x00\x00\x00\x10\x00\x00\x00\x00\x00\x00\x00\x00", 12), error));
    ASSERT_TRUE(m_client.ReadAnswer(answer, status, error)) << error;
    EXPECT_EQ(0, status);
    EXPECT_EQ("", answer);
    // A zero byte ends the script.
    EXPECT_EQ("Test Server\nVersion 3.1.4\nData protection node server. All rights reserved.",
              Run(std::string("print(getversion())") + std::string(1, '\0') + "garbage"));
    // What a script prints reaches the client byte for byte.
    EXPECT_EQ(std::string("a\0b1", 4), Run("print('a\\0b', 1)"));
}
} // namespace

namespace
{
std::string Repeat(const std::string& text, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += text;
    return out;
}

// Scripts served by the administration thread itself (its stack is the
// platform's thread stack): the deepest nestings the interpreter allows end
// with its error, and the thread serves the next request.
TEST_F(AdminServerTest, DeepNestingEndsWithAnErrorOnTheThreadStack)
{
    // Each function costs the parser more than one level: this one stops at
    // the parser's limit with the most frames it allows.
    const std::string deepFunctions = "return " + Repeat("function() return ", 190) + "1" + Repeat(" end", 190);
    const std::string deepParens = "return " + Repeat("(", 190) + "1" + Repeat(")", 190);
    const std::string tooDeep = "return " + Repeat("(", 300) + "1" + Repeat(")", 300);
    const struct
    {
        std::string script;
        int status;
    } before[] = {
        {deepFunctions, 0},
        {deepParens, 1},
        {tooDeep, 0},
    };
    for (const auto& c : before)
    {
        int status = -1;
        const std::string answer = Run(c.script, &status);
        EXPECT_EQ(c.status, status) << c.script.substr(0, 60) << ": " << answer;
    }
    int status = -1;
    ASSERT_EQ("", Run("login('admin', 's3cret')", &status));
    const char* after[] = {
        "local function f(s) return (s:gsub('.', f)) end f('ab')",
        "local t = setmetatable({}, {__index = function(t, k) return t[k] end}) return t.x",
        "local t = setmetatable({}, {__tostring = function(t) return tostring(t) end}) print(t)",
        "local t = setmetatable({}, {__tostring = function(t) print(t) return '' end}) print(t)",
        "local function c(a, b) table.sort({3, 2, 1}, c) return a < b end table.sort({3, 2, 1}, c)",
        "local function f() return pcall(f) end local ok, e = f() error(e)",
        "local function f() return xpcall(f, f) end f() error('end')",
        "local function f(s) return (s:gsub('.', function(c) return f(c .. c) end)) end f('ab')",
        "local function f(s) for w in s:gmatch('.') do f(w) end end f('ab')",
        "local function f(s) return s:find('(' .. ('a?'):rep(199) .. ')', 1) and f(s) end f(('a'):rep(199))",
    };
    for (const char* script : after)
    {
        const std::string answer = Run(script, &status);
        EXPECT_EQ(0, status) << script << ": " << answer;
        EXPECT_FALSE(answer.empty()) << script;
        EXPECT_EQ("Protect: 0\nUnprotect: 0\nReprotect: 0\n", Run("print(getcounters())")) << script;
    }
}
} // namespace

namespace
{
// An application with its own administration settings, started.
struct ConnectionsApp
{
    explicit ConnectionsApp(unsigned int maxConnections, unsigned int readMs = 20000)
    {
        stADMIN_SETTINGS settings = app.GetAdministrationSettings();
        settings.m_ui4MaxConnections = maxConnections;
        settings.m_ui4ReadTimeoutMs = readMs;
        // Scripts end only at the shutdown.
        settings.m_stScriptLimits.m_ui8InstructionBudget = ~0ULL;
        settings.m_stScriptLimits.m_ui4TimeLimitMs = 600000;
        app.SetAdministrationSettings(settings);
    }
    bool Connect(CAdminClient& client)
    {
        std::string error;
        return client.Connect(app.m_port, 30000, error);
    }
    CAdminTestApplication app;
};

// Clients are served at once each in a thread of their own: one running a
// script holds no other, a client past the limit gets a clear answer at
// once, and shutdown ends every running script.
TEST(AdminServerConnections, ServedAtOnceUpToTheLimitAndAllStoppedAtShutdown)
{
    ConnectionsApp served(2);
    ASSERT_EQ(RC_SUCCESS, served.app.Start());
    CAdminClient first;
    CAdminClient second;
    ASSERT_TRUE(served.Connect(first));
    ASSERT_TRUE(served.Connect(second));
    std::string error;
    const std::string endless = CAdminClient::EncodeRequest("login('admin', 's3cret') while true do end");
    ASSERT_TRUE(first.SendRaw(endless, error)) << error;
    ASSERT_TRUE(second.SendRaw(endless, error)) << error;
    // Both are busy; a third is refused without waiting for them.
    CAdminClient third;
    ASSERT_TRUE(served.Connect(third));
    std::string answer;
    int status = -1;
    ASSERT_TRUE(third.ReadAnswer(answer, status, error)) << error;
    EXPECT_EQ("Too many administration connections: at most 2 at a time", answer);
    EXPECT_EQ(0, status);
    EXPECT_TRUE(third.IsClosedByPeer(20000));
    // Both scripts have logged in, so both run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (served.app.Audits().size() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(4u, served.app.Audits().size());
    // Shutdown ends both scripts with their answer and closes the clients.
    ASSERT_EQ(RC_SUCCESS, served.app.Stop());
    for (CAdminClient* client : {&first, &second})
    {
        ASSERT_TRUE(client->ReadAnswer(answer, status, error)) << error;
        EXPECT_EQ("Script stopped: the server is shutting down", answer);
        EXPECT_EQ(0, status);
        EXPECT_TRUE(client->IsClosedByPeer(20000));
    }
}

TEST(AdminServerConnections, OneClientsScriptDoesNotHoldAnother)
{
    ConnectionsApp served(4);
    ASSERT_EQ(RC_SUCCESS, served.app.Start());
    CAdminClient busy;
    ASSERT_TRUE(served.Connect(busy));
    std::string error;
    ASSERT_TRUE(busy.SendRaw(CAdminClient::EncodeRequest("while true do end"), error)) << error;
    // The busy script runs until the shutdown: this answer can only come
    // from another thread.
    for (int i = 0; i < 3; ++i)
    {
        CAdminClient other;
        ASSERT_TRUE(served.Connect(other));
        std::string answer;
        int status = -1;
        ASSERT_TRUE(other.Execute("print(#getversion() > 0)", answer, status, error)) << error;
        EXPECT_EQ("true", answer);
        EXPECT_EQ(1, status);
    }
}

// Logins belong to their connection.
TEST(AdminServerConnections, EachConnectionHasItsOwnLogin)
{
    ConnectionsApp served(4);
    ASSERT_EQ(RC_SUCCESS, served.app.Start());
    served.app.CreateShares();
    CAdminClient officer;
    CAdminClient anonymous;
    ASSERT_TRUE(served.Connect(officer));
    ASSERT_TRUE(served.Connect(anonymous));
    std::string answer;
    std::string error;
    int status = -1;
    ASSERT_TRUE(officer.Execute("login('admin', 's3cret')", answer, status, error)) << error;
    ASSERT_EQ(1, status) << answer;
    ASSERT_TRUE(anonymous.Execute("print(getcounters())", answer, status, error)) << error;
    EXPECT_EQ("Not authorized", answer);
    ASSERT_TRUE(officer.Execute("print(getcounters())", answer, status, error)) << error;
    EXPECT_EQ("Protect: 0\nUnprotect: 0\nReprotect: 0\n", answer);
}

// A request that stops half-way is closed within the read time-out.
TEST(AdminServerConnections, HalfSentRequestIsClosed)
{
    ConnectionsApp served(4, 200);
    ASSERT_EQ(RC_SUCCESS, served.app.Start());
    CAdminClient client;
    ASSERT_TRUE(served.Connect(client));
    const std::string request = CAdminClient::EncodeRequest("print(1)");
    std::string error;
    ASSERT_TRUE(client.SendRaw(request.substr(0, request.size() - 3), error)) << error;
    EXPECT_TRUE(client.IsClosedByPeer(20000));
}
} // namespace

namespace
{
// The server layer without an application's own choices.
class CBareServerApplication : public CServerApplication
{
public:
    CBareServerApplication() : CServerApplication("1.0", "Bare Server", "zavserver") {}
    ~CBareServerApplication() override { Terminate(); }
    int OnInitialization() override { return RC_SUCCESS; }
    int OnTerminate() override { return RC_SUCCESS; }
    void Configure(const std::string& text) { GetConfigFile()->Load(m_dir.Write("zavserver.cfg", text).c_str()); }

    CZavTestTempDir m_dir;
};

// The layer's own defaults: an interface always, on TLS at the port of
// [listeners] listener + 1000 (the daemon overrides both).
TEST(AdminServerDefaults, TlsListenerBesideTheListenersPort)
{
    CBareServerApplication app;
    EXPECT_EQ(RC_SUCCESS, app.ShouldHaveAdministrationInterface());
    const struct
    {
        const char* m_szConfig;
        int m_i4Result;
        unsigned int m_ui4Port;
        const char* m_szHost;
    } cases[] = {
        {"", RC_SUCCESS, 0, ""},
        {"[listeners]\nlistener = tcp\n", RC_INVALID_FORMAT, 0, ""},
        {"[listeners]\nlistener = tcp, 65000\n", RC_INVALID_FORMAT, 66000, ""},
    };
    for (const auto& c : cases)
    {
        app.Configure(c.m_szConfig);
        CCommunicationInterface* listener = nullptr;
        PString host;
        unsigned int port = 0;
        EXPECT_EQ(c.m_i4Result, app.CreateListenerInterface(&listener, host, port)) << c.m_szConfig;
        EXPECT_EQ(nullptr, listener) << c.m_szConfig;
        EXPECT_EQ(c.m_ui4Port, port) << c.m_szConfig;
        EXPECT_EQ(std::string(c.m_szHost), host.c_str()) << c.m_szConfig;
    }
    app.Configure("[listeners]\nlistener = tcp, 9100/127.0.0.1\n");
    CCommunicationInterface* listener = nullptr;
    PString host;
    unsigned int port = 0;
    const int rc = app.CreateListenerInterface(&listener, host, port);
    EXPECT_EQ(10100u, port);
    EXPECT_EQ(std::string("127.0.0.1"), host.c_str());
    // Without the server's certificate files in [ssl] the TLS transport
    // cannot be made.
    EXPECT_EQ(RC_NOT_FOUND, rc);
    EXPECT_EQ(nullptr, listener);
}
} // namespace
