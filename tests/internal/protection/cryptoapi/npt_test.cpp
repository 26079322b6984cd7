/*
 * Runs the npt connection calls end to end over loopback and checks the code each gives for
 * session setup, handshakes, reads, writes, time-outs and closes. One PKI serves the whole suite,
 * while each test has its own provider; the fixture's helpers record sessions and trust stores so
 * that they are freed after the test. Serve runs the accepting side in a second thread, Link
 * connects a client to it and gathers both results, and Unlink ends the connections before their
 * listener. The wait times are set without any handle and so are shared state, which CTimeouts
 * changes and puts back.
 */
#include "npt.h"

#include "kpttestpki.h"
#include "psocket.h"
#include "zavtestport.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace
{

stProtocolsAndCiphers Settings(const char* ciphers = "HIGH:!aNULL", uint32_t tls12 = 1)
{
    stProtocolsAndCiphers s = {};
    s.ui4TLSv12 = tls12;
    // The struct starts zeroed and the copy stops one byte short, so an overlong cipher list is
    // cut but still terminated.
    strncpy(s.szCipherList, ciphers, sizeof(s.szCipherList) - 1);
    return s;
}

// Shortens the TLS waits for one test.
class CTimeouts
{
public:
    // The old values are read before the new ones are set, so instances can nest: an inner one
    // gives back the outer one's waits at the end of its scope. In the tests below the second
    // value bounds reads and the third bounds writes.
    explicit CTimeouts(const stNptTimeouts& t)
    {
        nptGetTimeouts(&m_saved);
        nptSetTimeouts(&t);
    }
    ~CTimeouts() { nptSetTimeouts(&m_saved); }
    CTimeouts(const CTimeouts&) = delete;
    CTimeouts& operator=(const CTimeouts&) = delete;

private:
    stNptTimeouts m_saved;
};

// What the accepting thread hands back. The 99 stays when nptAccept itself fails, which keeps that
// case apart from the codes that nptAcceptConnect is expected to give.
struct stServerEnd
{
    int iAcceptConnect = 99;
    std::string subject;
    std::string address;
    // Null when nothing was accepted. Otherwise the test must disconnect it, even after a failed
    // handshake.
    stSSNNode* pConn = nullptr;
};

class NptTest : public ::testing::Test
{
protected:
    // The library start comes before the PKI and is deleted after it. The serial numbers differ
    // because s_server and s_revoked share the name localhost and one issuer, so the serial is
    // what tells them apart in a CRL. s_rogue likewise bears the same name as s_client and differs
    // by its issuer.
    static void SetUpTestSuite()
    {
        s_start = new CCptLibStart();
        s_pki = new CTestPki();
        s_server = s_pki->Issue("localhost", 2);
        s_client = s_pki->Issue("client", 3);
        s_otherHost = s_pki->Issue("otherhost", 4);
        s_revoked = s_pki->Issue("localhost", 5);
        s_address = s_pki->Issue("127.0.0.1", 6);
        s_rogue = s_pki->Issue("client", 7, 86400, true);
    }
    static void TearDownTestSuite()
    {
        delete s_pki;
        delete s_start;
    }

    void SetUp() override { ASSERT_EQ(nptInitProvider(NPT_PROVIDER_TLS, nullptr, &m_node), 1); }
    // Sessions end before the trust stores they were given, and the provider goes last. Tests must
    // have disconnected their connections by then, since nothing here does it.
    void TearDown() override
    {
        for (stSSLNode* s : m_sessions)
        {
            EXPECT_EQ(nptEndSession(s), 1);
        }
        for (stKptHandle* t : m_trusts)
        {
            EXPECT_EQ(kptDestroyTrust(t), 1);
        }
        EXPECT_EQ(nptRemoveProvider(m_node), 1);
    }

    stKptHandle* Trust(const std::vector<stKptHandle*>& revoked = {}, bool withCrl = false,
                       uint32_t crlValidity = 86400)
    {
        m_trusts.push_back(s_pki->Trust(revoked, withCrl, crlValidity));
        return m_trusts.back();
    }

    // The leaf key fits any certificate from Issue, so the certificate alone decides whether a key
    // is passed. The session is recorded for TearDown; callers must not end it.
    stSSLNode* Session(int32_t type, stKptHandle* cert, stKptHandle* trust,
                       const stProtocolsAndCiphers& s = Settings())
    {
        stSSLNode* session = nullptr;
        EXPECT_EQ(nptInitSession(m_node, type, cert != nullptr ? s_pki->m_leafPriv : nullptr, cert, trust,
                                 &session, s),
                  1);
        if (session != nullptr)
        {
            m_sessions.push_back(session);
        }
        return session;
    }

    // Listens, accepts one client in a thread of its own and runs the server
    // handshake there; the caller connects meanwhile.
    std::future<stServerEnd> Serve(stSSLNode* server, uint16_t* port, stNptListenNode** listener)
    {
        *port = static_cast<uint16_t>(ZavFreeLoopbackPort());
        // Listening starts before the thread does, so a caller can connect as soon as Serve
        // returns: the connection waits in the backlog until nptAccept takes it.
        EXPECT_EQ(nptListen(server, "127.0.0.1", *port, listener, nullptr), 1);
        // The thread gets its own copy of the pointer, so it does not depend on the caller's
        // variable staying alive or unchanged.
        stNptListenNode* l = *listener;
        return std::async(std::launch::async,
                          [l]
                          {
                              stServerEnd end;
                              stSSNNode* conn = nullptr;
                              if (nptAccept(l, &conn) != 1)
                              {
                                  return end;
                              }
                              char* subject = nullptr;
                              // The marker text shows whether nptAcceptConnect wrote an address at
                              // all.
                              char address[128] = "untouched";
                              end.iAcceptConnect = nptAcceptConnect(conn, &subject, address, sizeof(address));
                              if (subject != nullptr)
                              {
                                  end.subject = subject;
                                  // The subject arrives as heap memory that the receiver must
                                  // free, hence the copy into a string first.
                                  free(subject);
                              }
                              end.address = address;
                              end.pConn = conn;
                              return end;
                          });
    }

    // One client connected to one server of a fresh listener.
    struct stLink
    {
        int iClientRc = 99;
        std::string serverSubject; // as the client saw it
        stSSNNode* pClient = nullptr;
        stServerEnd server;
        stNptListenNode* pListener = nullptr;
    };

    // The client handshake runs in this thread while the server's runs in the one from Serve; done
    // one after the other in a single thread, each would wait for its peer. The get at the end
    // blocks until the server side has finished, so both results are settled on return.
    stLink Link(stSSLNode* server, stSSLNode* client, const char* host = "localhost")
    {
        stLink link;
        uint16_t port = 0;
        auto served = Serve(server, &port, &link.pListener);
        char* subject = nullptr;
        link.iClientRc = nptConnect(client, host, port, &subject, &link.pClient);
        if (subject != nullptr)
        {
            link.serverSubject = subject;
            free(subject);
        }
        link.server = served.get();
        return link;
    }

    // A TLS connection of a server without client check and a client without
    // certificate, both sides completed.
    bool Established(stLink* link)
    {
        // One store serves both sessions. The link is filled in even when the result is false.
        stKptHandle* trust = Trust();
        *link =
            Link(Session(NPT_TLS_SERVER, s_server, trust), Session(NPT_TLS_CLIENT_NOCERT, nullptr, trust));
        return link->iClientRc == 1 && link->server.iAcceptConnect == 1;
    }

    // Null ends are skipped, so a test that has disconnected one end itself must set that pointer
    // to null first, or the record would be freed twice.
    static void Unlink(stLink& link)
    {
        if (link.pClient != nullptr)
        {
            EXPECT_EQ(nptDisconnect(link.pClient), 1);
        }
        if (link.server.pConn != nullptr)
        {
            EXPECT_EQ(nptDisconnect(link.server.pConn), 1);
        }
        EXPECT_EQ(nptEndListen(link.pListener), 1);
    }

    stNptProvNode* m_node = nullptr;
    std::vector<stSSLNode*> m_sessions;
    std::vector<stKptHandle*> m_trusts;

    // Made once for the suite, because the RSA key pairs behind these certificates are slow to
    // generate.
    static CCptLibStart* s_start;
    static CTestPki* s_pki;
    static stKptHandle* s_server;
    static stKptHandle* s_client;
    static stKptHandle* s_otherHost;
    static stKptHandle* s_revoked;
    static stKptHandle* s_address;
    static stKptHandle* s_rogue;
};

CCptLibStart* NptTest::s_start = nullptr;
CTestPki* NptTest::s_pki = nullptr;
stKptHandle* NptTest::s_server = nullptr;
stKptHandle* NptTest::s_client = nullptr;
stKptHandle* NptTest::s_otherHost = nullptr;
stKptHandle* NptTest::s_revoked = nullptr;
stKptHandle* NptTest::s_address = nullptr;
stKptHandle* NptTest::s_rogue = nullptr;

TEST_F(NptTest, SessionSettingsAreChecked)
{
    stKptHandle* trust = Trust();
    stSSLNode* s = nullptr;
    EXPECT_EQ(nptInitSession(m_node, NPT_TLS_CLIENT_NOCERT, nullptr, nullptr, trust, &s, Settings()), 1);
    // The vector keeps its own copy of the pointer, so s can serve as the output of the refused
    // calls that follow.
    m_sessions.push_back(s);
    // Arguments that do not fit the type give -1: here a TLS server without a trust store, then a
    // certificate without its key, then an unknown type.
    EXPECT_EQ(nptInitSession(m_node, NPT_TLS_SERVER, s_pki->m_leafPriv, s_server, nullptr, &s, Settings()),
              -1);
    EXPECT_EQ(nptInitSession(m_node, NPT_TLS_CLIENT, nullptr, s_client, trust, &s, Settings()), -1);
    EXPECT_EQ(nptInitSession(m_node, 7, s_pki->m_leafPriv, s_server, trust, &s, Settings()), -1);
    EXPECT_EQ(nptInitSession(m_node, NPT_TLS_SERVER, s_pki->m_leafPriv, s_server, trust, &s, Settings("")),
              -56);
    // A list in which OpenSSL finds no cipher it knows has a code of its own, -56, apart from the
    // -1 for bad arguments.
    EXPECT_EQ(
        nptInitSession(m_node, NPT_TLS_SERVER, s_pki->m_leafPriv, s_server, trust, &s, Settings("NOPE:FOO")),
        -56);
    // The CA's key does not belong to the server certificate.
    EXPECT_EQ(nptInitSession(m_node, NPT_TLS_SERVER, s_pki->m_caPriv, s_server, trust, &s, Settings()), -224);
    EXPECT_EQ(nptInitSession(nullptr, NPT_TCP_CLIENT, nullptr, nullptr, nullptr, &s, Settings()), -1);
}

// One handshake per row: what the server and the client present and trust,
// and what each side gets.
TEST_F(NptTest, HandshakeOutcomes)
{
    stKptHandle* trust = Trust();
    stKptHandle* revokedServer = Trust({s_revoked});
    // An empty CRL with a validity of 0 seconds. It revokes nobody, yet a client that trusts
    // through it must refuse even the good server certificate, as the stale CRL row expects.
    stKptHandle* staleCrl = Trust({}, true, 0);
    const struct
    {
        const char* name;
        int32_t serverType;
        stKptHandle* serverCert;
        int32_t clientType;
        stKptHandle* clientCert;
        stKptHandle* clientTrust;
        const char* host;
        // The two sides need not agree. In the row "address not named" the client gives -234
        // because the certificate says localhost, while the server has already completed with 1;
        // in "wrong host name" the server must not succeed either.
        int clientRc;
        int serverRc; // 0: anything but 1
        // The subject the server reports for its client; it is empty where no client certificate
        // was asked for or accepted.
        const char* serverSees;
    } cases[] = {
        {"mutual", NPT_TLS_SERVER_CLIENTCERT, s_server, NPT_TLS_CLIENT, s_client, trust, "localhost", 1, 1,
         "/C=DE/O=Test/OU=Unit/CN=client"},
        {"no client check", NPT_TLS_SERVER, s_server, NPT_TLS_CLIENT_NOCERT, nullptr, trust, "localhost", 1,
         1, ""},
        {"wrong host name", NPT_TLS_SERVER, s_otherHost, NPT_TLS_CLIENT_NOCERT, nullptr, trust, "localhost",
         -234, 0, ""},
        {"address in common name", NPT_TLS_SERVER, s_address, NPT_TLS_CLIENT_NOCERT, nullptr, trust,
         "127.0.0.1", 1, 1, ""},
        {"address not named", NPT_TLS_SERVER, s_server, NPT_TLS_CLIENT_NOCERT, nullptr, trust, "127.0.0.1",
         -234, 1, ""},
        {"revoked server", NPT_TLS_SERVER, s_revoked, NPT_TLS_CLIENT_NOCERT, nullptr, revokedServer,
         "localhost", -234, 0, ""},
        {"stale CRL", NPT_TLS_SERVER, s_server, NPT_TLS_CLIENT_NOCERT, nullptr, staleCrl, "localhost", -234,
         0, ""},
        {"untrusted client", NPT_TLS_SERVER_CLIENTCERT, s_server, NPT_TLS_CLIENT, s_rogue, trust, "localhost",
         1, -234, ""},
        {"client without certificate", NPT_TLS_SERVER_CLIENTCERT, s_server, NPT_TLS_CLIENT_NOCERT, nullptr,
         trust, "localhost", 1, 0, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        stSSLNode* server = Session(c.serverType, c.serverCert, trust);
        stSSLNode* client = Session(c.clientType, c.clientCert, c.clientTrust);
        ASSERT_NE(server, nullptr);
        ASSERT_NE(client, nullptr);
        stLink link = Link(server, client, c.host);
        // In TLS 1.3 the client may finish before the server has judged its certificate.
        EXPECT_EQ(link.iClientRc, c.clientRc);
        if (link.iClientRc == 1)
        {
            EXPECT_EQ(link.serverSubject, c.serverCert == s_address ? "/C=DE/O=Test/OU=Unit/CN=127.0.0.1"
                                                                    : "/C=DE/O=Test/OU=Unit/CN=localhost");
        }
        const stServerEnd& end = link.server;
        if (c.serverRc == 1)
        {
            EXPECT_EQ(end.iAcceptConnect, 1);
        }
        else
        {
            // A row with 0 stops at this check, as the exact code is left open; a row with -234
            // must also match that code.
            EXPECT_NE(end.iAcceptConnect, 1);
            if (c.serverRc != 0)
            {
                EXPECT_EQ(end.iAcceptConnect, c.serverRc);
            }
        }
        EXPECT_EQ(end.subject, c.serverSees);
        if (end.iAcceptConnect == 1)
        {
            EXPECT_EQ(end.address, "127.0.0.1");
        }
        // Data is exchanged only where both ends completed and the row expected it, so a connect
        // that wrongly succeeds is reported above and not used further.
        if (link.iClientRc == 1 && end.iAcceptConnect == 1 && c.clientRc == 1)
        {
            EXPECT_EQ(nptWrite(link.pClient, "hello", 5), 1);
            char buf[16] = {};
            uint32_t len = sizeof(buf);
            EXPECT_EQ(nptRead(end.pConn, buf, &len), 1);
            EXPECT_EQ(std::string(buf, len), "hello");
            // The client's close notification ends the server's stream.
            EXPECT_EQ(nptDisconnect(link.pClient), 1);
            // Already freed by the disconnect; Unlink must skip it.
            link.pClient = nullptr;
            len = sizeof(buf);
            EXPECT_EQ(nptRead(end.pConn, buf, &len), -11);
            // The -11 alone would look the same for a bare socket close. The OpenSSL flag proves
            // that a close notification really arrived.
            EXPECT_NE(SSL_get_shutdown(static_cast<SSL*>(end.pConn->slot.pvData)) & SSL_RECEIVED_SHUTDOWN, 0);
        }
        Unlink(link);
    }
}

// The server never sends a close notification; its peer still sees a plain
// end of stream.
TEST_F(NptTest, ServerCloseWithoutNotificationIsEndOfStream)
{
    stLink link;
    ASSERT_TRUE(Established(&link));
    stSSNNode* conn = link.pClient;
    stSSNNode* serverConn = link.server.pConn;
    // One byte is sent before the close so that the client must first receive the data with 1 and
    // only then see the end.
    EXPECT_EQ(nptWrite(serverConn, "x", 1), 1);
    EXPECT_EQ(nptDisconnect(serverConn), 1);
    link.server.pConn = nullptr;
    char buf[8];
    uint32_t len = sizeof(buf);
    EXPECT_EQ(nptRead(conn, buf, &len), 1);
    EXPECT_EQ(len, 1u);
    // The end of the stream must be lasting: a second read gives -11 again and not a time-out or
    // another error.
    for (int i = 0; i < 2; ++i)
    {
        len = sizeof(buf);
        EXPECT_EQ(nptRead(conn, buf, &len), -11);
    }
    // The flag stays clear, which confirms that the -11 came from the socket's end and not from a
    // notification.
    EXPECT_EQ(SSL_get_shutdown(static_cast<SSL*>(conn->slot.pvData)) & SSL_RECEIVED_SHUTDOWN, 0);
    Unlink(link);
}

// Bytes that OpenSSL already holds, the rest of a record or records read
// ahead with it, are read without waiting on the socket, which has nothing
// more: a read that waited would end in the time-out instead. So too after
// a read that timed out.
TEST_F(NptTest, ReadsTakeWhatIsAlreadyInHandWithoutWaiting)
{
    CTimeouts waits({5000, 1000, 5000});
    const struct
    {
        const char* name;
        std::vector<std::string> records;
        // With 3, the ten bytes of one record come out as 3, 3, 3 and 1. With 64 there is room for
        // all three short records, yet each read gives just one of them.
        uint32_t readSize;
        std::vector<std::string> reads;
    } cases[] = {
        {"one record in pieces", {"abcdefghij"}, 3, {"abc", "def", "ghi", "j"}},
        {"records that came together", {"first", "second", "third"}, 64, {"first", "second", "third"}},
    };
    for (const bool waitedBefore : {false, true})
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (waitedBefore ? " after a read that timed out" : ""));
            stLink link;
            ASSERT_TRUE(Established(&link));
            if (waitedBefore)
            {
                // Cuts the read wait to 50 ms for this block only; the 1000 ms of the outer object
                // are back before the reads that matter.
                CTimeouts shortRead({5000, 50, 5000});
                char buf[8];
                uint32_t len = sizeof(buf);
                ASSERT_EQ(nptRead(link.pClient, buf, &len), -4);
            }
            for (const std::string& record : c.records)
            {
                ASSERT_EQ(nptWrite(link.server.pConn, record.data(), static_cast<uint32_t>(record.size())),
                          1);
            }
            for (const std::string& expected : c.reads)
            {
                char buf[64] = {};
                uint32_t len = c.readSize;
                ASSERT_EQ(nptRead(link.pClient, buf, &len), 1);
                EXPECT_EQ(std::string(buf, len), expected);
            }
            // Nothing is left now, neither in OpenSSL nor on the socket, so this read must run
            // into the 1000 ms wait.
            char buf[8];
            uint32_t len = sizeof(buf);
            EXPECT_EQ(nptRead(link.pClient, buf, &len), -4);
            Unlink(link);
        }
    }
}

TEST_F(NptTest, StalledPeersTimeOut)
{
    CTimeouts shortWaits({300, 300, 300});
    stKptHandle* trust = Trust();

    // A listener that never answers the client's hello.
    stSSLNode* plainServer = Session(NPT_TCP_SERVER, nullptr, nullptr);
    // Nobody calls nptAccept on this listener. The kernel still completes the TCP connection from
    // the backlog, so the client gets as far as its TLS hello and stalls there.
    const uint16_t silentPort = static_cast<uint16_t>(ZavFreeLoopbackPort());
    stNptListenNode* silent = nullptr;
    ASSERT_EQ(nptListen(plainServer, nullptr, silentPort, &silent, nullptr), 1);
    stSSLNode* client = Session(NPT_TLS_CLIENT_NOCERT, nullptr, trust);
    char* subject = nullptr;
    stSSNNode* conn = nullptr;
    EXPECT_EQ(nptConnect(client, "localhost", silentPort, &subject, &conn), -4);
    // A failed connect leaves no record behind, so there is nothing to disconnect on the client
    // side.
    EXPECT_EQ(conn, nullptr);
    EXPECT_EQ(nptEndListen(silent), 1);

    // A client that connects and says nothing.
    stSSLNode* server = Session(NPT_TLS_SERVER, s_server, trust);
    uint16_t port = 0;
    stNptListenNode* listener = nullptr;
    auto served = Serve(server, &port, &listener);
    stSSLNode* plainClient = Session(NPT_TCP_CLIENT, nullptr, nullptr);
    stSSNNode* mute = nullptr;
    // A plain TCP session sends no hello, so the TLS server at the other end waits for its first
    // byte until the limit.
    ASSERT_EQ(nptConnect(plainClient, "127.0.0.1", port, nullptr, &mute), 1);
    stServerEnd end = served.get();
    EXPECT_EQ(end.iAcceptConnect, -4);
    // Unlike the failed connect, a timed-out accept leaves the caller a record to free.
    EXPECT_EQ(nptDisconnect(end.pConn), 1);
    EXPECT_EQ(nptDisconnect(mute), 1);

    EXPECT_EQ(nptEndListen(listener), 1);

    // An established connection whose peer sends nothing.
    stLink link = Link(server, client);
    ASSERT_EQ(link.iClientRc, 1);
    ASSERT_EQ(link.server.iAcceptConnect, 1);
    char buf[8];
    uint32_t len = sizeof(buf);
    EXPECT_EQ(nptRead(link.pClient, buf, &len), -4);
    Unlink(link);
}

// The read wait in force when a connection has read before is the one set
// now, not the one of its earlier reads; a wait of 0 does not wait.
TEST_F(NptTest, ChangedReadWaitReachesAnOpenConnection)
{
    const struct
    {
        const char* name;
        uint32_t readMs;
    } cases[] = {{"shorter wait", 100}, {"no wait", 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CTimeouts longWaits({5000, 30000, 5000});
        stLink link;
        ASSERT_TRUE(Established(&link));
        ASSERT_EQ(nptWrite(link.server.pConn, "x", 1), 1);
        char buf[8];
        uint32_t len = sizeof(buf);
        // This first read makes the connection work under the 30 s wait, so a wait remembered from
        // it would show in the next read.
        ASSERT_EQ(nptRead(link.pClient, buf, &len), 1);
        CTimeouts changed({5000, c.readMs, 5000});
        const auto begin = std::chrono::steady_clock::now();
        len = sizeof(buf);
        EXPECT_EQ(nptRead(link.pClient, buf, &len), -4);
        // The bound lies between the two outcomes: a read under the new wait ends within about 100
        // ms, one under the old wait only after 30 s. That leaves a slow machine plenty of room.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(15));
        Unlink(link);
    }
}

// The TLS 1.2 switch against a server that speaks at most TLS 1.2 and one
// that speaks only TLS 1.3.
TEST_F(NptTest, Tls12OnlyWhenSwitchedOn)
{
    stKptHandle* trust = Trust();
    const struct
    {
        bool serverUpTo12;
        uint32_t serverSwitch;
        uint32_t clientSwitch;
        int clientRc;
        int version;
    } cases[] = {
        {true, 1, 1, 1, TLS1_2_VERSION},
        {true, 1, 0, 0, 0},
        {false, 0, 1, 1, TLS1_3_VERSION},
        {false, 1, 1, 1, TLS1_3_VERSION},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.serverUpTo12 << c.serverSwitch << c.clientSwitch);
        stSSLNode* server = Session(NPT_TLS_SERVER, s_server, trust, Settings("HIGH:!aNULL", c.serverSwitch));
        stSSLNode* client =
            Session(NPT_TLS_CLIENT_NOCERT, nullptr, trust, Settings("HIGH:!aNULL", c.clientSwitch));
        // The session settings have no upper limit, so it is set on the OpenSSL context directly.
        // This must happen before Link, because a connection takes its version limits from the
        // context when it is created.
        if (c.serverUpTo12)
        {
            ASSERT_EQ(
                SSL_CTX_set_max_proto_version(static_cast<SSL_CTX*>(server->slot.pvData), TLS1_2_VERSION), 1);
        }
        stLink link = Link(server, client);
        EXPECT_EQ(link.iClientRc, c.clientRc);
        if (link.pClient != nullptr)
        {
            EXPECT_EQ(SSL_version(static_cast<SSL*>(link.pClient->slot.pvData)), c.version);
        }
        else
        {
            EXPECT_NE(link.server.iAcceptConnect, 1);
        }
        Unlink(link);
    }
}

TEST_F(NptTest, WriteToPeerThatDoesNotReadTimesOut)
{
    CTimeouts shortWaits({5000, 5000, 200});
    stLink link;
    ASSERT_TRUE(Established(&link));
    stSSNNode* conn = link.pClient;
    // 4096 chunks of 64 KiB make 256 MiB, far more than the socket buffers hold. Early writes
    // succeed while the buffers fill; the first one that cannot finish within 200 ms ends the loop
    // with -4.
    const std::string chunk(64 * 1024, 'x');
    int rc = 1;
    for (int i = 0; i < 4096 && rc == 1; ++i)
    {
        rc = nptWrite(conn, chunk.data(), static_cast<uint32_t>(chunk.size()));
    }
    EXPECT_EQ(rc, -4);
    Unlink(link);
}

// SIGPIPE keeps its default action here: a write to a peer that has gone
// must come back as a code instead of ending the process.
TEST_F(NptTest, WriteToClosedPeerFailsWithoutSignal)
{
    // signal returns the previous action, so this also checks that nothing earlier in the process
    // had changed it. With SIGPIPE ignored the test would prove nothing.
    ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL);
    stLink link;
    ASSERT_TRUE(Established(&link));
    EXPECT_EQ(nptDisconnect(link.server.pConn), 1);
    link.server.pConn = nullptr;
    const std::string chunk(16 * 1024, 'x');
    int rc = 1;
    // The first writes may still succeed, since the kernel accepts data until it learns that the
    // peer is gone. The loop goes on until a code other than 1 appears, for at most 100 chunks.
    for (int i = 0; i < 100 && rc == 1; ++i)
    {
        rc = nptWrite(link.pClient, chunk.data(), static_cast<uint32_t>(chunk.size()));
    }
    EXPECT_EQ(rc, -235);
    Unlink(link);
}

TEST_F(NptTest, PlainTypesAndRolesThatDoNotFit)
{
    stKptHandle* trust = Trust();
    stSSLNode* tcpServer = Session(NPT_TCP_SERVER, nullptr, nullptr);
    stSSLNode* tcpClient = Session(NPT_TCP_CLIENT, nullptr, nullptr);
    stSSLNode* tlsServer = Session(NPT_TLS_SERVER, s_server, trust);
    stSSLNode* tlsClient = Session(NPT_TLS_CLIENT_NOCERT, nullptr, trust);

    const uint16_t port = static_cast<uint16_t>(ZavFreeLoopbackPort());
    stNptListenNode* listener = nullptr;
    // Client sessions, TLS or plain, may not listen. The port stays free, as the valid listen on
    // the same number shows.
    EXPECT_EQ(nptListen(tlsClient, nullptr, port, &listener, nullptr), -1);
    EXPECT_EQ(nptListen(tcpClient, nullptr, port, &listener, nullptr), -1);
    ASSERT_EQ(nptListen(tcpServer, "127.0.0.1", port, &listener, nullptr), 1);

    char* subject = nullptr;
    stSSNNode* conn = nullptr;
    EXPECT_EQ(nptConnect(tlsServer, "127.0.0.1", port, &subject, &conn), -1);
    EXPECT_EQ(nptConnect(tcpServer, "127.0.0.1", port, &subject, &conn), -1);
    // Each refused connect left one connection in the backlog; take them away.
    for (int i = 0; i < 2; ++i)
    {
        // Left in the queue, these would be handed out by the nptAccept further down in place of
        // the real connection.
        stSSNNode* refused = nullptr;
        ASSERT_EQ(nptAccept(listener, &refused), 1);
        uint32_t len = 4;
        char b[4];
        EXPECT_EQ(nptRead(refused, b, &len), -11); // the socket was closed
        EXPECT_EQ(nptDisconnect(refused), 1);
    }

    ASSERT_EQ(nptConnect(tcpClient, "127.0.0.1", port, nullptr, &conn), 1);
    stSSNNode* accepted = nullptr;
    ASSERT_EQ(nptAccept(listener, &accepted), 1);
    // A plain connection has no handshake, so nptAcceptConnect succeeds at once and leaves both
    // address and subject as they were.
    char address[16] = "untouched";
    EXPECT_EQ(nptAcceptConnect(accepted, &subject, address, sizeof(address)), 1);
    EXPECT_STREQ(address, "untouched");
    EXPECT_EQ(subject, nullptr);
    // An empty write succeeds on plain TCP, whereas a TLS connection refuses it with -1.
    EXPECT_EQ(nptWrite(conn, "", 0), 1);
    EXPECT_EQ(nptWrite(conn, "ping", 4), 1);
    char buf[8] = {};
    uint32_t len = sizeof(buf);
    EXPECT_EQ(nptRead(accepted, buf, &len), 1);
    EXPECT_EQ(std::string(buf, len), "ping");

    // Closing the socket keeps the record: the descriptor becomes -1, a second close is harmless,
    // and nptDisconnect is still needed to free it.
    EXPECT_EQ(nptCloseSocket(accepted), 1);
    EXPECT_EQ(accepted->i4Socket, -1);
    EXPECT_EQ(nptCloseSocket(accepted), 1);
    EXPECT_EQ(nptDisconnect(accepted), 1);
    EXPECT_EQ(nptDisconnect(conn), 1);
    EXPECT_EQ(nptEndListen(listener), 1);
    EXPECT_EQ(nptEndListen(nullptr), -1);
}

TEST_F(NptTest, ZeroLengthTlsWriteIsRefused)
{
    stLink link;
    ASSERT_TRUE(Established(&link));
    // The refusal does no damage to the connection, which Unlink then ends normally.
    EXPECT_EQ(nptWrite(link.pClient, "", 0), -1);
    Unlink(link);
}

// Waits until the thread sleeps in the kernel, i.e. is blocked in its call.
void WaitUntilBlocked(pid_t tid)
{
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    for (;;)
    {
        std::ifstream stat(path);
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The stat line reads "pid (name) state ...". The name may itself hold a parenthesis, so
        // the search runs from the end: in "12 (a) b) S 1" the last one is followed by a space and
        // the state S. A line that is missing or too short also ends the wait, so a thread that
        // has gone cannot keep this looping.
        const size_t end = text.rfind(')');
        if (end == std::string::npos || end + 2 >= text.size() || text[end + 2] == 'S')
        {
            return;
        }
        std::this_thread::yield();
    }
}

// A close from another thread wakes a waiting read at once (the read wait
// is far longer than the test); after it every call gives -11 and the
// record is still freed normally.
// Also after a read that timed out.
TEST_F(NptTest, CloseFromAnotherThreadEndsAWaitingRead)
{
    for (const bool waitedBefore : {false, true})
    {
        SCOPED_TRACE(waitedBefore ? "after a read that timed out" : "first read");
        // A read wait of ten minutes: if the close failed to wake the reader, the test would
        // visibly hang instead of passing through a time-out.
        CTimeouts longWaits({5000, 600000, 600000});
        stLink link;
        ASSERT_TRUE(Established(&link));
        stSSNNode* serverConn = link.server.pConn;
        if (waitedBefore)
        {
            CTimeouts shortRead({5000, 50, 5000});
            char buf[8];
            uint32_t len = sizeof(buf);
            ASSERT_EQ(nptRead(serverConn, buf, &len), -4);
        }
        // Carries the kernel's thread id out of the reader, which WaitUntilBlocked needs to find
        // the right entry under /proc.
        std::promise<pid_t> started;
        auto reader = std::async(std::launch::async,
                                 [&]
                                 {
                                     started.set_value(gettid());
                                     char buf[8];
                                     uint32_t len = sizeof(buf);
                                     return nptRead(serverConn, buf, &len);
                                 });
        // Without this the close could come before the read had started, and the test would only
        // show that a closed connection refuses reads.
        WaitUntilBlocked(started.get_future().get());
        EXPECT_EQ(nptCloseSocket(serverConn), 1);
        EXPECT_EQ(reader.get(), -11);
        EXPECT_EQ(serverConn->i4Socket, -1); // released once the read returned
        char buf[8];
        uint32_t len = sizeof(buf);
        EXPECT_EQ(nptRead(serverConn, buf, &len), -11);
        EXPECT_EQ(nptWrite(serverConn, "x", 1), -11);
        EXPECT_EQ(nptCloseSocket(serverConn), 1);
        // The peer sees the end of the stream.
        len = sizeof(buf);
        EXPECT_EQ(nptRead(link.pClient, buf, &len), -11);
        // nptCloseSocket did not free the server's record, so its pointer is still set and Unlink
        // disconnects it.
        Unlink(link);
    }
}

// After a close the TLS object still knows the descriptor's number; a
// socket that takes the number must get nothing from it and give it nothing.
TEST_F(NptTest, ClosedConnectionDoesNotReachTheSocketThatReusesItsNumber)
{
    const struct
    {
        const char* name;
        bool tls;
    } cases[] = {{"tls", true}, {"tcp", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        stLink link;
        if (c.tls)
        {
            ASSERT_TRUE(Established(&link));
        }
        else
        {
            link = Link(Session(NPT_TCP_SERVER, nullptr, nullptr), Session(NPT_TCP_CLIENT, nullptr, nullptr));
            ASSERT_EQ(link.iClientRc, 1);
            ASSERT_EQ(link.server.iAcceptConnect, 1);
        }
        stSSNNode* conn = link.pClient;
        // Kept aside because the close resets the field in the record to -1.
        const int number = conn->i4Socket;
        ASSERT_EQ(nptCloseSocket(conn), 1);
        ASSERT_EQ(fcntl(number, F_GETFD), -1) << "the descriptor stays open";

        int pair[2] = {-1, -1};
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        if (pair[0] != number)
        {
            ASSERT_EQ(dup2(pair[0], number), number);
            close(pair[0]);
            pair[0] = number;
        }
        // These six bytes wait under the old descriptor number, as bait: a read that still used
        // the number would return them.
        ASSERT_EQ(send(pair[1], "theirs", 6, MSG_NOSIGNAL), 6);

        EXPECT_EQ(nptWrite(conn, "hello", 5), -11);
        char buf[16];
        uint32_t len = sizeof(buf);
        EXPECT_EQ(nptRead(conn, buf, &len), -11);

        // Nothing was written to the new socket, nothing taken from it.
        EXPECT_EQ(recv(pair[1], buf, sizeof(buf), MSG_DONTWAIT), -1);
        // All six bytes are still there, so the refused read took none; the -1 before it shows
        // that "hello" did not reach the other end of the pair.
        EXPECT_EQ(recv(pair[0], buf, sizeof(buf), MSG_DONTWAIT), 6);
        EXPECT_EQ(nptDisconnect(conn), 1);
        link.pClient = nullptr;
        // The disconnect must free the record without closing the number a second time. F_GETFD
        // gives 0 for an open descriptor with no flags set, as both ways of making this one leave
        // it.
        EXPECT_EQ(fcntl(number, F_GETFD), 0) << "the new socket was closed";
        close(pair[0]);
        close(pair[1]);
        Unlink(link);
    }
}

// A client that sends its hello one byte at a time, each well within the
// handshake limit, still has the whole handshake cut off at that limit.
// The connection is closed then: reads and writes on it give -11.
TEST_F(NptTest, HandshakeLimitCoversTheWholeHandshake)
{
    CTimeouts shortWaits({300, 300, 300});
    stKptHandle* trust = Trust();
    stSSLNode* server = Session(NPT_TLS_SERVER, s_server, trust);
    stSSLNode* plainClient = Session(NPT_TCP_CLIENT, nullptr, nullptr);
    uint16_t port = 0;
    stNptListenNode* listener = nullptr;
    auto served = Serve(server, &port, &listener);
    stSSNNode* trickler = nullptr;
    ASSERT_EQ(nptConnect(plainClient, "127.0.0.1", port, nullptr, &trickler), 1);
    // A handshake record of 16000 bytes, of which only the start ever comes.
    const unsigned char header[] = {0x16, 0x03, 0x01, 0x3e, 0x80, 0x01};
    int rc = 1;
    // One byte every 20 ms keeps each gap far below the 300 ms limit. A limit that began anew with
    // each byte would not fire in the 400 rounds; one for the whole handshake ends it after about
    // 15 bytes.
    for (int i = 0; i < 400 && rc == 1; ++i) // 8 s at most
    {
        const unsigned char byte = i < static_cast<int>(sizeof(header)) ? header[i] : 0;
        rc = nptWrite(trickler, &byte, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // A wait of zero only polls, so the trickle goes on until the server thread has its
        // result.
        if (served.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        {
            break;
        }
    }
    char buf[8];
    uint32_t len = sizeof(buf);
    // The two branches keep a failure from hanging: if the server is still waiting, the hang-up
    // ends its handshake so that the get below returns, and the check for -4 then reports the
    // failure.
    if (served.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
    {
        // The client is told: its connection ends.
        EXPECT_EQ(nptRead(trickler, buf, &len), -11);
    }
    else
    {
        // A server that waited all along sees the client hang up.
        EXPECT_EQ(nptCloseSocket(trickler), 1);
    }
    stServerEnd end = served.get();
    EXPECT_EQ(end.iAcceptConnect, -4);
    ASSERT_NE(end.pConn, nullptr);
    len = sizeof(buf);
    // The cut-off closes the connection but leaves the record to the test, so later calls give -11
    // and nptDisconnect still has to free it.
    EXPECT_EQ(nptRead(end.pConn, buf, &len), -11);
    EXPECT_EQ(nptWrite(end.pConn, "x", 1), -11);
    EXPECT_EQ(nptDisconnect(end.pConn), 1);
    EXPECT_EQ(nptDisconnect(trickler), 1);
    EXPECT_EQ(nptEndListen(listener), 1);
}

} // namespace
