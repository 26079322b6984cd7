/*
 * Wraps stream sockets in calls that return RC codes instead of errno and limit their waits by
 * process-wide time-outs. By default a wait is a poll before the system call, built on waitFor.
 * After P_setSocketWaits the time-outs sit in the socket itself, and P_recvTimed and a prepared
 * P_sendv leave the waiting to the kernel, which saves the poll. Such sockets keep the old limits
 * until P_setSocketWaits runs again; the generation number tells their users when that is due. A
 * socket of -1 means none and is refused throughout.
 */
#include "psocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>

#include "creturncode.h"
#include "psystem.h"

namespace
{
// Each time-out is an atomic of its own, so calls read them without a lock. A call that runs
// beside P_setSocketTimeouts may see some new values and some old ones.
std::atomic<unsigned int> g_acceptFirstMs{P_DEFAULT_SOCKET_TIMEOUTS.m_ui4AcceptFirstMs};
std::atomic<unsigned int> g_acceptSecondMs{P_DEFAULT_SOCKET_TIMEOUTS.m_ui4AcceptSecondMs};
std::atomic<unsigned int> g_connectMs{P_DEFAULT_SOCKET_TIMEOUTS.m_ui4ConnectMs};
std::atomic<unsigned int> g_recvFirstMs{P_DEFAULT_SOCKET_TIMEOUTS.m_ui4RecvFirstMs};
std::atomic<unsigned int> g_recvSecondMs{P_DEFAULT_SOCKET_TIMEOUTS.m_ui4RecvSecondMs};
std::atomic<unsigned int> g_sendMs{P_DEFAULT_SOCKET_TIMEOUTS.m_ui4SendMs};
// Raised by one with each change of the time-outs. It starts at 1, so a remembered 0 counts as out
// of date from the beginning.
std::atomic<unsigned int> g_timeoutsGeneration{1};

// Every repeat waits the full time again, so this bounds a first wait under constant signals to
// about 100 times its time-out.
constexpr int kMaxInterruptedWaits = 100;
// Result of a wait cut short by a signal (not a status code).
constexpr int kInterrupted = 1000;

// poll reads a negative time as "wait for ever": 0xFFFFFFFF would arrive as -1. Larger values are
// cut to 0x7FFFFFFF ms, nearly 25 days.
int clampMs(unsigned int ms)
{
    return ms > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(ms);
}

// One poll for a direction: 1 ready, -4 nothing in time, kInterrupted when interrupted,
// else the mapped code.
int waitFor(int sock, short events, unsigned int ms)
{
    struct pollfd p = {sock, events, 0};
    const int n = poll(&p, 1, clampMs(ms));
    if (n < 0)
    {
        return errno == EINTR ? kInterrupted : getSockError(errno);
    }
    // A descriptor that is not open ends the poll at once; as a time-out it
    // would make every caller's retry loop spin.
    if (n > 0 && (p.revents & POLLNVAL) != 0)
    {
        return getSockError(EBADF);
    }
    // poll reports POLLERR and POLLHUP without being asked. They count as ready, so that the read
    // or write that follows returns the real error or the end of the stream.
    if (n == 0 || (p.revents & (events | POLLERR | POLLHUP)) == 0)
    {
        return RC_TIMEOUT;
    }
    return RC_SUCCESS;
}

// 1 ready, -4 not (errors too), 0 after too many interruptions.
int firstWait(int sock, unsigned int ms)
{
    for (int i = 0; i < kMaxInterruptedWaits; ++i)
    {
        const int rc = waitFor(sock, POLLIN, ms);
        if (rc != kInterrupted)
        {
            // An error is turned into a time-out here so that waitReadable goes on to its second
            // wait, which meets the same error and reports it.
            return rc == RC_SUCCESS ? RC_SUCCESS : RC_TIMEOUT;
        }
    }
    return RC_FAILED;
}

// The full time starts again after each signal, so ms limits the quiet stretch since the last one
// and not the whole wait.
int waitUninterrupted(int sock, short events, unsigned int ms)
{
    int rc;
    do
    {
        rc = waitFor(sock, events, ms);
    } while (rc == kInterrupted);
    return rc;
}

// The two waits of accept and receive: the first is repeated when a signal
// cuts it short (0 after too many interruptions) and reports nothing but
// readiness; the second gives the time-out or the mapped error.
int waitReadable(int sock, unsigned int firstMs, unsigned int secondMs)
{
    const int first = firstWait(sock, firstMs);
    // The two times add up: with 1000 and 4000 ms a silent peer is reported after five seconds. A
    // 0 from too many interruptions skips the second wait.
    return first == RC_TIMEOUT ? waitUninterrupted(sock, POLLIN, secondMs) : first;
}

// IPv4 address of a dotted text or a resolved name; -12 when unresolvable.
int resolve(const char* host, unsigned int port, struct sockaddr_in* addr)
{
    memset(addr, 0, sizeof(*addr));
    addr->sin_family = AF_INET;
    addr->sin_port = htons(static_cast<unsigned short>(port));
    if (host == nullptr || host[0] == 0)
    {
        // No host means all local interfaces, which suits a bind; P_connectEx turns an empty host
        // away before it gets here.
        addr->sin_addr.s_addr = htonl(INADDR_ANY);
        return RC_SUCCESS;
    }
    if (inet_pton(AF_INET, host, &addr->sin_addr) == 1)
    {
        return RC_SUCCESS;
    }
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    // The lookup may block for as long as the resolver takes. The connect time-out covers only
    // what comes after it.
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr)
    {
        return RC_UNREACHABLE;
    }
    // The hints allow IPv4 results only, so the cast holds. The first address is used and further
    // ones are not tried.
    addr->sin_addr = reinterpret_cast<struct sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return RC_SUCCESS;
}

// Port 0 is refused, so a bind through this code cannot ask the kernel to choose a port.
bool validPort(unsigned int port)
{
    return port >= 1 && port <= 65535;
}

// Frames are written whole and answered before the next one goes out, so
// there is nothing for Nagle's algorithm to gather: a frame that leaves in
// more than one write (several TLS records, a send cut short by a full
// buffer) would only wait for the peer's delayed acknowledgement. Best
// effort: a socket that refuses it still works.
void setNoDelay(int sock)
{
    const int on = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

// shutdown ends the connection even when another descriptor still refers to it; close alone would
// only drop this one.
void shutAndClose(int sock)
{
    shutdown(sock, SHUT_RDWR);
    close(sock);
}
} // namespace

void P_getSocketTimeouts(stP_SOCKET_TIMEOUTS* timeouts)
{
    if (timeouts == nullptr)
    {
        return;
    }
    timeouts->m_ui4AcceptFirstMs = g_acceptFirstMs;
    timeouts->m_ui4AcceptSecondMs = g_acceptSecondMs;
    timeouts->m_ui4ConnectMs = g_connectMs;
    timeouts->m_ui4RecvFirstMs = g_recvFirstMs;
    timeouts->m_ui4RecvSecondMs = g_recvSecondMs;
    timeouts->m_ui4SendMs = g_sendMs;
}

void P_setSocketTimeouts(const stP_SOCKET_TIMEOUTS* timeouts)
{
    if (timeouts == nullptr)
    {
        return;
    }
    g_acceptFirstMs = timeouts->m_ui4AcceptFirstMs;
    g_acceptSecondMs = timeouts->m_ui4AcceptSecondMs;
    g_connectMs = timeouts->m_ui4ConnectMs;
    g_recvFirstMs = timeouts->m_ui4RecvFirstMs;
    g_recvSecondMs = timeouts->m_ui4RecvSecondMs;
    g_sendMs = timeouts->m_ui4SendMs;
    // After the values, so a reader that saw the old generation sets them again.
    ++g_timeoutsGeneration;
}

unsigned int P_getSocketTimeoutsGeneration()
{
    return g_timeoutsGeneration;
}

// Codes not listed, such as ECONNRESET, EPIPE or EBADF, become RC_FAILED. ETIMEDOUT shares its
// result with a wait that ran out, so callers handle both alike.
int getSockError(int err)
{
    switch (err)
    {
    case EACCES:
        return RC_ACCESS_DENIED;
    case EINVAL:
        return RC_INVALID_PARAMETER;
    case EPROTONOSUPPORT:
    case ESOCKTNOSUPPORT:
    case EOPNOTSUPP:
    case EPFNOSUPPORT:
    case EAFNOSUPPORT:
        return RC_NOT_SUPPORTED;
    case EADDRINUSE:
        return RC_ADDRESS_IN_USE;
    case ENETUNREACH:
    case EHOSTUNREACH:
        return RC_UNREACHABLE;
    case ETIMEDOUT:
        return RC_TIMEOUT;
    case ECONNREFUSED:
        return RC_CONNECTION_REFUSED;
    default:
        return RC_FAILED;
    }
}

int P_initSocketEnv()
{
    return RC_SUCCESS;
}

int P_closeSocketEnv()
{
    return RC_SUCCESS;
}

int P_createSocket(int* sock)
{
    return P_createSocketEx(sock, AF_INET);
}

// P_connect_UNIX needs a socket made here with AF_UNIX, since P_createSocket makes IPv4 ones. The
// output is written only on success.
int P_createSocketEx(int* sock, int family)
{
    if (sock == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // Close-on-exec, so configured commands do not inherit connections.
    const int s = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
    {
        return getSockError(errno);
    }
    *sock = s;
    return RC_SUCCESS;
}

int P_bind(int sock, unsigned int port)
{
    return P_bindEx(sock, nullptr, port, nullptr);
}

int P_bindEx(int sock, const char* host, unsigned int port, stP_RETURNINFO* info)
{
    if (sock == -1 || !validPort(port))
    {
        if (info != nullptr)
        {
            P_setInfoMessage(CReturnCode::Text(RC_INVALID_PARAMETER), info->m_szMessage);
        }
        return RC_INVALID_PARAMETER;
    }
    struct sockaddr_in addr;
    if (resolve(host, port, &addr) != RC_SUCCESS)
    {
        if (info != nullptr)
        {
            P_setInfoMessage("Host not found", info->m_szMessage);
        }
        return RC_UNREACHABLE;
    }
    const int on = 1;
    // Has to be set before bind. It lets a restarted server take its port again while old
    // connections on it are still in TIME_WAIT. Its result is not needed: a port that stays
    // blocked shows up in bind.
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (bind(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0)
    {
        // Saved first, because the calls that build the message may change errno.
        const int err = errno;
        P_getReturnInfo(err, info);
        return getSockError(err);
    }
    return RC_SUCCESS;
}

int P_listen(int sock)
{
    if (sock == -1)
    {
        return RC_INVALID_PARAMETER;
    }
    // The 256 is the wanted queue of connections not yet accepted; the kernel may cut it to its
    // own limit.
    return listen(sock, 256) == 0 ? RC_SUCCESS : getSockError(errno);
}

int P_accept(int sock, int* client)
{
    return P_acceptEx(sock, client, nullptr, 0);
}

int P_acceptEx(int sock, int* client, char* address, unsigned int size)
{
    if (sock == -1 || client == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // accept has no time limit of its own, so the wait comes first.
    const int ready = waitReadable(sock, g_acceptFirstMs, g_acceptSecondMs);
    if (ready != RC_SUCCESS)
    {
        return ready;
    }
    struct sockaddr_in peer = {};
    socklen_t peerLength = sizeof(peer);
    // An accepted socket does not take over close-on-exec from the listening one. Setting it
    // within the call leaves no moment in which another thread could start a command that inherits
    // it.
    const int s = accept4(sock, reinterpret_cast<struct sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
    if (s < 0)
    {
        return getSockError(errno);
    }
    setNoDelay(s);
    *client = s;
    if (address != nullptr && size > 0)
    {
        char text[INET_ADDRSTRLEN] = {};
        if (peer.sin_family != AF_INET || inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text)) == nullptr)
        {
            text[0] = 0;
        }
        if (strlen(text) < size)
        {
            memcpy(address, text, strlen(text) + 1);
        }
    }
    return RC_SUCCESS;
}

int P_connect(int sock, const char* host, unsigned int port)
{
    return P_connect_INET(sock, host, port);
}

int P_connect_INET(int sock, const char* host, unsigned int port)
{
    return P_connectEx(sock, host, port, nullptr);
}

// Who closes the socket after a failed attempt depends on mustClose: with a pointer it is set to 1
// and the caller closes, without one the socket is closed here and its number must not be used
// again. Failures before the attempt, such as a bad argument or an unknown host, leave the socket
// open in both cases and mustClose at 0.
int P_connectEx(int sock, const char* host, unsigned int port, int* mustClose)
{
    if (mustClose != nullptr)
    {
        *mustClose = 0;
    }
    // An empty host would mean "any address", which names no peer.
    if (sock == -1 || host == nullptr || host[0] == 0 || !validPort(port))
    {
        return RC_INVALID_PARAMETER;
    }
    struct sockaddr_in addr;
    if (resolve(host, port, &addr) != RC_SUCCESS)
    {
        return RC_UNREACHABLE;
    }
    // A blocking connect would wait as long as the kernel likes. Non-blocking, it returns with
    // EINPROGRESS and the wait below sets the limit; the old flags are kept so that they can be
    // put back.
    const int flags = fcntl(sock, F_GETFL);
    if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0)
    {
        return getSockError(errno);
    }
    int rc = RC_SUCCESS;
    if (connect(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0)
    {
        if (errno != EINPROGRESS)
        {
            rc = getSockError(errno);
        }
        else
        {
            rc = waitFor(sock, POLLOUT, g_connectMs);
            // One interruption is forgiven, with the full time again, so the wait can last almost
            // twice the connect time-out. A second one ends the attempt as RC_FAILED.
            if (rc == kInterrupted)
            {
                rc = waitFor(sock, POLLOUT, g_connectMs);
            }
            if (rc == kInterrupted)
            {
                rc = getSockError(EINTR);
            }
            if (rc == RC_SUCCESS)
            {
                // The socket also turns writable when the attempt has failed. SO_ERROR holds the
                // outcome: 0 for a connection, or for example ECONNREFUSED, which becomes
                // RC_CONNECTION_REFUSED.
                int pending = 0;
                socklen_t length = sizeof(pending);
                if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &pending, &length) != 0)
                {
                    rc = getSockError(errno);
                }
                else if (pending != 0)
                {
                    rc = getSockError(pending);
                }
            }
        }
    }
    // A socket left non-blocking would break callers that expect reads and writes to wait, so
    // failing to restore the flags counts as a failed connect.
    if (fcntl(sock, F_SETFL, flags) < 0)
    {
        rc = getSockError(errno);
    }
    if (rc == RC_SUCCESS)
    {
        setNoDelay(sock);
    }
    if (rc != RC_SUCCESS)
    {
        if (mustClose != nullptr)
        {
            *mustClose = 1;
        }
        else
        {
            shutAndClose(sock);
        }
    }
    return rc;
}

// Unlike P_connectEx this sets no time limit and leaves the socket open on failure, so the caller
// closes it.
int P_connect_UNIX(int sock, const char* path)
{
    if (sock == -1 || path == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // The structure is zeroed, so copying one character less than the field holds leaves an end
    // mark; on Linux that is room for 107 characters.
    strncpy(addr.sun_path, path, sizeof(addr.sun_path) - 1);
    if (connect(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0)
    {
        return getSockError(errno);
    }
    return RC_SUCCESS;
}

// Sends everything through the unprepared path of P_sendv. A length of 0 succeeds without a system
// call.
int P_send(int sock, const void* data, unsigned int length)
{
    if (sock == -1 || data == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    const stP_SOCKET_SLICE slice = {data, length};
    return P_sendv(sock, &slice, 1, 0);
}

// Sends all slices in order or fails. After a failure some bytes may already be with the peer, and
// the caller is not told how many, so sending the same data again on this connection would garble
// the stream. MSG_NOSIGNAL makes a closed peer an error code here instead of a SIGPIPE that would
// end the process. A nonzero prepared needs P_setSocketWaits to have succeeded on the socket.
int P_sendv(int sock, const stP_SOCKET_SLICE* slices, unsigned int count, int prepared)
{
    if (sock == -1 || slices == nullptr || count > P_MAX_SOCKET_SLICES)
    {
        return RC_INVALID_PARAMETER;
    }
    struct iovec parts[P_MAX_SOCKET_SLICES];
    unsigned int used = 0;
    for (unsigned int i = 0; i < count; ++i)
    {
        // Empty slices are left out, whatever their pointer. A send of nothing would return 0 and
        // be taken for a lost connection below.
        if (slices[i].m_ui4Length == 0)
        {
            continue;
        }
        if (slices[i].m_pData == nullptr)
        {
            return RC_INVALID_PARAMETER;
        }
        parts[used].iov_base = const_cast<void*>(slices[i].m_pData);
        parts[used].iov_len = slices[i].m_ui4Length;
        ++used;
    }
    // Unprepared, never block inside the write: a peer that stops reading
    // would hold this thread for ever. Wait for room with a limit instead.
    // Prepared, the socket's own send time-out is that limit.
    const int flags = MSG_NOSIGNAL | (prepared != 0 ? 0 : MSG_DONTWAIT);
    unsigned int next = 0;
    while (next < used)
    {
        ssize_t n;
        if (used - next == 1)
        {
            // One piece left (an answer byte, a frame in one buffer): the
            // plain call spares the kernel the message and vector copy-in.
            n = send(sock, parts[next].iov_base, parts[next].iov_len, flags);
        }
        else
        {
            struct msghdr message = {};
            message.msg_iov = parts + next;
            message.msg_iovlen = used - next;
            n = sendmsg(sock, &message, flags);
        }
        if (n > 0)
        {
            // The kernel may take only part of the data. With pieces of 10 and 100 bytes and 30
            // written, the first piece is done, 20 bytes remain to be counted off, and the second
            // goes on at its byte 20 with 80 left.
            size_t written = static_cast<size_t>(n);
            while (next < used && written >= parts[next].iov_len)
            {
                written -= parts[next].iov_len;
                ++next;
            }
            if (next < used)
            {
                parts[next].iov_base = static_cast<char*>(parts[next].iov_base) + written;
                parts[next].iov_len -= written;
            }
            continue;
        }
        if (n == 0)
        {
            return RC_DISCONNECTED;
        }
        // The signal came before a byte was taken, so nothing is lost by repeating; the socket's
        // send time-out starts afresh.
        if (prepared != 0 && errno == EINTR)
        {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK)
        {
            return getSockError(errno);
        }
        if (prepared != 0)
        {
            // The send time-out passed without a byte taken.
            return RC_TIMEOUT;
        }
        // The limit applies to each wait for room, not to the whole send: a slow peer that keeps
        // taking bytes is not cut off.
        const int ready = waitUninterrupted(sock, POLLOUT, g_sendMs);
        if (ready != RC_SUCCESS)
        {
            return ready;
        }
    }
    return RC_SUCCESS;
}

namespace
{
// One read: 1 with the count, -11 at end of stream, the mapped code, or
// kInterrupted when nothing is there yet (non-blocking attempt only).
int readOnce(int sock, void* buffer, unsigned int* length, int flags)
{
    // length is the buffer size going in and the byte count coming out. It is changed only on
    // success, so P_recv can pass it on unchanged to a second attempt.
    const ssize_t n = recv(sock, buffer, *length, flags);
    if (n < 0)
    {
        // Nothing to read yet borrows kInterrupted, which no status code uses, so that P_recv can
        // tell it from a result to hand back.
        return (flags & MSG_DONTWAIT) != 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? kInterrupted
                                                                                        : getSockError(errno);
    }
    if (n == 0)
    {
        return RC_DISCONNECTED;
    }
    *length = static_cast<unsigned int>(n);
    return RC_SUCCESS;
}
} // namespace

// Returns what one read delivers, which can be less than asked for; a caller that needs a whole
// frame has to call again for the rest.
int P_recv(int sock, void* buffer, unsigned int* length)
{
    if (sock == -1 || buffer == nullptr || length == nullptr || *length == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    // Data already there is taken at once: the waits would end immediately.
    const int early = readOnce(sock, buffer, length, MSG_DONTWAIT);
    // End of stream and errors are final as well, so a closed connection is reported without any
    // wait.
    if (early != kInterrupted)
    {
        return early;
    }
    const int ready = waitReadable(sock, g_recvFirstMs, g_recvSecondMs);
    if (ready != RC_SUCCESS)
    {
        return ready;
    }
    // The wait has reported the socket readable, so the plain read finds data, the end of the
    // stream or an error.
    return readOnce(sock, buffer, length, 0);
}

namespace
{
// The microseconds must stay below one million, so whole seconds are split off: 2500 ms gives 2 s
// and 500000 us.
struct timeval toTimeval(unsigned long long ms)
{
    struct timeval tv = {};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return tv;
}
} // namespace

// Puts the current time-outs into the socket for P_recvTimed and prepared sends. On any result but
// success the caller has to stay with P_recv and unprepared sends.
int P_setSocketWaits(int sock)
{
    if (sock == -1)
    {
        return RC_INVALID_PARAMETER;
    }
    const int flags = fcntl(sock, F_GETFL);
    if (flags < 0)
    {
        return getSockError(errno);
    }
    // Widened before adding, because two large 32-bit times could wrap round to a small sum. The
    // kernel knows only one receive limit, so both waits go into it together.
    const unsigned long long recvMs = static_cast<unsigned long long>(g_recvFirstMs) + g_recvSecondMs;
    const unsigned long long sendMs = g_sendMs;
    // A socket time-out of 0 means no limit at all, and a non-blocking socket does not wait and so
    // ignores both times. Neither could keep the limits, so such sockets are refused.
    if ((flags & O_NONBLOCK) != 0 || recvMs == 0 || sendMs == 0)
    {
        return RC_NOT_SUPPORTED;
    }
    const struct timeval recvWait = toTimeval(recvMs);
    const struct timeval sendWait = toTimeval(sendMs);
    if (setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &recvWait, sizeof(recvWait)) != 0 ||
        setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &sendWait, sizeof(sendWait)) != 0)
    {
        return getSockError(errno);
    }
    return RC_SUCCESS;
}

// One blocking read in place of P_recv's attempt, polls and second read. It relies on the receive
// time-out set by P_setSocketWaits; without that a silent peer would hold the thread indefinitely.
int P_recvTimed(int sock, void* buffer, unsigned int* length)
{
    if (sock == -1 || buffer == nullptr || length == nullptr || *length == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    const ssize_t n = recv(sock, buffer, *length, 0);
    if (n > 0)
    {
        *length = static_cast<unsigned int>(n);
        return RC_SUCCESS;
    }
    if (n == 0)
    {
        return RC_DISCONNECTED;
    }
    // On a blocking socket this error means that the receive time-out has passed.
    if (errno == EAGAIN || errno == EWOULDBLOCK)
    {
        return RC_TIMEOUT;
    }
    // A socket time-out makes the system give up on restarting the call
    // after a signal; P_recv's waits bound the repeats.
    return errno == EINTR ? P_recv(sock, buffer, length) : getSockError(errno);
}

// Direction 1 asks for reading, every other value for writing. Success means that the next call
// will not block, which is also so after an error or a hang-up; it does not promise data. With 0
// seconds the state is only looked up.
int P_socketHasData(int sock, int direction, unsigned int timeoutSec)
{
    if (sock == -1)
    {
        return RC_INVALID_PARAMETER;
    }
    // Multiplied in 64 bits: 5000000 seconds are 5000000000 ms, more than 32 bits hold, and the
    // result is then capped at the longest wait poll accepts.
    const unsigned long long ms = static_cast<unsigned long long>(timeoutSec) * 1000ULL;
    return waitUninterrupted(sock, direction == 1 ? POLLIN : POLLOUT,
                             ms > 0x7FFFFFFFULL ? 0x7FFFFFFFu : static_cast<unsigned int>(ms));
}

int P_setSocketNonBlocking(int sock, int nonBlocking)
{
    if (sock == -1)
    {
        return RC_INVALID_PARAMETER;
    }
    const int flags = fcntl(sock, F_GETFL);
    if (flags < 0)
    {
        return getSockError(errno);
    }
    // Only the one bit changes and the other status flags stay. While it is set, P_setSocketWaits
    // refuses the socket.
    const int wanted = nonBlocking != 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(sock, F_SETFL, wanted) == 0 ? RC_SUCCESS : getSockError(errno);
}

int P_closeSocket(int sock)
{
    if (sock == -1)
    {
        return RC_INVALID_PARAMETER;
    }
    // The result is ignored, since a socket that is not connected, such as one whose connect
    // failed, reports an error here and still has to be closed.
    shutdown(sock, SHUT_RDWR);
    // Linux gives the descriptor up even when close reports an error, so the call must not be
    // repeated: the number may already belong to another file.
    return close(sock) == 0 ? RC_SUCCESS : getSockError(errno);
}

// Ends the connection but keeps the descriptor, so a thread blocked reading it wakes with end of
// stream while the number cannot yet be reused. P_closeSocket is still needed afterwards.
int P_shutdownSocket(int sock)
{
    if (sock == -1)
    {
        return RC_INVALID_PARAMETER;
    }
    return shutdown(sock, SHUT_RDWR) == 0 ? RC_SUCCESS : getSockError(errno);
}
