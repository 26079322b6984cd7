#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "auditstandin.h"
#include "vornstandin.h"
#include "zavserverprocess.h"
#include "zavtestport.h"

namespace
{
// Gives an empty text when the file cannot be opened, so a missing file is not reported here.
std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string repeat(const std::string& text, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += text;
    return out;
}

// A silent client of the administration port.
int connectSilently(unsigned int port)
{
    // The caller owns the returned descriptor and has to close it; -1 means no connection, with
    // the socket already closed.
    const int peer = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(peer, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0)
    {
        close(peer);
        return -1;
    }
    return peer;
}

// The daemon with the sample policy, a protector listener and an
// administration listener whose login is a credentials file.
class AdminDaemon
{
public:
    explicit AdminDaemon(const std::string& administration)
    {
        m_vorn.SetFile("policy.json", fileText(ZAV_SAMPLE_POLICY));
        CZavTestTempDir dir;
        std::string output;
        RunProgram({ZAV_VORNSERVER, "tokenfile", dir / "TE_NUMERIC", "--name", "TE_NUMERIC"}, output);
        m_vorn.SetFile("tokenelements/TE_NUMERIC", fileText(dir / "TE_NUMERIC"));
        m_vorn.SetFile("index", "{\"keyuid\":\"K1\",\"zavserver_files\":{\"timestamp\":1700000001,\"file\":["
                                "{\"name\":\"policy.json\",\"uid\":\"u1\"},"
                                "{\"name\":\"tokenelements/TE_NUMERIC\",\"uid\":\"t1\"}]}}");
        m_bReady = m_vorn.Ready() && m_audit.Start() &&
                   RunProgram({ZAV_ZAVCERTS, "credentials", m_daemon.Dir() / "admin.cred", "--user", "officer"},
                              output) == 0 &&
                   Start(administration);
    }
    bool Ready() const { return m_bReady; }

    // Runs a script with the admin client, logged in first when asked; its
    // exit status (1 the script failed, 2 no answer within the client's
    // time-out) and output.
    int Admin(const std::string& script, bool login, std::string& output) const
    {
        // The client waits up to 60 seconds, well above the scripttimeout of 3 in the first test,
        // so the server's own limits get to answer first.
        std::vector<std::string> args = {ZAV_ZAVADMIN, "-p", std::to_string(m_ui4AdminPort), "-t", "60"};
        if (login)
        {
            args.push_back("-c");
            args.push_back(m_daemon.Dir() / "admin.cred");
        }
        args.push_back("-e");
        args.push_back(script);
        return RunProgram(args, output);
    }
    bool Protect() const
    {
        std::string output;
        return RunProgram({ZAV_PROTECTORCLIENT, "--port", std::to_string(m_ui4Port), "--user", "alice",
                           "--dataelement", "DE_AES", "protect", "4111111111111111"},
                          output) == 0;
    }

    // Public so that the tests can read the log and stop the daemon; the admin port below is
    // public for the silent clients, which connect without the admin client.
    CZavServerProcess m_daemon;
    unsigned int m_ui4AdminPort = 0;

private:
    bool Start(const std::string& administration)
    {
        // A port taken meanwhile by someone else is tried again with another.
        for (int attempt = 0; attempt < 10; ++attempt)
        {
            m_ui4Port = ZavFreeLoopbackPort();
            m_ui4AdminPort = ZavFreeLoopbackPort();
            // The extra settings come directly after the listener line and so belong to the
            // section "administration". They have to end with a newline, because "[keys]" follows
            // without one.
            m_daemon.Configure("[logging]\nlevel = ALL\n[policymanagement]\nurl = " + m_vorn.Url() +
                               "\ncafile = " + m_vorn.CaFile() + "\ncertfile = " + m_vorn.Tls("client.pem") +
                               "\ncertkeyfile = " + m_vorn.Tls("client.key") +
                               "\n[audit]\nurl = " + m_audit.Url() + "\n[applicationprotector]\nlistener = tcp, " +
                               std::to_string(m_ui4Port) +
                               "\n[administration]\nlistener = tcp, " + std::to_string(m_ui4AdminPort) + "\n" +
                               administration + "[keys]\nkeycredentialfile = " + (m_daemon.Dir() / "admin.cred") +
                               "\n");
            // Counted before the start, so the wait below needs a publish line from this attempt
            // and not one from an earlier try.
            const int published = m_daemon.Count("Policy INFO successfully published");
            if (!m_daemon.Start())
                return false;
            // A published policy alone is not enough: the listener line must name the port chosen
            // in this attempt, or the protect calls would go to the wrong place.
            if (m_daemon.WaitFor("Policy INFO successfully published", 90, published + 1) &&
                m_daemon.Count("Application protector listener: tcp, " + std::to_string(m_ui4Port)) > 0)
                return true;
            m_daemon.Kill();
        }
        return false;
    }

    CVornStandIn m_vorn;
    // Declared before m_audit because members are initialised in declaration order and m_audit
    // takes its path from here.
    CZavTestTempDir m_auditDir;
    CAuditStandIn m_audit{m_auditDir.Path()};
    unsigned int m_ui4Port = 0;
    bool m_bReady = false;
};
} // namespace

// Each hostile script, before and after a login, is answered with its error
// within the client's time-out; protects are served all the while, and the
// daemon stops on SIGTERM within its bound.
TEST(AdminHostileScripts, AnsweredWithAnErrorWhileProtectsAreServed)
{
    // The short limit makes the time-out case end after about 3 seconds instead of holding up the
    // test.
    AdminDaemon daemon("scripttimeout = 3\n");
    ASSERT_TRUE(daemon.Ready()) << daemon.m_daemon.Output();
    // 300 nested parentheses are more than the Lua parser accepts, so this script fails while it
    // is being compiled and no instruction of it runs.
    const std::string tooDeep = "return " + repeat("(", 300) + "1" + repeat(")", 300);
    // Before a login, calls to library functions are refused, while plain loops still run and meet
    // the instruction or memory limit. After a login the same calls are allowed and must fail with
    // an error of their own. The pcall case accepts any "Script stopped" text: what matters is
    // that pcall cannot swallow the stop and loop on.
    const struct
    {
        std::string script;
        bool login;
        std::string error;
    } cases[] = {
        {"local n = 200000 return ('a'):rep(n):find(('a?'):rep(n))", false, "Not authorized"},
        {"print(('ab'):rep(3))", false, "Not authorized"},
        {"print(unpack({}, 0, 2^31 - 1))", false, "Not authorized"},
        {"while true do end", false, "Script stopped: instruction budget exceeded"},
        {"local t = {} while true do t[#t + 1] = {} end", false, "Script stopped: memory limit exceeded"},
        {tooDeep, false, "chunk has too many syntax levels"},
        {"print(unpack({}, 0, 2^31 - 1))", true, "too many results to unpack"},
        {"print(unpack({}, -2^31, 0))", true, "too many results to unpack"},
        {"local n = 200000 return ('a'):rep(n):find(('a?'):rep(n))", true, "pattern too complex"},
        {"return ('a'):rep(60):match(('a?'):rep(60) .. ('a'):rep(60))", true, "pattern too complex"},
        {"local function f(s) return (s:gsub('.', f)) end f('ab')", true, "C stack overflow"},
        {"local p = newproxy(true) getmetatable(p).__gc = function() error('x') end", true,
         "attempt to call global 'newproxy' (a nil value)"},
        {"for i = 1, 100 do local s = (''):rep(2147483647) end error('done')", true, "done"},
        {"while true do local s = ('x'):rep(2^16) end", true, "Script stopped: time limit exceeded"},
        {"while true do pcall(table.insert, {}, -2^31, 1) end", true, "Script stopped"},
        {"table.insert({}, -2^31, 1)", true, "position out of bounds"},
        {"error({})", true, "script error: table value"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.script.substr(0, 80));
        // Tells the loop below when to end. The status and output are plain variables, which is
        // fine because they are read after the join.
        std::atomic<bool> done(false);
        std::string output;
        int status = -1;
        std::thread admin(
            [&]
            {
                status = daemon.Admin(c.script, c.login, output);
                done = true;
            });
        int served = 0;
        int failed = 0;
        // Runs one protect client after another until the script is answered; the conditional
        // picks which of the two counters goes up.
        while (!done.load())
            (daemon.Protect() ? served : failed) += 1;
        admin.join();
        EXPECT_EQ(1, status) << output;
        EXPECT_NE(std::string::npos, output.find(c.error)) << output;
        // Without this a run with no protect at all would pass the check for zero failures.
        EXPECT_GE(served, 1);
        EXPECT_EQ(0, failed);
    }
    // The administration interface still answers.
    std::string output;
    EXPECT_EQ(0, daemon.Admin("print(#getcounters() > 0)", true, output)) << output;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(0, daemon.m_daemon.Stop(SIGTERM, 90));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
}

// Silent clients hold no one else out beyond the connection limit: a client
// past it gets a clear answer at once, and the administrators get in again
// once the silent ones are gone.
TEST(AdminHostileScripts, SilentClientsDoNotShutTheAdministratorsOut)
{
    // Two places, which the two silent clients below fill exactly, so the next client is the one
    // past the limit.
    AdminDaemon daemon("maxconnections = 2\n");
    ASSERT_TRUE(daemon.Ready()) << daemon.m_daemon.Output();
    const int first = connectSilently(daemon.m_ui4AdminPort);
    const int second = connectSilently(daemon.m_ui4AdminPort);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    std::string output;
    // Status 1 is an answered refusal; a client left waiting would end with status 2 instead.
    EXPECT_EQ(1, daemon.Admin("print(getversion())", false, output));
    EXPECT_NE(std::string::npos, output.find("Too many administration connections: at most 2 at a time"))
        << output;
    close(first);
    // The daemon notices the closed client at its next read.
    int status = 1;
    // One freed place is enough: the second silent client stays connected, and with the retrying
    // client that makes 2 again. A try made before the daemon notices the close is refused and
    // repeated until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (status != 0 && std::chrono::steady_clock::now() < deadline)
    {
        // Keeps the text of the last try alone, so the check for "true" cannot match an earlier
        // one.
        output.clear();
        status = daemon.Admin("print(#getversion() > 0)", false, output);
    }
    EXPECT_EQ(0, status) << output;
    EXPECT_NE(std::string::npos, output.find("true")) << output;
    close(second);
    EXPECT_EQ(0, daemon.m_daemon.Stop(SIGTERM, 90));
}

// SIGTERM ends running scripts (each answered) and closes waiting clients.
TEST(AdminHostileScripts, StopEndsRunningScriptsWithinItsBound)
{
    // Ten minutes is far beyond every wait in this test, so a script that ends in time was ended
    // by the stop and not by its own limit.
    AdminDaemon daemon("scripttimeout = 600\n");
    ASSERT_TRUE(daemon.Ready()) << daemon.m_daemon.Output();
    const int silent = connectSilently(daemon.m_ui4AdminPort);
    ASSERT_GE(silent, 0);
    std::string outputs[2];
    int statuses[2] = {-1, -1};
    std::thread admins[2];
    // Each script first changes the log level, so its change line shows it
    // running (a logged-in client whose script was not read yet is only
    // disconnected by the stop); the second starts once the first runs.
    const char* const levels[2] = {"CONFIG", "ALL"};
    // Collected here and asserted after the joins: a failed ASSERT returns from the test at once,
    // and destroying a std::thread that is still joinable terminates the whole program.
    bool running = true;
    for (int i = 0; i < 2; ++i)
    {
        admins[i] = std::thread(
            [&, i]
            {
                // The daemon starts with level ALL, so CONFIG is a real change and going back to
                // ALL is another one.
                statuses[i] = daemon.Admin(std::string("setloglevel('") + levels[i] +
                                               "') while true do local s = ('x'):rep(2^16) end",
                                           true, outputs[i]);
            });
        running = running && daemon.m_daemon.WaitFor(std::string("Log level changed to ") + levels[i], 60, 1);
    }
    const auto begin = std::chrono::steady_clock::now();
    // Timed without the joins below, so the bound covers the daemon's exit and not the time the
    // clients take to finish.
    const int stopped = daemon.m_daemon.Stop(SIGTERM, 90);
    const auto took = std::chrono::steady_clock::now() - begin;
    // Comes after the stop because the scripts loop without end; joining earlier would wait for a
    // limit instead of the shutdown.
    for (std::thread& admin : admins)
        admin.join();
    close(silent);
    ASSERT_TRUE(running) << outputs[0] << outputs[1] << daemon.m_daemon.Output();
    EXPECT_EQ(0, stopped);
    EXPECT_LT(took, std::chrono::seconds(30));
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(1, statuses[i]) << outputs[i];
        EXPECT_NE(std::string::npos, outputs[i].find("Script stopped: the server is shutting down")) << outputs[i];
    }
}
