/*
 * Runs CSslInterface endpoints against each other over loopback, with certificates written to a
 * temporary folder for each test. The fixture supplies the files, a free port and a listener, and
 * the tests add a client that uses the same port. Where both sides must take part in a handshake,
 * the client connects in a second thread while the test thread accepts and then sends or receives.
 * Other tests cover the codes for a caller that does not speak TLS, for calls made before Create,
 * and for a wait that runs out.
 */
#include "csocketinterface.h"
#include "csslinterface.h"
#include "zavtestport.h"
#include "zavtesttempdir.h"
#include "zavtesttlsfiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace
{

class SslInterfaceTest : public ::testing::Test
{
protected:
    // The files must exist before an endpoint is created from them, and the port must be chosen
    // before Endpoint reads it. A failure in Write ends the set-up at once.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(m_files.Write(m_dir.Path()));
        m_port = ZavFreeLoopbackPort();
    }

    // peer selects the certificate and key by file name: "client" gives client.der and client.key.
    // The mode and host are independent of it, and ca.der is the same for both sides.
    std::unique_ptr<CSslInterface> Endpoint(eNetType mode, const std::string& peer, const PString& host)
    {
        return std::make_unique<CSslInterface>(mode, m_port, CZavTestTlsFiles::Settings(), host,
                                               m_files.Path("ca.der"), m_files.Path(peer + ".der"),
                                               m_files.Path(peer + ".key"), CZavTestTlsFiles::kUser,
                                               CZavTestTlsFiles::kPassword);
    }

    // A created listener on the free port, with a short accept wait.
    void Listening(eNetType mode)
    {
        m_listener = Endpoint(mode, "server", "127.0.0.1");
        ASSERT_EQ(m_listener->Create(), 1) << m_listener->GetErrorText().c_str();
        EXPECT_EQ(m_listener->Bind(), 1);
        ASSERT_EQ(m_listener->Listen(), 1) << m_listener->GetErrorText().c_str();
        m_listener->SetAcceptWait(2000);
    }

    static CByteBuffer Bytes(const std::string& text)
    {
        return CByteBuffer(reinterpret_cast<const unsigned char*>(text.data()),
                           static_cast<unsigned int>(text.size()));
    }

    // Built from pointer and count, so the buffer needs no terminating zero.
    static std::string Text(const CByteBuffer& buffer)
    {
        return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetCount());
    }

    // Members are destroyed in reverse order: the listener goes first, and the folder object
    // outlives the objects that were given its paths.
    CZavTestTempDir m_dir;
    CZavTestTlsFiles m_files;
    unsigned int m_port = 0;
    std::unique_ptr<CSslInterface> m_listener;
};

TEST_F(SslInterfaceTest, AcceptedConnectionServesAClientWithCertificate)
{
    ASSERT_NO_FATAL_FAILURE(Listening(NPT_TLS_SERVER_CLIENTCERT));
    std::unique_ptr<CSslInterface> client = Endpoint(NPT_TLS_CLIENT, "client", "localhost");
    ASSERT_EQ(client->Create(), 1) << client->GetErrorText().c_str();

    // Written by the client thread and read here only after join, which is why they need no lock.
    int connectRc = 0;
    CByteBuffer answer(64u);
    int answerRc = 0;
    // The client needs its own thread: Connect waits for the server's part of the handshake, which
    // this thread performs after Accept.
    std::thread peer(
        [&]
        {
            connectRc = client->Connect();
            if (connectRc == 1 && client->Send(Bytes("ping")) == 1)
            {
                answerRc = client->Receive(answer);
            }
        });
    CCommunicationInterface* accepted = nullptr;
    const int acceptRc = m_listener->Accept(&accepted);
    // Accept hands out a raw pointer, and the test takes ownership of it at once so that it is
    // released on every path.
    std::unique_ptr<CCommunicationInterface> connection(accepted);
    CByteBuffer request(64u);
    // A plain condition instead of ASSERT: returning before join would destroy a running
    // std::thread, which ends the process. The hard check on acceptRc follows after the join.
    if (acceptRc == 1)
    {
        EXPECT_EQ(connection->Receive(request), 1) << connection->GetErrorText().c_str();
        EXPECT_EQ(connection->Send(Bytes("pong")), 1);
    }
    peer.join();
    ASSERT_EQ(acceptRc, 1) << m_listener->GetErrorText().c_str();
    EXPECT_EQ(connectRc, 1) << client->GetErrorText().c_str();
    EXPECT_EQ(Text(request), "ping");
    EXPECT_EQ(answerRc, 1);
    EXPECT_EQ(Text(answer), "pong");
    EXPECT_EQ(std::string(connection->GetIpAddress().c_str()), "127.0.0.1");
    EXPECT_EQ(connection->GetPortNumber(), static_cast<int>(m_port));
    EXPECT_EQ(std::string(connection->GetBindHost().c_str()), "127.0.0.1");
    EXPECT_EQ(connection->Close(), 1);
}

// The handshake runs in the thread that serves the connection: a caller that
// never speaks TLS costs the listener nothing, and its failure shows at the
// first receive.
TEST_F(SslInterfaceTest, FailedHandshakeShowsOnTheConnectionNotTheListener)
{
    ASSERT_NO_FATAL_FAILURE(Listening(NPT_TLS_SERVER_CLIENTCERT));
    // No second thread is needed here. The system completes a TCP connection from the listen
    // queue, so Connect and Send can finish before Accept is called.
    CSocketInterface plain(m_port, "127.0.0.1");
    ASSERT_EQ(plain.Create(), 1);
    ASSERT_EQ(plain.Connect(), 1);
    ASSERT_EQ(plain.Send(Bytes("not a TLS hello, just text that goes on for a while\r\n")), 1);

    CCommunicationInterface* accepted = nullptr;
    ASSERT_EQ(m_listener->Accept(&accepted), 1) << m_listener->GetErrorText().c_str();
    std::unique_ptr<CCommunicationInterface> connection(accepted);
    CByteBuffer request(64u);
    const int rc = connection->Receive(request);
    // The exact code is left open and only success is ruled out. What is fixed is that the Send
    // further down repeats the same code.
    EXPECT_NE(rc, 1);
    EXPECT_NE(std::string(connection->GetErrorText().c_str()).find("Failed to accept connection"),
              std::string::npos)
        << connection->GetErrorText().c_str();
    EXPECT_EQ(connection->Send(Bytes("x")), rc); // the handshake is not tried again
    plain.Close();

    // The listener still accepts.
    std::unique_ptr<CSslInterface> client = Endpoint(NPT_TLS_CLIENT, "client", "localhost");
    ASSERT_EQ(client->Create(), 1);
    int connectRc = 0;
    std::thread peer([&] { connectRc = client->Connect(); });
    CCommunicationInterface* second = nullptr;
    const int acceptRc = m_listener->Accept(&second);
    std::unique_ptr<CCommunicationInterface> next(second);
    if (acceptRc == 1)
    {
        // Sending drives the server's half of the handshake. Without it the client's Connect would
        // have no partner and the join below would wait on it.
        EXPECT_EQ(next->Send(Bytes("hello")), 1);
    }
    peer.join();
    EXPECT_EQ(acceptRc, 1);
    EXPECT_EQ(connectRc, 1) << client->GetErrorText().c_str();
}

TEST_F(SslInterfaceTest, OperationsBeforeCreateAreRefused)
{
    std::unique_ptr<CSslInterface> bare = Endpoint(NPT_TLS_SERVER, "server", "127.0.0.1");
    CByteBuffer buffer(8u);
    // Starts as a non-null value that is never dereferenced, so that the null check after the loop
    // proves that Accept cleared it.
    CCommunicationInterface* out = reinterpret_cast<CCommunicationInterface*>(&buffer);
    struct Case
    {
        const char* name;
        int rc;
    };
    // Each entry pairs a name and expected code with the call. The calls are stored as functions
    // so that they run inside the loop, under the trace with their name.
    const std::pair<Case, std::function<int()>> cases[] = {
        {{"send", -46}, [&] { return bare->Send(buffer); }},
        {{"receive", -46}, [&] { return bare->Receive(buffer); }},
        {{"listen", -46}, [&] { return bare->Listen(); }},
        {{"connect", -46}, [&] { return bare->Connect(); }},
        {{"close", -46}, [&] { return bare->Close(); }},
        {{"accept", -46}, [&] { return bare->Accept(&out); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first.name);
        EXPECT_EQ(c.second(), c.first.rc);
        EXPECT_EQ(std::string(bare->GetErrorText().c_str()).find("Object is not initialized!") !=
                      std::string::npos,
                  true)
            << bare->GetErrorText().c_str();
    }
    EXPECT_EQ(out, nullptr);
    // Bind is the exception and reports success even without a socket.
    EXPECT_EQ(bare->Bind(), 1);
    // A null target gives -1 and not -46, so the argument is checked before the state of the
    // object.
    EXPECT_EQ(bare->Accept(nullptr), -1);

    // A failed Create leaves the object without a socket.
    std::unique_ptr<CSslInterface> broken = Endpoint(NPT_TLS_SERVER, "nobody", "127.0.0.1");
    // Create reads the certificate, so a bad file shows here and not in the constructor. Listen
    // then answers as if Create had never been called.
    EXPECT_EQ(broken->Create(), -8);
    EXPECT_NE(std::string(broken->GetErrorText().c_str()).find("Failed to load certificate"),
              std::string::npos);
    EXPECT_EQ(broken->Listen(), -46);
}

TEST_F(SslInterfaceTest, AcceptWithoutCallerTimesOut)
{
    ASSERT_NO_FATAL_FAILURE(Listening(NPT_TLS_SERVER));
    // Replaces the 2000 set by Listening, so that the test does not have to sit out the longer
    // wait.
    m_listener->SetAcceptWait(30);
    CCommunicationInterface* out = nullptr;
    EXPECT_EQ(m_listener->Accept(&out), -4);
    EXPECT_EQ(out, nullptr);
}

} // namespace
