/*
 * Checks the listener over TLS: which modes it accepts, whether it insists on client certificates,
 * and how it treats peers that stall. The fixture writes certificates and credentials first, and
 * each test passes a mode through TlsSections into the configuration that Start loads. Most
 * traffic comes from the project's own client, while the last test drives openssl as a child
 * process and builds and parses the frames by hand. That one shows that the wire format and the
 * certificates work with a foreign TLS implementation.
 */
#include "servingfixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "integrationbody.h"

namespace
{
class ServingTlsTest : public ServingFixture
{
protected:
    void SetUp() override
    {
        ServingFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(WriteTlsFiles());
    }
};

TEST_F(ServingTlsTest, ListenerRequiresAndServesClientCertificates)
{
    ASSERT_EQ(Start("ssl, {port}", TlsSections(2)), 1);
    CProtectorClient client;
    ASSERT_EQ(client.Connect(ClientOptions()), 1) << client.Error().c_str();
    EXPECT_TRUE(RoundTrip(client, "over tls"));
    CProtectorClient::stBulkResult bulk;
    ASSERT_EQ(client.Bulk(true, Values(""), {Values("x1").clData}, bulk), 1);
    EXPECT_EQ(bulk.i4Result, 1);

    // Without a certificate the handshake fails and nothing is served.
    CProtectorClient anonymous;
    const int rc = anonymous.Connect(ClientOptions(false));
    // In TLS 1.3 a client can finish its side of the handshake before the server has rejected the
    // missing certificate, so Connect may still return 1. The refusal must then show at the first
    // request.
    if (rc == 1)
    {
        CProtectorClient::stResult result;
        EXPECT_NE(anonymous.Protect(Values("x"), result), 1);
    }
    EXPECT_TRUE(RoundTrip(client, "still served"));
}

TEST_F(ServingTlsTest, TlsModesOutsideTheAllowedOnesAreRefused)
{
    struct stCase
    {
        const char* listener;
        int mode;
        const char* more;
        int result;
    };
    const stCase cases[] = {
        {"ssl, {port}", 4, "", 1},
        {"ssl, {port}", 1, "", -1},
        {"ssl, {port}", 7, "", -1},
        {"ssl, {port}/0.0.0.0", 4, "", -6},
        {"ssl, {port}/0.0.0.0", 2, "", 1},
    };
    for (const stCase& c : cases)
    {
        SCOPED_TRACE(c.mode);
        SCOPED_TRACE(c.listener);
        EXPECT_EQ(Start(c.listener, TlsSections(c.mode) + c.more), c.result);
        // The manager is set even after a refusal, because Start drops it only on -13. The next
        // case replaces it with a new one.
        m_manager->Terminate();
    }
}

// Peers that connect and stay silent, or stop in the middle of the
// handshake, cost only their own connection thread.
TEST_F(ServingTlsTest, SilentPeersDoNotHoldUpOthers)
{
    ASSERT_EQ(Start("ssl, {port}", TlsSections(2)), 1);
    // The server has to give up before the ten seconds that CRawPeer waits in recv, or
    // ClosedByServer would return false.
    m_manager->SetIdleTimeout(5000);
    CRawPeer silent(m_port);
    CRawPeer halfHello(m_port);
    // A TLS handshake record header that announces 0x0200, or 512, bytes, followed by just one of
    // them. The server is left waiting for the other 511.
    ASSERT_TRUE(halfHello.Send({0x16, 0x03, 0x01, 0x02, 0x00, 0x01}));
    CProtectorClient client;
    ASSERT_EQ(client.Connect(ClientOptions()), 1) << client.Error().c_str();
    EXPECT_TRUE(RoundTrip(client, "not blocked"));
    EXPECT_TRUE(halfHello.ClosedByServer());
}

// A real outside TLS client: openssl s_client sends one protect frame and
// reads the answer.
TEST_F(ServingTlsTest, OpensslClientGetsAnAnswer)
{
    if (std::system("openssl version >/dev/null 2>&1") != 0)
    {
        GTEST_SKIP() << "openssl not installed";
    }
    // s_client has no key in our key-file format: the listener checks no
    // client certificate here (allowed on loopback only).
    ASSERT_EQ(Start("ssl, {port}", TlsSections(4)), 1);
    const std::string caPem = m_dir.Path() + "/ca.pem";
    // The test CA is stored as DER, and s_client reads its CAfile as PEM.
    ASSERT_EQ(std::system(("openssl x509 -inform DER -in " + std::string(m_tls.Path("ca.der").c_str()) +
                           " -out " + caPem + " 2>/dev/null")
                              .c_str()),
              0);

    int toChild[2];
    int fromChild[2];
    // The parent writes to toChild[1] and reads from fromChild[0]; the child uses the opposite
    // ends as its standard input and output.
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    const std::string port = std::to_string(m_port);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        // If the child kept this write end, its own standard input would never reach end of file
        // when the parent closes the pipe.
        close(toChild[1]);
        close(fromChild[0]);
        execlp("openssl", "openssl", "s_client", "-quiet", "-connect", ("127.0.0.1:" + port).c_str(), "-CAfile",
               caPem.c_str(), "-verify_return_error", "-verify_hostname", "localhost", static_cast<char*>(nullptr));
        // Reached only when execlp fails. _exit skips the exit handlers and stream buffers the
        // child inherited from the test process.
        _exit(127);
    }
    close(toChild[0]);
    // With the parent's copy closed, read returns 0 once the child is gone, and the loop below
    // ends early.
    close(fromChild[1]);

    IntegrationBody body;
    body.Text("alice").Text("AES256");
    for (int i = 0; i < 5; ++i)
    {
        body.Bytes({});
    }
    body.Int(1).Int(0).Int(0).Text("via s_client").Int(0).Int(0).Int(0);
    const std::vector<unsigned char> frame = IntegrationFrame(9027, body.Get());
    ASSERT_EQ(write(toChild[1], frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));

    // Read the answer frame: 13 header bytes, the body, the end byte.
    std::vector<unsigned char> answer;
    // Linux select writes the remaining time back into this variable, so the twenty seconds cover
    // the whole answer and not each read.
    struct timeval wait = {20, 0};
    size_t expected = 0;
    while (expected == 0 || answer.size() < expected)
    {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fromChild[0], &readable);
        if (select(fromChild[0] + 1, &readable, nullptr, nullptr, &wait) <= 0)
        {
            break;
        }
        unsigned char chunk[4096];
        const ssize_t n = read(fromChild[0], chunk, sizeof(chunk));
        if (n <= 0)
        {
            break;
        }
        answer.insert(answer.end(), chunk, chunk + n);
        // The total is known only after the header: bytes 9 to 12 hold the content length. With 00
        // 00 00 20 that is 32, so 13 + 32 + 1 = 46 bytes are expected.
        if (expected == 0 && answer.size() >= 13)
        {
            const size_t length = (size_t{answer[9]} << 24) | (size_t{answer[10]} << 16) |
                                  (size_t{answer[11]} << 8) | answer[12];
            expected = 13 + length + 1;
        }
    }
    close(toChild[1]);
    // s_client may go on running after its input closes, so it is ended by a signal; waitpid then
    // reaps it.
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    close(fromChild[0]);

    // 14 bytes is a frame without content. Checking this first keeps the index reads and the
    // size() - 14 below within range.
    ASSERT_GE(answer.size(), 14u);
    ASSERT_EQ(answer.size(), expected);
    EXPECT_EQ(answer[0], 0x02);
    EXPECT_EQ(answer.back(), 0x03);
    const unsigned int id = (unsigned{answer[5]} << 24) | (unsigned{answer[6]} << 16) | (unsigned{answer[7]} << 8) |
                            answer[8];
    // The answer to request 9027 carries the next id.
    EXPECT_EQ(id, 9028u);
    CProtectorClient::stResult result;
    const CByteBuffer content(answer.data() + 13, static_cast<unsigned int>(answer.size() - 14));
    ASSERT_EQ(CProtectorClient::ReadSingleValueAnswer(content, result), 1);
    EXPECT_EQ(result.i4Status, 1);
    EXPECT_EQ(Str(result.clData), CFakeZavHandler::Transform("via s_client", true));
}
} // namespace
