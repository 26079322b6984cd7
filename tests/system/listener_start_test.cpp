/*
 * Starts the daemon with protector listener settings it cannot fulfil and checks from outside that
 * the start fails with a stated reason. One case names TLS files that do not exist, the other a
 * port that CHeldPort keeps bound and listening while the test runs. The cases go through one
 * loop, each with its own CZavServerProcess, and the output is read after Stop has returned the
 * exit status.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "zavserverprocess.h"
#include "zavtestport.h"

namespace
{
// A socket that holds a loopback port for the test.
class CHeldPort
{
public:
    CHeldPort()
    {
        m_i4Socket = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The zeroed address leaves port 0, so the kernel picks a free port; getsockname below
        // reads back which one.
        bind(m_i4Socket, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr));
        listen(m_i4Socket, 1);
        socklen_t length = sizeof(addr);
        getsockname(m_i4Socket, reinterpret_cast<struct sockaddr*>(&addr), &length);
        m_ui4Port = ntohs(addr.sin_port);
    }
    ~CHeldPort() { close(m_i4Socket); }
    CHeldPort(const CHeldPort&) = delete;
    CHeldPort& operator=(const CHeldPort&) = delete;
    unsigned int Port() const { return m_ui4Port; }

private:
    int m_i4Socket = -1;
    unsigned int m_ui4Port = 0;
};
} // namespace

// A protector listener that is configured but cannot be opened ends the
// start with exit status 1 and a SEVERE line that says why; it never
// leaves a daemon that serves nobody, nor crashes on the way out.
TEST(StartUp, ListenerThatCannotBeOpenedEndsTheStart)
{
    // Has to live until the loop is done, because the destructor closes the socket and would free
    // the port for the daemon.
    CHeldPort taken;
    const std::string base = "[policymanagement]\nurl = https://127.0.0.1:1/\n";
    const struct
    {
        const char* m_szName;
        std::string m_sConfig;
        std::string m_sSevere;
    } cases[] = {
        {"tls listener without its certificate files",
         "[applicationprotector]\nlistener = ssl, " + std::to_string(ZavFreeLoopbackPort()) +
             "\n[ssl]\nserver = 2\ncacertificate = ./missing-ca.der\nservercertificate = ./missing.der\n"
             "servercertificatekey = ./missing.key\n[openssl]\nprotocol = TLSv1.2\nciphers = HIGH\n",
         "./missing-ca.der"},
        {"port taken", "[applicationprotector]\nlistener = tcp, " + std::to_string(taken.Port()) + "\n",
         "Error binding to 127.0.0.1:" + std::to_string(taken.Port())},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_szName);
        CZavServerProcess daemon;
        daemon.Configure(base + c.m_sConfig);
        ASSERT_TRUE(daemon.Start());
        // The first argument is 0 where other tests pass SIGTERM: the status must come from the
        // failed start itself.
        EXPECT_EQ(daemon.Stop(0, 60), 1);
        const std::string output = daemon.Output();
        const size_t line = output.find(c.m_sSevere);
        ASSERT_NE(line, std::string::npos) << output;
        // Searches backwards from the reason, so a SEVERE mark that first appears after it does
        // not count.
        EXPECT_NE(output.rfind("(SEVERE)", line), std::string::npos) << output;
        EXPECT_NE(output.find("Application protector listener could not be opened"), std::string::npos)
            << output;
        EXPECT_EQ(output.find("Application started"), std::string::npos) << output;
    }
}
