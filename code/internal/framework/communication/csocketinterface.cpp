/*
 * Implements a TCP transport whose Close may run while another thread is blocked in a call.
 * Operations on the descriptor borrow it through a CLoan, which counts the borrowers under the
 * mutex but does not hold the mutex during the call. Close and a failed Connect take the
 * descriptor out of m_i4Socket; if it is on loan, it is parked in m_i4ClosePending and the last
 * loan to end closes it.
 */
#include "csocketinterface.h"

#include <new>

#include "cmutexguard.h"
#include "creturncode.h"
#include "psocket.h"

namespace
{
constexpr unsigned int kMaxPort = 65535;
// Room for the peer's dotted address (at most 50 characters are kept).
constexpr unsigned int kAddressSize = 51;
} // namespace

CSocketInterface::CSocketInterface(unsigned int port, const PString& host)
    : m_i4Socket(-1), m_bOpen(false), m_sHost(host), m_ui4Port(port), m_ui4Borrowed(0), m_i4ClosePending(-1)
{
    m_clMutex.Create();
    Create();
}

CSocketInterface::CSocketInterface(int socket)
    : m_i4Socket(socket), m_bOpen(socket != -1), m_ui4Port(0), m_ui4Borrowed(0), m_i4ClosePending(-1)
{
    m_clMutex.Create();
}

CSocketInterface::~CSocketInterface()
{
    Close();
    m_clMutex.Destroy();
}

CSocketInterface::CLoan::CLoan(CSocketInterface& owner) : m_owner(owner), m_i4Socket(-1)
{
    // Copying the descriptor and raising the count under one lock means that Close sees either no
    // loan or a counted one. The lock ends with the constructor; held longer, it would make Close
    // wait for the blocked call.
    CMutexGuard guard(m_owner.m_clMutex);
    if (m_owner.m_i4Socket != -1)
    {
        m_i4Socket = m_owner.m_i4Socket;
        ++m_owner.m_ui4Borrowed;
    }
}

CSocketInterface::CLoan::~CLoan()
{
    // A loan that found no descriptor did not raise the count, so it must not lower it.
    if (m_i4Socket == -1)
    {
        return;
    }
    CMutexGuard guard(m_owner.m_clMutex);
    --m_owner.m_ui4Borrowed;
    // If Close runs during a Receive on descriptor 7, the count is 1 and 7 becomes pending; when
    // Receive returns, the count falls to 0 and 7 is closed here.
    if (m_owner.m_ui4Borrowed == 0 && m_owner.m_i4ClosePending != -1)
    {
        P_closeSocket(m_owner.m_i4ClosePending);
        m_owner.m_i4ClosePending = -1;
    }
}

void CSocketInterface::drop(int socket)
{
    CMutexGuard guard(m_clMutex);
    // If Close got in first, m_i4Socket no longer matches and the descriptor is already pending,
    // so there is nothing left to do. Callers must still hold a loan, since it is the end of a
    // loan that closes the pending descriptor.
    if (m_i4Socket == socket)
    {
        m_i4Socket = -1;
        m_bOpen = false;
        m_i4ClosePending = socket;
    }
}

int CSocketInterface::Create()
{
    CMutexGuard guard(m_clMutex);
    // An open socket is kept, so a repeated Create does not replace a descriptor in use.
    if (m_bOpen && m_i4Socket != -1)
    {
        return RC_SUCCESS;
    }
    int socket = -1;
    const int rc = P_createSocket(&socket);
    if (rc == RC_SUCCESS)
    {
        m_i4Socket = socket;
        m_bOpen = true;
    }
    return rc;
}

int CSocketInterface::Connect()
{
    if (!m_bOpen || m_i4Socket == -1)
    {
        const int rc = Create();
        if (rc != RC_SUCCESS)
        {
            return rc;
        }
    }
    if (m_sHost.length() == 0 || m_ui4Port == 0 || m_ui4Port > kMaxPort)
    {
        return RC_INVALID_PARAMETER;
    }
    int rc;
    {
        CLoan loan(*this);
        const int socket = loan.Socket();
        int mustClose = 0;
        rc = P_connectEx(socket, m_sHost.c_str(), m_ui4Port, &mustClose);
        // A name that does not resolve fails before the attempt starts and
        // leaves the socket usable; an attempt that failed once started (even
        // with -12 or -1) leaves a socket that is no good. It is closed when
        // the loan ends, like one that Close shut down meanwhile, so neither
        // closes it twice nor under a number that was reused.
        if (socket != -1 && mustClose != 0)
        {
            drop(socket);
        }
    }
    return rc;
}

int CSocketInterface::Bind()
{
    stP_RETURNINFO info = {};
    CLoan loan(*this);
    const int rc = P_bindEx(loan.Socket(), m_sHost.c_str(), m_ui4Port, &info);
    if (rc != RC_SUCCESS)
    {
        // The error details are copied into the object only on failure, so a successful Bind
        // leaves the earlier error text alone.
        SetErrorInfo(info);
    }
    return rc;
}

int CSocketInterface::Listen()
{
    CLoan loan(*this);
    return P_listen(loan.Socket());
}

int CSocketInterface::Accept(CCommunicationInterface** out)
{
    if (out == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    *out = nullptr;
    int accepted = -1;
    char address[kAddressSize] = {};
    int rc;
    {
        CLoan loan(*this);
        rc = P_acceptEx(loan.Socket(), &accepted, address, sizeof(address));
    }
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    CSocketInterface* connection = new (std::nothrow) CSocketInterface(accepted);
    if (connection == nullptr)
    {
        // No object holds the new descriptor yet, so it has to be closed by hand or it would leak.
        P_closeSocket(accepted);
        return RC_OUT_OF_MEMORY;
    }
    connection->SetIpAddress(PString(address));
    *out = connection;
    return RC_SUCCESS;
}

int CSocketInterface::Send(const CByteBuffer& data)
{
    if (data.GetCount() == 0)
    {
        return RC_SUCCESS;
    }
    CLoan loan(*this);
    return P_send(loan.Socket(), data.GetData(), data.GetCount());
}

int CSocketInterface::Receive(CByteBuffer& data)
{
    // Goes in as the room available and comes back as the number of bytes received. It is the
    // capacity, not the count: a buffer of 64 bytes that holds 3 is overwritten from its start
    // with up to 64.
    unsigned int length = data.GetCapacity();
    if (length == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    int rc;
    {
        CLoan loan(*this);
        rc = P_recv(loan.Socket(), data.GetData(), &length);
    }
    data.SetCount(rc == RC_SUCCESS ? length : 0);
    return rc;
}

int CSocketInterface::Close()
{
    CMutexGuard guard(m_clMutex);
    m_bOpen = false;
    if (m_i4Socket == -1)
    {
        return RC_INVALID_PARAMETER;
    }
    const int socket = m_i4Socket;
    // Cleared before anything is closed, so a call that starts from now on borrows -1 instead of
    // the old descriptor.
    m_i4Socket = -1;
    // With no loan out, the descriptor is closed at once and the caller gets the result of that.
    // Otherwise success means only that the close is arranged.
    if (m_ui4Borrowed == 0)
    {
        return P_closeSocket(socket);
    }
    // Another thread waits on it: wake it now, close when it has returned.
    P_shutdownSocket(socket);
    m_i4ClosePending = socket;
    return RC_SUCCESS;
}
