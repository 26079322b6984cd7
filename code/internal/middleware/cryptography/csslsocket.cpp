/*
 * Wraps the network library's calls for one socket and sets an error text for most failures
 * through Fail. A client calls Connect, then Read and Write. A server calls Listen, then Accept in
 * a loop; the accepted connection goes to a socket from NewConnectionSocket, through Adopt if its
 * handshake is to run later, and through AcceptConnection, which runs it. Sockets made this way
 * share one hold on provider and session, which is released with the last of them.
 */
#include "csslsocket.h"

#include "creturncode.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <utility>

namespace
{

// Takes a text the library allocated with malloc.
PString TakeText(char* text)
{
    PString out(text);
    free(text);
    return out;
}

bool ValidPort(unsigned int port)
{
    return port >= 1 && port <= 65535;
}

} // namespace

CSslSocket::stSessionHold::~stSessionHold()
{
    if (pSession != nullptr)
    {
        nptEndSession(pSession);
    }
    if (pProvider != nullptr)
    {
        nptRemoveProvider(pProvider);
    }
}

CSslSocket::CSslSocket(stNptProvNode* provider, stSSLNode* session)
    : CSslSocket(std::shared_ptr<stSessionHold>(new (std::nothrow) stSessionHold{provider, session}))
{
    // Without memory for the hold the pair would have no owner, so a local one ends both at once.
    // The socket then has no session, and Connect and Listen answer RC_NOT_INITIALIZED.
    if (!m_pHold)
    {
        const stSessionHold unheld{provider, session}; // ends both now
    }
}

// The session is read from m_pHold, not from the parameter, which is empty after the move. This
// relies on m_pHold being declared before m_pSession in the class, as members are initialised in
// declaration order.
CSslSocket::CSslSocket(std::shared_ptr<stSessionHold> hold)
    : m_pHold(std::move(hold)), m_pSession(m_pHold ? m_pHold->pSession : nullptr), m_pConnection(nullptr),
      m_pListener(nullptr), m_ui4AcceptWaitMs(DEFAULT_ACCEPT_WAIT_MS)
{
}

// The connection and listener go before the session they were made on.
CSslSocket::~CSslSocket()
{
    if (m_pListener != nullptr)
    {
        nptEndListen(m_pListener);
    }
    Disconnect();
}

std::unique_ptr<CSslSocket> CSslSocket::NewConnectionSocket() const
{
    std::unique_ptr<CSslSocket> made(new (std::nothrow) CSslSocket(m_pHold));
    if (made)
    {
        made->m_ui4AcceptWaitMs = m_ui4AcceptWaitMs;
    }
    return made;
}

int CSslSocket::Fail(int code, const PString& text)
{
    SetErrorInfo(text);
    return code;
}

// Clears the pointer as well, so a second call does nothing and the destructor may follow an
// earlier Disconnect.
void CSslSocket::Disconnect()
{
    if (m_pConnection != nullptr)
    {
        nptDisconnect(m_pConnection);
        m_pConnection = nullptr;
    }
}

int CSslSocket::Connect(const PString& host, unsigned int port, PString& peer)
{
    if (m_pSession == nullptr)
    {
        return Fail(RC_NOT_INITIALIZED, "Object is not initialized!");
    }
    const PString where = PString("Failed to connect to ") + host + PString(":") + PString(port);
    // Checked before the cast to 16 bits, which would turn port 65537 into 1.
    if (!ValidPort(port))
    {
        return Fail(RC_INVALID_PARAMETER, where);
    }
    Disconnect();
    char* subject = nullptr;
    const int rc =
        nptConnect(m_pSession, host.c_str(), static_cast<uint16_t>(port), &subject, &m_pConnection);
    // The text is taken whatever the result, as it must be freed; when there is none, peer keeps
    // its old value.
    if (subject != nullptr)
    {
        peer = TakeText(subject);
    }
    return rc == RC_SUCCESS ? rc : Fail(rc, where);
}

int CSslSocket::Listen(const PString& address, unsigned int port)
{
    if (m_pSession == nullptr)
    {
        return Fail(RC_NOT_INITIALIZED, "Object is not initialized!");
    }
    if (!ValidPort(port))
    {
        return Fail(RC_INVALID_PARAMETER, PString("Invalid listening port ") + PString(port));
    }
    // The old listener goes first so that the same port can be listened on again; it is not
    // restored if nptListen then fails.
    if (m_pListener != nullptr)
    {
        nptEndListen(m_pListener);
        m_pListener = nullptr;
    }
    char message[256] = {};
    const int rc = nptListen(m_pSession, address.c_str(), static_cast<uint16_t>(port), &m_pListener, message);
    if (rc != RC_SUCCESS)
    {
        return Fail(rc, message[0] != '\0' ? PString(message) : PString("Failed to listen on ssl socket"));
    }
    return rc;
}

int CSslSocket::Accept(stSSNNode*& connection)
{
    if (m_pListener == nullptr)
    {
        return Fail(RC_NOT_INITIALIZED, "SSL Socket not in listen mode");
    }
    struct pollfd ready = {m_pListener->i4Socket, POLLIN, 0};
    int n = 0;
    do
    {
        n = poll(&ready, 1, static_cast<int>(m_ui4AcceptWaitMs));
    } while (n < 0 && errno == EINTR);
    // No caller yet is an ordinary outcome, so no error text is set and a listening loop can
    // simply call again.
    if (n == 0)
    {
        return RC_TIMEOUT;
    }
    // A listening descriptor that is not open is no time-out: waiting again
    // would fail at once again.
    stSSNNode* made = nullptr;
    const int rc = n > 0 && (ready.revents & POLLNVAL) == 0 ? nptAccept(m_pListener, &made) : RC_FAILED;
    if (rc != RC_SUCCESS)
    {
        return Fail(rc, "Failed to accept connections on ssl socket");
    }
    // Set only on success. This socket keeps no pointer to the connection; the caller has to pass
    // it on to Adopt or AcceptConnection.
    connection = made;
    return rc;
}

int CSslSocket::Adopt(stSSNNode* connection, PString& address)
{
    if (connection == nullptr)
    {
        return Fail(RC_DISCONNECTED, "Not connected");
    }
    // Dropping the held connection when it is the very one passed in would end it just before it
    // is used. AcceptConnection makes the same test because it usually gets the connection that
    // Adopt already took.
    if (connection != m_pConnection)
    {
        Disconnect();
        m_pConnection = connection;
    }
    // The handshake runs on this socket's session, which lives as long as
    // the socket, whatever becomes of the listener's.
    if (m_pHold && m_pHold->pSession != nullptr && m_pHold->pSession->i4Type == connection->i4Type)
    {
        // Reached only when both types match; otherwise the connection keeps the session and
        // provider it came with.
        connection->pSession = m_pHold->pSession;
        connection->pProvNode = m_pHold->pProvider;
    }
    struct sockaddr_in peer = {};
    socklen_t length = sizeof(peer);
    char dotted[INET_ADDRSTRLEN] = {};
    if (getpeername(connection->i4Socket, reinterpret_cast<struct sockaddr*>(&peer), &length) == 0 &&
        peer.sin_family == AF_INET)
    {
        inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof(dotted));
    }
    // Only an IPv4 peer gives a text here. For another family or a failed getpeername the address
    // is empty and the result is still success.
    address = PString(dotted);
    return RC_SUCCESS;
}

int CSslSocket::AcceptConnection(stSSNNode* connection, PString& subject, PString& address)
{
    if (connection == nullptr)
    {
        return Fail(RC_DISCONNECTED, "Not connected");
    }
    if (connection != m_pConnection)
    {
        Disconnect();
        m_pConnection = connection;
    }
    char* peer = nullptr;
    char dotted[128] = {};
    const int rc = nptAcceptConnect(m_pConnection, &peer, dotted, sizeof(dotted));
    if (peer != nullptr)
    {
        subject = TakeText(peer);
    }
    address = PString(dotted);
    return rc == RC_SUCCESS ? rc : Fail(rc, "Failed to accept connection");
}

int CSslSocket::Read(CByteBuffer& buffer)
{
    if (m_pConnection == nullptr)
    {
        return Fail(RC_DISCONNECTED, "Not connected");
    }
    if (buffer.GetData() == nullptr || buffer.GetCapacity() == 0)
    {
        return Fail(RC_BUFFER_TOO_SMALL, "Failed to read from ssl socket");
    }
    // Goes in as the room available and comes back as the bytes received; on failure the buffer's
    // count is not set.
    uint32_t length = buffer.GetCapacity();
    const int rc = nptRead(m_pConnection, buffer.GetData(), &length);
    if (rc != RC_SUCCESS)
    {
        return Fail(rc, "Failed to read from ssl socket");
    }
    buffer.SetCount(length);
    return rc;
}

int CSslSocket::Write(const CByteBuffer& data)
{
    if (m_pConnection == nullptr)
    {
        return Fail(RC_DISCONNECTED, "Not connected");
    }
    const int rc = nptWrite(m_pConnection, data.GetData(), data.GetCount());
    return rc == RC_SUCCESS ? rc : Fail(rc, "Failed to write to ssl socket");
}

int CSslSocket::Close()
{
    if (m_pConnection == nullptr)
    {
        return Fail(RC_DISCONNECTED, "Not connected");
    }
    // m_pConnection stays set, because another thread may still be inside nptRead or nptWrite with
    // it; the record goes later, in Disconnect.
    return nptCloseSocket(m_pConnection);
}
