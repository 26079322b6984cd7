// The TLS provider of the network library on OpenSSL: the TLS policy of the
// system (protocol versions, ciphers, peer verification) and the handshakes,
// reads and writes of its connections. Every socket wait is bounded.

#include "pipnpt.h"
#include "creturncode.h"
#include "pchar.h"
#include "pipkpt.h"
#include "pipx509ptr.h"
#include "psocket.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

// The table below was written against these numbers.
static_assert(SSL_R_CERTIFICATE_VERIFY_FAILED == 134, "reason numbers changed");
static_assert(SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED == 1044, "reason numbers changed");
static_assert(SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED == 1045, "reason numbers changed");
static_assert(SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN == 1046, "reason numbers changed");
static_assert(SSL_R_TLSV1_ALERT_UNKNOWN_CA == 1048, "reason numbers changed");

namespace
{

struct stSslReason
{
    int iReason;
    int iCode;
};

const stSslReason SSL_REASONS[] = {
    {SSL_R_CERTIFICATE_VERIFY_FAILED, RC_CERT_NOT_VERIFIED},
    {SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED, RC_CERT_REVOKED},
    {SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED, RC_CERT_EXPIRED},
    {SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN, RC_CERT_UNKNOWN},
    {SSL_R_SSLV3_ALERT_NO_CERTIFICATE, RC_SSL_ERROR},
    {SSL_R_SSLV3_ALERT_BAD_CERTIFICATE, RC_SSL_ERROR},
    {SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE, RC_SSL_ERROR},
    {SSL_R_TLSV1_ALERT_UNKNOWN_CA, RC_SSL_ERROR},
    {SSL_R_CERT_LENGTH_MISMATCH, RC_SSL_ERROR},
    {SSL_R_MISSING_RSA_CERTIFICATE, RC_SSL_ERROR},
    {SSL_R_MISSING_RSA_ENCRYPTING_CERT, RC_SSL_ERROR},
    {SSL_R_MISSING_RSA_SIGNING_CERT, RC_SSL_ERROR},
    {SSL_R_NO_CERTIFICATES_RETURNED, RC_SSL_ERROR},
    {SSL_R_NO_CERTIFICATE_ASSIGNED, RC_SSL_ERROR},
    {SSL_R_NO_CERTIFICATE_SET, RC_SSL_ERROR},
    {SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE, RC_SSL_ERROR},
    {SSL_R_UNKNOWN_CERTIFICATE_TYPE, RC_SSL_ERROR},
    // A peer that just goes away is the end of the stream, not a TLS fault.
    {SSL_R_UNEXPECTED_EOF_WHILE_READING, RC_DISCONNECTED},
};

// OpenSSL's socket BIO writes with write(), which raises SIGPIPE on a peer
// that has gone; this one sends with MSG_NOSIGNAL and is otherwise the same.
int sendNoSignal(BIO* b, const char* data, int len)
{
    int fd = -1;
    BIO_get_fd(b, &fd);
    errno = 0;
    const ssize_t n = send(fd, data, static_cast<size_t>(len), MSG_NOSIGNAL);
    BIO_clear_retry_flags(b);
    if (n <= 0 && BIO_sock_should_retry(static_cast<int>(n)))
    {
        BIO_set_retry_write(b);
    }
    return static_cast<int>(n);
}

const BIO_METHOD* socketMethod()
{
    static BIO_METHOD* const method = []
    {
        const BIO_METHOD* base = BIO_s_socket();
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                        "socket without SIGPIPE");
        if (made != nullptr && (BIO_meth_set_write(made, sendNoSignal) != 1 ||
                                BIO_meth_set_read(made, BIO_meth_get_read(base)) != 1 ||
                                BIO_meth_set_puts(made, BIO_meth_get_puts(base)) != 1 ||
                                BIO_meth_set_ctrl(made, BIO_meth_get_ctrl(base)) != 1 ||
                                BIO_meth_set_create(made, BIO_meth_get_create(base)) != 1 ||
                                BIO_meth_set_destroy(made, BIO_meth_get_destroy(base)) != 1))
        {
            BIO_meth_free(made);
            made = nullptr;
        }
        return made;
    }();
    return method;
}

// Binds the socket to the TLS object; the socket stays the caller's.
bool bindSocket(SSL* ssl, int sock)
{
    const BIO_METHOD* method = socketMethod();
    BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
    if (bio == nullptr)
    {
        return false;
    }
    BIO_set_fd(bio, sock, BIO_NOCLOSE);
    SSL_set_bio(ssl, bio, bio);
    return true;
}

// Emptying the queue clears every one of its slots; an empty queue, the
// usual case around each read and write, is only looked at.
void clearErrors()
{
    if (ERR_peek_error() != 0)
    {
        ERR_clear_error();
    }
}

// The earliest queued error of this thread, mapped; the queue is emptied.
int getSSLError(int defaultCode)
{
    const unsigned long err = ERR_get_error();
    clearErrors();
    if (err == 0 || ERR_GET_LIB(err) != ERR_LIB_SSL)
    {
        return defaultCode;
    }
    const int reason = ERR_GET_REASON(err);
    for (const stSslReason& r : SSL_REASONS)
    {
        if (r.iReason == reason)
        {
            return r.iCode;
        }
    }
    return defaultCode;
}

// 1 when the socket is ready, -4 after waitMs, 0 for a descriptor that is
// not open (waiting again would fail at once again).
int waitSocket(int sock, bool forRead, uint32_t waitMs)
{
    struct pollfd p = {sock, static_cast<short>(forRead ? POLLIN : POLLOUT), 0};
    for (;;)
    {
        const int n = poll(&p, 1, static_cast<int>(waitMs > INT32_MAX ? INT32_MAX : waitMs));
        if (n > 0)
        {
            return (p.revents & POLLNVAL) != 0 ? RC_FAILED : RC_SUCCESS;
        }
        if (n == 0)
        {
            return RC_TIMEOUT;
        }
        if (errno != EINTR)
        {
            return getSockError(errno);
        }
    }
}

enum class eIoEnd
{
    Done,   // the operation returned > 0 (or 1 for a handshake)
    Failed, // SSL_get_error says SSL; the error queue is still filled
    Closed, // zero return or a system-call error: the peer is gone
    Timeout,
    WaitError, // waitCode holds the code
};

struct stIoResult
{
    eIoEnd eEnd;
    int iValue;
    int iWaitCode;
};

// How long the socket waits of one operation may take: each wait on its own
// (reads, writes), or all of them together (handshakes, so a peer that
// trickles a byte now and then cannot stretch one).
class CWaitLimit
{
public:
    static CWaitLimit EachWait(uint32_t ms) { return CWaitLimit(ms, false); }
    static CWaitLimit Overall(uint32_t ms) { return CWaitLimit(ms, true); }

    // The next wait; 0 once an overall limit is used up.
    uint32_t NextWaitMs() const
    {
        if (!m_bOverall)
        {
            return m_ui4Ms;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
        return left <= 0 ? 0 : static_cast<uint32_t>(left);
    }

private:
    using Clock = std::chrono::steady_clock;

    // Reads and writes need no clock.
    CWaitLimit(uint32_t ms, bool overall)
        : m_ui4Ms(ms), m_bOverall(overall),
          m_deadline(overall ? Clock::now() + std::chrono::milliseconds(ms) : Clock::time_point())
    {
    }

    uint32_t m_ui4Ms;
    bool m_bOverall;
    Clock::time_point m_deadline;
};

// Runs one TLS operation until it completes. On a non-blocking socket it
// waits for the socket whenever OpenSSL asks for it; on one that blocks with
// its own time-outs such an ask is that time-out.
template <typename Op> stIoResult driveIo(SSL* ssl, const CWaitLimit& limit, bool blocking, Op op)
{
    constexpr int MAX_INTERRUPTS = 1001;
    int interrupts = 0;
    // SSL_get_error needs an empty queue; a want-read or want-write answer
    // leaves it empty, so only the first try and an interrupted one look.
    bool clear = true;
    for (;;)
    {
        if (clear)
        {
            clearErrors();
            clear = false;
        }
        errno = 0;
        const int n = op();
        if (n > 0)
        {
            return {eIoEnd::Done, n, 0};
        }
        const int err = SSL_get_error(ssl, n);
        const bool wantRead = err == SSL_ERROR_WANT_READ;
        if (blocking && (wantRead || err == SSL_ERROR_WANT_WRITE))
        {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
            {
                return {eIoEnd::Timeout, n, RC_TIMEOUT};
            }
            // A signal cut the wait short, or OpenSSL wants another go.
            if (++interrupts < MAX_INTERRUPTS)
            {
                clear = errno == EINTR;
                continue;
            }
            return {eIoEnd::Closed, n, 0};
        }
        int wait = RC_SUCCESS;
        switch (err)
        {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            wait = waitSocket(SSL_get_fd(ssl), wantRead, limit.NextWaitMs());
            break;
        case SSL_ERROR_ZERO_RETURN:
            return {eIoEnd::Closed, n, 0};
        case SSL_ERROR_SYSCALL:
            if (errno == EINTR && ++interrupts < MAX_INTERRUPTS)
            {
                clear = true;
                continue;
            }
            return {eIoEnd::Closed, n, 0};
        default:
            return {eIoEnd::Failed, n, 0};
        }
        if (wait == RC_TIMEOUT)
        {
            return {eIoEnd::Timeout, n, wait};
        }
        if (wait != RC_SUCCESS)
        {
            return {eIoEnd::WaitError, n, wait};
        }
    }
}

// After the handshake a connection's socket blocks, with the read and write
// waits as its own time-outs: a read that finds nothing sleeps in that one
// call instead of failing and polling, as on a plain connection. The waits
// the socket holds are kept in the TLS object, so a change of them reaches
// the socket at its next read or write.
class CSocketWaits
{
public:
    // Whether the socket blocks with the current waits. Not when a wait is
    // 0 (no limit to the system) or the socket refused: it then stays
    // non-blocking and is polled.
    static bool Prepare(SSL* ssl, const stNptTimeouts& t)
    {
        if (Index() < 0)
        {
            return false;
        }
        const uintptr_t wanted = Key(t);
        const uintptr_t held = reinterpret_cast<uintptr_t>(SSL_get_ex_data(ssl, Index()));
        if (wanted == held)
        {
            return held != 0;
        }
        const int sock = SSL_get_fd(ssl);
        // The time-outs go on before the socket blocks: it never blocks
        // without a limit.
        const bool blocking = wanted != 0 && SetTimeout(sock, SO_RCVTIMEO, t.ui4ReadMs) &&
                              SetTimeout(sock, SO_SNDTIMEO, t.ui4WriteMs) &&
                              P_setSocketNonBlocking(sock, 0) == RC_SUCCESS &&
                              SSL_set_ex_data(ssl, Index(), reinterpret_cast<void*>(wanted)) == 1;
        if (!blocking)
        {
            Unblock(ssl, sock);
        }
        return blocking;
    }

    // Non-blocking again, as during a handshake.
    static void Release(SSL* ssl)
    {
        if (Index() >= 0 && SSL_get_ex_data(ssl, Index()) != nullptr)
        {
            Unblock(ssl, SSL_get_fd(ssl));
        }
    }

private:
    static_assert(sizeof(uintptr_t) >= 2 * sizeof(uint32_t), "both waits fit in a pointer");

    static void Unblock(SSL* ssl, int sock)
    {
        P_setSocketNonBlocking(sock, 1);
        SSL_set_ex_data(ssl, Index(), nullptr);
    }

    // Both waits in one value; 0 when either is 0.
    static uintptr_t Key(const stNptTimeouts& t)
    {
        return t.ui4ReadMs == 0 || t.ui4WriteMs == 0
                   ? 0
                   : (static_cast<uintptr_t>(t.ui4ReadMs) << 32) | static_cast<uintptr_t>(t.ui4WriteMs);
    }

    static bool SetTimeout(int sock, int option, uint32_t ms)
    {
        struct timeval tv = {};
        tv.tv_sec = static_cast<time_t>(ms / 1000);
        tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
        return setsockopt(sock, SOL_SOCKET, option, &tv, sizeof(tv)) == 0;
    }

    static int Index()
    {
        static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        return index;
    }
};

CWaitLimit handshakeLimit()
{
    stNptTimeouts t;
    nptGetTimeouts(&t);
    return CWaitLimit::Overall(t.ui4HandshakeMs);
}

int subjectOf(SSL* ssl, char** subject)
{
    PipX509Ptr peer(SSL_get1_peer_certificate(ssl));
    if (peer == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    char* text = getSzName(X509_get_subject_name(peer.get()));
    if (text == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    *subject = text;
    return RC_SUCCESS;
}

bool isIpv4(const char* host)
{
    struct in_addr a;
    return inet_pton(AF_INET, host, &a) == 1;
}

// An address is matched against the certificate's IP entries; a certificate
// without alternative names may name the address as its common name.
bool certificateNamesAddress(X509* cert, const char* host)
{
    if (X509_check_ip_asc(cert, host, 0) == 1)
    {
        return true;
    }
    if (X509_get_ext_by_NID(cert, NID_subject_alt_name, -1) >= 0)
    {
        return false;
    }
    char cn[256] = {};
    const int len = X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof(cn));
    return len > 0 && static_cast<size_t>(len) == strlen(cn) && strcmp(cn, host) == 0;
}

// A time-out, a certificate that did not verify (-234), else the default or,
// when asked, the mapped reason. A peer that hangs up during a handshake is a
// failed handshake, not an end of stream.
int handshakeFailure(SSL* ssl, const stIoResult& r, int defaultCode, bool mapReason)
{
    if (r.eEnd == eIoEnd::Timeout)
    {
        ERR_clear_error();
        return RC_TIMEOUT;
    }
    if (SSL_get_verify_result(ssl) != X509_V_OK)
    {
        ERR_clear_error();
        return RC_CERT_NOT_VERIFIED;
    }
    if (r.eEnd == eIoEnd::Failed && mapReason)
    {
        const int rc = getSSLError(defaultCode);
        return rc == RC_DISCONNECTED ? defaultCode : rc;
    }
    ERR_clear_error();
    return r.eEnd == eIoEnd::WaitError ? r.iWaitCode : defaultCode;
}

} // namespace

int pipNptInitProvider(const void* /*config*/, void* /*provData*/)
{
    return RC_SUCCESS;
}

int pipNptCloseProvider(void* /*provData*/)
{
    return RC_SUCCESS;
}

int pipNptInitSession(stKptSlot* session, int32_t type, stKptSlot* privKey, stKptSlot* cert, stKptSlot* trust,
                      const stProtocolsAndCiphers* settings)
{
    const bool ownCert = type != NPT_TLS_CLIENT_NOCERT;
    if (session == nullptr || trust == nullptr || trust->pvData == nullptr || settings == nullptr ||
        (ownCert &&
         (privKey == nullptr || privKey->pvData == nullptr || cert == nullptr || cert->pvData == nullptr)))
    {
        return RC_INVALID_PARAMETER;
    }
    const bool client = type == NPT_TLS_CLIENT || type == NPT_TLS_CLIENT_NOCERT;
    if (!client && type != NPT_TLS_SERVER_CLIENTCERT && type != NPT_TLS_SERVER)
    {
        return RC_INVALID_PARAMETER;
    }
    OPENSSL_init_ssl(0, nullptr);
    PipSslCtxPtr ctx(SSL_CTX_new(client ? TLS_client_method() : TLS_server_method()));
    if (ctx == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    // TLS 1.3 always; TLS 1.2 only when switched on.
    if (SSL_CTX_set_min_proto_version(ctx.get(),
                                      settings->ui4TLSv12 != 0 ? TLS1_2_VERSION : TLS1_3_VERSION) != 1)
    {
        return RC_SSL_ERROR;
    }
    int mode = SSL_VERIFY_NONE;
    if (type == NPT_TLS_CLIENT || type == NPT_TLS_SERVER_CLIENTCERT)
    {
        mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
    }
    else if (type == NPT_TLS_CLIENT_NOCERT)
    {
        mode = SSL_VERIFY_PEER;
    }
    // No callback: OpenSSL's verdict stands, so a stale or missing CRL fails
    // verification as soon as the store holds CRLs.
    SSL_CTX_set_verify(ctx.get(), mode, nullptr);
    SSL_CTX_set_verify_depth(ctx.get(), 1);
    SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
    // Each socket read takes what has arrived, not a record header and then
    // its body in two reads.
    SSL_CTX_set_read_ahead(ctx.get(), 1);
    SSL_CTX_set_num_tickets(ctx.get(), 0);
    if (SSL_CTX_set_cipher_list(ctx.get(), settings->szCipherList) != 1)
    {
        ERR_clear_error();
        return RC_NO_VALID_CIPHERS;
    }
    if (ownCert)
    {
        PipPkeyPtr key(getEVPFromBlob(privKey, PIP_KPT_PRIVATE));
        PipX509Ptr copy(X509_dup(static_cast<X509*>(cert->pvData)));
        if (key == nullptr || copy == nullptr)
        {
            return RC_OUT_OF_MEMORY;
        }
        if (SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1 ||
            SSL_CTX_use_certificate(ctx.get(), copy.get()) != 1)
        {
            return getSSLError(RC_X509_SET_FAILED);
        }
        if (SSL_CTX_check_private_key(ctx.get()) != 1)
        {
            return getSSLError(RC_X509_VERIFY_FAILED);
        }
    }
    X509_STORE* store = copyX509Store(static_cast<X509_STORE*>(trust->pvData));
    if (store == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    SSL_CTX_set_cert_store(ctx.get(), store);
    *session = {8, ctx.release()};
    return RC_SUCCESS;
}

int pipNptEndSession(stKptSlot* session)
{
    if (session == nullptr || session->pvData == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    SSL_CTX_free(static_cast<SSL_CTX*>(session->pvData));
    *session = {0, nullptr};
    return RC_SUCCESS;
}

int pipNptConnect(stKptSlot* session, stKptSlot* conn, int sock, const char* host, char** peerSubject)
{
    if (session == nullptr || session->pvData == nullptr || conn == nullptr || host == nullptr ||
        peerSubject == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    PipSslPtr ssl(SSL_new(static_cast<SSL_CTX*>(session->pvData)));
    if (ssl == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    int rc = P_setSocketNonBlocking(sock, 1);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    const bool address = isIpv4(host);
    // The server must prove it is the host asked for, not just any holder of
    // a certificate from our CA.
    if (!bindSocket(ssl.get(), sock) ||
        (!address && (SSL_set_tlsext_host_name(ssl.get(), host) != 1 || SSL_set1_host(ssl.get(), host) != 1)))
    {
        ERR_clear_error();
        return RC_OUT_OF_MEMORY;
    }
    const stIoResult r = driveIo(ssl.get(), handshakeLimit(), false, [&] { return SSL_connect(ssl.get()); });
    if (r.eEnd != eIoEnd::Done)
    {
        return handshakeFailure(ssl.get(), r, RC_FAILED, false);
    }
    PipX509Ptr peer(SSL_get1_peer_certificate(ssl.get()));
    if (address && peer != nullptr && !certificateNamesAddress(peer.get(), host))
    {
        SSL_shutdown(ssl.get());
        return RC_CERT_NOT_VERIFIED;
    }
    rc = subjectOf(ssl.get(), peerSubject);
    if (rc != RC_SUCCESS)
    {
        SSL_shutdown(ssl.get());
        return rc;
    }
    *conn = {8, ssl.release()};
    return RC_SUCCESS;
}

int pipNptDisconnect(stKptSlot* conn, int32_t type)
{
    if (conn == nullptr || conn->pvData == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    auto* ssl = static_cast<SSL*>(conn->pvData);
    if (type == NPT_TLS_CLIENT || type == NPT_TLS_CLIENT_NOCERT)
    {
        // Once, without waiting for the peer's notification, and without
        // waiting for room to send our own.
        CSocketWaits::Release(ssl);
        SSL_shutdown(ssl);
        ERR_clear_error();
    }
    SSL_free(ssl);
    *conn = {0, nullptr};
    return RC_SUCCESS;
}

int pipNptListen(stKptSlot* /*session*/, stKptSlot* /*listener*/, int32_t /*type*/)
{
    return RC_SUCCESS;
}

int pipNptEndListen(stKptSlot* /*listener*/)
{
    return RC_SUCCESS;
}

int pipNptAccept(stKptSlot* /*listener*/, stKptSlot* /*conn*/)
{
    return RC_SUCCESS;
}

int pipNptAcceptConnect(stKptSlot* session, stKptSlot* conn, int32_t type, int sock, char** peerSubject,
                        char* address, uint32_t addressLen)
{
    if (session == nullptr || session->pvData == nullptr || conn == nullptr || peerSubject == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    PipSslPtr ssl(SSL_new(static_cast<SSL_CTX*>(session->pvData)));
    if (ssl == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    // Non-blocking, so a client that stalls the handshake cannot hold the
    // connection thread for ever.
    int rc = P_setSocketNonBlocking(sock, 1);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    if (!bindSocket(ssl.get(), sock))
    {
        ERR_clear_error();
        return RC_OUT_OF_MEMORY;
    }
    const stIoResult r = driveIo(ssl.get(), handshakeLimit(), false, [&] { return SSL_accept(ssl.get()); });
    if (r.eEnd != eIoEnd::Done)
    {
        return handshakeFailure(ssl.get(), r, RC_SSL_ERROR, true);
    }
    if (type == NPT_TLS_SERVER_CLIENTCERT)
    {
        rc = subjectOf(ssl.get(), peerSubject);
        if (rc != RC_SUCCESS)
        {
            return rc;
        }
    }
    *conn = {8, ssl.release()};
    if (address != nullptr && addressLen > 0)
    {
        struct sockaddr_in peer = {};
        socklen_t len = sizeof(peer);
        char text[INET_ADDRSTRLEN] = {};
        if (getpeername(sock, reinterpret_cast<struct sockaddr*>(&peer), &len) == 0 &&
            peer.sin_family == AF_INET && inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text)) != nullptr)
        {
            const size_t n = strlen(text);
            P_strncpy(address, addressLen, text,
                      static_cast<unsigned int>(n < addressLen ? n : addressLen - 1));
        }
    }
    return RC_SUCCESS;
}

int pipNptWrite(stKptSlot* conn, const uint8_t* data, uint32_t len)
{
    if (conn == nullptr || conn->pvData == nullptr || data == nullptr || len == 0 || len > INT32_MAX)
    {
        return RC_INVALID_PARAMETER;
    }
    auto* ssl = static_cast<SSL*>(conn->pvData);
    stNptTimeouts t;
    nptGetTimeouts(&t);
    const bool blocking = CSocketWaits::Prepare(ssl, t);
    const stIoResult r = driveIo(ssl, CWaitLimit::EachWait(t.ui4WriteMs), blocking,
                                 [&] { return SSL_write(ssl, data, static_cast<int>(len)); });
    if (r.eEnd == eIoEnd::Done)
    {
        return static_cast<uint32_t>(r.iValue) == len ? RC_SUCCESS : RC_SSL_ERROR;
    }
    clearErrors();
    return r.eEnd == eIoEnd::Timeout ? RC_TIMEOUT : RC_SSL_ERROR;
}

int pipNptRead(stKptSlot* conn, uint8_t* buffer, uint32_t* len)
{
    if (conn == nullptr || conn->pvData == nullptr || buffer == nullptr || len == nullptr || *len == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    auto* ssl = static_cast<SSL*>(conn->pvData);
    stNptTimeouts t;
    nptGetTimeouts(&t);
    const int want = *len > INT32_MAX ? INT32_MAX : static_cast<int>(*len);
    const bool blocking = CSocketWaits::Prepare(ssl, t);
    const stIoResult r = driveIo(ssl, CWaitLimit::EachWait(t.ui4ReadMs), blocking,
                                 [&] { return SSL_read(ssl, buffer, want); });
    switch (r.eEnd)
    {
    case eIoEnd::Done:
        *len = static_cast<uint32_t>(r.iValue);
        return RC_SUCCESS;
    case eIoEnd::Closed:
        clearErrors();
        return RC_DISCONNECTED;
    case eIoEnd::Timeout:
        return RC_TIMEOUT;
    case eIoEnd::WaitError:
        return r.iWaitCode;
    default:
        return getSSLError(RC_SSL_ERROR);
    }
}

const stNptFuncs pipNptFuncs = {
    pipNptInitProvider, pipNptCloseProvider, pipNptInitSession, pipNptEndSession,
    pipNptConnect,      pipNptDisconnect,    pipNptListen,      pipNptEndListen,
    pipNptAccept,       pipNptAcceptConnect, pipNptWrite,       pipNptRead,
};
