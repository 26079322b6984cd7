/*
 * Runs the serving side over real loopback sockets, from listener configuration through answering
 * requests to shutdown. Tests that use m_manager or m_port call Start first; they then send whole
 * requests through CProtectorClient, or hand-made bytes through CRawPeer when framing or timing is
 * the point. The expected data follows a simple rule of the fake handler: protecting reverses the
 * text and puts "P:" in front, so "4111" becomes "P:1114". The fake handler's answer and the
 * application's m_inspect hook are set from outside the connection, so a test that changes one
 * puts it back before it ends.
 */
#include "servingfixture.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "creadcursor.h"
#include "integrationbody.h"

namespace
{
using ServingTest = ServingFixture;

// The body of a request of the protect layout, with the data field replaced.
IntegrationBody ProtectLayout(const std::string& data)
{
    IntegrationBody body;
    body.Text("alice").Text("AES256");
    // Five empty byte fields hold the places between the data element and the numbers; the fields
    // are positional, so leaving one out would shift all that follow.
    for (int i = 0; i < 5; ++i)
    {
        body.Bytes({});
    }
    // Three numbers come before the data and three after it. The policy request further down
    // shares the layout up to the first three and then ends in a text of its own.
    body.Int(1).Int(0).Int(0).Text(data).Int(0).Int(0).Int(0);
    return body;
}

// Sends protect, unprotect, reprotect and bulk through the client's own calls, then the remaining
// question services as raw bodies through Exchange, all on one connection. An answer that left the
// stream out of step would therefore break the calls after it.
TEST_F(ServingTest, TcpListenerServesEveryRequestType)
{
    ASSERT_EQ(Start("tcp, {port}"), 1);
    CProtectorClient client;
    ASSERT_EQ(client.Connect(ClientOptions()), 1) << client.Error().c_str();

    CProtectorClient::stResult result;
    ASSERT_EQ(client.Protect(Values("4111"), result), 1);
    EXPECT_EQ(result.ui4AnswerId, 9028u);
    EXPECT_EQ(Str(result.clData), "P:1114");
    EXPECT_EQ(ServeApplication().LastCall().sClientIp, "127.0.0.1") << "the peer address comes from the socket";
    ASSERT_EQ(client.Unprotect(Values("P:1114"), result), 1);
    EXPECT_EQ(Str(result.clData), "4111");
    ASSERT_EQ(client.Reprotect(Values("P:1114"), result), 1);
    EXPECT_EQ(result.ui4AnswerId, 9005u);
    EXPECT_EQ(ServeApplication().LastCall().sOldDataElement, "AES128");

    for (bool protect : {true, false})
    {
        CProtectorClient::stBulkResult bulk;
        ASSERT_EQ(client.Bulk(protect, Values(""), {Values("a1").clData, Values("b2").clData}, bulk), 1);
        EXPECT_EQ(bulk.ui4AnswerId, protect ? 9034u : 9036u);
        EXPECT_EQ(bulk.i4Result, 1);
        ASSERT_EQ(bulk.items.size(), 2u);
        // Neither item carries the "P:" mark, so the unprotect pass gets empty data for "a1"
        // although the call and the bulk result are both 1. The protect pass turns "a1" into
        // "P:1a".
        EXPECT_EQ(Str(bulk.items[0].clData), protect ? "P:1a" : "");
    }

    // The question services answer in the protect answer layout or their own.
    struct stRaw
    {
        unsigned int id;
        CByteBuffer body;
    };
    IntegrationBody check = ProtectLayout("3");
    IntegrationBody policy;
    policy.Text("alice").Text("AES256");
    for (int i = 0; i < 5; ++i)
    {
        policy.Bytes({});
    }
    policy.Int(1).Int(0).Int(0).Text("policy1");
    const stRaw raws[] = {
        {9016, check.Buffer()},
        {9014, policy.Buffer()},
        {9052, IntegrationBody().Text("AES256").Buffer()},
        {9054, IntegrationBody().Text("AES256").Bytes({1, 2}).Buffer()},
    };
    // These bodies go out by message id alone, and each answer must carry the request's id plus
    // one: 9016 is answered by 9017, 9054 by 9055.
    for (const stRaw& raw : raws)
    {
        SCOPED_TRACE(raw.id);
        CRequest answer;
        ASSERT_EQ(client.Exchange(raw.id, raw.body, answer), 1);
        EXPECT_EQ(answer.GetHeader().GetMessageId(), raw.id + 1);
        // Two big-endian 32-bit numbers open the answer. The first is read only to move the cursor
        // on to the status; && keeps the reads in that order and stops if the content is too
        // short.
        CReadCursor cursor(answer.GetContent().GetData(), answer.GetContent().GetCount());
        uint32_t length = 0;
        uint32_t status = 0;
        ASSERT_TRUE(cursor.ReadU32BE(length) && cursor.ReadU32BE(status));
        EXPECT_EQ(status, 1u);
    }
}

// A result given to call after call holds only what the last answer says,
// as a fresh one would.
TEST_F(ServingTest, AReusedResultHoldsOnlyTheLastAnswer)
{
    ASSERT_EQ(Start("tcp, {port}"), 1);
    CProtectorClient client;
    ASSERT_EQ(client.Connect(ClientOptions()), 1) << client.Error().c_str();
    struct stStep
    {
        const char* name;
        bool protect;
        const char* data;
        int handlerResult;
        unsigned int severity;
        const char* message;
    };
    // The order matters, because each step leaves something the next answer lacks: data and a
    // warning text before an error, then an error text before an answer with neither. The last
    // step checks that data comes back after an empty one.
    const stStep steps[] = {
        {"warning with data", true, "4111", 1, 1, "careful"},
        {"error answer", true, "4111", 0, 2, "refused"},
        {"no data, no text", false, "not protected", 1, 0, ""},
        {"data again", true, "42", 1, 0, ""},
    };
    CProtectorClient::stResult reused;
    for (const stStep& step : steps)
    {
        SCOPED_TRACE(step.name);
        CFakeZavHandler::stAnswer answer;
        answer.i4Result = step.handlerResult;
        answer.ui4Severity = step.severity;
        answer.sMessage = step.message;
        CFakeZavHandler::SetAnswer(answer);
        CProtectorClient::stResult fresh;
        const CProtectorClient::stValues values = Values(step.data);
        // The same request is sent twice under the same handler answer, once into an untouched
        // result and once into the reused one. Any difference below can then only come from what
        // earlier steps left in the reused result.
        ASSERT_EQ(step.protect ? client.Protect(values, fresh) : client.Unprotect(values, fresh), 1);
        ASSERT_EQ(step.protect ? client.Protect(values, reused) : client.Unprotect(values, reused), 1);
        EXPECT_EQ(reused.i4Status, fresh.i4Status);
        EXPECT_EQ(reused.ui4LogType, fresh.ui4LogType);
        EXPECT_EQ(reused.ui4ReturnCode, fresh.ui4ReturnCode);
        EXPECT_STREQ(reused.sMessage.c_str(), fresh.sMessage.c_str());
        EXPECT_EQ(Str(reused.clData), Str(fresh.clData));
        EXPECT_EQ(reused.i4NullIndicator, fresh.i4NullIndicator);
        EXPECT_EQ(reused.i4NoAccessOperation, fresh.i4NoAccessOperation);
        EXPECT_EQ(reused.i4ErrorCode, fresh.i4ErrorCode);
        EXPECT_STREQ(reused.sError.c_str(), fresh.sError.c_str());
        EXPECT_EQ(reused.ui4AnswerId, fresh.ui4AnswerId);
    }
    // Comparing the two results would also pass if both were empty, so the last step is pinned to
    // a fixed value: "42" protected is "P:24".
    EXPECT_EQ(Str(reused.clData), "P:24");
    // The answer is set through a static call and not through this test's client, so the default
    // is put back for whatever uses the fake handler next.
    CFakeZavHandler::SetAnswer(CFakeZavHandler::stAnswer());
}

// A connection hands its answer storage on from frame to frame: each
// answer must carry exactly the bytes a fresh connection would send, after
// a larger one, a failed one, or one past the storage it keeps.
TEST_F(ServingTest, EachAnswerOnAConnectionCarriesOnlyItsOwnBytes)
{
    ASSERT_EQ(Start("tcp, {port}"), 1);
    CProtectorClient kept;
    ASSERT_EQ(kept.Connect(ClientOptions()), 1) << kept.Error().c_str();
    struct stStep
    {
        const char* name;
        std::string data;
        bool wellFormed;
    };
    // Sizes go from large to small, so bytes left from the longer answer would show behind the
    // shorter one. The 70 KiB step is followed by one byte again, to cover the answer right after
    // the storage has been outgrown.
    const stStep steps[] = {
        {"16 KiB", std::string(16 * 1024, 'a'), true},
        {"one byte", "b", true},
        {"a failing request", "", false},
        {"empty", "", true},
        {"past the kept size", std::string(70 * 1024, 'c'), true},
        {"one byte again", "d", true},
    };
    for (const stStep& step : steps)
    {
        SCOPED_TRACE(step.name);
        // The failing request is a sound frame whose body stops after the first text field. It
        // gets an answer instead of costing the connection, so the steps after it still run on the
        // kept one.
        const CByteBuffer body = step.wellFormed ? CProtectorClient::SingleValueBody(Values(step.data), false)
                                                 : IntegrationBody().Text("alice").Buffer();
        // A new connection for each step has no earlier answer behind it, which makes its reply
        // the reference for the kept connection's reply.
        CProtectorClient fresh;
        ASSERT_EQ(fresh.Connect(ClientOptions()), 1) << fresh.Error().c_str();
        CRequest expected;
        ASSERT_EQ(fresh.Exchange(9027, body, expected), 1);
        CRequest answer;
        ASSERT_EQ(kept.Exchange(9027, body, answer), 1);
        EXPECT_EQ(answer.Header().GetMessageId(), expected.Header().GetMessageId());
        EXPECT_EQ(Str(answer.GetContent()), Str(expected.GetContent()));
    }
}

TEST_F(ServingTest, ServerInformationOverTheListenerGetsAnAnswer)
{
    ASSERT_EQ(Start("tcp, {port}"), 1);
    CProtectorClient client;
    ASSERT_EQ(client.Connect(ClientOptions()), 1);
    CRequest answer;
    // The integration body has no layout for 3524: the answer is an error
    // answer, and the connection stays usable.
    ASSERT_EQ(client.Exchange(3524, CByteBuffer(reinterpret_cast<const unsigned char*>("x"), 1), answer), 1);
    EXPECT_EQ(answer.GetHeader().GetMessageId(), 3525u);
    EXPECT_GT(answer.GetContent().GetCount(), 0u);
    // The round trip shows that the error answer was framed properly and that the server went on
    // reading after it.
    EXPECT_TRUE(RoundTrip(client, "still"));
}

// Both frames leave in a single Send, so the second may already have arrived while the first is
// being answered. It must neither be dropped with the first frame's bytes nor be answered ahead of
// it.
TEST_F(ServingTest, PipelinedFramesAreAnsweredInOrder)
{
    ASSERT_EQ(Start("tcp, {port}"), 1);
    CRawPeer peer(m_port);
    ASSERT_TRUE(peer.Connected());
    std::vector<unsigned char> both = IntegrationFrame(9027, BufferBytes(ProtectLayout("first").Buffer()));
    const std::vector<unsigned char> second = IntegrationFrame(9027, BufferBytes(ProtectLayout("second").Buffer()));
    both.insert(both.end(), second.begin(), second.end());
    ASSERT_TRUE(peer.Send(both));

    // Reading through the real transport and protocol classes on the raw peer's socket lets the
    // answers be parsed by the same framing code the product uses, one ReadData for each frame.
    CSocketInterface reader(peer.Socket());
    CIntegrationProtocol protocol;
    for (const char* expected : {"P:tsrif", "P:dnoces"})
    {
        CRequest answer;
        ASSERT_EQ(protocol.ReadData(&reader, answer), 1);
        CProtectorClient::stResult r;
        ASSERT_EQ(CProtectorClient::ReadSingleValueAnswer(answer.GetContent(), r), 1);
        EXPECT_EQ(Str(r.clData), expected);
    }
    // The socket belongs to the peer object.
    reader.Close();
}

TEST_F(ServingTest, ListenerEndpointsFromConfiguration)
{
    struct stCase
    {
        const char* name;
        const char* listener;
        const char* more;
        int result;
    };
    // A listener either starts with 1 or gives a distinct negative code. Plain TCP on an address
    // other than loopback gives -6 unless allowinsecureremote is set, and a string that cannot be
    // parsed or a port above 65535 gives -43. The name beginning with "127." must get -6 too, so
    // matching the start of the text is not enough to count as loopback.
    const stCase cases[] = {
        {"no address binds loopback", "tcp, {port}", "", 1},
        {"plain listener on every address", "tcp, {port}/0.0.0.0", "", -6},
        {"plain listener on every address, allowed", "tcp, {port}/0.0.0.0", "allowinsecureremote=yes\n", 1},
        {"unparsable string", "tcp, {port}/, WQ", "", -43},
        {"port out of range", "tcp, 70000", "", -43},
        {"ssl without its section", "ssl, {port}", "", -1},
        {"a name spelt like loopback", "tcp, {port}/127.example.invalid", "", -6},
        {"ssl with a missing certificate file", "ssl, {port}",
         "[ssl]\nserver=2\ncacertificate=./missing-ca.der\nservercertificate=./missing.der\n"
         "servercertificatekey=./missing.key\n[openssl]\nprotocol=TLSv1.2\nciphers=HIGH\n",
         -8},
    };
    for (const stCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Start(c.listener, c.more), c.result);
        // A start that failed must not leave a half-made listener counted in the manager.
        EXPECT_EQ(m_manager->GetListenerCount(), c.result == 1 ? 1u : 0u);
        // Ends the case's listener, if it got one, before the next case starts its own.
        m_manager->Terminate();
    }
}

// Covers two ways to end up without a listener. An empty configuration has no entry for the helper
// to read and gives -8; a port that another socket already listens on makes the bind fail and
// gives -13.
TEST_F(ServingTest, MissingListenerKeyAndPortInUse)
{
    CConfigFile config;
    CCommunicationManager manager(&ServeApplication());
    CCommunicationHelper helper;
    EXPECT_EQ(
        helper.CreateListener(&config, &manager, new CIntegrationProtocol(), PString("applicationprotector")),
        -8);

    // This socket must stay open until the second manager has tried the same port, as the bind
    // would otherwise succeed.
    std::unique_ptr<CSocketInterface> taken = ListenOnLoopback();
    ASSERT_TRUE(taken);
    CCommunicationManager second(&ServeApplication());
    const int rc = second.CreateListener(new CSocketInterface(taken->GetPort(), PString("127.0.0.1")),
                                         new CIntegrationProtocol());
    EXPECT_EQ(rc, -13);
    PString reason;
    second.GetMessage(reason);
    EXPECT_GT(reason.length(), 0u) << "the bind failure's text reaches the manager";
    EXPECT_EQ(second.GetListenerCount(), 0u);
}

TEST_F(ServingTest, ConnectionsBeyondTheLimitAreClosedAtOnce)
{
    ASSERT_EQ(Start("tcp, {port}", "maxconnections=2\n"), 1);
    CProtectorClient a;
    CProtectorClient b;
    ASSERT_EQ(a.Connect(ClientOptions()), 1);
    ASSERT_EQ(b.Connect(ClientOptions()), 1);
    // A TCP connect can succeed before the server has accepted the connection. A finished round
    // trip proves that the server has taken it on, so both slots are surely in use when the third
    // peer arrives.
    ASSERT_TRUE(RoundTrip(a, "a"));
    ASSERT_TRUE(RoundTrip(b, "b"));

    CRawPeer third(m_port);
    // The third peer does get connected, since the limit is applied after the accept; the refusal
    // shows as a close and in the refused count.
    ASSERT_TRUE(third.Connected());
    EXPECT_TRUE(third.ClosedByServer());
    EXPECT_EQ(m_manager->GetRefusedCount(), 1u);

    // A freed slot is served again.
    a.Close();
    bool served = false;
    // The server notices the closed client in its own time, so early attempts may still be
    // refused. The loop allows up to 200 tries and stops at the first one served.
    for (int attempt = 0; attempt < 200 && !served; ++attempt)
    {
        CProtectorClient c;
        served = c.Connect(ClientOptions()) == 1 && RoundTrip(c, "c");
        if (!served)
        {
            std::this_thread::yield();
        }
    }
    EXPECT_TRUE(served);
    EXPECT_TRUE(RoundTrip(b, "b2"));
}

// Peers that misbehave cost their own connection only: the others are
// served meanwhile, and each bad one is closed by its own time-out or rule.
TEST_F(ServingTest, HostilePeersBlockNobody)
{
    // The shorter waits are set before Start so that the server's connections run with them;
    // otherwise the silent and half-sent peers would take much longer to be closed.
    ScopedSocketTimeouts quick(300, 100);
    ASSERT_EQ(Start("tcp, {port}"), 1);
    m_manager->SetIdleTimeout(600);

    CRawPeer halfFrame(m_port);
    std::vector<unsigned char> frame = IntegrationFrame(9027, BufferBytes(ProtectLayout("x").Buffer()));
    // Seven bytes are less than a whole frame, so the server is left waiting for the rest and only
    // a time-out can end this connection.
    ASSERT_TRUE(halfFrame.Send(std::vector<unsigned char>(frame.begin(), frame.begin() + 7)));
    CRawPeer silent(m_port);
    CRawPeer garbage(m_port);
    ASSERT_TRUE(garbage.Send(std::vector<unsigned char>(64, 0x41)));
    CRawPeer oversize(m_port);
    // The last four bytes claim a length of 0xFFFFFFFF and nothing follows. The server has to
    // refuse the number itself, neither reserving that much nor waiting for it.
    ASSERT_TRUE(oversize.Send({0x02, 0, 0, 0, 4, 0, 0, 0x23, 0x43, 0xFF, 0xFF, 0xFF, 0xFF}));
    CRawPeer zeroLength(m_port);
    ASSERT_TRUE(zeroLength.Send(IntegrationFrame(9027, {})));
    CRawPeer badEnd(m_port);
    std::vector<unsigned char> wrongEnd = frame;
    // Only the final byte differs from a good frame, so the frame must be checked to its end to be
    // refused.
    wrongEnd.back() = 0x04;
    ASSERT_TRUE(badEnd.Send(wrongEnd));

    CProtectorClient good;
    ASSERT_EQ(good.Connect(ClientOptions()), 1);
    EXPECT_TRUE(RoundTrip(good, "while they misbehave"));

    // The peers that break a framing rule come first and the two that only a time-out can end come
    // last.
    for (CRawPeer* peer : {&garbage, &oversize, &zeroLength, &badEnd, &halfFrame, &silent})
    {
        EXPECT_TRUE(peer->ClosedByServer());
    }
    // The good client may have been idle longer than the limit meanwhile;
    // a new one is served as before.
    CProtectorClient later;
    ASSERT_EQ(later.Connect(ClientOptions()), 1);
    EXPECT_TRUE(RoundTrip(later, "afterwards"));
}

TEST_F(ServingTest, APeerThatNeverReadsLosesOnlyItsConnection)
{
    ScopedSocketTimeouts quick(300, 100);
    ASSERT_EQ(Start("tcp, {port}"), 1);
    CRawPeer greedy(m_port);
    int small = 4096;
    // A small receive buffer fills after a few unread answers of about 8000 characters each, so
    // the server's send soon stalls.
    setsockopt(greedy.Socket(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    const std::vector<unsigned char> frame =
        IntegrationFrame(9027, BufferBytes(ProtectLayout(std::string(8000, 'z')).Buffer()));
    std::atomic<bool> stop{false};
    std::thread flood(
        [&]
        {
            // Send fails once the server has closed the connection, which is the way this loop is
            // expected to end; the flag is for the case that it does not.
            while (!stop && greedy.Send(frame))
            {
            }
        });
    CProtectorClient good;
    ASSERT_EQ(good.Connect(ClientOptions()), 1);
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_TRUE(RoundTrip(good, "round " + std::to_string(i)));
    }
    // The server gives up on the stalled send and closes: the flood ends.
    auto done = std::async(std::launch::async, [&] { flood.join(); });
    EXPECT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // Even if the wait above ran out, the flag lets the flood loop end, and the join must be over
    // before the peer and the frame it uses go out of scope.
    stop = true;
    done.wait();
}

// Every request borrows a handler and gives it back before its answer
// goes out, on every connection, so the pool is the same between requests.
TEST_F(ServingTest, EachRequestGivesItsHandlerBack)
{
    ASSERT_EQ(Start("tcp, {port}"), 1);
    ASSERT_EQ(ServeApplication().Borrowed(), 0);
    CProtectorClient first;
    CProtectorClient second;
    ASSERT_EQ(first.Connect(ClientOptions()), 1);
    ASSERT_EQ(second.Connect(ClientOptions()), 1);
    // Shorter and longer values than the one before: a client writes each
    // body into the storage of the last.
    const std::string longer(300, 'l');
    for (const std::string& value : {std::string("ccc"), std::string("a"), longer, std::string("dd")})
    {
        ASSERT_TRUE(RoundTrip(first, value));
        // Read at once, without waiting: if the handler were returned only after the answer had
        // gone out, the client could get here first and see 1.
        EXPECT_EQ(ServeApplication().Borrowed(), 0);
        ASSERT_TRUE(RoundTrip(second, value));
        EXPECT_EQ(ServeApplication().Borrowed(), 0);
    }
}

// A peer that sends a frame a byte at a time, each well within the receive
// wait, is closed at the configured frame timeout.
TEST_F(ServingTest, ATricklingPeerIsClosedAtTheFrameTimeout)
{
    ASSERT_EQ(Start("tcp, {port}", "frametimeout=1\nframebudget=32\n"), 1);
    // The configured 1 becomes a deadline of 1000, and the budget of 32 becomes 32 * 1024 * 1024 =
    // 33554432.
    EXPECT_EQ(m_manager->GetFrameDeadline(), 1000u);
    EXPECT_EQ(m_manager->GetFrameBudget()->GetLimit(), 32ull * 1024 * 1024);
    CRawPeer peer(m_port);
    ASSERT_TRUE(peer.Connected());
    const std::vector<unsigned char> frame =
        IntegrationFrame(9027, BufferBytes(ProtectLayout("trickled").Buffer()));
    // With a pause of 50 ms after each byte, more than 40 bytes take over 2000 ms, twice the
    // deadline of 1000. The server must therefore close before the frame is complete.
    ASSERT_GT(frame.size(), 40u) << "longer to send than the timeout";
    for (unsigned char byte : frame)
    {
        if (!peer.Send({byte}))
        {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(peer.ClosedByServer());
}

// The clear value of an answer does not stay in the connection's memory
// once it has gone out: the storage the next request is answered in holds
// nothing of it.
TEST_F(ServingTest, AnAnswerIsWipedOnceSent)
{
    ASSERT_EQ(Start("tcp, {port}"), 1);
    const std::string clear = "CLEARVALUE-4111-1111";
    // The hook runs while the server answers, on a different thread from the test's, so what it
    // shares with the test is atomic.
    std::atomic<int> requests{0};
    std::atomic<bool> seen{false};
    ServeApplication().m_inspect = [&](const CRequest&, const CResponse& response)
    {
        const CByteBuffer& storage = response.GetContent();
        // The first response rightly holds the clear value, so only the second one is searched.
        if (++requests == 2 && storage.GetData() != nullptr)
        {
            // Searches the whole capacity and not just the count, since remains of a longer
            // earlier answer would lie beyond the end of the shorter new one.
            const std::string bytes(reinterpret_cast<const char*>(storage.GetData()), storage.GetCapacity());
            seen = bytes.find(clear) != std::string::npos;
        }
    };
    CProtectorClient client;
    ASSERT_EQ(client.Connect(ClientOptions()), 1);
    CProtectorClient::stResult result;
    // The value is sent in its protected form, so the clear text reaches the server's memory
    // through the answer and not through the request.
    ASSERT_EQ(client.Unprotect(Values(CFakeZavHandler::Transform(clear, true)), result), 1);
    ASSERT_EQ(Str(result.clData), clear);
    ASSERT_TRUE(RoundTrip(client, "next"));
    // The hook refers to local variables of this test and must be gone before they are.
    ServeApplication().m_inspect = nullptr;
    // Shows that the hook ran for both requests; without this, a hook that was never called would
    // also leave the flag false.
    EXPECT_EQ(requests.load(), 2);
    EXPECT_FALSE(seen.load());
}

// Terminate has to end connections in three states: 20 that are idle after a served request, one
// stopped in the middle of a frame, and one that has sent nothing. It runs in a task so that the
// test can fail after 30 seconds and not wait on it without limit.
TEST_F(ServingTest, ShutdownWithOpenConnectionsEndsWithinItsBound)
{
    ASSERT_EQ(Start("tcp, {port}"), 1);
    std::vector<std::unique_ptr<CProtectorClient>> clients;
    for (int i = 0; i < 20; ++i)
    {
        clients.push_back(std::make_unique<CProtectorClient>());
        ASSERT_EQ(clients.back()->Connect(ClientOptions()), 1);
        ASSERT_TRUE(RoundTrip(*clients.back(), "x"));
    }
    CRawPeer midFrame(m_port);
    ASSERT_TRUE(midFrame.Send({0x02, 0, 0}));
    CRawPeer silent(m_port);

    EXPECT_EQ(ServeApplication().Borrowed(), 0) << "idle connections hold no handler";

    auto stopped = std::async(std::launch::async, [&] { return m_manager->Terminate(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(stopped.get(), 1);
    // Once Terminate has returned, the connections and threads must already be gone, so the counts
    // are read without waiting.
    EXPECT_EQ(m_manager->GetConnectionCount(), 0u);
    EXPECT_EQ(m_manager->GetThreadCountValue(), 0u);
    EXPECT_EQ(ServeApplication().Borrowed(), 0);
    EXPECT_TRUE(silent.ClosedByServer());
    // A second Terminate has nothing left to do.
    EXPECT_EQ(m_manager->Terminate(), 1);
}

// Opens 50 * 20 = 1000 connections and makes three round trips on each, 3000 in all, with none
// refused. Workers count successes and leave the checks to the main thread.
TEST_F(ServingTest, AThousandConcurrentConnections)
{
    ASSERT_EQ(Start("tcp, {port}"), 1);
    constexpr int kThreads = 50;
    constexpr int kPerThread = 20;
    std::atomic<int> ok{0};
    std::atomic<int> connected{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                std::vector<std::unique_ptr<CProtectorClient>> mine;
                for (int i = 0; i < kPerThread; ++i)
                {
                    mine.push_back(std::make_unique<CProtectorClient>());
                    if (mine.back()->Connect(ClientOptions()) == 1)
                    {
                        ++connected;
                    }
                }
                // Every connection is open before any round trip starts.
                ++ready;
                // Each worker adds itself to the count even if some of its connects failed. One
                // that left early would keep the others spinning here for good.
                while (ready.load() < kThreads)
                {
                    std::this_thread::yield();
                }
                for (int round = 0; round < 3; ++round)
                {
                    for (int i = 0; i < kPerThread; ++i)
                    {
                        // Each text is unique, such as "7-3-0" for thread 7, connection 3, round
                        // 0, so an answer that went to the wrong connection would not match. A
                        // connection that never opened is skipped and shows up as a lower total.
                        if (mine[i]->IsConnected() &&
                            RoundTrip(*mine[i], std::to_string(t) + "-" + std::to_string(i) + "-" +
                                                    std::to_string(round)))
                        {
                            ++ok;
                        }
                    }
                }
            });
    }
    for (std::thread& t : threads)
    {
        t.join();
    }
    EXPECT_EQ(connected.load(), kThreads * kPerThread);
    EXPECT_EQ(ok.load(), kThreads * kPerThread * 3);
    EXPECT_EQ(m_manager->GetRefusedCount(), 0u);
}
} // namespace
