#pragma once

#include "ccommunicationinterface.h"
#include <chrono>

class CSocketInterface;

// An accepted administration connection with two time-outs of its own: the
// idle time a client may wait before it starts a request, and the time one
// request may take to arrive once it has started. A receive past either
// gives -4, which ends the connection. Owns the wrapped transport.
class CAdminConnection : public CCommunicationInterface
{
public:
    CAdminConnection(CCommunicationInterface* transport, unsigned int idleMs, unsigned int readMs);
    CAdminConnection(const CAdminConnection&) = delete;
    CAdminConnection& operator=(const CAdminConnection&) = delete;
    ~CAdminConnection() override;

    // The next receive waits for a new request (idle time-out).
    void StartIdle() { m_bInRequest = false; }

    int Create() override;
    int Connect() override;
    int Bind() override;
    int Listen() override;
    int Accept(CCommunicationInterface** out) override;
    using CCommunicationInterface::Send;
    int Send(const CByteBuffer& data) override;
    int SendParts(const stSendPart* parts, unsigned int count) override;
    int Receive(CByteBuffer& data) override;
    int ReceiveInto(unsigned char* data, unsigned int capacity, unsigned int& count) override;
    // May come from another thread to end the connection.
    int Close() override;

private:
    // Waits for the next bytes within the time left. 1 or -4.
    int Wait();

    CCommunicationInterface* m_pTransport;
    CSocketInterface* m_pSocket;
    unsigned int m_ui4IdleMs;
    unsigned int m_ui4ReadMs;
    bool m_bInRequest;
    std::chrono::steady_clock::time_point m_requestStart;
};
