/*
 * Provides an SSL transport around a CSslSocket made by CSslSocketFactory, and passes on the
 * socket's error text as its own. Create has to come first; without a socket, operations that need
 * one return RC_NOT_INITIALIZED. Accept only adopts the new connection: the handshake waits for
 * the first Send or Receive on the accepted object, so a slow peer holds up the thread serving it
 * and not the accepting one.
 */
#include "csslinterface.h"

#include "creturncode.h"
#include "csslsocketfactory.h"
#include "secretwipe.h"

#include <new>

CSslInterface::CSslInterface(int mode, unsigned int port, stProtocolsAndCiphers protocols,
                             const PString& host, const PString& caFile, const PString& certificateFile,
                             const PString& keyFile, const PString& password1, const PString& password2)
    : m_i4Mode(mode), m_sHost(host), m_ui4Port(port), m_sCaFile(caFile), m_sCertificateFile(certificateFile),
      m_sKeyFile(keyFile), m_sPassword1(password1), m_sPassword2(password2), m_stProtocols(protocols),
      m_pPending(nullptr), m_i4HandshakeRc(RC_SUCCESS), m_ui4AcceptWaitMs(CSslSocket::DEFAULT_ACCEPT_WAIT_MS)
{
}

CSslInterface::~CSslInterface()
{
    m_pSocket.reset();
    // The passwords are kept for the object's whole life because Accept passes them to each
    // connection it makes. Every object therefore wipes its own members at its end.
    WipeSecret(m_sPassword1);
    WipeSecret(m_sPassword2);
}

int CSslInterface::NotInitialized()
{
    SetErrorInfo(PString("Object is not initialized!"));
    return RC_NOT_INITIALIZED;
}

// Hands the code through unchanged, so a socket call can be wrapped in the return statement; on
// failure the socket's error text is copied on the way.
int CSslInterface::FromSocket(int rc)
{
    if (rc != RC_SUCCESS && m_pSocket)
    {
        SetErrorInfo(m_pSocket->GetError());
    }
    return rc;
}

int CSslInterface::Create()
{
    CSslSocketFactory factory;
    int rc = factory.Initialize(m_sCaFile, m_sCertificateFile, m_sKeyFile, m_sPassword1, m_sPassword2);
    CSslSocket* made = nullptr;
    if (rc == RC_SUCCESS)
    {
        rc = factory.CreateSocket(static_cast<eNetType>(m_i4Mode), made, m_stProtocols);
    }
    if (rc != RC_SUCCESS)
    {
        // The text is taken over here because the factory ends with this method.
        SetErrorInfo(factory.GetError());
        return rc;
    }
    // Applies a wait that was set before there was a socket; SetAcceptWait itself reaches only an
    // existing one.
    made->SetAcceptWait(m_ui4AcceptWaitMs);
    m_pSocket.reset(made);
    return RC_SUCCESS;
}

int CSslInterface::Connect()
{
    if (!m_pSocket)
    {
        return NotInitialized();
    }
    PString peer;
    return FromSocket(m_pSocket->Connect(m_sHost, m_ui4Port, peer));
}

int CSslInterface::Bind()
{
    // Host and port go to the socket in Listen, so there is nothing to do yet. Success lets
    // callers that bind before listening, as CListener does, carry on.
    return RC_SUCCESS;
}

int CSslInterface::Listen()
{
    if (!m_pSocket)
    {
        return NotInitialized();
    }
    return FromSocket(m_pSocket->Listen(m_sHost, m_ui4Port));
}

void CSslInterface::SetAcceptWait(unsigned int milliseconds)
{
    m_ui4AcceptWaitMs = milliseconds;
    if (m_pSocket)
    {
        m_pSocket->SetAcceptWait(milliseconds);
    }
}

int CSslInterface::Accept(CCommunicationInterface** out)
{
    if (out == nullptr)
    {
        SetErrorInfo(PString("Invalid parameter!"));
        return RC_INVALID_PARAMETER;
    }
    *out = nullptr;
    if (!m_pSocket)
    {
        return NotInitialized();
    }
    stSSNNode* node = nullptr;
    int rc = m_pSocket->Accept(node);
    if (rc != RC_SUCCESS)
    {
        // A timeout is the normal outcome for a listener that polls, so it leaves the error text
        // untouched.
        return rc == RC_TIMEOUT ? rc : FromSocket(rc);
    }
    // The connection gets all the settings because it creates a socket of its own below. The smart
    // pointer deletes it on the early returns.
    std::unique_ptr<CSslInterface> connection(
        new (std::nothrow) CSslInterface(m_i4Mode, m_ui4Port, m_stProtocols, m_sHost, m_sCaFile,
                                         m_sCertificateFile, m_sKeyFile, m_sPassword1, m_sPassword2));
    if (!connection)
    {
        nptDisconnect(node);
        SetErrorInfo(PString("Out of memory!"));
        return RC_OUT_OF_MEMORY;
    }
    rc = connection->Create();
    if (rc != RC_SUCCESS)
    {
        SetErrorInfo(connection->GetError());
        // Until Adopt the node belongs to no connection object, so an early return must disconnect
        // it here.
        nptDisconnect(node);
        return rc;
    }
    PString address;
    connection->m_pSocket->Adopt(node, address);
    // Marks the handshake as still due; Handshake on the new object picks it up.
    connection->m_pPending = node;
    connection->SetIpAddress(address);
    connection->SetPortNumber(static_cast<int>(m_ui4Port));
    connection->SetBindHost(m_sHost);
    *out = connection.release();
    return RC_SUCCESS;
}

int CSslInterface::Handshake()
{
    if (m_pPending != nullptr)
    {
        stSSNNode* node = m_pPending;
        // Cleared before the attempt, so the handshake is tried once. Its result is kept, and
        // after a failure each later Send or Receive returns the same code. An object that
        // connected out has no pending node and keeps the initial RC_SUCCESS.
        m_pPending = nullptr;
        PString subject, address;
        m_i4HandshakeRc = FromSocket(m_pSocket->AcceptConnection(node, subject, address));
    }
    return m_i4HandshakeRc;
}

int CSslInterface::Send(const CByteBuffer& data)
{
    if (!m_pSocket)
    {
        return NotInitialized();
    }
    // Costs a real handshake on the first transfer of an accepted connection and just a stored
    // result after that.
    const int rc = Handshake();
    return rc == RC_SUCCESS ? FromSocket(m_pSocket->Write(data)) : rc;
}

int CSslInterface::Receive(CByteBuffer& data)
{
    if (!m_pSocket)
    {
        return NotInitialized();
    }
    const int rc = Handshake();
    return rc == RC_SUCCESS ? FromSocket(m_pSocket->Read(data)) : rc;
}

int CSslInterface::Close()
{
    if (!m_pSocket)
    {
        return NotInitialized();
    }
    // The socket object stays in place after closing, so later calls get the socket's own answer
    // and not RC_NOT_INITIALIZED.
    return FromSocket(m_pSocket->Close());
}
