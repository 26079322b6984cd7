#include "csocketinterface.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "cmutexguard.h"
#include "creturncode.h"
#include "psocket.h"

namespace
{
constexpr unsigned int kMaxPort = 65535;
// Room for the peer's dotted address (at most 50 characters are kept).
constexpr unsigned int kAddressSize = 51;
// Read-ahead of a small receive: a whole small frame, or several pipelined
// ones, in one system call, at a memory cost that idle connections can bear.
constexpr unsigned int kReadAhead = 4096;
} // namespace

CSocketInterface::CSocketInterface(unsigned int port, const PString& host)
    : m_ui8Held(held(0, -1)), m_bOpen(false), m_sHost(host), m_ui4Port(port), m_ui4Borrowed(0),
      m_i4ClosePending(-1), m_ui8Waits(0), m_ui4ReadFrom(0), m_ui4ReadTo(0), m_ui4ReadConnection(0)
{
    m_clMutex.Create();
    Create();
}

CSocketInterface::CSocketInterface(int socket)
    : m_ui8Held(held(1, socket)), m_bOpen(socket != -1), m_ui4Port(0), m_ui4Borrowed(0), m_i4ClosePending(-1),
      m_ui8Waits(0), m_ui4ReadFrom(0), m_ui4ReadTo(0), m_ui4ReadConnection(0)
{
    m_clMutex.Create();
}

CSocketInterface::~CSocketInterface()
{
    Close();
    m_clMutex.Destroy();
}

namespace
{
// The waits word: connection count, waits generation, whether set.
unsigned long long waitsWord(unsigned int connection, unsigned int generation, bool set)
{
    return static_cast<unsigned long long>(connection) << 32 | (generation & 0x7FFFFFFFu) << 1 | (set ? 1u : 0u);
}
} // namespace

// Close against a call in another thread, without a lock per call: a loan
// counts itself in m_ui4Borrowed first and reads the descriptor after;
// Close takes the descriptor away first and reads the count after. All four
// are sequentially consistent, so at least one of the two sees the other:
// either the loan finds no descriptor, or Close finds the loan and only
// shuts the descriptor down, leaving its number taken until the last loan
// gives it back. The hand-over of that pending close is the same pattern
// once more: Close stores it and then looks at the count, the last loan
// lowers the count and then looks for it, so one of them closes it (under
// the mutex, once).
CSocketInterface::CLoan::CLoan(CSocketInterface& owner)
    : m_owner(owner), m_i4Socket(-1), m_ui4Connection(0), m_ui4Generation(P_getSocketTimeoutsGeneration()),
      m_i4WaitsSet(-1)
{
    m_owner.m_ui4Borrowed.fetch_add(1);
    const unsigned long long now = m_owner.m_ui8Held.load();
    if (socketOf(now) == -1)
    {
        m_owner.giveBack();
        return;
    }
    m_i4Socket = socketOf(now);
    m_ui4Connection = connectionOf(now);
    const unsigned long long waits = m_owner.m_ui8Waits.load(std::memory_order_relaxed);
    if ((waits | 1u) == waitsWord(m_ui4Connection, m_ui4Generation, true))
    {
        m_i4WaitsSet = static_cast<int>(waits & 1u);
    }
}

CSocketInterface::CLoan::~CLoan()
{
    if (m_i4Socket != -1)
    {
        m_owner.giveBack();
    }
}

void CSocketInterface::giveBack()
{
    if (m_ui4Borrowed.fetch_sub(1) == 1 && m_i4ClosePending.load() != -1)
    {
        CMutexGuard guard(m_clMutex);
        closePendingIfIdle();
    }
}

void CSocketInterface::closePendingIfIdle()
{
    if (m_ui4Borrowed.load() == 0)
    {
        const int pending = m_i4ClosePending.exchange(-1);
        if (pending != -1)
        {
            P_closeSocket(pending);
        }
    }
}

void CSocketInterface::drop(int socket)
{
    CMutexGuard guard(m_clMutex);
    const unsigned long long now = m_ui8Held.load();
    if (socketOf(now) == socket)
    {
        m_ui8Held.store(held(connectionOf(now), -1));
        m_bOpen = false;
        // The caller's loan is still out; its end closes the descriptor.
        m_i4ClosePending.store(socket);
    }
}

int CSocketInterface::Create()
{
    CMutexGuard guard(m_clMutex);
    const unsigned long long now = m_ui8Held.load();
    if (m_bOpen && socketOf(now) != -1)
    {
        return RC_SUCCESS;
    }
    int socket = -1;
    const int rc = P_createSocket(&socket);
    if (rc == RC_SUCCESS)
    {
        // A new count, so that a descriptor reusing a number is new.
        m_ui8Held.store(held(connectionOf(now) + 1, socket));
        m_bOpen = true;
    }
    return rc;
}

bool CSocketInterface::waitsSet(const CLoan& loan)
{
    if (loan.WaitsSet() != -1)
    {
        return loan.WaitsSet() == 1;
    }
    // A socket that takes no waits of its own (non-blocking, a wait of 0, not
    // open) keeps the polling calls, which give the same results.
    const bool set = P_setSocketWaits(loan.Socket()) == RC_SUCCESS;
    m_ui8Waits.store(waitsWord(loan.Connection(), loan.Generation(), set), std::memory_order_relaxed);
    return set;
}

int CSocketInterface::Connect()
{
    if (!m_bOpen || socketOf(m_ui8Held.load()) == -1)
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
        P_closeSocket(accepted);
        return RC_OUT_OF_MEMORY;
    }
    connection->SetIpAddress(PString(address));
    *out = connection;
    return RC_SUCCESS;
}

int CSocketInterface::Send(const CByteBuffer& data)
{
    const stSendPart part = {data.GetData(), data.GetCount()};
    return SendParts(&part, 1);
}

int CSocketInterface::SendParts(const stSendPart* parts, unsigned int count)
{
    if (parts == nullptr || count > P_MAX_SOCKET_SLICES)
    {
        return RC_INVALID_PARAMETER;
    }
    stP_SOCKET_SLICE slices[P_MAX_SOCKET_SLICES];
    unsigned long long total = 0;
    for (unsigned int i = 0; i < count; ++i)
    {
        slices[i].m_pData = parts[i].m_pData;
        slices[i].m_ui4Length = parts[i].m_ui4Count;
        total += parts[i].m_ui4Count;
    }
    if (total == 0)
    {
        return RC_SUCCESS;
    }
    CLoan loan(*this);
    if (loan.Socket() == -1)
    {
        return RC_INVALID_PARAMETER;
    }
    return P_sendv(loan.Socket(), slices, count, waitsSet(loan) ? 1 : 0);
}

int CSocketInterface::Receive(CByteBuffer& data)
{
    unsigned int count = 0;
    const int rc = ReceiveInto(data.GetData(), data.GetCapacity(), count);
    data.SetCount(rc == RC_SUCCESS ? count : 0);
    return rc;
}

int CSocketInterface::receiveOnce(const CLoan& loan, unsigned char* data, unsigned int* length)
{
    return waitsSet(loan) ? P_recvTimed(loan.Socket(), data, length) : P_recv(loan.Socket(), data, length);
}

int CSocketInterface::takeReadAhead(unsigned char* data, unsigned int capacity, unsigned int& count)
{
    count = std::min(capacity, m_ui4ReadTo - m_ui4ReadFrom);
    memcpy(data, m_pReadAhead.get() + m_ui4ReadFrom, count);
    m_ui4ReadFrom += count;
    return RC_SUCCESS;
}

bool CSocketInterface::HasReadAhead() const
{
    return readAheadHeld();
}

int CSocketInterface::ReceiveInto(unsigned char* data, unsigned int capacity, unsigned int& count)
{
    count = 0;
    if (data == nullptr || capacity == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    // Bytes already read ahead need no descriptor, so no loan: most
    // receives of a small frame end here.
    if (readAheadHeld())
    {
        return takeReadAhead(data, capacity, count);
    }
    CLoan loan(*this);
    if (loan.Socket() == -1)
    {
        return RC_INVALID_PARAMETER;
    }
    if (m_ui4ReadConnection != loan.Connection())
    {
        // Bytes of an earlier connection are never handed out.
        m_ui4ReadConnection = loan.Connection();
        m_ui4ReadFrom = 0;
        m_ui4ReadTo = 0;
    }
    if (m_ui4ReadFrom < m_ui4ReadTo)
    {
        return takeReadAhead(data, capacity, count);
    }
    if (capacity < kReadAhead && !m_pReadAhead)
    {
        m_pReadAhead.reset(new (std::nothrow) unsigned char[kReadAhead]);
    }
    if (capacity >= kReadAhead || !m_pReadAhead)
    {
        // Large receives go straight to their place.
        unsigned int length = capacity;
        const int rc = receiveOnce(loan, data, &length);
        count = rc == RC_SUCCESS ? std::min(length, capacity) : 0;
        return rc;
    }
    unsigned int length = kReadAhead;
    const int rc = receiveOnce(loan, m_pReadAhead.get(), &length);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    m_ui4ReadTo = std::min(length, kReadAhead);
    count = std::min(capacity, m_ui4ReadTo);
    memcpy(data, m_pReadAhead.get(), count);
    m_ui4ReadFrom = count;
    return RC_SUCCESS;
}

int CSocketInterface::Close()
{
    CMutexGuard guard(m_clMutex);
    m_bOpen = false;
    const unsigned long long now = m_ui8Held.load();
    const int socket = socketOf(now);
    if (socket == -1)
    {
        return RC_INVALID_PARAMETER;
    }
    m_ui8Held.store(held(connectionOf(now), -1));
    if (m_ui4Borrowed.load() == 0)
    {
        return P_closeSocket(socket);
    }
    // Another thread waits on it: wake it now, close when it has returned.
    P_shutdownSocket(socket);
    m_i4ClosePending.store(socket);
    // The last loan may have ended before the store and missed it.
    closePendingIfIdle();
    return RC_SUCCESS;
}

int CSocketInterface::WaitReadable(unsigned int timeoutMs)
{
    CLoan loan(*this);
    if (loan.Socket() == -1)
    {
        return RC_INVALID_PARAMETER;
    }
    if (m_ui4ReadConnection == loan.Connection() && m_ui4ReadFrom < m_ui4ReadTo)
    {
        // Bytes read ahead are there already.
        return RC_SUCCESS;
    }
    struct pollfd entry = {loan.Socket(), POLLIN, 0};
    const int wait = timeoutMs > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(timeoutMs);
    int rc;
    do
    {
        rc = poll(&entry, 1, wait);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0)
    {
        return RC_TIMEOUT;
    }
    // Errors and hang-ups are for the receive to report.
    return RC_SUCCESS;
}
