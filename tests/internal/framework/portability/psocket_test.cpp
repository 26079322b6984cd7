/*
 * Tests the socket layer over real loopback connections and a UNIX socket: result codes,
 * time-outs, complete transfer in order, and calls on descriptors that are closed. The time-outs
 * are set without naming a socket, so the fixture puts short ones in force and restores the former
 * ones afterwards. Sending and receiving are tested in two forms: the plain one, whose receive
 * waits in poll, and the prepared one, for which P_setSocketWaits first places the waits on the
 * socket itself. Across these tests 1 is success, -4 a time-out, -11 a peer that closed, -1 a
 * refused argument and 0 a general failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "psocket.h"
#include "zavtestport.h"
#include "zavtesttempdir.h"

namespace
{
// Reading the descriptor flags changes nothing, and only EBADF counts as closed. Numbers are
// reused, so the answer holds only until another descriptor is opened.
bool isOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

// A raw socket bound to 127.0.0.1 on a port the system picks.
int bindLoopback(unsigned int* port, bool listening, int backlog = 16)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, bind(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)));
    socklen_t length = sizeof(addr);
    // The zeroed address asks for port 0, which lets the system choose; only this call tells which
    // port it took.
    getsockname(s, reinterpret_cast<struct sockaddr*>(&addr), &length);
    *port = ntohs(addr.sin_port);
    if (listening)
    {
        EXPECT_EQ(0, listen(s, backlog));
    }
    return s;
}

// Shortens the waits for the length of one test, so that time-outs can be provoked and measured
// quickly, and provides connected socket pairs.
class Sockets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        P_getSocketTimeouts(&saved);
        // In milliseconds. Accepting may take 50 + 50 = 100, receiving 50 + 150 = 200 and sending
        // 200; the elapsed times checked below follow from these sums.
        const stP_SOCKET_TIMEOUTS quick = {50, 50, 300, 50, 150, 200};
        P_setSocketTimeouts(&quick);
    }
    void TearDown() override { P_setSocketTimeouts(&saved); }

    // A connected pair: client from P_connect, server side from P_acceptEx.
    void connectPair(int* client, int* server)
    {
        unsigned int port = 0;
        const int listener = bindLoopback(&port, true);
        // A failed ASSERT leaves only this helper: the calling test goes on, with descriptors that
        // may not have been set.
        ASSERT_EQ(1, P_createSocket(client));
        // The kernel completes the handshake into the listener's queue, so the connect returns
        // before anyone accepts and one thread can do both in turn.
        ASSERT_EQ(1, P_connect(*client, "127.0.0.1", port));
        ASSERT_EQ(1, P_accept(listener, server));
        // An accepted connection does not depend on its listener, so the listener can go at once.
        close(listener);
    }

    stP_SOCKET_TIMEOUTS saved;
};
} // namespace

TEST(SocketErrors, MapsSystemErrors)
{
    // Several system errors share a code: the five "not supported" ones give -9 and both
    // unreachable ones -12. EPIPE, ECONNRESET and 0 itself have no code of their own and give 0.
    const struct
    {
        int err;
        int code;
    } cases[] = {
        {EACCES, -6},
        {EINVAL, -1},
        {EPROTONOSUPPORT, -9},
        {ESOCKTNOSUPPORT, -9},
        {EOPNOTSUPP, -9},
        {EPFNOSUPPORT, -9},
        {EAFNOSUPPORT, -9},
        {EADDRINUSE, -13},
        {ENETUNREACH, -12},
        {EHOSTUNREACH, -12},
        {ETIMEDOUT, -4},
        {ECONNREFUSED, -10},
        {EPIPE, 0},
        {ECONNRESET, 0},
        {0, 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.code, getSockError(c.err)) << c.err;
    }
}

TEST(SocketTimeouts, DefaultsAreTheSystemsWaits)
{
    // Accepting and receiving wait in two stages, so the sum is the limit a caller meets: 2
    // seconds and 61 seconds. Connecting has a single wait of 10 seconds.
    EXPECT_EQ(1000u + 1000u,
              P_DEFAULT_SOCKET_TIMEOUTS.m_ui4AcceptFirstMs + P_DEFAULT_SOCKET_TIMEOUTS.m_ui4AcceptSecondMs);
    EXPECT_EQ(10000u, P_DEFAULT_SOCKET_TIMEOUTS.m_ui4ConnectMs);
    EXPECT_EQ(61000u,
              P_DEFAULT_SOCKET_TIMEOUTS.m_ui4RecvFirstMs + P_DEFAULT_SOCKET_TIMEOUTS.m_ui4RecvSecondMs);
}

TEST(SocketArguments, RefusedWithoutTouchingAnything)
{
    char buffer[4];
    unsigned int length = sizeof(buffer);
    unsigned int zero = 0;
    int out = 0;
    stP_RETURNINFO info{};
    // A negative descriptor is a bad argument and gives -1. A non-negative number that is merely
    // not open gives 0, as a later test checks.
    EXPECT_EQ(-1, P_createSocket(nullptr));
    EXPECT_EQ(-1, P_bindEx(-1, nullptr, 80, &info));
    EXPECT_STREQ("Invalid parameter!", info.m_szMessage);
    EXPECT_EQ(-1, P_listen(-1));
    EXPECT_EQ(-1, P_accept(-1, &out));
    EXPECT_EQ(-1, P_connect(-1, "127.0.0.1", 80));
    EXPECT_EQ(-1, P_send(-1, buffer, 1));
    EXPECT_EQ(-1, P_recv(-1, buffer, &length));
    EXPECT_EQ(-1, P_socketHasData(-1, 1, 0));
    EXPECT_EQ(-1, P_setSocketNonBlocking(-1, 1));
    EXPECT_EQ(-1, P_closeSocket(-1));
    EXPECT_EQ(-1, P_connect_UNIX(-1, "/tmp/x"));
    const stP_SOCKET_SLICE slice = {buffer, 1};
    EXPECT_EQ(-1, P_sendv(-1, &slice, 1, 0));
    EXPECT_EQ(-1, P_setSocketWaits(-1));
    EXPECT_EQ(-1, P_recvTimed(-1, buffer, &length));

    // From here on the descriptor is valid, so a -1 can only come from the other arguments.
    int s = -1;
    ASSERT_EQ(1, P_createSocket(&s));
    EXPECT_EQ(-1, P_accept(s, nullptr));
    EXPECT_EQ(-1, P_connect(s, nullptr, 80));
    EXPECT_EQ(-1, P_connect(s, "", 80));
    EXPECT_EQ(-1, P_connect(s, "127.0.0.1", 0));
    EXPECT_EQ(-1, P_connect(s, "127.0.0.1", 65536));
    EXPECT_EQ(-1, P_send(s, nullptr, 1));
    EXPECT_EQ(-1, P_recv(s, nullptr, &length));
    EXPECT_EQ(-1, P_recv(s, buffer, nullptr));
    EXPECT_EQ(-1, P_recv(s, buffer, &zero));
    EXPECT_EQ(-1, P_recvTimed(s, nullptr, &length));
    EXPECT_EQ(-1, P_recvTimed(s, buffer, nullptr));
    EXPECT_EQ(-1, P_recvTimed(s, buffer, &zero));
    const stP_SOCKET_SLICE nullData[] = {{nullptr, 0}, {nullptr, 1}};
    // One slice more than the limit; the call must refuse the list as a whole instead of sending
    // its first part.
    const stP_SOCKET_SLICE tooMany[P_MAX_SOCKET_SLICES + 1] = {};
    EXPECT_EQ(-1, P_sendv(s, nullptr, 1, 0));
    EXPECT_EQ(-1, P_sendv(s, nullData, 2, 0));
    EXPECT_EQ(-1, P_sendv(s, tooMany, P_MAX_SOCKET_SLICES + 1, 0));
    // A refused argument leaves the socket to the caller, whereas a connect that is tried and
    // fails closes it.
    EXPECT_TRUE(isOpen(s));
    EXPECT_EQ(1, P_closeSocket(s));
}

TEST_F(Sockets, BindRefusesBadPortsTakenPortsAndUnknownHosts)
{
    int s = -1;
    ASSERT_EQ(1, P_createSocket(&s));
    stP_RETURNINFO info{};
    // 0 and 65536 lie just outside the valid range of 1 to 65535. Cut to 16 bits, 70000 would pass
    // as port 4464, so the check has to come before the conversion.
    const unsigned int badPorts[] = {0, 65536, 70000};
    for (unsigned int port : badPorts)
    {
        memset(&info, 0, sizeof(info));
        EXPECT_EQ(-1, P_bindEx(s, nullptr, port, &info)) << port;
        EXPECT_STREQ("Invalid parameter!", info.m_szMessage);
    }
    // The .invalid domain is reserved and never resolves, so the lookup fails on every host.
    EXPECT_EQ(-12, P_bindEx(s, "no-such-host.invalid", 4000, &info));
    EXPECT_STREQ("Host not found", info.m_szMessage);

    unsigned int taken = 0;
    // Being bound is enough to occupy the port, even without listening; the bind below then fails
    // with EADDRINUSE, which is -13.
    const int holder = bindLoopback(&taken, false);
    memset(&info, 0, sizeof(info));
    EXPECT_EQ(-13, P_bindEx(s, "127.0.0.1", taken, &info));
    EXPECT_STRNE("", info.m_szMessage);
    close(holder);
    P_closeSocket(s);

    // A free port binds and listens; "localhost" resolves.
    ASSERT_EQ(1, P_createSocket(&s));
    // The info record is optional: null is accepted here.
    EXPECT_EQ(1, P_bindEx(s, "localhost", ZavFreeLoopbackPort(), nullptr));
    EXPECT_EQ(1, P_listen(s));
    P_closeSocket(s);
}

TEST_F(Sockets, AcceptTimesOutThenReportsThePeerAddress)
{
    unsigned int port = 0;
    const int listener = bindLoopback(&port, true);
    int client = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-4, P_acceptEx(listener, &client, nullptr, 0));
    // The two accept stages add up to 100 ms; 90 leaves a margin and still shows that the second
    // stage was waited for.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));

    // The address needs 9 characters and a terminator, so 10 bytes just fit. With 9 the buffer
    // stays untouched, yet the accept still succeeds.
    const struct
    {
        unsigned int size;
        const char* expected;
    } cases[] = {{16, "127.0.0.1"}, {10, "127.0.0.1"}, {9, "unchanged"}};
    for (const auto& c : cases)
    {
        int peer = -1;
        ASSERT_EQ(1, P_createSocket(&peer));
        ASSERT_EQ(1, P_connect(peer, "127.0.0.1", port));
        char address[16];
        strcpy(address, "unchanged");
        ASSERT_EQ(1, P_acceptEx(listener, &client, address, c.size));
        EXPECT_STREQ(c.expected, address) << c.size;
        P_closeSocket(client);
        P_closeSocket(peer);
    }
    close(listener);
}

TEST_F(Sockets, ConnectFailuresCloseTheSocketExceptAnUnknownHost)
{
    int s = -1;
    ASSERT_EQ(1, P_createSocket(&s));
    // The lookup fails before a connection is tried, so the socket stays open and the caller has
    // to close it.
    EXPECT_EQ(-12, P_connect_INET(s, "no-such-host.invalid", 80));
    EXPECT_TRUE(isOpen(s));
    P_closeSocket(s);

    const unsigned int port = ZavFreeLoopbackPort(); // nobody listens there
    ASSERT_EQ(1, P_createSocket(&s));
    EXPECT_EQ(-10, P_connect_INET(s, "127.0.0.1", port));
    // Here the connect itself failed and the call has closed the socket. The caller must not close
    // it again, as the number may belong to another descriptor by then.
    EXPECT_FALSE(isOpen(s));
}

TEST_F(Sockets, ConnectGivesUpOnAListenerThatNeverAnswers)
{
    // A listener with a full accept queue drops further handshakes.
    unsigned int port = 0;
    const int listener = bindLoopback(&port, true, 0);
    std::vector<int> queued;
    int result = 1;
    int s = -1;
    // Even with a backlog of 0 the kernel queues a connection or so, so the loop connects until
    // one attempt no longer succeeds.
    for (int i = 0; i < 8 && result == 1; ++i)
    {
        ASSERT_EQ(1, P_createSocket(&s));
        result = P_connect_INET(s, "127.0.0.1", port);
        if (result == 1)
        {
            queued.push_back(s);
        }
    }
    EXPECT_EQ(-4, result);
    // The attempt that timed out closed its own socket, so only the queued ones are left to close
    // below.
    EXPECT_FALSE(isOpen(s));
    for (int q : queued)
    {
        P_closeSocket(q);
    }
    close(listener);
}

TEST_F(Sockets, SendAndReceive)
{
    int client = -1;
    int server = -1;
    connectPair(&client, &server);

    // Blocking mode is restored after the connect.
    EXPECT_EQ(0, fcntl(client, F_GETFL) & O_NONBLOCK);

    // An empty send succeeds and leaves nothing in the stream: the first receive below still
    // starts at "hello".
    EXPECT_EQ(1, P_send(client, "", 0));
    const std::string text = "hello, server";
    EXPECT_EQ(1, P_send(client, text.data(), text.size()));
    char buffer[64] = {};
    // The length goes in as the room available and comes out as the bytes received. The text has
    // 13 bytes: the first call takes 5, the second offers 59 and gets the remaining 8.
    unsigned int length = 5;
    EXPECT_EQ(1, P_recv(server, buffer, &length));
    EXPECT_EQ(5u, length); // never more than asked
    length = sizeof(buffer) - 5;
    EXPECT_EQ(1, P_recv(server, buffer + 5, &length));
    EXPECT_EQ(text, std::string(buffer, 5 + length));

    // Silence is given up after the receive waits.
    length = sizeof(buffer);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-4, P_recv(server, buffer, &length));
    // The limit is 50 + 150 = 200 ms. A wait of 140 or more shows that the second stage ran, since
    // the first alone ends after about 50.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));

    EXPECT_EQ(1, P_closeSocket(client));
    // An orderly close by the peer gives -11, so a caller can tell it from silence, which is -4.
    EXPECT_EQ(-11, P_recv(server, buffer, &length));
    P_closeSocket(server);
}

TEST_F(Sockets, ConnectedAndAcceptedSocketsSendWithoutDelay)
{
    // A frame that leaves in two writes must not wait for the peer's
    // delayed acknowledgement before its second part goes out.
    int client = -1;
    int server = -1;
    connectPair(&client, &server);
    // The option belongs to a single socket, so the connecting and the accepting side must each
    // have set it.
    for (int s : {client, server})
    {
        int on = 0;
        socklen_t length = sizeof(on);
        ASSERT_EQ(0, getsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, &length));
        EXPECT_NE(0, on) << (s == client ? "connected" : "accepted");
    }
    P_closeSocket(client);
    P_closeSocket(server);
}

TEST_F(Sockets, SendToAPeerThatDoesNotReadGivesUp)
{
    int client = -1;
    int server = -1;
    connectPair(&client, &server);
    // 64 MiB is far more than the socket buffers of both ends take by default, so the send has to
    // stall part of the way.
    std::vector<char> data(64 * 1024 * 1024, 'x');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-4, P_send(client, data.data(), data.size()));
    // A loose limit: it shows that the call ends, not how long its wait is.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    P_closeSocket(client);
    P_closeSocket(server);
}

TEST_F(Sockets, SendToAClosedPeerFails)
{
    int client = -1;
    int server = -1;
    connectPair(&client, &server);
    P_closeSocket(server);
    int rc = 1;
    // The first sends can still succeed, because the sender learns that the peer is gone only when
    // a reset comes back. Hence up to 100 tries, 1 ms apart.
    for (int i = 0; i < 100 && rc == 1; ++i)
    {
        rc = P_send(client, "data", 4);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Getting a result at all also shows that the broken connection did not raise SIGPIPE, whose
    // default action ends the process.
    EXPECT_EQ(0, rc);
    P_closeSocket(client);
}

TEST_F(Sockets, SocketWaitsAreTakenOnlyWhereTheSystemCanKeepThem)
{
    int client = -1;
    int server = -1;
    connectPair(&client, &server);
    // Read before the loop below, where new time-outs must give another generation number.
    const unsigned int before = P_getSocketTimeoutsGeneration();
    EXPECT_EQ(1, P_setSocketWaits(server));
    struct timeval wait = {};
    socklen_t size = sizeof(wait);
    ASSERT_EQ(0, getsockopt(server, SOL_SOCKET, SO_RCVTIMEO, &wait, &size));
    // The socket has one receive time-out, so both stages are put together: 50 + 150 = 200 ms, or
    // 200000 microseconds. The send wait of 200 ms gives the same figure.
    EXPECT_EQ(200000, wait.tv_sec * 1000000 + wait.tv_usec);
    ASSERT_EQ(0, getsockopt(server, SOL_SOCKET, SO_SNDTIMEO, &wait, &size));
    EXPECT_EQ(200000, wait.tv_sec * 1000000 + wait.tv_usec);

    // The system reads a time-out of 0 as no limit at all.
    const struct
    {
        stP_SOCKET_TIMEOUTS waits;
        bool nonBlocking;
    } refused[] = {
        {{50, 50, 300, 0, 0, 200}, false},
        {{50, 50, 300, 50, 150, 0}, false},
        {{50, 50, 300, 50, 150, 200}, true},
    };
    // The rows have no receive wait, no send wait, and a non-blocking socket, on which the system
    // applies no time-outs. Each must give -9, so that a caller does not rely on waits that would
    // not happen.
    for (const auto& r : refused)
    {
        P_setSocketTimeouts(&r.waits);
        EXPECT_NE(before, P_getSocketTimeoutsGeneration());
        ASSERT_EQ(1, P_setSocketNonBlocking(client, r.nonBlocking ? 1 : 0));
        EXPECT_EQ(-9, P_setSocketWaits(client)) << r.waits.m_ui4SendMs << r.nonBlocking;
    }
    P_closeSocket(client);
    P_closeSocket(server);
}

TEST_F(Sockets, PreparedReceiveKeepsTheWaitsAndResults)
{
    int client = -1;
    int server = -1;
    connectPair(&client, &server);
    // P_recvTimed relies on the waits this call places on the socket; the results must match those
    // of P_recv.
    ASSERT_EQ(1, P_setSocketWaits(server));
    const std::string text = "hello, server";
    ASSERT_EQ(1, P_send(client, text.data(), text.size()));
    char buffer[64] = {};
    unsigned int length = 5;
    EXPECT_EQ(1, P_recvTimed(server, buffer, &length));
    EXPECT_EQ(5u, length);
    length = sizeof(buffer) - 5;
    EXPECT_EQ(1, P_recvTimed(server, buffer + 5, &length));
    EXPECT_EQ(text, std::string(buffer, 5 + length));

    length = sizeof(buffer);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-4, P_recvTimed(server, buffer, &length));
    // A single wait in the kernel covers both stages, 200 ms in total; 190 leaves a margin.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));

    EXPECT_EQ(1, P_closeSocket(client));
    EXPECT_EQ(-11, P_recvTimed(server, buffer, &length));
    P_closeSocket(server);
}

namespace
{
// An empty handler is needed: an ignored signal would not interrupt a write, and the default
// action would end the process.
void interrupted(int) {}
} // namespace

// A small send buffer makes every non-blocking write take only part of the
// slices, ending inside one or between two; a blocking write is cut short by
// signals instead.
TEST_F(Sockets, GatheringSendSplitByShortWritesKeepsTheOrder)
{
    std::vector<std::vector<unsigned char>> parts;
    // The fixed start value gives the same bytes in each run, and varied bytes make swapped, lost
    // or repeated pieces show up. The unsigned arithmetic may wrap.
    unsigned int seed = 7;
    // The sizes mix empty slices, single bytes and blocks far larger than the send buffer, 339660
    // bytes in all, so short writes can end at many different places.
    for (const unsigned int size : {1u, 13u, 0u, 70001u, 1u, 5u, 200003u, 0u, 4096u, 3u, 65536u, 1u})
    {
        std::vector<unsigned char> part(size);
        for (auto& byte : part)
        {
            seed = seed * 1103515245u + 12345u;
            byte = static_cast<unsigned char>(seed >> 16);
        }
        parts.push_back(std::move(part));
    }
    // The slices only point into parts, so parts must not change or go away until the last send is
    // done.
    std::vector<stP_SOCKET_SLICE> slices;
    std::vector<unsigned char> expected;
    for (const auto& part : parts)
    {
        slices.push_back({part.data(), static_cast<unsigned int>(part.size())});
        expected.insert(expected.end(), part.begin(), part.end());
    }
    // A stalled machine must not end the exchange.
    const stP_SOCKET_TIMEOUTS patient = {50, 50, 300, 50, 20000, 20000};
    P_setSocketTimeouts(&patient);
    // The flags stay zero, so SA_RESTART is not set: a blocked write returns early when the signal
    // comes, and P_sendv has to go on from there.
    struct sigaction wake = {};
    wake.sa_handler = interrupted;
    struct sigaction old = {};
    ASSERT_EQ(0, sigaction(SIGUSR2, &wake, &old));
    // Both forms send the same data. In round 0 the short writes come from the small buffer, in
    // round 1 from the signals.
    for (const int prepared : {0, 1})
    {
        SCOPED_TRACE(prepared);
        int client = -1;
        int server = -1;
        connectPair(&client, &server);
        const int small = 4096;
        setsockopt(client, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
        if (prepared != 0)
        {
            ASSERT_EQ(1, P_setSocketWaits(client));
        }
        std::vector<unsigned char> received;
        std::atomic<bool> done{false};
        std::thread reader(
            [&]
            {
                char chunk[997];
                while (received.size() < expected.size())
                {
                    unsigned int length = sizeof(chunk);
                    if (P_recv(server, chunk, &length) != 1)
                    {
                        return;
                    }
                    received.insert(received.end(), chunk, chunk + length);
                }
            });
        // A plain int will do: only the sender writes it, and it is read after the join. The done
        // flag is polled while the sender runs, so it is atomic.
        int rc = 0;
        std::thread sender(
            [&]
            {
                rc = P_sendv(client, slices.data(), static_cast<unsigned int>(slices.size()), prepared);
                done = true;
            });
        // Keeps interrupting the prepared send until it is finished. The thread is not joined
        // before the loop ends, so its handle stays valid even if it has just returned.
        while (prepared != 0 && !done)
        {
            pthread_kill(sender.native_handle(), SIGUSR2);
            std::this_thread::yield();
        }
        sender.join();
        reader.join();
        EXPECT_EQ(1, rc);
        // Comparing inside EXPECT_TRUE makes a failure print two sizes instead of hundreds of
        // thousands of bytes.
        EXPECT_TRUE(received == expected) << received.size() << " of " << expected.size();
        P_closeSocket(client);
        P_closeSocket(server);
    }
    sigaction(SIGUSR2, &old, nullptr);
}

TEST_F(Sockets, PreparedSendToAPeerThatDoesNotReadGivesUp)
{
    int client = -1;
    int server = -1;
    connectPair(&client, &server);
    ASSERT_EQ(1, P_setSocketWaits(client));
    std::vector<char> data(64 * 1024 * 1024, 'x');
    // The small first slice goes out, so the time-out falls within the second one and must still
    // fail the whole call.
    const stP_SOCKET_SLICE slices[] = {{"head", 4}, {data.data(), static_cast<unsigned int>(data.size())}};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-4, P_sendv(client, slices, 2, 1));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    P_closeSocket(client);
    P_closeSocket(server);
}

TEST_F(Sockets, ReadinessAndBlockingMode)
{
    int client = -1;
    int server = -1;
    connectPair(&client, &server);
    // A second argument of 1 asks whether the socket is readable, 0 whether it is writable.
    // Nothing has been sent yet, so reading times out while writing is possible at once.
    EXPECT_EQ(-4, P_socketHasData(server, 1, 0));
    EXPECT_EQ(1, P_socketHasData(client, 0, 1));
    P_send(client, "x", 1);
    EXPECT_EQ(1, P_socketHasData(server, 1, 1));

    const int before = fcntl(server, F_GETFL);
    EXPECT_EQ(1, P_setSocketNonBlocking(server, 1));
    // Compares the whole flag word, so the switch must leave the other flags as they were.
    EXPECT_EQ(before | O_NONBLOCK, fcntl(server, F_GETFL));
    EXPECT_EQ(1, P_setSocketNonBlocking(server, 0));
    EXPECT_EQ(before & ~O_NONBLOCK, fcntl(server, F_GETFL));
    P_closeSocket(client);
    P_closeSocket(server);
}

TEST_F(Sockets, DescriptorsThatAreNotOpenFailInsteadOfTimingOut)
{
    // A number that was a socket a moment ago, and one beyond the process's
    // descriptor table that can never be open.
    int closed = -1;
    ASSERT_EQ(1, P_createSocket(&closed));
    ASSERT_EQ(1, P_closeSocket(closed));
    struct rlimit limit = {};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    // Descriptor numbers run from 0 to the limit minus 1, so the limit itself can never be open.
    // The cap keeps an unlimited setting within an int.
    const int beyond = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 0x7FFFFFFF));

    struct Call
    {
        const char* name;
        int (*run)(int sock);
    };
    const Call calls[] = {
        {"accept",
         [](int sock)
         {
             int client = -1;
             return P_acceptEx(sock, &client, nullptr, 0);
         }},
        {"recv",
         [](int sock)
         {
             char buffer[4];
             unsigned int length = sizeof(buffer);
             return P_recv(sock, buffer, &length);
         }},
        {"send", [](int sock) { return P_send(sock, "x", 1); }},
        {"gathering send",
         [](int sock)
         {
             const stP_SOCKET_SLICE slice = {"x", 1};
             return P_sendv(sock, &slice, 1, 0);
         }},
        {"prepared gathering send",
         [](int sock)
         {
             const stP_SOCKET_SLICE slice = {"x", 1};
             return P_sendv(sock, &slice, 1, 1);
         }},
        {"prepared recv",
         [](int sock)
         {
             char buffer[4];
             unsigned int length = sizeof(buffer);
             return P_recvTimed(sock, buffer, &length);
         }},
        {"set waits", [](int sock) { return P_setSocketWaits(sock); }},
        {"readable", [](int sock) { return P_socketHasData(sock, 1, 5); }},
        {"writable", [](int sock) { return P_socketHasData(sock, 0, 5); }},
    };
    for (const int sock : {closed, beyond})
    {
        // Guards the premise: if something had taken over the closed number, the calls below would
        // run on a foreign descriptor.
        ASSERT_FALSE(isOpen(sock));
        for (const Call& call : calls)
        {
            SCOPED_TRACE(std::string(call.name) + " on " + std::to_string(sock));
            // On such a number poll does not fail; it returns at once and marks the entry with
            // POLLNVAL. That must come out as a failure, 0, and neither as a time-out, -4, nor as
            // ready.
            EXPECT_EQ(0, call.run(sock));
        }
    }
}

namespace
{
void wakeUp(int) {}

// Whether the thread sits in a poll call, from the kernel's view of it.
bool inPoll(pid_t thread)
{
    // The file starts with the number of the system call the thread is blocked in. For a thread
    // that is running it holds a word instead, so no number is read and the answer is false.
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    in >> number;
    return number == SYS_poll || number == SYS_ppoll;
}
} // namespace

TEST_F(Sockets, ReceiveOnADescriptorClosedWhileItWaitsFails)
{
    // Long waits: only the close and the signal below end the first one.
    const stP_SOCKET_TIMEOUTS slow = {50, 50, 300, 30000, 30000, 200};
    P_setSocketTimeouts(&slow);
    struct sigaction wake = {};
    wake.sa_handler = wakeUp;
    struct sigaction old = {};
    ASSERT_EQ(0, sigaction(SIGUSR1, &wake, &old));

    int client = -1;
    int server = -1;
    connectPair(&client, &server);
    std::atomic<pid_t> reader{0};
    // Starts at 1, the success value, so the 0 checked at the end must come from the receive.
    std::atomic<int> rc{1};
    std::thread waiting(
        [&]
        {
            // The path under /proc needs the kernel's thread id, which is not the pthread handle
            // used for the signal.
            reader = static_cast<pid_t>(syscall(SYS_gettid));
            char buffer[4];
            unsigned int length = sizeof(buffer);
            rc = P_recv(server, buffer, &length);
        });
    // Closing before the thread is in poll would let the receive meet the closed number at its
    // first look, and the repeated wait would go untested.
    while (reader == 0 || !inPoll(reader))
    {
        std::this_thread::yield();
    }
    // Closing does not end a poll in progress; the interrupted wait is
    // repeated on the closed number.
    close(server);
    pthread_kill(waiting.native_handle(), SIGUSR1);
    waiting.join();
    EXPECT_EQ(0, rc.load());
    sigaction(SIGUSR1, &old, nullptr);
    P_closeSocket(client);
}

TEST_F(Sockets, UnixConnectUsesTheFirst107Bytes)
{
    CZavTestTempDir folder;
    ASSERT_FALSE(folder.Path().empty());
    std::string path = folder.Path() + "/";
    // The address field holds 108 bytes, 107 and a terminator, so the name is padded to exactly
    // 107. The folder's path has to be shorter than that, or the unsigned subtraction wraps.
    path += std::string(107 - path.size(), 's');
    ASSERT_EQ(107u, path.size());

    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // The structure was zeroed, so the byte after the 107 copied ones already ends the path.
    memcpy(addr.sun_path, path.c_str(), path.size());
    ASSERT_EQ(0, bind(listener, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)));
    ASSERT_EQ(0, listen(listener, 4));

    int s = -1;
    ASSERT_EQ(1, P_createSocketEx(&s, AF_UNIX));
    // With the tail cut off, the longer path names the same socket file, so the connect reaches
    // the listener.
    EXPECT_EQ(1, P_connect_UNIX(s, (path + "-ignored-tail").c_str()));
    P_closeSocket(s);
    ASSERT_EQ(1, P_createSocketEx(&s, AF_UNIX));
    EXPECT_NE(1, P_connect_UNIX(s, (folder / "missing").c_str()));
    P_closeSocket(s);

    close(listener);
}
