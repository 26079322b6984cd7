#pragma once

// The provider-neutral network library: sessions fix the role and security
// of their connections (four TLS types through the provider, two plain TCP
// types straight on the socket functions), listeners accept connections,
// connections are read, written and closed.
//
// Results: 1 success; 0 a record without provider node or a failed client
// handshake; -1 a null argument or a session type that does not fit; -4 a
// peer that stalls past a time-out; -11 the peer or this side closed the
// connection; -14
// out of memory or a missing peer certificate; -56 no usable cipher; -221 the
// key or certificate could not be installed; -224 key and certificate do not
// belong together; -231 to -234 certificate problems (-234 also a server
// whose certificate does not name the host connected to); -235 other TLS
// errors.

#include "kpt.h"

#include <atomic>
#include <cstdint>

enum eNetType : int32_t
{
    NPT_TLS_CLIENT = 1,            // own certificate, verifies the server
    NPT_TLS_SERVER_CLIENTCERT = 2, // requires a client certificate
    NPT_TLS_CLIENT_NOCERT = 3,     // verifies the server, no own certificate
    NPT_TLS_SERVER = 4,            // no client check
    NPT_TCP_CLIENT = 5,
    NPT_TCP_SERVER = 6,
};

constexpr size_t NPT_CIPHER_LIST_SIZE = 256;

struct stProtocolsAndCiphers
{
    uint32_t ui4TLSv12; // 1 allows TLS 1.2 besides TLS 1.3
    char szCipherList[NPT_CIPHER_LIST_SIZE];
};

struct stNptFuncs;

constexpr uint32_t NPT_PROVIDER_TLS = 1;

struct stNptProvNode
{
    uint32_t ui4ProvType;
    void* pvProvData;
    const stNptFuncs* pFuncs;
};

struct stSSLNode
{
    stNptProvNode* pProvNode;
    int32_t i4Type;
    stKptSlot slot; // SSL_CTX for the TLS types
};

struct stNptListenNode
{
    stNptProvNode* pProvNode;
    int32_t i4Type;
    int32_t i4Socket;
    stSSLNode* pSession;
    stKptSlot slot;
};

struct stSSNNode
{
    stNptProvNode* pProvNode;
    int32_t i4Type;
    int32_t i4Socket; // -1 once the descriptor is closed
    stSSLNode* pSession;
    stKptSlot slot; // SSL for the TLS types
    int32_t i4TlsEstablished;
    // Calls that hold the descriptor, two per call; bit 0 set once the
    // connection is closed. The last call to let go of a closed connection
    // closes the descriptor.
    std::atomic<uint32_t> ui4Use;
};

// The 12-slot provider function table.
struct stNptFuncs
{
    int (*InitProvider)(const void* config, void* provData);
    int (*CloseProvider)(void* provData);
    int (*InitSession)(stKptSlot* session, int32_t type, stKptSlot* privKey, stKptSlot* cert,
                       stKptSlot* trust, const stProtocolsAndCiphers* settings);
    int (*EndSession)(stKptSlot* session);
    int (*Connect)(stKptSlot* session, stKptSlot* conn, int sock, const char* host, char** peerSubject);
    int (*Disconnect)(stKptSlot* conn, int32_t type);
    int (*Listen)(stKptSlot* session, stKptSlot* listener, int32_t type);
    int (*EndListen)(stKptSlot* listener);
    int (*Accept)(stKptSlot* listener, stKptSlot* conn);
    int (*AcceptConnect)(stKptSlot* session, stKptSlot* conn, int32_t type, int sock, char** peerSubject,
                         char* address, uint32_t addressLen);
    int (*Write)(stKptSlot* conn, const uint8_t* data, uint32_t len);
    int (*Read)(stKptSlot* conn, uint8_t* buffer, uint32_t* len);
};

extern const stNptFuncs pipNptFuncs;

// Waits of the TLS connections in milliseconds: a whole handshake, a read
// without data, a write the peer does not take. Process-wide; tests shorten
// them.
struct stNptTimeouts
{
    uint32_t ui4HandshakeMs;
    uint32_t ui4ReadMs;
    uint32_t ui4WriteMs;
};
constexpr stNptTimeouts NPT_DEFAULT_TIMEOUTS = {10000, 61000, 60000};
void nptGetTimeouts(stNptTimeouts* timeouts);
void nptSetTimeouts(const stNptTimeouts* timeouts);

int nptInitProvider(uint32_t provType, const void* config, stNptProvNode** node);
int nptRemoveProvider(stNptProvNode* node);

// Types 1, 2 and 4 need the private key, the certificate and the trust store;
// type 3 only the trust store; types 5 and 6 nothing.
int nptInitSession(stNptProvNode* node, int32_t type, stCptKeyNode* privKey, stKptHandle* cert,
                   stKptHandle* trust, stSSLNode** session, stProtocolsAndCiphers settings);
int nptEndSession(stSSLNode* session);

// Client types. For TLS the handshake is done and the server's certificate
// matches host; the server's subject text goes to peerSubject (released by
// the caller with free()).
int nptConnect(stSSLNode* session, const char* host, uint16_t port, char** peerSubject, stSSNNode** conn);

// Server types; a null or empty bind address listens on all addresses. A bind
// failure's text goes into the 256-byte message buffer when one is given.
int nptListen(stSSLNode* session, const char* bindAddress, uint16_t port, stNptListenNode** listener,
              char* message);
// Waits for the next TCP connection; no TLS yet.
int nptAccept(stNptListenNode* listener, stSSNNode** conn);
// Runs the server handshake (type 2 gives the client's subject) and writes
// the peer's dotted address into the buffer when one is given. A failed
// handshake closes the connection: later reads and writes give -11.
int nptAcceptConnect(stSSNNode* conn, char** peerSubject, char* address, uint32_t addressLen);

// One read of at most *len bytes; *len is the count read. Reads and writes
// on a closed connection give -11.
int nptRead(stSSNNode* conn, void* buffer, uint32_t* len);
// All bytes or a failure; a TLS connection whose write timed out (-4) is
// unusable afterwards and is only disconnected.
int nptWrite(stSSNNode* conn, const void* data, uint32_t len);
// Clients send the TLS close notification; the record is freed on 1.
int nptDisconnect(stSSNNode* conn);
// Closes the connection from any thread without freeing it: a read or write
// under way is woken (the socket is shut down) and the descriptor is closed
// once the last of them has returned, so its number is never reused under
// the TLS object. 1 also when it was closed already.
int nptCloseSocket(stSSNNode* conn);
int nptEndListen(stNptListenNode* listener);
