/*
 * Keeps the records of network sessions, listeners and connections, sending TLS work to the
 * provider's function table and plain TCP straight to the socket functions. A session comes first,
 * because listeners and connections keep pointers to it; a client then connects, while a server
 * listens, accepts and runs the handshake in a separate call. The server handshake, reads, writes
 * and nptCloseSocket borrow the descriptor through CSocketLoan, whose counter in the connection
 * lets one thread close while others are still inside a call. nptDisconnect frees the record, so
 * it must come after the last of those calls.
 */
#include "npt.h"

#include "cptprovnode.h"
#include "creturncode.h"
#include "psocket.h"

#include <atomic>
#include <cstring>
#include <new>

namespace
{

// Each value is atomic on its own and can be changed while connections are running; the three are
// not updated as one unit.
std::atomic<uint32_t> g_handshakeMs{NPT_DEFAULT_TIMEOUTS.ui4HandshakeMs};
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

bool isTls(int32_t type)
{
    // Relies on the TLS types being the consecutive values 1 to 4. Type 5 fails here but passes
    // isKnown, which reaches to 6; 0 and 7 fail both.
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

// Setting the descriptor to -1 makes a second close do nothing. Without it, a number the system
// has since given to another socket could be closed.
void closeIfOpen(int* sock)
{
    if (*sock != -1)
    {
        P_closeSocket(*sock);
        *sock = -1;
    }
}

bool isServer(int32_t type)
{
    return isTlsServer(type) || type == NPT_TCP_SERVER;
}

// The first checks of a call on a record: its arguments and, when given,
// the record's type (invalid parameter), then that a provider made it.
template <typename T> int checkRecord(const T* record, bool arguments, bool (*typeFits)(int32_t) = nullptr)
{
    // The order decides the result: a null record, a bad argument or a wrong type is reported
    // before a missing provider node. Callers that leave out typeFits sort the types themselves
    // further on.
    if (record == nullptr || !arguments || (typeFits != nullptr && !typeFits(record->i4Type)))
    {
        return RC_INVALID_PARAMETER;
    }
    return record->pProvNode == nullptr ? RC_FAILED : RC_SUCCESS;
}

// The checks of a call that ends a record, then `end`, the provider's own
// end of it (1 where it has none): the first result other than 1.
template <typename T, typename End> int endByProvider(T* record, bool (*typeFits)(int32_t), End end)
{
    // When a check or the provider's end fails, the caller returns early and the record stays
    // allocated, so it can still be used to try again.
    const int checked = checkRecord(record, true, typeFits);
    return checked == RC_SUCCESS ? end(record) : checked;
}

// Hands out a record made for a new socket, or on failure frees it and
// closes the socket.
template <typename T>
int handOut(int rc, T* made, int sock, stNptProvNode* provider, int32_t type, stSSLNode* session, T** out)
{
    // *out is not touched on failure. The caller may therefore collect any error in rc and leave
    // the clean-up of record and socket to this one place.
    if (rc != RC_SUCCESS)
    {
        release(made);
        P_closeSocket(sock);
        return rc;
    }
    // The fields are filled in last, so provider calls made before this point must get the socket
    // and type as arguments instead of reading them from the record.
    made->pProvNode = provider;
    made->i4Type = type;
    made->pSession = session;
    made->i4Socket = sock;
    *out = made;
    return RC_SUCCESS;
}

// The counter steps by 2 to keep bit 0 free for the closed mark. For example, 4 means open with
// two calls inside, and 5 means closed with the same two calls still inside.
constexpr uint32_t kClosed = 1;
constexpr uint32_t kOneCall = 2;

// The connection record holds an atomic, so it is constructed, not cleared.
stSSNNode* allocConnection()
{
    void* raw = cptiMalloc(sizeof(stSSNNode), nullptr, nullptr);
    // The empty braces zero the fields: the counter starts at 0, open and unused, and
    // i4TlsEstablished at 0.
    return raw != nullptr ? new (raw) stSSNNode{} : nullptr;
}

// Lends a connection's descriptor to one call, unless the connection is
// closed. While any call holds it, a close only shuts the socket down; the
// last holder closes it.
class CSocketLoan
{
public:
    explicit CSocketLoan(stSSNNode* conn) : m_pConn(conn)
    {
        // A failed exchange reloads use, so the closed bit is tested again on each turn and no
        // call can slip in after a close.
        uint32_t use = conn->ui4Use.load();
        do
        {
            if ((use & kClosed) != 0)
            {
                return;
            }
        } while (!conn->ui4Use.compare_exchange_weak(use, use + kOneCall));
        m_bHeld = true;
        // Read only after the count has been raised, because from then on nobody else closes the
        // descriptor or sets it to -1.
        m_i4Socket = conn->i4Socket;
    }
    CSocketLoan(const CSocketLoan&) = delete;
    CSocketLoan& operator=(const CSocketLoan&) = delete;
    ~CSocketLoan()
    {
        // fetch_sub returns the value before the subtraction. With two calls inside a closed
        // connection the counter goes 5, 3, 1, and the call that reaches 1 closes the descriptor.
        // On an open connection the last call reaches 0 and leaves it open.
        if (Held() && m_pConn->ui4Use.fetch_sub(kOneCall) - kOneCall == kClosed)
        {
            closeIfOpen(&m_pConn->i4Socket);
        }
    }

    bool Held() const { return m_bHeld; }
    int Socket() const { return m_i4Socket; }

    // Marks the connection closed and wakes every call waiting on it.
    void Close()
    {
        // fetch_or returns the earlier value, so only the first closer shuts the socket down. The
        // loan must be held, since otherwise m_i4Socket is -1.
        if ((m_pConn->ui4Use.fetch_or(kClosed) & kClosed) == 0)
        {
            P_shutdownSocket(m_i4Socket);
        }
    }

private:
    stSSNNode* m_pConn;
    bool m_bHeld = false;
    int m_i4Socket = -1;
};

} // namespace

void nptGetTimeouts(stNptTimeouts* timeouts)
{
    if (timeouts != nullptr)
    {
        *timeouts = {g_handshakeMs.load(), g_readMs.load(), g_writeMs.load()};
    }
}

void nptSetTimeouts(const stNptTimeouts* timeouts)
{
    if (timeouts != nullptr)
    {
        g_handshakeMs = timeouts->ui4HandshakeMs;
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

int nptInitSession(stNptProvNode* node, int32_t type, stCptKeyNode* privKey, stKptHandle* cert,
                   stKptHandle* trust, stSSLNode** session, stProtocolsAndCiphers settings)
{
    if (node == nullptr || session == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // Each live session accounts for one P_initSocketEnv. The failure paths below undo it at once,
    // and after success nptEndSession does.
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
    if (isTls(type))
    {
        // Type 3 passes null for the key and certificate even if the caller supplied them.
        const bool ownCert = type != NPT_TLS_CLIENT_NOCERT;
        if (trust == nullptr || (ownCert && (privKey == nullptr || cert == nullptr)))
        {
            rc = RC_INVALID_PARAMETER;
        }
        else
        {
            // Ends the cipher text even when the caller filled all 256 characters. The settings
            // came by value, so the caller's own copy is not changed.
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

int nptEndSession(stSSLNode* session)
{
    // Plain TCP sessions never had a provider slot set up, so they count as ended without a call
    // to the provider.
    const int rc = endByProvider(
        session, isKnown,
        [](stSSLNode* ended) -> int
        { return isTls(ended->i4Type) ? ended->pProvNode->pFuncs->EndSession(&ended->slot) : RC_SUCCESS; });
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    release(session);
    return P_closeSocketEnv();
}

int nptConnect(stSSLNode* session, const char* host, uint16_t port, char** peerSubject, stSSNNode** conn)
{
    int rc = checkRecord(session, host != nullptr && conn != nullptr);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    int sock = -1;
    rc = P_createSocket(&sock);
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
    stSSNNode* made = allocConnection();
    const int32_t type = session->i4Type;
    if (made == nullptr)
    {
        rc = RC_OUT_OF_MEMORY;
    }
    else if (isTlsClient(type))
    {
        // The subject pointer is required for TLS only; a plain TCP client may pass null. The host
        // goes to the provider as well, for matching against the server's certificate.
        rc = peerSubject == nullptr
                 ? RC_INVALID_PARAMETER
                 : session->pProvNode->pFuncs->Connect(&session->slot, &made->slot, sock, host, peerSubject);
        made->i4TlsEstablished = 1;
    }
    else if (type != NPT_TCP_CLIENT)
    {
        rc = RC_INVALID_PARAMETER;
    }
    return handOut(rc, made, sock, session->pProvNode, type, session, conn);
}

int nptListen(stSSLNode* session, const char* bindAddress, uint16_t port, stNptListenNode** listener,
              char* message)
{
    int rc = checkRecord(session, listener != nullptr);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    int sock = -1;
    rc = P_createSocket(&sock);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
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
    // Stays null unless binding and listening worked. From here each step runs only while rc is
    // still a success, and handOut deals with whatever was reached.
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
    return handOut(rc, made, sock, session->pProvNode, type, session, listener);
}

int nptAccept(stNptListenNode* listener, stSSNNode** conn)
{
    int rc = checkRecord(listener, conn != nullptr);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    int sock = -1;
    rc = P_accept(listener->i4Socket, &sock);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    stSSNNode* made = allocConnection();
    const int32_t type = listener->i4Type;
    if (made == nullptr)
    {
        // The accepted socket already exists at this point, so a failure is put in rc instead of
        // returned, and handOut closes the socket.
        rc = RC_OUT_OF_MEMORY;
    }
    else if (isTlsServer(type))
    {
        rc = listener->pProvNode->pFuncs->Accept(&listener->slot, &made->slot);
    }
    else if (type != NPT_TCP_SERVER)
    {
        rc = RC_INVALID_PARAMETER;
    }
    // The connection takes its type and session from the listener. nptAcceptConnect uses that
    // session later, so it must not be ended while the connection still waits for its handshake.
    return handOut(rc, made, sock, listener->pProvNode, type, listener->pSession, conn);
}

int nptAcceptConnect(stSSNNode* conn, char** peerSubject, char* address, uint32_t addressLen)
{
    const int checked = checkRecord(conn, true);
    if (checked != RC_SUCCESS)
    {
        return checked;
    }
    // Plain TCP has no handshake, so the call succeeds at once and leaves peerSubject and address
    // untouched.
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
    // The loan covers the whole handshake, so nptCloseSocket on another thread can wake it but
    // cannot free the descriptor number under it.
    CSocketLoan loan(conn);
    if (!loan.Held())
    {
        return RC_DISCONNECTED;
    }
    const int rc = conn->pProvNode->pFuncs->AcceptConnect(&conn->pSession->slot, &conn->slot, conn->i4Type,
                                                          loan.Socket(), peerSubject, address, addressLen);
    if (rc == RC_SUCCESS)
    {
        conn->i4TlsEstablished = 1;
    }
    else
    {
        // Nothing can follow a failed handshake; a caller that reads on gets
        // the end of the stream instead of the same failure at once.
        loan.Close();
    }
    return rc;
}

int nptRead(stSSNNode* conn, void* buffer, uint32_t* len)
{
    const int checked = checkRecord(conn, buffer != nullptr && len != nullptr, isKnown);
    if (checked != RC_SUCCESS)
    {
        return checked;
    }
    CSocketLoan loan(conn);
    if (!loan.Held())
    {
        return RC_DISCONNECTED;
    }
    // The provider reads through the TLS object and not through loan.Socket(), but the loan is
    // still needed to keep the descriptor open beneath that object.
    if (isTls(conn->i4Type))
    {
        return conn->pProvNode->pFuncs->Read(&conn->slot, static_cast<uint8_t*>(buffer), len);
    }
    // A local count keeps *len unchanged when P_recv fails.
    unsigned int count = *len;
    const int rc = P_recv(loan.Socket(), buffer, &count);
    if (rc == RC_SUCCESS)
    {
        *len = count;
    }
    return rc;
}

int nptWrite(stSSNNode* conn, const void* data, uint32_t len)
{
    const int checked = checkRecord(conn, data != nullptr, isKnown);
    if (checked != RC_SUCCESS)
    {
        return checked;
    }
    CSocketLoan loan(conn);
    if (!loan.Held())
    {
        return RC_DISCONNECTED;
    }
    if (isTls(conn->i4Type))
    {
        return conn->pProvNode->pFuncs->Write(&conn->slot, static_cast<const uint8_t*>(data), len);
    }
    return P_send(loan.Socket(), data, len);
}

int nptDisconnect(stSSNNode* conn)
{
    const int rc = endByProvider(conn, isKnown,
                                 [](stSSNNode* ended) -> int
                                 {
                                     if (ended->i4TlsEstablished != 1)
                                     {
                                         return RC_SUCCESS;
                                     }
                                     // No call may still hold the connection here. A closed
                                     // one sends no close notification: only the TLS object
                                     // is freed.
                                     const bool closed = (ended->ui4Use.load() & kClosed) != 0;
                                     // The server type is passed in place of the client's to
                                     // choose the ending without a notification; the record's own
                                     // type is left alone.
                                     const int32_t type = closed ? NPT_TLS_SERVER : ended->i4Type;
                                     return ended->pProvNode->pFuncs->Disconnect(&ended->slot, type);
                                 });
    // If the provider reports a failure, the socket stays open and the record is not freed, so the
    // caller still has to disconnect it.
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    closeIfOpen(&conn->i4Socket);
    release(conn);
    return RC_SUCCESS;
}

int nptCloseSocket(stSSNNode* conn)
{
    if (conn == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // Holding the descriptor itself keeps the number valid for the shutdown
    // even when the call it wakes returns first.
    CSocketLoan loan(conn);
    // With no other call inside, the counter goes 0, 2, 3 and back to 1 when the loan ends, so the
    // descriptor is closed before this function returns. If the loan is refused, the connection
    // was closed earlier and nothing is left to do.
    if (loan.Held())
    {
        loan.Close();
    }
    return RC_SUCCESS;
}

int nptEndListen(stNptListenNode* listener)
{
    const int rc = endByProvider(listener, isServer,
                                 [](stNptListenNode* ended) -> int {
                                     return isTlsServer(ended->i4Type)
                                                ? ended->pProvNode->pFuncs->EndListen(&ended->slot)
                                                : RC_SUCCESS;
                                 });
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // The provider's part is ended before the socket is closed and the record freed, since it
    // lives in the record's slot.
    closeIfOpen(&listener->i4Socket);
    release(listener);
    return RC_SUCCESS;
}
