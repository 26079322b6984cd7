/*
 * Carries the transport calls over TLS sockets built from certificate files. Create loads the
 * files and must come before Connect or Listen. Accept hands out a new object with the handshake
 * still pending; that object's first send or receive runs it, outside the accept call. Each
 * accepted connection also triggers a check of the files, and a successful reload supplies the
 * settings for connections while the listening socket stays. Sends of several parts are gathered
 * into chunks, and ReceiveInto is served from a buffer of decrypted bytes.
 */
#include "csslinterface.h"

#include "cbaselogger.h"
#include "creturncode.h"
#include "csslsocketfactory.h"
#include "secretwipe.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace
{
// The most plaintext one TLS record carries.
constexpr unsigned int kTlsRecord = 16384;
} // namespace

// Reads no file and makes no socket; Create does both. The two buffers start empty and get their
// memory on first use, so a listener does not pay for them.
CSslInterface::CSslInterface(int mode, unsigned int port, stProtocolsAndCiphers protocols,
                             const PString& host, const PString& caFile, const PString& certificateFile,
                             const PString& keyFile, const PString& password1, const PString& password2)
    : m_i4Mode(mode), m_sHost(host), m_ui4Port(port), m_aLoaded(), m_sCaFile(caFile),
      m_sCertificateFile(certificateFile), m_sKeyFile(keyFile), m_sPassword1(password1),
      m_sPassword2(password2), m_stProtocols(protocols), m_pPending(nullptr), m_bHandshakeFailed(false),
      m_ui4AcceptWaitMs(CSslSocket::DEFAULT_ACCEPT_WAIT_MS), m_clSendBuffer(0u), m_clReadBuffer(0u),
      m_ui4ReadPos(0), m_bClosed(false)
{
}

// The passwords are kept until here because a reload during any Accept needs them again.
CSslInterface::~CSslInterface()
{
    m_pSocket.reset();
    m_pServed.reset();
    WipeSecret(m_sPassword1);
    WipeSecret(m_sPassword2);
}

int CSslInterface::NotInitialized()
{
    SetErrorInfo(PString("Object is not initialized!"));
    return RC_NOT_INITIALIZED;
}

// Wraps a socket call: on failure the socket's error text becomes this object's, and the code
// passes through unchanged.
int CSslInterface::FromSocket(int rc)
{
    if (rc != RC_SUCCESS && m_pSocket)
    {
        SetErrorInfo(m_pSocket->GetError());
    }
    return rc;
}

// Device and inode count too, so a new file renamed over the old one is noticed even with the same
// size and time.
bool CSslInterface::stFileStamp::operator==(const stFileStamp& other) const
{
    return ui8Device == other.ui8Device && ui8Inode == other.ui8Inode && i8Size == other.i8Size &&
           i8ModifiedSec == other.i8ModifiedSec && i8ModifiedNsec == other.i8ModifiedNsec;
}

CSslInterface::FileStamps CSslInterface::StampFiles() const
{
    const PString* const paths[] = {&m_sCaFile, &m_sCertificateFile, &m_sKeyFile};
    FileStamps stamps = {};
    for (size_t i = 0; i < stamps.size(); ++i)
    {
        struct stat info = {};
        // A file that cannot be examined keeps its all-zero stamp, so its later appearance or
        // disappearance counts as a change.
        if (stat(paths[i]->c_str(), &info) == 0)
        {
            stamps[i] = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                         static_cast<int64_t>(info.st_size), static_cast<int64_t>(info.st_mtim.tv_sec),
                         static_cast<int64_t>(info.st_mtim.tv_nsec)};
        }
    }
    return stamps;
}

// The caller's pointer is replaced only on success, so a failed load leaves the socket it already
// holds in use.
int CSslInterface::MakeSocket(std::unique_ptr<CSslSocket>& socket)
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
        SetErrorInfo(factory.GetError());
        return rc;
    }
    made->SetAcceptWait(m_ui4AcceptWaitMs);
    socket.reset(made);
    return RC_SUCCESS;
}

int CSslInterface::Create()
{
    // Stamped before reading, so a change made while loading is seen later.
    m_aLoaded = StampFiles();
    // Accept prefers this socket, so one left from an earlier reload would hide the files loaded
    // now.
    m_pServed.reset();
    return MakeSocket(m_pSocket);
}

// Never replaces m_pSocket, which is the one listening; only the source of new connections'
// settings changes. If a certificate is replaced before its key, a load in between may fail, and
// the key's new stamp then causes another try.
void CSslInterface::ReloadWhenChanged()
{
    const FileStamps now = StampFiles();
    if (now == m_aLoaded)
    {
        return;
    }
    // A change that does not load is not tried again before the next one.
    m_aLoaded = now;
    std::unique_ptr<CSslSocket> made;
    const int rc = MakeSocket(made);
    if (rc == RC_SUCCESS)
    {
        m_pServed = std::move(made);
        return;
    }
    CBaseLogger* logger = CBaseLogger::GetInstance();
    if (logger != nullptr)
    {
        logger->Log(eLogLevelTag::SEVERE,
                    PString("Changed TLS files could not be loaded, the loaded ones stay in use: ") +
                        GetErrorText(),
                    rc);
    }
}

int CSslInterface::Connect()
{
    if (!m_pSocket)
    {
        return NotInitialized();
    }
    // Nothing read on an earlier connection belongs to the new one.
    DropReadBuffer();
    // Buffered reports 0 while this is set, so without the reset ReceiveInto would succeed with no
    // bytes.
    m_bClosed = false;
    PString peer;
    return FromSocket(m_pSocket->Connect(m_sHost, m_ui4Port, peer));
}

// Nothing to do: Listen passes the host and port to the socket itself.
int CSslInterface::Bind()
{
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
    // Remembered as well as applied, because MakeSocket gives it to sockets made later.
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
        // A time-out is the ordinary result of an idle listener, so it leaves the error text
        // alone.
        return rc == RC_TIMEOUT ? rc : FromSocket(rc);
    }
    // Done after the wait, so the connection just taken already gets the changed files.
    ReloadWhenChanged();
    const CSslSocket& served = m_pServed ? *m_pServed : *m_pSocket;
    // The connection needs no passwords: it never loads the files itself.
    std::unique_ptr<CSslInterface> connection(
        new (std::nothrow) CSslInterface(m_i4Mode, m_ui4Port, m_stProtocols, m_sHost, m_sCaFile,
                                         m_sCertificateFile, m_sKeyFile, PString(), PString()));
    if (connection)
    {
        connection->m_pSocket = served.NewConnectionSocket();
    }
    if (!connection || !connection->m_pSocket)
    {
        // The node has not been adopted yet, so it must be disconnected here.
        nptDisconnect(node);
        SetErrorInfo(PString("Out of memory!"));
        return RC_OUT_OF_MEMORY;
    }
    PString address;
    connection->m_pSocket->Adopt(node, address);
    connection->m_pPending = node;
    connection->SetIpAddress(address);
    connection->SetPortNumber(static_cast<int>(m_ui4Port));
    connection->SetBindHost(m_sHost);
    *out = connection.release();
    return RC_SUCCESS;
}

// Does its work once per accepted connection. Outgoing connections have no pending node and pass
// straight through. The call that fails returns the real code, later ones RC_DISCONNECTED.
int CSslInterface::Handshake()
{
    if (m_bHandshakeFailed)
    {
        return RC_DISCONNECTED;
    }
    if (m_pPending == nullptr)
    {
        return RC_SUCCESS;
    }
    stSSNNode* node = m_pPending;
    // Cleared before the attempt, so the node is never used for a second handshake.
    m_pPending = nullptr;
    PString subject, address;
    const int rc = FromSocket(m_pSocket->AcceptConnection(node, subject, address));
    if (rc != RC_SUCCESS)
    {
        // Nothing can follow; a loop that reads on must see the end of the
        // connection, not this failure again at once.
        m_pSocket->Close();
        m_bHandshakeFailed = true;
    }
    return rc;
}

int CSslInterface::Send(const CByteBuffer& data)
{
    if (!m_pSocket)
    {
        return NotInitialized();
    }
    const int rc = Handshake();
    return rc == RC_SUCCESS ? FromSocket(m_pSocket->Write(data)) : rc;
}

// Gathers small parts so that they share a write. Parts of 100 and 20000 bytes go out as one write
// of 16384 (100 + 16284) and one of 3716. When a write fails, earlier chunks have already been
// written.
int CSslInterface::SendParts(const stSendPart* parts, unsigned int count)
{
    unsigned int total = 0;
    const int valid = PartsTotal(parts, count, total);
    if (valid != RC_SUCCESS)
    {
        return valid;
    }
    if (total == 0 || !m_pSocket)
    {
        // Refused the same way as a single buffer.
        return CCommunicationInterface::SendParts(parts, count);
    }
    int rc = Handshake();
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // A message of up to one record makes the chunk its own size, so 200 bytes ask for a 200-byte
    // buffer; a larger buffer from an earlier send is reused.
    const unsigned int chunk = std::min(total, kTlsRecord);
    if (m_clSendBuffer.GetCapacity() < chunk)
    {
        m_clSendBuffer.Destroy();
        if (m_clSendBuffer.Create(chunk) != RC_SUCCESS)
        {
            return RC_OUT_OF_MEMORY;
        }
    }
    unsigned char* const gather = m_clSendBuffer.GetData();
    unsigned int filled = 0;
    for (unsigned int i = 0; i < count; ++i)
    {
        const unsigned char* from = parts[i].m_pData;
        unsigned int left = parts[i].m_ui4Count;
        while (left > 0)
        {
            // At least 1, since filled goes back to 0 whenever it reaches chunk; the loop
            // therefore ends.
            const unsigned int n = std::min(left, chunk - filled);
            memcpy(gather + filled, from, n);
            filled += n;
            from += n;
            left -= n;
            if (filled == chunk)
            {
                m_clSendBuffer.SetCount(filled);
                rc = FromSocket(m_pSocket->Write(m_clSendBuffer));
                if (rc != RC_SUCCESS)
                {
                    return rc;
                }
                filled = 0;
            }
        }
    }
    // Only a message longer than one chunk can leave a rest; a shorter one filled its chunk
    // exactly and was written in the loop.
    if (filled > 0)
    {
        m_clSendBuffer.SetCount(filled);
        rc = FromSocket(m_pSocket->Write(m_clSendBuffer));
    }
    return rc;
}

// Close only sets the flag and leaves the buffer and position alone; bytes still unread then count
// as gone.
unsigned int CSslInterface::Buffered() const
{
    return m_bClosed.load(std::memory_order_relaxed) ? 0 : m_clReadBuffer.GetCount() - m_ui4ReadPos;
}

// With 1000 bytes held and a capacity of 300, hands out 300 and leaves 700 for the next call.
unsigned int CSslInterface::TakeBuffered(unsigned char* data, unsigned int capacity)
{
    const unsigned int n = std::min(capacity, Buffered());
    memcpy(data, m_clReadBuffer.GetData() + m_ui4ReadPos, n);
    m_ui4ReadPos += n;
    return n;
}

void CSslInterface::DropReadBuffer()
{
    m_clReadBuffer.SetCount(0);
    m_ui4ReadPos = 0;
}

// Called when nothing is left to hand out, so dropping the old content loses nothing. The memory
// is created once and reused.
int CSslInterface::FillReadBuffer()
{
    DropReadBuffer();
    if (m_clReadBuffer.GetCapacity() == 0 && m_clReadBuffer.Create(kTlsRecord) != RC_SUCCESS)
    {
        SetErrorInfo(PString("Out of memory!"));
        return RC_OUT_OF_MEMORY;
    }
    const int rc = FromSocket(m_pSocket->Read(m_clReadBuffer));
    if (rc != RC_SUCCESS)
    {
        // Keeps a later receive from handing out bytes of a failed read.
        DropReadBuffer();
    }
    return rc;
}

int CSslInterface::Receive(CByteBuffer& data)
{
    if (!m_pSocket)
    {
        return NotInitialized();
    }
    // Leftovers of an earlier ReceiveInto come first, to keep the stream in order; they may fill
    // only part of the buffer. Otherwise the socket reads straight into the caller's buffer.
    if (Buffered() > 0 && data.GetData() != nullptr && data.GetCapacity() > 0)
    {
        data.SetCount(TakeBuffered(data.GetData(), data.GetCapacity()));
        return RC_SUCCESS;
    }
    const int rc = Handshake();
    return rc == RC_SUCCESS ? FromSocket(m_pSocket->Read(data)) : rc;
}

int CSslInterface::ReceiveInto(unsigned char* data, unsigned int capacity, unsigned int& count)
{
    count = 0;
    if (data == nullptr || capacity == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    if (!m_pSocket)
    {
        return NotInitialized();
    }
    // Asking for 4 bytes and then 200 can thus cost a single socket read: the first call fills the
    // buffer, the second is served from it.
    if (Buffered() == 0)
    {
        int rc = Handshake();
        if (rc == RC_SUCCESS)
        {
            rc = FillReadBuffer();
        }
        if (rc != RC_SUCCESS)
        {
            return rc;
        }
    }
    count = TakeBuffered(data, capacity);
    return RC_SUCCESS;
}

int CSslInterface::Close()
{
    if (!m_pSocket)
    {
        return NotInitialized();
    }
    // Set before the socket closes and whatever that returns, so buffered bytes are no longer
    // handed out.
    m_bClosed = true;
    return FromSocket(m_pSocket->Close());
}
