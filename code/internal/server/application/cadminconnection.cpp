/*
 * Wraps an accepted transport and puts a timed wait in front of both receive methods, while sends,
 * Create and Close pass straight through. Wait picks the idle time while no request is open, and
 * otherwise what is left of the read time. The first successful receive opens a request and starts
 * its clock; StartIdle closes it. Whoever serves the connection must call StartIdle between
 * requests, or the next request is charged to the old clock.
 */
#include "cadminconnection.h"

#include "creturncode.h"
#include "csocketinterface.h"

CAdminConnection::CAdminConnection(CCommunicationInterface* transport, unsigned int idleMs, unsigned int readMs)
    : m_pTransport(transport), m_pSocket(dynamic_cast<CSocketInterface*>(transport)), m_ui4IdleMs(idleMs),
      m_ui4ReadMs(readMs), m_bInRequest(false)
{
    if (transport != nullptr)
    {
        SetIpAddress(transport->GetIpAddress());
        SetBindHost(transport->GetBindHost());
        SetPortNumber(transport->GetPortNumber());
    }
}

CAdminConnection::~CAdminConnection()
{
    delete m_pTransport;
}

int CAdminConnection::Create()
{
    return m_pTransport != nullptr ? m_pTransport->Create() : RC_INVALID_PARAMETER;
}

int CAdminConnection::Connect()
{
    // The wrapped transport is already accepted, so setting up or listening for connections is
    // refused here.
    return RC_NOT_SUPPORTED;
}

int CAdminConnection::Bind()
{
    return RC_NOT_SUPPORTED;
}

int CAdminConnection::Listen()
{
    return RC_NOT_SUPPORTED;
}

int CAdminConnection::Accept(CCommunicationInterface** out)
{
    if (out != nullptr)
    {
        *out = nullptr;
    }
    return RC_NOT_SUPPORTED;
}

int CAdminConnection::Send(const CByteBuffer& data)
{
    return m_pTransport != nullptr ? m_pTransport->Send(data) : RC_INVALID_PARAMETER;
}

int CAdminConnection::SendParts(const stSendPart* parts, unsigned int count)
{
    return m_pTransport != nullptr ? m_pTransport->SendParts(parts, count) : RC_INVALID_PARAMETER;
}

int CAdminConnection::Wait()
{
    if (m_pSocket == nullptr)
    {
        // A transport that is not a socket cannot be waited on, so neither time-out applies to it.
        return RC_SUCCESS;
    }
    unsigned int wait = m_ui4IdleMs;
    if (m_bInRequest)
    {
        const long long spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_requestStart)
                .count();
        // With a read time of 5000 ms and 4200 spent, 800 remain. At 5000 or more the wait is 0;
        // without that case the negative difference would turn into a huge unsigned wait.
        wait = spent >= m_ui4ReadMs ? 0 : static_cast<unsigned int>(m_ui4ReadMs - spent);
    }
    return m_pSocket->WaitReadable(wait);
}

int CAdminConnection::Receive(CByteBuffer& data)
{
    if (m_pTransport == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    const int ready = Wait();
    if (ready != RC_SUCCESS)
    {
        data.SetCount(0);
        return ready;
    }
    const int rc = m_pTransport->Receive(data);
    // Later receives do not restart the clock, so a client that sends a request in small pieces
    // still gets one read time for all of it.
    if (rc == RC_SUCCESS && !m_bInRequest)
    {
        m_bInRequest = true;
        m_requestStart = std::chrono::steady_clock::now();
    }
    return rc;
}

int CAdminConnection::ReceiveInto(unsigned char* data, unsigned int capacity, unsigned int& count)
{
    count = 0;
    if (m_pTransport == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    const int ready = Wait();
    if (ready != RC_SUCCESS)
    {
        return ready;
    }
    const int rc = m_pTransport->ReceiveInto(data, capacity, count);
    if (rc == RC_SUCCESS && !m_bInRequest)
    {
        m_bInRequest = true;
        m_requestStart = std::chrono::steady_clock::now();
    }
    return rc;
}

int CAdminConnection::Close()
{
    return m_pTransport != nullptr ? m_pTransport->Close() : RC_INVALID_PARAMETER;
}
