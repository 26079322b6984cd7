/*
 * Runs the socket transport against real loopback connections and checks its return codes, byte
 * order and handling of descriptors. In most tests a listener or a connected pair is set up, one
 * side acts, and the other side is read or closed. The codes keep outcomes apart: 1 is success, -4
 * a wait that ran out, -11 a connection that ended, and -1 a bad argument or a transport that is
 * not open. Timeouts are process-wide state, so tests that change them do it through scoped
 * objects.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "loopback.h"

namespace
{
class SocketInterface : public ::testing::Test
{
protected:
    // Being a member, it is in place before the test body starts and goes after the body's own
    // transports. The tests without this fixture choose their own waits.
    ScopedSocketTimeouts m_timeouts;
};
} // namespace

TEST_F(SocketInterface, AcceptWithoutConnectionTimesOutAndLeavesOutputNull)
{
    auto listener = ListenOnLoopback();
    ASSERT_TRUE(listener);
    // A deliberately wrong, non-null value that must not be followed. Finding null afterwards
    // proves that Accept wrote the output even though it timed out.
    CCommunicationInterface* out = reinterpret_cast<CCommunicationInterface*>(listener.get());
    EXPECT_EQ(-4, listener->Accept(&out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(-1, listener->Accept(nullptr));
}

TEST_F(SocketInterface, AcceptedConnectionCarriesPeerAddressAndIsOpen)
{
    LoopbackPair pair;
    ASSERT_TRUE(pair.server);
    EXPECT_STREQ("127.0.0.1", pair.server->GetIpAddress().c_str());
    EXPECT_EQ(0, pair.server->GetPortNumber());
    EXPECT_EQ(1, pair.server->Create());
    EXPECT_FALSE(pair.server->SeparateHeaders());
}

TEST_F(SocketInterface, ConnectRefusesBadEndpoints)
{
    const struct
    {
        const char* host;
        unsigned int port;
        int rc;
    } cases[] = {
        {"", 80, -1},
        {"127.0.0.1", 0, -1},
        {"127.0.0.1", 70000, -1},
        // Nothing listens there.
        {"127.0.0.1", FreeLoopbackPort(), -10},
    };
    for (const auto& c : cases)
    {
        // One transport per row, so a failed attempt can't influence the next.
        CSocketInterface transport(c.port, PString(c.host));
        EXPECT_EQ(c.rc, transport.Connect()) << c.host << ":" << c.port;
    }
}

TEST_F(SocketInterface, ConnectAfterRefusalUsesFreshSocket)
{
    auto listener = ListenOnLoopback();
    ASSERT_TRUE(listener);
    // Read before the reset, which destroys the listener and frees the port so that the first
    // connect is refused.
    const unsigned int port = listener->GetPort();
    listener.reset();

    CSocketInterface client(port, PString("127.0.0.1"));
    EXPECT_EQ(-10, client.Connect());
    // The refused attempt took the socket with it.
    EXPECT_EQ(-1, client.Close());

    // Listens on the very port that refused, so the same client object can now succeed.
    CSocketInterface again(port, PString("127.0.0.1"));
    ASSERT_EQ(1, again.Bind());
    ASSERT_EQ(1, again.Listen());
    // Connecting before Accept works in a single thread, because the system completes the
    // handshake for a listening socket by itself.
    EXPECT_EQ(1, client.Connect());
    CCommunicationInterface* accepted = nullptr;
    EXPECT_EQ(1, again.Accept(&accepted));
    // The caller owns what Accept hands out. If Accept failed, the pointer is null and delete does
    // nothing.
    delete accepted;
}

// A connect that fails once started with a code that also means "not
// resolved" (-12) must still drop the descriptor it no longer owns, or a later
// Close would close whatever reused that number.
TEST_F(SocketInterface, UnreachableAfterStartForgetsTheClosedSocket)
{
    // TCP can't connect to the broadcast address, so the attempt fails after the socket has been
    // made, with no peer needed.
    auto client = std::make_unique<CSocketInterface>(9u, PString("255.255.255.255"));
    EXPECT_EQ(-12, client->Connect());
    int pipeEnds[2];
    // New descriptors take the lowest free numbers, so a pipe end is likely to get the one the
    // failed connect gave up.
    ASSERT_EQ(0, pipe(pipeEnds));
    EXPECT_EQ(-1, client->Close());
    // The destructor is run as well, since it too must leave the reused number alone.
    client.reset();
    // F_GETFD gives -1 for a closed descriptor, so any other result shows that the pipe end is
    // still open.
    EXPECT_NE(-1, fcntl(pipeEnds[0], F_GETFD));
    EXPECT_NE(-1, fcntl(pipeEnds[1], F_GETFD));
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

TEST_F(SocketInterface, BindFailuresAreReportedWithText)
{
    // Stays open through the loop, which keeps its port in use for the second row.
    auto taken = ListenOnLoopback();
    ASSERT_TRUE(taken);
    const struct
    {
        unsigned int port;
        int rc;
    } cases[] = {
        {0, -1},
        {taken->GetPort(), -13},
    };
    for (const auto& c : cases)
    {
        CSocketInterface transport(c.port, PString("127.0.0.1"));
        EXPECT_EQ(c.rc, transport.Bind()) << c.port;
        EXPECT_EQ(1200, transport.GetError().GetErrorCode()) << c.port;
        EXPECT_GT(transport.GetErrorText().length(), 0u) << c.port;
    }
}

TEST_F(SocketInterface, ReceiveTakesAtMostTheCapacityAndKeepsTheRest)
{
    LoopbackPair pair;
    ASSERT_TRUE(pair.server);
    std::vector<unsigned char> sent(20);
    for (unsigned int i = 0; i < sent.size(); ++i)
    {
        // Values 1 to 20 are all different, so a lost, repeated or swapped byte shows.
        sent[i] = static_cast<unsigned char>(i + 1);
    }
    pair.Write(sent);

    CByteBuffer first(12u);
    ASSERT_EQ(1, pair.server->Receive(first));
    EXPECT_EQ(std::vector<unsigned char>(sent.begin(), sent.begin() + 12), Bytes(first));
    // Offers room for 12 again, but only the 8 bytes left over from the 20 may arrive.
    CByteBuffer rest(12u);
    ASSERT_EQ(1, pair.server->Receive(rest));
    EXPECT_EQ(std::vector<unsigned char>(sent.begin() + 12, sent.end()), Bytes(rest));
}

TEST_F(SocketInterface, SendAndReceiveEdges)
{
    LoopbackPair pair;
    ASSERT_TRUE(pair.server);
    // Sending nothing counts as success, while a send with header lines is turned down by this
    // transport with 0.
    EXPECT_EQ(1, pair.client->Send(CByteBuffer()));
    EXPECT_EQ(0, pair.client->Send(CByteBuffer(1u), std::deque<PString>{PString("Host: x")}));

    CByteBuffer none(0u);
    EXPECT_EQ(-1, pair.server->Receive(none));
    CByteBuffer data(8u);
    // A count left from earlier use. The receive that times out has to set it back to 0, or a
    // caller would take 3 old bytes for new data.
    data.SetCount(3);
    EXPECT_EQ(-4, pair.server->Receive(data));
    EXPECT_EQ(0u, data.GetCount());

    pair.client->Close();
    // The peer's close gives -11, which lets a caller tell an ended connection from the quiet one
    // above, which gave -4.
    EXPECT_EQ(-11, pair.server->Receive(data));
}

TEST_F(SocketInterface, CloseTwiceIsHarmless)
{
    LoopbackPair pair;
    ASSERT_TRUE(pair.server);
    EXPECT_EQ(1, pair.client->Close());
    // The first close gave up the socket, so this one and the calls below find none and return -1.
    EXPECT_EQ(-1, pair.client->Close());
    CByteBuffer data(4u);
    EXPECT_EQ(-1, pair.client->Receive(data));
    EXPECT_EQ(-1, pair.client->Send(CByteBuffer(reinterpret_cast<const unsigned char*>("abc"), 3)));
}

// A shutdown stops a connection thread by closing its transport; the
// thread's pending call must end at once (not after its wait, which would
// give -4) and never touch a reused descriptor.
TEST(SocketInterfaceClose, CloseFromAnotherThreadEndsBlockedCalls)
{
    // Waits far longer than the test should take, so a call that ends soon was ended by the close
    // and not by its timeout.
    ScopedSocketTimeouts longWaits(30000, 60000);
    LoopbackPair pair;
    ASSERT_TRUE(pair.server);
    auto listener = ListenOnLoopback();
    ASSERT_TRUE(listener);
    CWatchedTransport reading(*pair.server);
    CWatchedTransport accepting(*listener);

    // Both start at 1, which fails the checks below, so a result that was never written can't
    // pass.
    int received = 1;
    int accepted = 1;
    std::thread reader(
        [&]
        {
            CByteBuffer data(16u);
            received = reading.Receive(data);
        });
    std::thread acceptor(
        [&]
        {
            CCommunicationInterface* out = nullptr;
            accepted = accepting.Accept(&out);
            delete out;
        });
    // Holds the closes back until both threads have reached their wait; otherwise the test could
    // close before there is anything to wake.
    reading.WaitUntilWaiting(0);
    accepting.WaitUntilWaiting(0);
    EXPECT_EQ(1, pair.server->Close());
    EXPECT_EQ(1, listener->Close());
    // Joining first makes it safe to read the two plain ints the threads wrote.
    reader.join();
    acceptor.join();
    // -11 when woken inside the wait; -1 had the close come just before it.
    EXPECT_TRUE(received == -11 || received == -1) << received;
    // Which failure code comes is left open; only a timeout or an accepted connection is ruled
    // out.
    EXPECT_TRUE(accepted != -4 && accepted != 1) << accepted;
    EXPECT_EQ(-1, pair.server->Close());
}

// Sends racing a close from another thread: the closed connection's number
// stays taken until every call on it has returned, so descriptors opened
// right after the close never get a byte of those sends. Many rounds, as the
// race falls differently each time.
TEST(SocketInterfaceClose, SendsRacingACloseNeverReachADescriptorOpenedAfterIt)
{
    ScopedSocketTimeouts waits(30000, 60000);
    for (int round = 0; round < 200; ++round)
    {
        LoopbackPair pair;
        ASSERT_TRUE(pair.server);
        std::atomic<int> sent{0};
        std::thread sender(
            [&]
            {
                const unsigned char byte = 0x5A;
                const CByteBuffer one(&byte, 1);
                // Runs until a send fails, which the close below brings about.
                while (pair.server->Send(one) == 1)
                {
                    ++sent;
                }
            });
        // Waits for 1 to 7 sends depending on the round, to move the moment of the close. Round 9
        // gives 9 % 7 + 1 = 3.
        while (sent.load() < round % 7 + 1)
        {
            std::this_thread::yield();
        }
        EXPECT_EQ(1, pair.server->Close());
        int fresh[6][2];
        // Opens twelve descriptors at once, so that the number of the closed connection would be
        // among them if it had been released too early.
        for (auto& ends : fresh)
        {
            ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, ends));
        }
        // Only after the join can no late send follow, so the sockets are looked at from here on.
        sender.join();
        for (auto& ends : fresh)
        {
            // A byte written to one end comes out at the other, so both ends are read.
            for (const int end : ends)
            {
                char c = 0;
                errno = 0;
                // An open socket with nothing in it gives -1 and EAGAIN without waiting; a stray
                // byte would give 1.
                EXPECT_EQ(-1, recv(end, &c, 1, MSG_DONTWAIT)) << "round " << round;
                EXPECT_EQ(EAGAIN, errno) << "round " << round;
            }
            close(ends[0]);
            close(ends[1]);
        }
        EXPECT_EQ(-1, pair.server->Close());
    }
}

// Bytes read ahead are handed out before anything new, in order, whatever
// the size asked for next.
TEST_F(SocketInterface, ReadAheadIsHandedOutInOrderBeforeNewBytes)
{
    LoopbackPair pair;
    ASSERT_TRUE(pair.server);
    std::vector<unsigned char> sent(300);
    for (unsigned int i = 0; i < sent.size(); ++i)
    {
        // Neighbouring values differ by 7, modulo 256, so a shift or gap in the 300 bytes shows up
        // in the comparison.
        sent[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    pair.Write(sent);

    std::vector<unsigned char> got;
    // Asking for a single byte leaves 299 for later calls, whether they are already held by the
    // transport or still in the socket.
    CByteBuffer one(1u);
    ASSERT_EQ(1, pair.server->Receive(one));
    got.push_back(one[0]);
    unsigned char middle[100];
    unsigned int count = 0;
    ASSERT_EQ(1, pair.server->ReceiveInto(middle, sizeof(middle), count));
    // Only count bytes are valid, as a receive may deliver less than the room offered.
    got.insert(got.end(), middle, middle + count);
    // Room for far more than is left: only the rest comes.
    while (got.size() < sent.size())
    {
        std::vector<unsigned char> large(1u << 16);
        ASSERT_EQ(1, pair.server->ReceiveInto(large.data(), static_cast<unsigned int>(large.size()), count));
        got.insert(got.end(), large.begin(), large.begin() + count);
    }
    EXPECT_EQ(sent, got);
    // With everything handed out the call has to wait on the socket again, so it times out and
    // reports 0 bytes.
    EXPECT_EQ(-4, pair.server->ReceiveInto(middle, sizeof(middle), count));
    EXPECT_EQ(0u, count);

    pair.Write({0xEE});
    ASSERT_EQ(1, pair.server->ReceiveInto(middle, sizeof(middle), count));
    EXPECT_EQ(std::vector<unsigned char>{0xEE}, std::vector<unsigned char>(middle, middle + count));
    EXPECT_EQ(-1, pair.server->ReceiveInto(nullptr, 4, count));
    EXPECT_EQ(-1, pair.server->ReceiveInto(middle, 0, count));
}

// Bytes read ahead on one connection never reach the next connection of the
// same transport, even when its descriptor has the same number.
TEST_F(SocketInterface, ReadAheadStaysWithItsConnection)
{
    auto listener = ListenOnLoopback();
    ASSERT_TRUE(listener);
    CSocketInterface client(listener->GetPort(), PString("127.0.0.1"));
    const unsigned char old[] = {'o', 'l', 'd', '-', 'b', 'y', 't', 'e', 's'};
    const unsigned char fresh[] = {'n', 'e', 'w'};
    ASSERT_EQ(1, client.Connect());
    CCommunicationInterface* accepted = nullptr;
    ASSERT_EQ(1, listener->Accept(&accepted));
    // Takes ownership at once, because the same pointer variable is used again for the second
    // connection.
    std::unique_ptr<CCommunicationInterface> first(accepted);
    ASSERT_EQ(1, first->Send(CByteBuffer(old, sizeof(old))));
    CByteBuffer one(1u);
    // Takes 'o' out of nine bytes, so eight are still undelivered when the client closes.
    ASSERT_EQ(1, client.Receive(one));
    EXPECT_EQ('o', one[0]);

    ASSERT_EQ(1, client.Close());
    CByteBuffer closed(8u);
    // A closed transport reports -1 instead of handing out what it may still hold.
    EXPECT_EQ(-1, client.Receive(closed));
    // Connect makes a fresh socket on the transport that holds the old bytes.
    ASSERT_EQ(1, client.Connect());
    ASSERT_EQ(1, listener->Accept(&accepted));
    std::unique_ptr<CCommunicationInterface> second(accepted);
    ASSERT_EQ(1, second->Send(CByteBuffer(fresh, sizeof(fresh))));
    CByteBuffer data(64u);
    // Has room for 64 bytes, so any remainder of the first connection would appear in front of
    // "new".
    ASSERT_EQ(1, client.Receive(data));
    EXPECT_EQ(std::vector<unsigned char>(fresh, fresh + sizeof(fresh)), Bytes(data));
}

TEST_F(SocketInterface, PartsGoOutInOrder)
{
    LoopbackPair pair;
    ASSERT_TRUE(pair.server);
    const unsigned char head[] = {1, 2, 3};
    const std::vector<unsigned char> body(70000, 0x5A);
    const unsigned char tail[] = {9};
    // A part with null data is allowed when its length is 0, and adds nothing: 3 + 0 + 70000 + 1 =
    // 70004 bytes are expected.
    const stSendPart parts[] = {{head, 3}, {nullptr, 0}, {body.data(), 70000}, {tail, 1}};
    std::vector<unsigned char> expected = body;
    expected.insert(expected.begin(), {1, 2, 3});
    expected.push_back(9);
    // Sent from a second thread, so that this one can read meanwhile; a send larger than the
    // socket buffers would otherwise wait for a reader that never comes.
    std::thread writer([&] { EXPECT_EQ(1, pair.client->SendParts(parts, 4)); });
    std::vector<unsigned char> got;
    CByteBuffer chunk(8192u);
    while (got.size() < expected.size() && pair.server->Receive(chunk) == 1)
    {
        got.insert(got.end(), chunk.GetData(), chunk.GetData() + chunk.GetCount());
    }
    writer.join();
    // Compared as a plain truth value, so a failure prints the size and not 70004 bytes.
    EXPECT_TRUE(got == expected) << got.size();

    const stSendPart nothing[] = {{nullptr, 0}};
    // All 17 parts are empty, so it is their number that is refused and not their content.
    const stSendPart tooMany[17] = {};
    const stSendPart nullData[] = {{nullptr, 2}};
    EXPECT_EQ(1, pair.client->SendParts(nothing, 1));
    EXPECT_EQ(-1, pair.client->SendParts(tooMany, 17));
    EXPECT_EQ(-1, pair.client->SendParts(nullData, 1));
    EXPECT_EQ(-1, pair.client->SendParts(nullptr, 1));
    pair.client->Close();
    EXPECT_EQ(-1, pair.client->SendParts(parts, 4));
    // Nothing of the refused sends reached the wire.
    EXPECT_EQ(-11, pair.server->Receive(chunk));
}

// The waits a connection carries follow the process-wide ones, also when
// they change after its first call.
TEST(SocketInterfaceWaits, ChangedWaitsReachAnOpenConnection)
{
    // Saves the process-wide waits and puts them back on leaving the test, also when an ASSERT
    // returns early. Without it later tests would run with the values set here.
    struct Restore
    {
        Restore() { P_getSocketTimeouts(&saved); }
        ~Restore() { P_setSocketTimeouts(&saved); }
        stP_SOCKET_TIMEOUTS saved;
    } restore;
    const stP_SOCKET_TIMEOUTS quick = {50, 50, 500, 10, 10, 200};
    P_setSocketTimeouts(&quick);
    {
        LoopbackPair pair;
        ASSERT_TRUE(pair.server);
        CByteBuffer data(8u);
        EXPECT_EQ(-4, pair.server->Receive(data));
        // Differs from the first set only in the fifth value, 10 against 300, which is the wait
        // the second receive is measured by.
        const stP_SOCKET_TIMEOUTS longer = {50, 50, 500, 10, 300, 200};
        P_setSocketTimeouts(&longer);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(-4, pair.server->Receive(data));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

        // A peer that takes nothing ends a send after the send wait.
        const std::vector<unsigned char> big(64u << 20, 0x11);
        // 64u << 20 is 67108864 bytes, more than the socket buffers are expected to take, and
        // nobody reads them, so the send gets stuck part of the way and times out.
        EXPECT_EQ(-4, pair.client->Send(CByteBuffer(big.data(), static_cast<unsigned int>(big.size()))));
    }
}
