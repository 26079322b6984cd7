#pragma once

#include "cbaseobject.h"
#include "cbytebuffer.h"
#include "npt.h"
#include "pstring.h"

#include <memory>

// One TLS (or plain TCP) socket of the network library. Owns its listener and
// connection, and shares the provider and session it was made with with the
// sockets made by NewConnectionSocket. Used by one thread at a time; Close
// may come from another to end a waiting read.
class CSslSocket : public CBaseObject
{
public:
    // How long Accept waits for a caller by default, so a listening loop can
    // look at its stop flag.
    static constexpr unsigned int DEFAULT_ACCEPT_WAIT_MS = 1000;

    // Takes ownership of both.
    CSslSocket(stNptProvNode* provider, stSSLNode* session);
    CSslSocket(const CSslSocket&) = delete;
    CSslSocket& operator=(const CSslSocket&) = delete;
    ~CSslSocket() override;

    // A socket without listener or connection on this socket's session, for
    // an accepted connection: its handshake then costs a TLS object, not a
    // session built from the key and certificate files. Null when out of
    // memory.
    std::unique_ptr<CSslSocket> NewConnectionSocket() const;

    // A connection held is dropped first. For TLS the server's certificate
    // must name host; its subject goes to peer.
    int Connect(const PString& host, unsigned int port, PString& peer);
    // An empty address listens on all interfaces.
    int Listen(const PString& address, unsigned int port);
    // The next caller's connection, not yet negotiated; -4 when none came
    // within the accept wait.
    int Accept(stSSNNode*& connection);
    // Takes an accepted connection whose handshake comes later (by
    // AcceptConnection on the same connection, in the thread that serves it),
    // to run on this socket's session; address is the caller's dotted
    // address.
    int Adopt(stSSNNode* connection, PString& address);
    // Adopts the connection and runs the server handshake. The client's
    // subject (when it showed a certificate) and its address are given in
    // either case.
    int AcceptConnection(stSSNNode* connection, PString& subject, PString& address);
    // At most the buffer's capacity; count = bytes received. -11 when the
    // peer closed or the connection was closed.
    int Read(CByteBuffer& buffer);
    int Write(const CByteBuffer& data);
    // Closes the connection (from any thread): a waiting read or write ends,
    // later ones give -11; the connection record stays until the socket is
    // destroyed.
    int Close();

    void SetAcceptWait(unsigned int milliseconds) { m_ui4AcceptWaitMs = milliseconds; }

private:
    // Ends the session and removes the provider when the last socket using
    // them is gone.
    struct stSessionHold
    {
        stNptProvNode* pProvider;
        stSSLNode* pSession;
        ~stSessionHold();
    };

    explicit CSslSocket(std::shared_ptr<stSessionHold> hold);
    int Fail(int code, const PString& text);
    void Disconnect();

    std::shared_ptr<stSessionHold> m_pHold;
    stSSLNode* m_pSession;
    stSSNNode* m_pConnection;
    stNptListenNode* m_pListener;
    unsigned int m_ui4AcceptWaitMs;
};
