// bench-libs: zav_crypto zav_framework
// Connection set-up through the network library on loopback: a full TLS
// handshake per connection (the session cache is off) beside a plain TCP
// connection through the same calls, and one 1 KiB round trip over TLS beside
// the same over plain TCP.
#include "../tests/support/zavtestport.h"
#include "kpt.h"
#include "npt.h"
#include "randpoll.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace
{

// A CA, a server certificate for "localhost" and the four sessions.
struct Setup
{
    Setup()
    {
        static const stRandPollConfig noCommands = {nullptr, 0, 1000, 500};
        randSetPollConfig(&noCommands);
        cptAppInitCryptoLibrary(nullptr);
        cptInitProvider(CPT_PIP, nullptr, &cptNode);
        cptOpenSession(cptNode, &session);
        stCptKeyProps priv = {};
        priv.ui4KeyType = CPT_KEY_RSA2048_PRIVATE;
        priv.ui4ExportFormat = 126;
        stCptKeyProps pub = priv;
        pub.ui4KeyType = CPT_KEY_RSA2048_PUBLIC;
        cptCreateKeyPair(session, &priv, &pub, &privKey, &pubKey);
        kptInitProvider(KPT_PROVIDER_X509, nullptr, &kptNode);
        kptGenCertCA(kptNode, privKey, pubKey, 1, 86400, "DE", "Bench", "Unit", "Bench CA", &ca);
        stKptHandle* req = nullptr;
        kptGenCertReq(kptNode, privKey, pubKey, "DE", "Bench", "Unit", "localhost", &req);
        kptGenCert(req, privKey, ca, 2, 86400, &cert);
        kptDestroyReq(req);
        kptInitTrust(kptNode, &trust);
        kptAddCert(trust, ca);
        nptInitProvider(NPT_PROVIDER_TLS, nullptr, &nptNode);
        stProtocolsAndCiphers settings = {};
        settings.ui4TLSv12 = 1;
        strcpy(settings.szCipherList, "HIGH:!aNULL");
        nptInitSession(nptNode, NPT_TLS_SERVER, privKey, cert, trust, &tlsServer, settings);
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
    char* subject = nullptr;
    if (nptAcceptConnect(conn, &subject, nullptr, 0) != 1)
    {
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
    std::thread acceptor([&] { *serverConn = AcceptOne(listener); });
    char* subject = nullptr;
    const int rc = nptConnect(client, "localhost", port, &subject, conn);
    acceptor.join();
    free(subject);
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

void Connections(benchmark::State& state, stSSLNode* server, stSSLNode* client)
{
    const uint16_t port = static_cast<uint16_t>(ZavFreeLoopbackPort());
    stNptListenNode* listener = nullptr;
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

void BM_TlsConnection(benchmark::State& state)
{
    Connections(state, Shared().tlsServer, Shared().tlsClient);
}
BENCHMARK(BM_TlsConnection)->UseRealTime();

void BM_TcpConnection(benchmark::State& state)
{
    Connections(state, Shared().tcpServer, Shared().tcpClient);
}
BENCHMARK(BM_TcpConnection)->UseRealTime();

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

// One request of 1 KiB written and echoed back by a server thread.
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
    if (!Connect(listener, port, client, &conn, &serverConn))
    {
        state.SkipWithError("connect failed");
        nptEndListen(listener);
        return;
    }
    std::thread echo(
        [serverConn]
        {
            std::vector<char> buf(SIZE);
            while (ReadAll(serverConn, buf.data(), SIZE) && nptWrite(serverConn, buf.data(), SIZE) == 1)
            {
            }
        });
    std::vector<char> out(SIZE, 'x');
    std::vector<char> in(SIZE);
    for (auto _ : state)
    {
        if (nptWrite(conn, out.data(), SIZE) != 1 || !ReadAll(conn, in.data(), SIZE))
        {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * SIZE);
    nptDisconnect(conn); // ends the echo's read
    echo.join();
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
