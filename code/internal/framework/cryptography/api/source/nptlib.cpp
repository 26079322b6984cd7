/*
 * Runs TLS and plain TCP connections behind the same calls, choosing by the node's type whether
 * the provider's function table or the socket layer does the work. nptInitSession comes first; a
 * client then calls nptConnect, a server nptListen, nptAccept and, for TLS, nptAcceptConnect.
 * Connection and listener nodes take over the session's provider and type and point back to it. A
 * new session, connection or listener reaches the caller's pointer only on success; otherwise its
 * node is released. nptDisconnect, nptEndListen and nptEndSession take them down.
 */
#include "npt.h"

#include "cptprovnode.h"
#include "creturncode.h"
#include "psocket.h"

#include <atomic>
#include <cstring>

namespace
{

// Shared by the whole process and starting at the defaults. Each value is atomic by itself; the
// three are not read or written as one.
std::atomic<uint32_t> g_handshakeStepMs{NPT_DEFAULT_TIMEOUTS.ui4HandshakeStepMs};
std::atomic<uint32_t> g_readMs{NPT_DEFAULT_TIMEOUTS.ui4ReadMs};
std::atomic<uint32_t> g_writeMs{NPT_DEFAULT_TIMEOUTS.ui4WriteMs};

template <typename T> T* allocZeroed()
{
    return cptiAllocZeroed<T>();
}

void release(void* p)
{
    cptiRelease(p);
}

// A range test, so it depends on the TLS types being numbered together, from NPT_TLS_CLIENT to
// NPT_TLS_SERVER.
bool isTls(int32_t type)
{
    return type >= NPT_TLS_CLIENT && type <= NPT_TLS_SERVER;
}

bool isKnown(int32_t type)
{
    return type >= NPT_TLS_CLIENT && type <= NPT_TCP_SERVER;
}

bool isTlsServer(int32_t type)
{
    return type == NPT_TLS_SERVER_CLIENTCERT || type == NPT_TLS_SERVER;
}

bool isTlsClient(int32_t type)
{
    return type == NPT_TLS_CLIENT || type == NPT_TLS_CLIENT_NOCERT;
}

// The -1 left behind makes a second call do nothing, so a descriptor reused elsewhere is not
// closed by mistake.
void closeIfOpen(int* sock)
{
    if (*sock != -1)
    {
        P_closeSocket(*sock);
        *sock = -1;
    }
}

} // namespace

void nptGetTimeouts(stNptTimeouts* timeouts)
{
    if (timeouts != nullptr)
    {
        *timeouts = {g_handshakeStepMs.load(), g_readMs.load(), g_writeMs.load()};
    }
}

void nptSetTimeouts(const stNptTimeouts* timeouts)
{
    if (timeouts != nullptr)
    {
        g_handshakeStepMs = timeouts->ui4HandshakeStepMs;
        g_readMs = timeouts->ui4ReadMs;
        g_writeMs = timeouts->ui4WriteMs;
    }
}

int nptInitProvider(uint32_t provType, const void* config, stNptProvNode** node)
{
    return cptiInitProviderNode(provType, NPT_PROVIDER_TLS, &pipNptFuncs, config, node);
}

int nptRemoveProvider(stNptProvNode* node)
{
    return cptiRemoveProviderNode(node);
}

// Checks that the type's key material is there, then lets the provider set up its slot. The socket
// environment opened here stays open with the session; nptEndSession closes it, and each failure
// after the opening closes it at once.
int nptInitSession(stNptProvNode* node, int32_t type, stCptKeyNode* privKey, stKptHandle* cert,
                   stKptHandle* trust, stSSLNode** session, stProtocolsAndCiphers settings)
{
    if (node == nullptr || session == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    int rc = P_initSocketEnv();
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    stSSLNode* made = allocZeroed<stSSLNode>();
    if (made == nullptr)
    {
        P_closeSocketEnv();
        return RC_OUT_OF_MEMORY;
    }
    rc = RC_SUCCESS;
    // Plain TCP types skip the provider and need no key, certificate or trust; their slot stays
    // zeroed.
    if (isTls(type))
    {
        // NPT_TLS_CLIENT_NOCERT presents nothing of its own, so trust alone is required; the other
        // TLS types need all three handles.
        const bool ownCert = type != NPT_TLS_CLIENT_NOCERT;
        if (trust == nullptr || (ownCert && (privKey == nullptr || cert == nullptr)))
        {
            rc = RC_INVALID_PARAMETER;
        }
        else
        {
            settings.szCipherList[NPT_CIPHER_LIST_SIZE - 1] = 0;
            rc = node->pFuncs->InitSession(&made->slot, type, ownCert ? &privKey->keyCtx : nullptr,
                                           ownCert ? &cert->slot : nullptr, &trust->slot, &settings);
        }
    }
    else if (!isKnown(type))
    {
        rc = RC_INVALID_PARAMETER;
    }
    if (rc != RC_SUCCESS)
    {
        release(made);
        P_closeSocketEnv();
        return rc;
    }
    made->pProvNode = node;
    made->i4Type = type;
    *session = made;
    return RC_SUCCESS;
}

// A provider failure leaves the session node in place for another attempt. After the release it is
// gone, even when P_closeSocketEnv then reports an error.
int nptEndSession(stSSLNode* session)
{
    if (session == nullptr || !isKnown(session->i4Type))
    {
        return RC_INVALID_PARAMETER;
    }
    if (session->pProvNode == nullptr)
    {
        return RC_FAILED;
    }
    if (isTls(session->i4Type))
    {
        const int rc = session->pProvNode->pFuncs->EndSession(&session->slot);
        if (rc != RC_SUCCESS)
        {
            return rc;
        }
    }
    release(session);
    return P_closeSocketEnv();
}

// Connects the TCP socket first and runs the provider's TLS step over it, so an unsuitable session
// type is noticed only once the peer has been reached. peerSubject is required for TLS and ignored
// for plain TCP.
int nptConnect(stSSLNode* session, const char* host, uint16_t port, char** peerSubject, stSSNNode** conn)
{
    if (session == nullptr || host == nullptr || conn == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (session->pProvNode == nullptr)
    {
        return RC_FAILED;
    }
    int sock = -1;
    int rc = P_createSocket(&sock);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    rc = P_connect(sock, host, port);
    if (rc != RC_SUCCESS)
    {
        // A failed connect may already have closed the socket; closing twice is harmless
        // only before the descriptor is reused, so close exactly when it is still ours.
        if (rc == RC_INVALID_PARAMETER || rc == RC_UNREACHABLE)
        {
            P_closeSocket(sock);
        }
        return rc;
    }
    stSSNNode* made = allocZeroed<stSSNNode>();
    if (made == nullptr)
    {
        P_closeSocket(sock);
        return RC_OUT_OF_MEMORY;
    }
    const int32_t type = session->i4Type;
    if (isTlsClient(type))
    {
        rc = peerSubject == nullptr
                 ? RC_INVALID_PARAMETER
                 : session->pProvNode->pFuncs->Connect(&session->slot, &made->slot, sock, host, peerSubject);
    }
    else if (type != NPT_TCP_CLIENT)
    {
        rc = RC_INVALID_PARAMETER;
    }
    if (rc != RC_SUCCESS)
    {
        release(made);
        P_closeSocket(sock);
        return rc;
    }
    made->pProvNode = session->pProvNode;
    made->i4Type = type;
    made->pSession = session;
    made->i4Socket = sock;
    // Tells nptDisconnect whether the provider has TLS state to end.
    made->i4TlsEstablished = isTlsClient(type) ? 1 : 0;
    *conn = made;
    return RC_SUCCESS;
}

// The result code runs through bind, listen, allocation and provider setup, each step skipped
// after a failure, so one block at the end does the cleanup.
int nptListen(stSSLNode* session, const char* bindAddress, uint16_t port, stNptListenNode** listener,
              char* message)
{
    if (session == nullptr || listener == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (session->pProvNode == nullptr)
    {
        return RC_FAILED;
    }
    int sock = -1;
    int rc = P_createSocket(&sock);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // A null or empty address binds by port alone, and message is then not written.
    if (bindAddress != nullptr && bindAddress[0] != 0)
    {
        stP_RETURNINFO info = {};
        rc = P_bindEx(sock, bindAddress, port, &info);
        if (rc != RC_SUCCESS && message != nullptr)
        {
            P_setInfoMessage(info.m_szMessage, message);
        }
    }
    else
    {
        rc = P_bind(sock, port);
    }
    if (rc == RC_SUCCESS)
    {
        rc = P_listen(sock);
    }
    stNptListenNode* made = nullptr;
    if (rc == RC_SUCCESS)
    {
        made = allocZeroed<stNptListenNode>();
        rc = made == nullptr ? RC_OUT_OF_MEMORY : RC_SUCCESS;
    }
    const int32_t type = session->i4Type;
    if (rc == RC_SUCCESS)
    {
        if (isTlsServer(type))
        {
            rc = session->pProvNode->pFuncs->Listen(&session->slot, &made->slot, type);
        }
        else if (type != NPT_TCP_SERVER)
        {
            rc = RC_INVALID_PARAMETER;
        }
    }
    if (rc != RC_SUCCESS)
    {
        release(made);
        P_closeSocket(sock);
        return rc;
    }
    made->pProvNode = session->pProvNode;
    made->i4Type = type;
    made->pSession = session;
    made->i4Socket = sock;
    *listener = made;
    return RC_SUCCESS;
}

// Takes only the TCP connection; for TLS the handshake is left to nptAcceptConnect, and
// i4TlsEstablished stays 0 until that succeeds.
int nptAccept(stNptListenNode* listener, stSSNNode** conn)
{
    if (listener == nullptr || conn == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (listener->pProvNode == nullptr)
    {
        return RC_FAILED;
    }
    int sock = -1;
    int rc = P_accept(listener->i4Socket, &sock);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    stSSNNode* made = allocZeroed<stSSNNode>();
    if (made == nullptr)
    {
        P_closeSocket(sock);
        return RC_OUT_OF_MEMORY;
    }
    const int32_t type = listener->i4Type;
    if (isTlsServer(type))
    {
        rc = listener->pProvNode->pFuncs->Accept(&listener->slot, &made->slot);
    }
    else if (type != NPT_TCP_SERVER)
    {
        rc = RC_INVALID_PARAMETER;
    }
    if (rc != RC_SUCCESS)
    {
        release(made);
        P_closeSocket(sock);
        return rc;
    }
    made->pProvNode = listener->pProvNode;
    made->i4Type = type;
    // nptAcceptConnect works on this session's slot, so the session must not end before the
    // handshake.
    made->pSession = listener->pSession;
    made->i4Socket = sock;
    *conn = made;
    return RC_SUCCESS;
}

// Runs the server handshake on an accepted connection; a plain TCP one succeeds at once with no
// output written. On failure the node and socket stay with the caller, who still has to pass them
// to nptDisconnect.
int nptAcceptConnect(stSSNNode* conn, char** peerSubject, char* address, uint32_t addressLen)
{
    if (conn == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (conn->pProvNode == nullptr)
    {
        return RC_FAILED;
    }
    if (conn->i4Type == NPT_TCP_SERVER)
    {
        return RC_SUCCESS;
    }
    if (!isTlsServer(conn->i4Type) || peerSubject == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (conn->pSession == nullptr)
    {
        return RC_FAILED;
    }
    const int rc = conn->pProvNode->pFuncs->AcceptConnect(&conn->pSession->slot, &conn->slot, conn->i4Type,
                                                          conn->i4Socket, peerSubject, address, addressLen);
    if (rc == RC_SUCCESS)
    {
        conn->i4TlsEstablished = 1;
    }
    return rc;
}

int nptRead(stSSNNode* conn, void* buffer, uint32_t* len)
{
    if (conn == nullptr || buffer == nullptr || len == nullptr || !isKnown(conn->i4Type))
    {
        return RC_INVALID_PARAMETER;
    }
    if (conn->pProvNode == nullptr)
    {
        return RC_FAILED;
    }
    if (isTls(conn->i4Type))
    {
        return conn->pProvNode->pFuncs->Read(&conn->slot, static_cast<uint8_t*>(buffer), len);
    }
    // For plain TCP, len changes only on success, which is why P_recv counts in a local copy: with
    // room for 100 and 20 received, it goes from 100 to 20.
    unsigned int count = *len;
    const int rc = P_recv(conn->i4Socket, buffer, &count);
    if (rc == RC_SUCCESS)
    {
        *len = count;
    }
    return rc;
}

int nptWrite(stSSNNode* conn, const void* data, uint32_t len)
{
    if (conn == nullptr || data == nullptr || !isKnown(conn->i4Type))
    {
        return RC_INVALID_PARAMETER;
    }
    if (conn->pProvNode == nullptr)
    {
        return RC_FAILED;
    }
    if (isTls(conn->i4Type))
    {
        return conn->pProvNode->pFuncs->Write(&conn->slot, static_cast<const uint8_t*>(data), len);
    }
    return P_send(conn->i4Socket, data, len);
}

// Ends TLS before closing the socket, because the provider may still have to send on it; the node
// is released last. If the provider fails, node and socket are kept.
int nptDisconnect(stSSNNode* conn)
{
    if (conn == nullptr || !isKnown(conn->i4Type))
    {
        return RC_INVALID_PARAMETER;
    }
    if (conn->pProvNode == nullptr)
    {
        return RC_FAILED;
    }
    // Still 0 for plain TCP and for a handshake that did not succeed, so the provider is left out.
    if (conn->i4TlsEstablished == 1)
    {
        // A socket closed already may carry someone else's descriptor by now:
        // no close notification goes out on it.
        const int32_t type = conn->i4Socket == -1 ? NPT_TLS_SERVER : conn->i4Type;
        const int rc = conn->pProvNode->pFuncs->Disconnect(&conn->slot, type);
        if (rc != RC_SUCCESS)
        {
            return rc;
        }
    }
    closeIfOpen(&conn->i4Socket);
    release(conn);
    return RC_SUCCESS;
}

// Closes only the descriptor; the node stays valid and must still go to nptDisconnect, which sees
// -1 and does not close again.
int nptCloseSocket(stSSNNode* conn)
{
    if (conn == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    closeIfOpen(&conn->i4Socket);
    return RC_SUCCESS;
}

// Takes server types alone, since clients have no listener. As in nptDisconnect, a provider
// failure keeps the node and its socket.
int nptEndListen(stNptListenNode* listener)
{
    if (listener == nullptr || !(isTlsServer(listener->i4Type) || listener->i4Type == NPT_TCP_SERVER))
    {
        return RC_INVALID_PARAMETER;
    }
    if (listener->pProvNode == nullptr)
    {
        return RC_FAILED;
    }
    if (isTlsServer(listener->i4Type))
    {
        const int rc = listener->pProvNode->pFuncs->EndListen(&listener->slot);
        if (rc != RC_SUCCESS)
        {
            return rc;
        }
    }
    closeIfOpen(&listener->i4Socket);
    release(listener);
    return RC_SUCCESS;
}
