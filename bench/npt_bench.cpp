// bench-libs: zav_service zav_security zav_keymanagement zav_cryptoapi zav_base
// Connection set-up through the network library on loopback: a full TLS
// handshake per connection (the session cache is off) beside a plain TCP
// connection through the same calls, and one 1 KiB round trip over TLS beside
// the same over plain TCP. A connection accepted by the TLS transport from
// its certificate and key files is measured against the bare TLS connection:
// the transport should add little to the handshake.
#include "../tests/support/zavtestport.h"
#include "ccacert.h"
#include "ccertprovider.h"
#include "ccertrequest.h"
#include "cclientcert.h"
#include "ccryptokey.h"
#include "ccryptooperation.h"
#include "ccryptoprovider.h"
#include "ccryptosession.h"
#include "csecretfile.h"
#include "csslinterface.h"
#include "csslsocketfactory.h"
#include "kpt.h"
#include "npt.h"
#include "randpoll.h"

#include <ftw.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

// A CA, a server certificate for "localhost" and the four sessions.
struct Setup
{
    // The order follows the dependencies: the crypto session comes before the key pair, the pair
    // before the CA, the CA before the server certificate it signs, and the trust before the TLS
    // sessions that take it.
    Setup()
    {
        // Static, so the record outlives this constructor, which passes on its address.
        static const stRandPollConfig noCommands = {nullptr, 0, 1000, 500};
        randSetPollConfig(&noCommands);
        cptAppInitCryptoLibrary(nullptr);
        cptInitProvider(CPT_PIP, nullptr, &cptNode);
        cptOpenSession(cptNode, &session);
        stCptKeyProps priv = {};
        priv.ui4KeyType = CPT_KEY_RSA2048_PRIVATE;
        priv.ui4ExportFormat = 126;
        // Copied after the export format is set, so both halves of the pair share it and differ
        // only in key type.
        stCptKeyProps pub = priv;
        pub.ui4KeyType = CPT_KEY_RSA2048_PUBLIC;
        // This one pair serves both the CA and the server certificate, which saves a second RSA
        // key generation.
        cptCreateKeyPair(session, &priv, &pub, &privKey, &pubKey);
        kptInitProvider(KPT_PROVIDER_X509, nullptr, &kptNode);
        kptGenCertCA(kptNode, privKey, pubKey, 1, 86400, "DE", "Bench", "Unit", "Bench CA", &ca);
        stKptHandle* req = nullptr;
        kptGenCertReq(kptNode, privKey, pubKey, "DE", "Bench", "Unit", "localhost", &req);
        kptGenCert(req, privKey, ca, 2, 86400, &cert);
        // The request is needed only until the certificate has been made from it; the CA lives on
        // in the trust.
        kptDestroyReq(req);
        kptInitTrust(kptNode, &trust);
        kptAddCert(trust, ca);
        nptInitProvider(NPT_PROVIDER_TLS, nullptr, &nptNode);
        stProtocolsAndCiphers settings = {};
        settings.ui4TLSv12 = 1;
        // OpenSSL cipher syntax: strong suites only, without those that do not authenticate the
        // peer.
        strcpy(settings.szCipherList, "HIGH:!aNULL");
        nptInitSession(nptNode, NPT_TLS_SERVER, privKey, cert, trust, &tlsServer, settings);
        // The client has no key or certificate of its own; it brings only the trust holding the CA
        // that signed the server's certificate.
        nptInitSession(nptNode, NPT_TLS_CLIENT_NOCERT, nullptr, nullptr, trust, &tlsClient, settings);
        nptInitSession(nptNode, NPT_TCP_SERVER, nullptr, nullptr, nullptr, &tcpServer, settings);
        nptInitSession(nptNode, NPT_TCP_CLIENT, nullptr, nullptr, nullptr, &tcpClient, settings);
    }

    stCptProvNode* cptNode = nullptr;
    stCptSsnNode* session = nullptr;
    stCptKeyNode* privKey = nullptr;
    stCptKeyNode* pubKey = nullptr;
    stKptProvNode* kptNode = nullptr;
    stKptHandle* ca = nullptr;
    stKptHandle* cert = nullptr;
    stKptHandle* trust = nullptr;
    stNptProvNode* nptNode = nullptr;
    stSSLNode* tlsServer = nullptr;
    stSSLNode* tlsClient = nullptr;
    stSSLNode* tcpServer = nullptr;
    stSSLNode* tcpClient = nullptr;
};

// The static is built on the first call and shared by later ones. The benchmarks call this before
// their timed loops, so key and certificate generation is not measured.
Setup& Shared()
{
    static Setup setup;
    return setup;
}

// Accepts and completes one connection; the server side of every iteration.
stSSNNode* AcceptOne(stNptListenNode* listener)
{
    stSSNNode* conn = nullptr;
    if (nptAccept(listener, &conn) != 1)
    {
        return nullptr;
    }
    // Filled in by the call and owned by this function afterwards, hence the free once the
    // connection is complete.
    char* subject = nullptr;
    if (nptAcceptConnect(conn, &subject, nullptr, 0) != 1)
    {
        // A connection that was accepted but not completed is dropped here, so the caller gets
        // either a usable connection or null.
        nptDisconnect(conn);
        return nullptr;
    }
    free(subject);
    return conn;
}

// One client connection and its accepted, completed server side.
bool Connect(stNptListenNode* listener, uint16_t port, stSSLNode* client, stSSNNode** conn,
             stSSNNode** serverConn)
{
    // Accepting needs a thread of its own because a handshake needs both sides active at once; on
    // a single thread the connecting side would wait for an answer nobody gives.
    std::thread acceptor([&] { *serverConn = AcceptOne(listener); });
    char* subject = nullptr;
    const int rc = nptConnect(client, "localhost", port, &subject, conn);
    // *serverConn is written by the acceptor thread, so it may be read only after this join.
    acceptor.join();
    free(subject);
    // When just one side succeeded, that side is closed here. A false result therefore leaves the
    // caller nothing to disconnect.
    if (rc == 1 && *serverConn == nullptr)
    {
        nptDisconnect(*conn);
    }
    if (rc != 1 && *serverConn != nullptr)
    {
        nptDisconnect(*serverConn);
    }
    return rc == 1 && *serverConn != nullptr;
}

// The loop shared by the TLS and TCP runs, so that they differ only in the sessions passed in. The
// listener is opened once outside the timing; a pass covers starting the acceptor thread,
// connecting, and closing both ends.
void Connections(benchmark::State& state, stSSLNode* server, stSSLNode* client)
{
    const uint16_t port = static_cast<uint16_t>(ZavFreeLoopbackPort());
    stNptListenNode* listener = nullptr;
    // Listens on the IPv4 loopback address, while Connect dials "localhost", the name the server
    // certificate was issued for.
    if (nptListen(server, "127.0.0.1", port, &listener, nullptr) != 1)
    {
        state.SkipWithError("listen failed");
        return;
    }
    for (auto _ : state)
    {
        stSSNNode* serverConn = nullptr;
        stSSNNode* conn = nullptr;
        if (!Connect(listener, port, client, &conn, &serverConn))
        {
            state.SkipWithError("connect failed");
            break;
        }
        nptDisconnect(conn);
        nptDisconnect(serverConn);
    }
    nptEndListen(listener);
}

// Compared with BM_TcpConnection, the extra time is what TLS adds to the same sequence of calls.
void BM_TlsConnection(benchmark::State& state)
{
    Connections(state, Shared().tlsServer, Shared().tlsClient);
}
// Wall time is used because the accepting half runs on another thread, whose CPU time is not
// charged to the benchmark thread.
BENCHMARK(BM_TlsConnection)->UseRealTime();

void BM_TcpConnection(benchmark::State& state)
{
    Connections(state, Shared().tcpServer, Shared().tcpClient);
}
BENCHMARK(BM_TcpConnection)->UseRealTime();

// The files of a TLS installation in a fresh folder: "ca.der", "server.der"
// for "localhost" and "server.key", encrypted under the key the socket
// factory derives from kUser and kPassword.
class CTlsFiles
{
public:
    // The user and password serve twice: the constructor encrypts the server key under them, and
    // Endpoint hands them to the transport, which needs the same pair to open that key.
    static constexpr const char* kUser = "benchuser";
    static constexpr const char* kPassword = "bench-secret";

    // Makes the files step by step and gives up at the first failure. m_bMade ends up true only if
    // the last file was written, so callers ask Made() before using an endpoint.
    CTlsFiles()
    {
        // A writable array, because mkdtemp replaces the X characters in place. If it fails,
        // m_sFolder stays empty and the destructor has nothing to remove.
        char pattern[] = "/tmp/zavbenchXXXXXX";
        if (mkdtemp(pattern) == nullptr)
        {
            return;
        }
        m_sFolder = pattern;
        CCryptoProvider provider;
        CCryptoSession session;
        CCertProvider certs;
        CCryptoKey caKey, key, pwdKey;
        CCaCert ca;
        CCertRequest request;
        CClientCert cert;
        CSslSocketFactory factory;
        CByteBuffer der(CSslSocketFactory::KEY_CAPACITY);
        CByteBuffer encrypted;
        stCptKeyNode* handle = nullptr;
        // The && chain stops at the first step that does not return 1, and its order matters: each
        // step uses what earlier ones produced, such as the CA needing its key pair and the server
        // certificate needing the request, the CA and the CA's key. The last step fetches the
        // handle of the server's private key for the export below.
        m_bMade = provider.Initialize() == 1 && session.Initialize(&provider) == 1 &&
                  certs.Initialize() == 1 && MakePair(session, caKey) == 1 &&
                  ca.Generate(&caKey, &certs, 86400, 1, "DE", "Bench", "Unit", "Bench CA") == 1 &&
                  ca.SaveToFile(Path("ca.der")) == 1 && MakePair(session, key) == 1 &&
                  request.Generate(&key, &certs, "DE", "Bench", "Unit", "localhost") == 1 &&
                  cert.Generate(86400, 2, &request, &ca, &caKey) == 1 &&
                  cert.SaveToFile(Path("server.der")) == 1 && key.GetPrivateKeyHandle(handle) == 1;
        if (!m_bMade)
        {
            return;
        }
        const stCptExportPar par = {CPT_EXPORT_PLAINTEXT, nullptr, nullptr};
        // The blob describes der's own storage: it goes in with the capacity and comes back with
        // the length of the exported key.
        stCptBlob blob = {der.GetCapacity(), der.GetData()};
        m_bMade = cptExportKey(handle, &par, &blob, 1) == 1;
        // The export wrote straight into the storage, so the buffer has to be told its length
        // before Encrypt reads it.
        der.SetCount(blob.ui4Len);
        // The exported key stays in memory; only its encrypted form is written to "server.key".
        // The password key must exist before Encrypt can use it.
        m_bMade = m_bMade && factory.CreateCertPwdKey(&session, kUser, kPassword, pwdKey) == 1 &&
                  CCryptoOperation().Encrypt(&pwdKey, der, encrypted) == 1 &&
                  CSecretFile::Write(Path("server.key"), encrypted.GetData(), encrypted.GetCount()) == 1;
    }
    ~CTlsFiles()
    {
        if (!m_sFolder.empty())
        {
            // FTW_DEPTH visits a folder's contents before the folder itself, so it is empty when
            // remove reaches it. FTW_PHYS keeps the walk from following symbolic links.
            nftw(m_sFolder.c_str(), Remove, 8, FTW_DEPTH | FTW_PHYS);
        }
    }
    // Not copyable: the destructor deletes the folder, and a copy would delete it a second time or
    // while still in use.
    CTlsFiles(const CTlsFiles&) = delete;
    CTlsFiles& operator=(const CTlsFiles&) = delete;

    bool Made() const { return m_bMade; }
    PString Path(const char* name) const { return PString((m_sFolder + "/" + name).c_str()); }

    // Listener and client differ only in mode, port and host; files, user, password and protocol
    // settings are the same for both.
    std::unique_ptr<CSslInterface> Endpoint(eNetType mode, unsigned int port, const char* host) const
    {
        stProtocolsAndCiphers settings = {};
        settings.ui4TLSv12 = 1;
        strcpy(settings.szCipherList, "HIGH:!aNULL");
        return std::make_unique<CSslInterface>(mode, port, settings, host, Path("ca.der"), Path("server.der"),
                                               Path("server.key"), kUser, kPassword);
    }

private:
    // Returns the code of CreatePair, so the call fits into the constructor's chain of checks
    // against 1.
    static int MakePair(CCryptoSession& session, CCryptoKey& key)
    {
        CKeyProperties properties;
        properties.Initialize(0, 0, 72, 6, CPT_EXPORT_PLAINTEXT, 0, "RSA", "");
        properties.SetKeyType(static_cast<int>(CPT_KEY_RSA2048_PRIVATE));
        key.Initialize(&properties);
        return key.CreatePair(&session);
    }
    // Static, since nftw takes a plain function pointer. A result other than 0 from remove ends
    // the walk.
    static int Remove(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

    std::string m_sFolder;
    bool m_bMade = false;
};

// Connections accepted by a TLS listener of the transport, each up to its
// first byte sent (the server handshake runs there); compare with
// BM_TlsConnection.
void BM_TransportAcceptedConnection(benchmark::State& state)
{
    // Called for its side effect: it sets up the random polling and the crypto library. The
    // sessions it holds are not used here.
    Shared();
    // Declared before both endpoints and so destroyed after them: the files stay in place as long
    // as an endpoint exists.
    const CTlsFiles files;
    if (!files.Made())
    {
        state.SkipWithError("TLS files not made");
        return;
    }
    const unsigned int port = ZavFreeLoopbackPort();
    std::unique_ptr<CSslInterface> listener = files.Endpoint(NPT_TLS_SERVER, port, "127.0.0.1");
    std::unique_ptr<CSslInterface> client = files.Endpoint(NPT_TLS_CLIENT_NOCERT, port, "localhost");
    if (listener->Create() != 1 || listener->Listen() != 1 || client->Create() != 1)
    {
        state.SkipWithError("transport set-up failed");
        return;
    }
    const unsigned char one[1] = {1};
    const CByteBuffer byte(one, 1);
    for (auto _ : state)
    {
        int connectRc = 0;
        // The client connects on its own thread while this one accepts. The same client object
        // connects again in each pass, whereas the accepted side is a new object each time.
        std::thread peer([&] { connectRc = client->Connect(); });
        CCommunicationInterface* accepted = nullptr;
        const int acceptRc = listener->Accept(&accepted);
        // Takes ownership at once, so the accepted connection is released at the end of the pass
        // on the failure path as well; null is fine here.
        std::unique_ptr<CCommunicationInterface> connection(accepted);
        // The first send runs the server handshake.
        const int sendRc = acceptRc == 1 ? connection->Send(byte) : acceptRc;
        // connectRc belongs to the peer thread until this join, and the thread must be joined
        // before it goes out of scope.
        peer.join();
        // sendRc also carries a failed accept, because it takes over acceptRc when nothing was
        // sent.
        if (connectRc != 1 || sendRc != 1)
        {
            state.SkipWithError("connection failed");
            break;
        }
    }
}
BENCHMARK(BM_TransportAcceptedConnection)->UseRealTime();

// A single read may deliver less than asked for, so this goes on until size bytes are there. len
// goes in as the space left and comes back as the bytes read: after 1000 of 1024 the next call
// asks for 24. False means a read failed, which is also how the echo thread learns that the
// connection has ended.
bool ReadAll(stSSNNode* conn, char* buf, uint32_t size)
{
    uint32_t got = 0;
    while (got < size)
    {
        uint32_t len = size - got;
        if (nptRead(conn, buf + got, &len) != 1)
        {
            return false;
        }
        got += len;
    }
    return true;
}

// One request of 1 KiB written and echoed back by a server thread, which
// waits for each: its reads and the client's take the waiting path.
void RoundTrips(benchmark::State& state, stSSLNode* server, stSSLNode* client)
{
    const uint16_t port = static_cast<uint16_t>(ZavFreeLoopbackPort());
    stNptListenNode* listener = nullptr;
    if (nptListen(server, "127.0.0.1", port, &listener, nullptr) != 1)
    {
        state.SkipWithError("listen failed");
        return;
    }
    constexpr uint32_t SIZE = 1024;
    stSSNNode* serverConn = nullptr;
    stSSNNode* conn = nullptr;
    // One connection serves all passes, so the handshake stays out of the measured time.
    if (!Connect(listener, port, client, &conn, &serverConn))
    {
        state.SkipWithError("connect failed");
        nptEndListen(listener);
        return;
    }
    // Takes serverConn by value and uses it until a read or write fails; the main thread must not
    // disconnect that node before the join.
    std::thread echo(
        [serverConn]
        {
            std::vector<char> buf(SIZE);
            while (ReadAll(serverConn, buf.data(), SIZE) && nptWrite(serverConn, buf.data(), SIZE) == 1)
            {
            }
        });
    std::vector<char> out(SIZE);
    std::vector<char> in(SIZE);
    unsigned char n = 0;
    for (auto _ : state)
    {
        // Each request differs, so an answer that is not its echo shows.
        out.assign(SIZE, static_cast<char>(++n));
        if (nptWrite(conn, out.data(), SIZE) != 1 || !ReadAll(conn, in.data(), SIZE) || in != out)
        {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    // Counts 1024 bytes per pass, the request only, although the echo sends the same amount back.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * SIZE);
    nptDisconnect(conn); // ends the echo's read
    echo.join();
    // Closed only after the join, because the echo thread may be using it until then.
    nptDisconnect(serverConn);
    nptEndListen(listener);
}

void BM_TlsRoundTrip(benchmark::State& state)
{
    RoundTrips(state, Shared().tlsServer, Shared().tlsClient);
}
BENCHMARK(BM_TlsRoundTrip)->UseRealTime();

void BM_TcpRoundTrip(benchmark::State& state)
{
    RoundTrips(state, Shared().tcpServer, Shared().tcpClient);
}
BENCHMARK(BM_TcpRoundTrip)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
