#pragma once

#include "ccommunicationinterface.h"
#include "csslsocket.h"
#include "npt.h"

#include <memory>

// The TLS form of the transport: keeps one endpoint's settings and drives a
// TLS socket made by the socket factory. An accepted connection gets its own
// factory and socket; its server handshake runs at its first Send or
// Receive, in the thread that serves it, so a silent client never holds up
// the listener.
class CSslInterface : public CCommunicationInterface
{
public:
    CSslInterface(int mode, unsigned int port, stProtocolsAndCiphers protocols, const PString& host,
                  const PString& caFile, const PString& certificateFile, const PString& keyFile,
                  const PString& password1, const PString& password2);
    ~CSslInterface() override;

    int Create() override;
    int Connect() override;
    // Binding happens in Listen.
    int Bind() override;
    int Listen() override;
    // -4 when no caller came within the socket's accept wait.
    int Accept(CCommunicationInterface** out) override;
    int Send(const CByteBuffer& data) override;
    using CCommunicationInterface::Send;
    int Receive(CByteBuffer& data) override;
    int Close() override;

    // For tests and shutdown: how long Accept waits for a caller.
    void SetAcceptWait(unsigned int milliseconds);

private:
    int NotInitialized();
    int FromSocket(int rc);
    // Runs the pending server handshake once; its result stays.
    int Handshake();

    int m_i4Mode;
    PString m_sHost;
    unsigned int m_ui4Port;
    std::unique_ptr<CSslSocket> m_pSocket;
    PString m_sCaFile;
    PString m_sCertificateFile;
    PString m_sKeyFile;
    PString m_sPassword1;
    PString m_sPassword2;
    stProtocolsAndCiphers m_stProtocols;
    stSSNNode* m_pPending;
    int m_i4HandshakeRc;
    unsigned int m_ui4AcceptWaitMs;
};
