/*
 * Exercises sockets built by CSslSocketFactory from certificate files on disk, over loopback
 * connections within one process. The fixture writes the files, makes a listening server and a
 * matching client, and runs the server's side in a thread where a TLS handshake needs both ends
 * active at once. Results from that thread are kept in a plain struct and checked after the join.
 * Further tests cover calls in the wrong state, failures while a socket is made, and credentials
 * taken from the application's configuration.
 */
#include "cbaseapplication.h"
#include "ccacert.h"
#include "ccertrequest.h"
#include "cclientcert.h"
#include "ccryptooperation.h"
#include "creturncode.h"
#include "cryptotestsession.h"
#include "csecretfile.h"
#include "csslsocket.h"
#include "csslsocketfactory.h"
#include "cuserpasswordfile.h"
#include "zavtestport.h"
#include "zavtesttempdir.h"
#include "zavtesttlsfiles.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace
{

stProtocolsAndCiphers Settings(const char* ciphers = "HIGH:!aNULL")
{
    return CZavTestTlsFiles::Settings(ciphers);
}

// A minimal concrete application whose hooks just report success. Its existence is what matters:
// it holds the configuration consulted when the factory receives empty credentials.
class CConfigApplication : public CBaseApplication
{
public:
    CConfigApplication() : CBaseApplication(PString("1.0.0"), PString("tls tests"), PString("")) {}
    int OnInitialization() override { return RC_SUCCESS; }
    int Terminate() override { return RC_SUCCESS; }
};

// Sockets made from the files of a TLS installation.
class SslSocketTest : public CryptoSessionTest
{
protected:
    static constexpr const char* kUser = CZavTestTlsFiles::kUser;
    static constexpr const char* kPassword = CZavTestTlsFiles::kPassword;

    void SetUp() override
    {
        // The base class goes first, as it brings up the provider and the session.
        CryptoSessionTest::SetUp();
        // A fatal assertion inside Write returns from Write alone; the wrapper makes it stop SetUp
        // too.
        ASSERT_NO_FATAL_FAILURE(m_files.Write(m_dir.Path()));
    }

    PString Path(const std::string& name) const { return m_files.Path(name); }

    // Builds a socket from peer.der and peer.key with ca.der as the authority, and returns the
    // first code that is not a success. If Initialize fails, the caller's pointer is left
    // untouched; after CreateSocket it is replaced, with null if nothing was made. The factory
    // ends with this call, so the sockets are used without it.
    int Make(const std::string& peer, eNetType type, std::unique_ptr<CSslSocket>& socket,
             const PString& user = kUser, const PString& password = kPassword,
             const stProtocolsAndCiphers& settings = Settings())
    {
        CSslSocketFactory factory;
        int rc = factory.Initialize(Path("ca.der"), Path(peer + ".der"), Path(peer + ".key"), user, password);
        if (rc == RC_SUCCESS)
        {
            CSslSocket* made = nullptr;
            rc = factory.CreateSocket(type, made, settings);
            // Takes ownership of the raw pointer the factory hands out.
            socket.reset(made);
        }
        // Copied now, because the factory and its error text are gone once this function returns.
        m_sFactoryError = factory.GetErrorText().c_str();
        return rc;
    }

    // A server socket listening on a free loopback port and a client for it.
    void Link(eNetType serverType, eNetType clientType)
    {
        // These assertions leave just this helper, so callers wrap Link in
        // ASSERT_NO_FATAL_FAILURE. A repeated call replaces the sockets of the earlier one.
        ASSERT_EQ(Make("server", serverType, m_server), 1) << m_sFactoryError;
        ASSERT_EQ(Make("client", clientType, m_client), 1) << m_sFactoryError;
        m_port = ZavFreeLoopbackPort();
        ASSERT_EQ(m_server->Listen("127.0.0.1", m_port), 1) << m_server->GetErrorText().c_str();
    }

    // Written by the serving thread and read by the test after the join, which is what makes the
    // access orderly without a lock. A code of 0 means the step was not reached.
    struct stServed
    {
        int acceptRc = 0;
        int handshakeRc = 0;
        PString subject;
        PString address;
        std::string received;
    };

    // Accepts one caller on the listening socket, echoes one read back.
    static std::thread Serve(CSslSocket& server, stServed& served)
    {
        // Both arguments are captured by reference and must outlive the thread, and the caller has
        // to join it. Failures are recorded instead of asserted, so that the test thread does the
        // reporting.
        return std::thread(
            [&server, &served]
            {
                stSSNNode* connection = nullptr;
                served.acceptRc = server.Accept(connection);
                if (served.acceptRc != RC_SUCCESS)
                {
                    return;
                }
                // Accept yields just the connection; the handshake and the peer's identity come
                // from this second call, which must succeed before Read.
                served.handshakeRc = server.AcceptConnection(connection, served.subject, served.address);
                CByteBuffer buffer(256u);
                if (served.handshakeRc == RC_SUCCESS && server.Read(buffer) == RC_SUCCESS)
                {
                    served.received.assign(reinterpret_cast<const char*>(buffer.GetData()),
                                           buffer.GetCount());
                    server.Write(buffer);
                }
            });
    }

    CZavTestTempDir m_dir;
    CZavTestTlsFiles m_files;
    std::string m_sFactoryError;
    std::unique_ptr<CSslSocket> m_server;
    std::unique_ptr<CSslSocket> m_client;
    unsigned int m_port = 0;
};

TEST_F(SslSocketTest, HandshakesCarryDataAndCheckThePeers)
{
    struct Case
    {
        const char* name;
        eNetType serverType;
        eNetType clientType;
        const char* host;
        int rc;
        const char* clientSubject; // what the server learns of the client
    };
    const Case cases[] = {
        {"client certificate", NPT_TLS_SERVER_CLIENTCERT, NPT_TLS_CLIENT, "localhost", 1, "CN=client"},
        {"no client check", NPT_TLS_SERVER, NPT_TLS_CLIENT_NOCERT, "localhost", 1, ""},
        {"server does not name the host", NPT_TLS_SERVER, NPT_TLS_CLIENT_NOCERT, "127.0.0.1", -234, ""},
    };
    const std::string hello = "hello over tls";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Link(c.serverType, c.clientType));
        stServed served;
        std::thread t = Serve(*m_server, served);
        PString peer;
        // The code is stored and not asserted here: leaving the test before the join would destroy
        // a running thread object, which ends the process. For the same reason the checks up to
        // the join are EXPECTs.
        const int rc = m_client->Connect(c.host, m_port, peer);
        CByteBuffer echo(256u);
        if (rc == RC_SUCCESS)
        {
            EXPECT_EQ(m_client->Write(CByteBuffer(reinterpret_cast<const unsigned char*>(hello.data()),
                                                  static_cast<unsigned int>(hello.size()))),
                      1);
            EXPECT_EQ(m_client->Read(echo), 1);
        }
        // From here on the contents of served may be read.
        t.join();
        const std::string error = m_client->GetErrorText().c_str();
        ASSERT_EQ(rc, c.rc) << error;
        if (rc != RC_SUCCESS)
        {
            EXPECT_NE(error.find(std::string("Failed to connect to ") + c.host + ":"), std::string::npos)
                << error;
            continue;
        }
        EXPECT_EQ(served.handshakeRc, 1) << m_server->GetErrorText().c_str();
        EXPECT_EQ(served.received, hello);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(echo.GetData()), echo.GetCount()), hello);
        const std::string subject = served.subject.c_str();
        // An empty expectation means that the server must not have learned any subject; otherwise
        // a matching part is enough.
        EXPECT_TRUE(*c.clientSubject == '\0' ? subject.empty()
                                             : subject.find(c.clientSubject) != std::string::npos)
            << subject;
        EXPECT_EQ(std::string(served.address.c_str()), "127.0.0.1");
        EXPECT_NE(std::string(peer.c_str()).find("CN=localhost"), std::string::npos) << peer.c_str();
    }
}

TEST_F(SslSocketTest, OperationsWithoutConnectionOrListenerAreRefused)
{
    std::unique_ptr<CSslSocket> socket;
    ASSERT_EQ(Make("server", NPT_TLS_SERVER, socket), 1) << m_sFactoryError;
    CByteBuffer buffer(16u);
    struct Case
    {
        const char* name;
        int rc;
        const char* text;
    };
    stSSNNode* connection = nullptr;
    PString subject, address;
    // Each expectation is paired with the call that should produce it. The calls capture the
    // locals by reference and run later, in table order, on the same socket, which is neither
    // connected nor listening.
    const std::pair<Case, std::function<int()>> cases[] = {
        {{"read", -11, "Not connected"}, [&] { return socket->Read(buffer); }},
        {{"write", -11, "Not connected"}, [&] { return socket->Write(buffer); }},
        {{"close", -11, "Not connected"}, [&] { return socket->Close(); }},
        {{"accept", -46, "SSL Socket not in listen mode"}, [&] { return socket->Accept(connection); }},
        {{"handshake", -11, "Not connected"},
         [&] { return socket->AcceptConnection(nullptr, subject, address); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first.name);
        EXPECT_EQ(c.second(), c.first.rc);
        EXPECT_NE(std::string(socket->GetErrorText().c_str()).find(c.first.text), std::string::npos)
            << socket->GetErrorText().c_str();
    }

    // Made directly with null arguments instead of by the factory, so it can neither connect nor
    // listen.
    CSslSocket bare(nullptr, nullptr);
    PString peer;
    EXPECT_EQ(bare.Connect("localhost", 1, peer), -46);
    EXPECT_EQ(bare.Listen("", 1), -46);

    // A listener without callers gives up after its wait.
    ASSERT_EQ(socket->Listen("127.0.0.1", ZavFreeLoopbackPort()), 1);
    socket->SetAcceptWait(20);
    // The same call gave -46 before Listen; now the socket listens and the wait simply runs out.
    // The node pointer stays null.
    EXPECT_EQ(socket->Accept(connection), -4);
    EXPECT_EQ(connection, nullptr);
    EXPECT_EQ(socket->Listen("127.0.0.1", 0), -1);
}

TEST_F(SslSocketTest, SecondConnectDropsTheFirstConnection)
{
    // Plain TCP lets one thread play both ends: the system completes a connection to a listening
    // port before Accept is called. A TLS handshake would need the other side to answer meanwhile.
    ASSERT_NO_FATAL_FAILURE(Link(NPT_TCP_SERVER, NPT_TCP_CLIENT));
    CSslSocket* server = m_server.get();
    CSslSocket* client = m_client.get();
    const unsigned int port = m_port;
    PString peer;
    ASSERT_EQ(client->Connect("127.0.0.1", port, peer), 1);
    stSSNNode* first = nullptr;
    ASSERT_EQ(server->Accept(first), 1);
    PString subject, address;
    ASSERT_EQ(server->AcceptConnection(first, subject, address), 1);
    ASSERT_EQ(client->Connect("127.0.0.1", port, peer), 1);
    // The server's end of the first connection sees it closed.
    CByteBuffer buffer(16u);
    // The second connection is not accepted here, so the server still reads from the first one and
    // finds it closed.
    EXPECT_EQ(server->Read(buffer), -11);
}

TEST_F(SslSocketTest, FactoryFailuresNameTheirCause)
{
    std::unique_ptr<CSslSocket> socket;
    struct Case
    {
        const char* name;
        std::string peer;
        PString password;
        stProtocolsAndCiphers settings;
        int rc; // 0: any failure
        // Alternatives are separated by a bar, and one of them has to appear in the error text.
        const char* text;
    };
    const Case cases[] = {
        {"cipher list the library rejects", "server", kPassword, Settings("NOPE:FOO"), -56,
         "No valid ciphers for openssl configured!"},
        {"missing certificate", "nobody", kPassword, Settings(), -8, "Failed to load certificate: "},
        // A wrong password's key decrypts to garbage whose padding may still
        // check out; the import then refuses it instead.
        {"wrong password", "server", "wrong", Settings(), 0, "decrypt certkey|import certificate key"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Make leaves the pointer alone when Initialize fails, so it is cleared first to give the
        // null check below a meaning.
        socket.reset();
        const int rc = Make(c.peer, NPT_TLS_SERVER, socket, kUser, c.password, c.settings);
        EXPECT_NE(rc, 1);
        if (c.rc != 0)
        {
            EXPECT_EQ(rc, c.rc);
        }
        EXPECT_EQ(socket, nullptr);
        bool named = false;
        std::string texts = c.text;
        // Tries one alternative per round. For the last case the bar is at 15, so the first piece
        // is 0 to 14 and the next starts at 16; no further bar is found, the end becomes 38, and
        // at = 39 stops the loop. A text without a bar takes one round.
        for (size_t at = 0, bar; !named && at <= texts.size(); at = bar + 1)
        {
            bar = texts.find('|', at);
            bar = bar == std::string::npos ? texts.size() : bar;
            named = m_sFactoryError.find(texts.substr(at, bar - at)) != std::string::npos;
        }
        EXPECT_TRUE(named) << m_sFactoryError;
        // The password handed in by the first two cases must not turn up in the message.
        EXPECT_EQ(m_sFactoryError.find(kPassword), std::string::npos);
    }
}

TEST_F(SslSocketTest, EmptyCredentialsComeFromTheConfiguredFile)
{
    std::unique_ptr<CSslSocket> socket;
    {
        // The block limits the application's life, so that the last check runs after it has been
        // destroyed.
        CConfigApplication application;
        // Without the setting the configuration's refusal is the result.
        EXPECT_NE(Make("server", NPT_TLS_SERVER, socket, "", ""), 1);
        EXPECT_EQ(socket, nullptr);

        CUserPasswordFile credentials;
        credentials.SetUsername(kUser);
        credentials.SetPassword(kPassword);
        // The factory reads this file itself; the test passes just its path through the
        // configuration.
        ASSERT_EQ(credentials.Save(Path("cert.cred")), 1);
        application.GetConfigFile()->SetDefaultParameters(
            "security", {{PString("certuserpasswordfile"), Path("cert.cred")}});
        EXPECT_EQ(Make("server", NPT_TLS_SERVER, socket, "", ""), 1) << m_sFactoryError;
        EXPECT_NE(socket, nullptr);
    }
    // No application to ask.
    socket.reset();
    EXPECT_NE(Make("server", NPT_TLS_SERVER, socket, "", ""), 1);
}

} // namespace
