#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "cintegrationprotocol.h"
#include "fuzz/framing_check.h"
#include "loopback.h"
#include "pcrc32.h"

namespace
{
using ByteVector = std::vector<unsigned char>;

// A version-4 frame as a protector client writes it; the end byte can be set.
ByteVector Frame(uint32_t version, uint32_t messageId, const ByteVector& content, unsigned char end = 0x03)
{
    ByteVector frame{0x02};
    AppendBE32(frame, version);
    AppendBE32(frame, messageId);
    AppendBE32(frame, static_cast<uint32_t>(content.size()));
    frame.insert(frame.end(), content.begin(), content.end());
    frame.push_back(end);
    return frame;
}

// A version-1 frame: checksum fields after the header and after the content.
ByteVector VersionOneFrame(uint32_t messageId, const ByteVector& content)
{
    ByteVector frame{0x02};
    AppendBE32(frame, 1);
    AppendBE32(frame, messageId);
    AppendBE32(frame, static_cast<uint32_t>(content.size()));
    AppendBE32(frame, 0x11111111);
    frame.insert(frame.end(), content.begin(), content.end());
    AppendBE32(frame, 0x22222222);
    frame.push_back(0x03);
    return frame;
}

ByteVector Concat(std::initializer_list<ByteVector> parts)
{
    ByteVector all;
    for (const auto& part : parts)
    {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

CRequest Request(unsigned int version, unsigned int messageId, const ByteVector& content)
{
    CRequest request;
    CHeader header;
    header.SetVersion(version);
    header.SetMessageId(messageId);
    request.SetHeader(header);
    if (!content.empty())
    {
        request.SetContent(CByteBuffer(content.data(), static_cast<unsigned int>(content.size())));
    }
    return request;
}

const ByteVector kAbc = {0x61, 0x62, 0x63};

class IntegrationProtocol : public ::testing::Test
{
protected:
    // Everything the client sent, read back as raw bytes.
    ByteVector Drain(size_t expected)
    {
        ByteVector all;
        CByteBuffer chunk(4096u);
        while (all.size() < expected && m_pair.server->Receive(chunk) == 1)
        {
            const ByteVector part = Bytes(chunk);
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }

    ScopedSocketTimeouts m_timeouts;
    ScopedCapturingLogger m_log;
    LoopbackPair m_pair;
    CIntegrationProtocol m_protocol;
};
} // namespace

TEST_F(IntegrationProtocol, WritesVersionFourFrame)
{
    ASSERT_EQ(1, m_protocol.SendData(m_pair.client.get(), Request(4, 9027, kAbc)));
    const ByteVector expected = {0x02, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x23, 0x43,
                                 0x00, 0x00, 0x00, 0x03, 0x61, 0x62, 0x63, 0x03};
    EXPECT_EQ(expected, Drain(expected.size()));
    EXPECT_EQ(std::vector<std::string>{"Sending 17 bytes"}, m_log.Texts(eLogLevelTag::ALL));
}

// The line logged for a frame counts all of its bytes, however many digits.
TEST_F(IntegrationProtocol, SendingLineCountsEveryByteOfALargeFrame)
{
    const ByteVector content(1000000, 0x5A);
    std::thread writer([&] { EXPECT_EQ(1, m_protocol.SendData(m_pair.client.get(), Request(4, 9027, content))); });
    const ByteVector sent = Drain(content.size() + 14);
    writer.join();
    EXPECT_EQ(content.size() + 14, sent.size());
    EXPECT_EQ(std::vector<std::string>{"Sending 1000014 bytes"}, m_log.Texts(eLogLevelTag::ALL));
}

TEST_F(IntegrationProtocol, WritesVersionOneFrameWithChecksums)
{
    CResponse response(9028);
    response.SetHeader(Request(1, 9028, kAbc).GetHeader());
    response.SetContent(CByteBuffer(kAbc.data(), 3));
    ASSERT_EQ(1, m_protocol.SendData(m_pair.client.get(), response));

    ByteVector header;
    AppendBE32(header, 1);
    AppendBE32(header, 9028);
    AppendBE32(header, 3);
    uint32_t headerCrc = 0;
    ASSERT_EQ(1, calculateCRC32(header.data(), 12, &headerCrc));
    ByteVector expected = Concat({{0x02}, header});
    AppendBE32(expected, headerCrc);
    expected.insert(expected.end(), kAbc.begin(), kAbc.end());
    AppendBE32(expected, 0x352441C2);
    expected.push_back(0x03);
    ASSERT_EQ(25u, expected.size());
    EXPECT_EQ(expected, Drain(expected.size()));
}

TEST_F(IntegrationProtocol, WriteFailures)
{
    EXPECT_EQ(0, m_protocol.SendData(nullptr, Request(4, 9027, kAbc)));

    EXPECT_EQ(-1, m_protocol.SendData(m_pair.client.get(), Request(1, 9028, {})));
    const auto entries = m_log.Entries();
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("Failed to calculate data checksum", entries[0].text);
    EXPECT_EQ(eLogLevelTag::WARNING, entries[0].level);
    EXPECT_EQ(-1, entries[0].code);

    m_pair.client->Close();
    EXPECT_EQ(-1, m_protocol.SendData(m_pair.client.get(), Request(4, 9027, kAbc)));
    const auto info = m_log.Texts(eLogLevelTag::INFO);
    EXPECT_EQ(std::vector<std::string>{"Failed to send message"}, info);
    // Nothing of either refused frame reached the wire.
    m_pair.client.reset();
    CByteBuffer data(64u);
    EXPECT_EQ(-11, m_pair.server->Receive(data));
}

// Every outcome of a read, from the bytes a client puts on the connection.
TEST_F(IntegrationProtocol, ReadResultsForClientBytes)
{
    const ByteVector nineStray(9, 0x00);
    const ByteVector tenStray(10, 0x00);
    ByteVector hugeLength{0x02, 0, 0, 0, 4, 0, 0, 0x23, 0x43};
    AppendBE32(hugeLength, 0xFFFFFFFF);
    ByteVector overMaximum{0x02, 0, 0, 0, 4, 0, 0, 0x23, 0x43};
    AppendBE32(overMaximum, CBaseProtocol::m_ui4MaxContentLength + 1);
    const ByteVector frame = Frame(4, 9027, kAbc);

    const ReadCase cases[] = {
        {"nine stray bytes", Concat({nineStray, frame}), false, 1, {}},
        {"ten stray bytes", Concat({tenStray, frame}), false, -17, {}},
        {"nothing, peer gone", {}, true, -11, {}},
        {"nothing within the wait", {}, false, -4, {}},
        {"version 1", VersionOneFrame(9027, kAbc), false, -9, {"Unsupported version: 1"}},
        {"version 1 laid out as version 4",
         Frame(1, 9027, kAbc),
         false,
         -17,
         {"Unsupported version: 1", "Invalid frame, connection out of step"}},
        {"version 5", Frame(5, 9027, kAbc), false, -9, {"Unsupported version: 5"}},
        {"length 0", Frame(4, 9027, {}), false, 0, {"Content-Length is zero"}},
        {"end byte not 0x03", Frame(4, 9027, kAbc, 0x04), false, -17, {"Invalid end byte: 4"}},
        {"header cut short",
         ByteVector(frame.begin(), frame.begin() + 7),
         true,
         -17,
         {"Invalid header, header not complete"}},
        {"header never completed",
         ByteVector(frame.begin(), frame.begin() + 7),
         false,
         -17,
         {"Invalid header, header not complete"}},
        {"body cut short",
         ByteVector(frame.begin(), frame.end() - 2),
         true,
         -17,
         {"Failed to read message body", "Content-Length error, expected: 3, got: 2"}},
        {"length wraps", hugeLength, false, -17, {"Content-Length too large: 4294967295, maximum: 16777216"}},
        {"length above maximum",
         overMaximum,
         false,
         -17,
         {"Content-Length too large: 16777217, maximum: 16777216"}},
    };
    for (const auto& c : cases)
    {
        CIntegrationProtocol protocol;
        const ReadOutcome read = ReadClientBytes(protocol, c.bytes, c.closeAfter);
        EXPECT_EQ(c.rc, read.rc) << c.name;
        EXPECT_EQ(c.warnings, read.warnings) << c.name;
        if (c.rc == 1)
        {
            EXPECT_EQ(9027u, read.request.GetHeader().GetMessageId()) << c.name;
            EXPECT_EQ(kAbc, Bytes(read.request.GetContent())) << c.name;
        }
        else
        {
            EXPECT_EQ(77u, read.request.GetHeader().GetMessageId()) << c.name;
            EXPECT_EQ(0u, read.request.GetContent().GetCount()) << c.name;
        }
    }
    CRequest request;
    EXPECT_EQ(-1, m_protocol.ReadData(nullptr, request));
}

TEST_F(IntegrationProtocol, ReadFillsHeaderInfoAndContent)
{
    m_pair.Write(Frame(4, 9029, kAbc));
    CResponse read;
    ASSERT_EQ(1, m_protocol.ReadData(m_pair.server.get(), read));
    const CHeader header = read.GetHeader();
    EXPECT_EQ(4u, header.GetVersion());
    EXPECT_EQ(9029u, header.GetMessageId());
    EXPECT_EQ(0u, header.GetSessionId().GetCount());
    EXPECT_EQ(0u, header.GetHost().length());
    EXPECT_EQ(2u, read.GetRequestInfo().GetContentType());
    EXPECT_EQ(kAbc, Bytes(read.GetContent()));
}

// A request used for one frame after another gets each frame's header whole:
// nothing of what it held before, nor of the frame before, stays in it.
TEST_F(IntegrationProtocol, ReadReplacesTheWholeHeaderOfAReusedRequest)
{
    m_pair.Write(Concat({Frame(4, 9027, kAbc), Frame(4, 9029, {0x01})}));
    const unsigned char session[] = {0x01, 0x02};
    CRequest request = Request(1, 7, {0x09});
    for (const unsigned int messageId : {9027u, 9029u})
    {
        CHeader held = request.GetHeader();
        held.SetHost(PString("held.example"));
        held.SetSessionId(CByteBuffer(session, sizeof(session)));
        request.SetHeader(held);
        CRequestInfo info;
        info.SetContentType(3);
        request.SetRequestInfo(info);

        ASSERT_EQ(1, m_protocol.ReadData(m_pair.server.get(), request)) << messageId;
        const CHeader header = request.GetHeader();
        EXPECT_EQ(4u, header.GetVersion());
        EXPECT_EQ(messageId, header.GetMessageId());
        EXPECT_EQ(0u, header.GetSessionId().GetCount());
        EXPECT_EQ(0u, header.GetHost().length());
        EXPECT_EQ(2u, request.GetRequestInfo().GetContentType());
    }
    EXPECT_EQ(ByteVector{0x01}, Bytes(request.GetContent()));
}

// The stream stays in step: back-to-back frames, and frames after one that
// was refused for its version, are each read whole.
TEST_F(IntegrationProtocol, FramesOnOneConnectionStayInStep)
{
    // The refused frames' bodies hold start bytes.
    const ByteVector versionOne = VersionOneFrame(9027, {0x02, 0x02});
    m_pair.Write(Concat({Frame(4, 9027, kAbc), Frame(4, 9029, {0x01}), Frame(5, 9033, {0x02, 0x00, 0x00}),
                         versionOne, Frame(4, 9004, kAbc)}));
    const struct
    {
        int rc;
        unsigned int messageId;
    } expected[] = {{1, 9027}, {1, 9029}, {-9, 0}, {-9, 0}, {1, 9004}};
    for (const auto& e : expected)
    {
        CRequest request;
        ASSERT_EQ(e.rc, m_protocol.ReadData(m_pair.server.get(), request)) << e.messageId;
        if (e.rc == 1)
        {
            EXPECT_EQ(e.messageId, request.GetHeader().GetMessageId());
        }
    }
    CRequest none;
    EXPECT_EQ(-4, m_protocol.ReadData(m_pair.server.get(), none));
}

TEST_F(IntegrationProtocol, FrameArrivingOneByteAtATimeIsReadWhole)
{
    // A slow writer must not run into the wait.
    ScopedSocketTimeouts patient(5000);
    const ByteVector content(3000, 0x5A);
    const ByteVector frame = Frame(4, 9033, content);
    std::thread writer(
        [&]
        {
            // Without coalescing, every byte is a segment of its own.
            for (size_t i = 0; i < frame.size(); ++i)
            {
                m_pair.Write({frame[i]});
                if (i < 20 || i % 500 == 0)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
    CRequest request;
    EXPECT_EQ(1, m_protocol.ReadData(m_pair.server.get(), request));
    writer.join();
    EXPECT_EQ(content, Bytes(request.GetContent()));
}

TEST_F(IntegrationProtocol, LargestContentIsAccepted)
{
    // Sixteen megabytes take a while in an instrumented build.
    ScopedSocketTimeouts slow(20000);
    const ByteVector content(CBaseProtocol::m_ui4MaxContentLength, 0xA5);
    const ByteVector frame = Frame(4, 9033, content);
    std::thread writer([&] { m_pair.Write(frame); });
    CRequest request;
    EXPECT_EQ(1, m_protocol.ReadData(m_pair.server.get(), request));
    writer.join();
    EXPECT_EQ(content.size(), request.GetContent().GetCount());
    EXPECT_TRUE(Bytes(request.GetContent()) == content);
}

TEST_F(IntegrationProtocol, AbortEndsReads)
{
    m_pair.Write(Frame(4, 9027, kAbc));
    ASSERT_EQ(1, m_protocol.Abort());
    unsigned char aborted = 0;
    EXPECT_EQ(1, m_protocol.IsAborted(aborted));
    EXPECT_EQ(1, aborted);
    CRequest request;
    EXPECT_EQ(-11, m_protocol.ReadData(m_pair.server.get(), request));

    // The aborted read consumed nothing.
    ASSERT_EQ(1, m_protocol.Continue());
    EXPECT_EQ(1, m_protocol.ReadData(m_pair.server.get(), request));
}

// A connection handler stops by aborting the protocol and closing the
// transport from another thread; a read blocked in the middle of a frame
// must end then, not after the transport's wait.
TEST(IntegrationProtocolStop, AbortAndCloseEndBlockedRead)
{
    ScopedSocketTimeouts longWaits(30000);
    ScopedCapturingLogger log;
    LoopbackPair pair;
    ASSERT_TRUE(pair.server);
    const ByteVector frame = Frame(4, 9027, kAbc);
    pair.Write(ByteVector(frame.begin(), frame.begin() + 14));

    CWatchedTransport watched(*pair.server);
    CIntegrationProtocol protocol;
    int rc = 1;
    std::thread reader(
        [&]
        {
            CRequest request;
            rc = protocol.ReadData(&watched, request);
        });
    watched.WaitUntilWaiting(14);
    protocol.Abort();
    pair.server->Close();
    reader.join();
    EXPECT_EQ(-17, rc);
    // The body receive was ended, not timed out (-4).
    bool bodyFailure = false;
    for (const auto& entry : log.Entries())
    {
        if (entry.text == "Failed to read message body")
        {
            bodyFailure = true;
            EXPECT_TRUE(entry.code == -11 || entry.code == -1) << entry.code;
        }
    }
    EXPECT_TRUE(bodyFailure);
    EXPECT_EQ(-1, pair.server->Close());
}

TEST_F(IntegrationProtocol, NewInstanceIsSeparateIntegrationProtocol)
{
    m_protocol.Abort();
    std::unique_ptr<CBaseProtocol> other(m_protocol.NewInstance());
    ASSERT_NE(nullptr, dynamic_cast<CIntegrationProtocol*>(other.get()));
    unsigned char aborted = 1;
    other->IsAborted(aborted);
    EXPECT_EQ(0, aborted);
}

// However the stream is cut, a read takes the stray bytes, start byte and
// header together where it can, and never a byte beyond its own frame (or
// beyond the tenth stray byte that ends it).
TEST(IntegrationProtocolSegments, ReadStopsAtItsFrameHoweverTheStreamIsCut)
{
    ScopedCapturingLogger log;
    const ByteVector first = Frame(4, 9027, kAbc);
    const ByteVector second = Frame(4, 9029, {0x7A});
    for (const unsigned int stray : {0u, 1u, 5u, 9u, 10u, 12u})
    {
        const ByteVector stream = Concat({ByteVector(stray, 0x00), first, second});
        for (const unsigned int segment : {1u, 2u, 3u, 7u, 10u, 13u, 14u, 64u})
        {
            SCOPED_TRACE(std::to_string(stray) + " stray bytes, segments of " + std::to_string(segment));
            CStreamTransport transport(stream.data(), stream.size(), segment);
            CIntegrationProtocol protocol;
            CRequest request;
            if (stray >= 10)
            {
                EXPECT_EQ(-17, protocol.ReadData(&transport, request));
                EXPECT_EQ(10u, transport.Position());
                continue;
            }
            ASSERT_EQ(1, protocol.ReadData(&transport, request));
            EXPECT_EQ(9027u, request.GetHeader().GetMessageId());
            EXPECT_EQ(kAbc, Bytes(request.GetContent()));
            EXPECT_EQ(stray + first.size(), transport.Position());
            ASSERT_EQ(1, protocol.ReadData(&transport, request));
            EXPECT_EQ(9029u, request.GetHeader().GetMessageId());
            EXPECT_EQ(ByteVector{0x7A}, Bytes(request.GetContent()));
        }
    }
}

// Frames written in one piece arrive together and are read ahead by the
// transport: the bytes after each frame stay with the connection, so every
// frame is read whole and in order, by whichever protocol object reads it,
// and a body larger than the read-ahead goes on from where it stopped.
TEST_F(IntegrationProtocol, PipelinedFramesAreReadInOrderThroughTheReadAhead)
{
    ByteVector large(20000);
    for (size_t i = 0; i < large.size(); ++i)
    {
        large[i] = static_cast<unsigned char>(i * 31);
    }
    const struct
    {
        unsigned int messageId;
        ByteVector content;
    } frames[] = {{9027, kAbc}, {9029, large}, {9004, {0x02}}, {9033, ByteVector(4090, 0x03)}, {9035, kAbc}};
    ByteVector stream;
    for (const auto& f : frames)
    {
        const ByteVector frame = Frame(4, f.messageId, f.content);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    m_pair.Write(stream);
    for (const auto& f : frames)
    {
        CIntegrationProtocol protocol;
        CRequest request;
        ASSERT_EQ(1, protocol.ReadData(m_pair.server.get(), request)) << f.messageId;
        EXPECT_EQ(f.messageId, request.GetHeader().GetMessageId());
        EXPECT_TRUE(f.content == Bytes(request.GetContent())) << f.messageId;
    }
    CRequest none;
    EXPECT_EQ(-4, m_protocol.ReadData(m_pair.server.get(), none));
}

// Start byte and header one byte at a time, each its own segment: the
// transport's read-ahead gets one byte per receive and the read still waits
// for the rest.
TEST_F(IntegrationProtocol, StartByteAndHeaderArrivingByteByByteAreReadWhole)
{
    ScopedSocketTimeouts patient(5000);
    const ByteVector frame = Frame(4, 9027, kAbc);
    CWatchedTransport watched(*m_pair.server);
    int rc = 0;
    CRequest request;
    std::thread reader([&] { rc = m_protocol.ReadData(&watched, request); });
    for (size_t i = 0; i < 13; ++i)
    {
        // Each byte only once the read waits for it.
        watched.WaitUntilWaiting(static_cast<long>(i));
        m_pair.Write({frame[i]});
    }
    m_pair.Write(ByteVector(frame.begin() + 13, frame.end()));
    reader.join();
    EXPECT_EQ(1, rc);
    EXPECT_EQ(9027u, request.GetHeader().GetMessageId());
    EXPECT_EQ(kAbc, Bytes(request.GetContent()));
}

// One protocol reads a connection's frames, mostly into one request that it
// is handed again and again: every frame comes out exactly, whatever the
// sizes before it; a read that fails, even after the whole body arrived,
// leaves the request as it was; and the next connection starts clean.
TEST_F(IntegrationProtocol, ReusedRequestsGetEachFrameExactlyAndKeepTheirsOnFailure)
{
    const auto pattern = [](size_t size, unsigned char seed)
    {
        ByteVector bytes(size);
        for (size_t i = 0; i < size; ++i)
        {
            bytes[i] = static_cast<unsigned char>(seed + i * 7);
        }
        return bytes;
    };
    const ByteVector burst[] = {kAbc, pattern(3000, 1), {0x01}, pattern(70000, 2), {0x05, 0x06}, pattern(300, 3)};
    ByteVector stream;
    for (const ByteVector& content : burst)
    {
        stream = Concat({stream, Frame(4, 9000 + static_cast<uint32_t>(content.size() % 1000), content)});
    }
    m_pair.Write(stream);
    CRequest requests[2];
    for (size_t i = 0; i < sizeof(burst) / sizeof(burst[0]); ++i)
    {
        CRequest& request = requests[i % 2];
        ASSERT_EQ(1, m_protocol.ReadData(m_pair.server.get(), request)) << i;
        EXPECT_EQ(9000 + burst[i].size() % 1000, request.GetHeader().GetMessageId()) << i;
        EXPECT_TRUE(burst[i] == Bytes(request.GetContent())) << i;
    }
    // The frame read into the other request meanwhile took nothing of its bytes.
    EXPECT_TRUE(burst[4] == Bytes(requests[0].GetContent()));
    EXPECT_TRUE(burst[5] == Bytes(requests[1].GetContent()));

    const ByteVector cutShort = Frame(4, 9029, pattern(100, 4));
    const ReadCase failures[] = {
        {"wrong end byte after the whole body", Frame(4, 9027, pattern(200, 5), 0x04), false, -17, {}},
        {"body cut short", ByteVector(cutShort.begin(), cutShort.end() - 10), true, -17, {}},
        {"header cut short", ByteVector(cutShort.begin(), cutShort.begin() + 6), true, -17, {}},
    };
    for (const auto& c : failures)
    {
        const ReadOutcome read = [&]
        {
            ReadOutcome outcome;
            LoopbackPair pair;
            pair.Write(c.bytes);
            if (c.closeAfter)
            {
                pair.client->Close();
            }
            outcome.rc = m_protocol.ReadData(pair.server.get(), requests[0]);
            return outcome;
        }();
        EXPECT_EQ(c.rc, read.rc) << c.name;
        EXPECT_EQ(9002u, requests[0].GetHeader().GetMessageId()) << c.name;
        EXPECT_TRUE(burst[4] == Bytes(requests[0].GetContent())) << c.name;
    }

    LoopbackPair next;
    const ByteVector shorter = pattern(150, 6);
    next.Write(Frame(4, 9054, shorter));
    ASSERT_EQ(1, m_protocol.ReadData(next.server.get(), requests[0]));
    EXPECT_EQ(9054u, requests[0].GetHeader().GetMessageId());
    EXPECT_TRUE(shorter == Bytes(requests[0].GetContent()));
}

// Once a frame has begun it must be whole within the frame deadline, however
// often bytes arrive: each receive has its own wait, the frame has one too.
TEST_F(IntegrationProtocol, AFrameTrickledInPiecesEndsAtItsDeadline)
{
    struct stCase
    {
        const char* name;
        size_t whole; // bytes sent at once before the trickle starts
    };
    const ByteVector frame = Frame(4, 9027, ByteVector(40, 0x41));
    const stCase cases[] = {{"in the header", 1}, {"in the body", 20}};
    for (const stCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoopbackPair pair;
        CIntegrationProtocol protocol;
        protocol.SetFrameDeadline(150);
        std::atomic<bool> done{false};
        pair.Write(ByteVector(frame.begin(), frame.begin() + static_cast<long>(c.whole)));
        // A byte every 20 ms: each receive gets one well within its wait.
        std::thread trickle(
            [&]
            {
                for (size_t at = c.whole; at < frame.size() && !done; ++at)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    pair.client->Send(CByteBuffer(&frame[at], 1));
                }
            });
        CRequest request;
        EXPECT_EQ(-17, protocol.ReadData(pair.server.get(), request));
        done = true;
        trickle.join();
        const auto warnings = m_log.Texts(eLogLevelTag::WARNING);
        EXPECT_NE(std::find(warnings.begin(), warnings.end(), "Frame not complete within 150 ms"),
                  warnings.end());
    }
    // A frame that is there whole is read, deadline or not.
    m_pair.Write(frame);
    m_protocol.SetFrameDeadline(150);
    CRequest request;
    EXPECT_EQ(1, m_protocol.ReadData(m_pair.server.get(), request));
    EXPECT_EQ(40u, request.GetContent().GetCount());
}

// A transport that hands out a frame in two receives: the first returns the
// start byte with part of the header, the second waits until `late` has
// passed and brings everything else at once, keeping what did not fit as
// read-ahead.
class CLateRestTransport : public CCommunicationInterface
{
public:
    CLateRestTransport(ByteVector frame, std::chrono::milliseconds late) : m_frame(std::move(frame)), m_late(late) {}
    int Create() override { return 1; }
    int Connect() override { return 1; }
    int Bind() override { return 1; }
    int Listen() override { return 1; }
    int Accept(CCommunicationInterface** /*out*/) override { return -1; }
    using CCommunicationInterface::Send;
    int Send(const CByteBuffer& /*data*/) override { return 1; }
    int Receive(CByteBuffer& /*data*/) override { return -1; }
    int Close() override { return 1; }
    bool HasReadAhead() const override { return m_bRestIn && m_at < m_frame.size(); }
    int ReceiveInto(unsigned char* data, unsigned int capacity, unsigned int& count) override
    {
        if (m_at == 0)
        {
            m_started = std::chrono::steady_clock::now();
            count = std::min<unsigned int>(capacity, 6);
        }
        else
        {
            if (!m_bRestIn)
            {
                // The peer's bytes come in only after the wait.
                while (std::chrono::steady_clock::now() - m_started < m_late)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                m_bRestIn = true;
            }
            count = std::min<unsigned int>(capacity, static_cast<unsigned int>(m_frame.size() - m_at));
        }
        std::copy_n(m_frame.begin() + static_cast<long>(m_at), count, data);
        m_at += count;
        return 1;
    }

private:
    ByteVector m_frame;
    std::chrono::milliseconds m_late;
    std::chrono::steady_clock::time_point m_started;
    size_t m_at = 0;
    bool m_bRestIn = false;
};

// Bytes that came in after the deadline make the frame late even when the
// last of them are handed out from what was read ahead.
TEST_F(IntegrationProtocol, AFrameWhoseRestCameInOnePieceAfterItsDeadlineIsLate)
{
    const ByteVector frame = Frame(4, 9027, ByteVector(40, 0x41));
    CLateRestTransport transport(frame, std::chrono::milliseconds(120));
    CIntegrationProtocol protocol;
    // Coarse clock ticks are a few ms: the deadline is well inside the wait.
    protocol.SetFrameDeadline(40);
    CRequest request;
    EXPECT_EQ(-17, protocol.ReadData(&transport, request));
    const auto warnings = m_log.Texts(eLogLevelTag::WARNING);
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "Frame not complete within 40 ms"), warnings.end());
}

// Large frames of all connections share one budget: one that finds no room
// waits for it until its deadline, then is refused; room given back by the
// holder's next read lets a waiting one through.
TEST_F(IntegrationProtocol, LargeFramesShareOneBudget)
{
    const ByteVector large = Frame(4, 9027, ByteVector(80 * 1024, 0x42));
    // More than a socket takes before its reader reads.
    const auto sendAsync = [&](LoopbackPair& pair)
    { return std::thread([&pair, &large] { pair.client->Send(CByteBuffer(large.data(), large.size())); }); };
    const auto budget = std::make_shared<CFrameBudget>(100 * 1024);
    LoopbackPair holderPair;
    CIntegrationProtocol holder;
    holder.SetFrameBudget(budget);
    std::thread holderWriter = sendAsync(holderPair);
    CRequest held;
    ASSERT_EQ(1, holder.ReadData(holderPair.server.get(), held));
    holderWriter.join();
    EXPECT_EQ(80u * 1024u, budget->InUse());

    {
        LoopbackPair pair;
        CIntegrationProtocol refused;
        refused.SetFrameBudget(budget);
        refused.SetFrameDeadline(100);
        std::thread writer = sendAsync(pair);
        CRequest request;
        EXPECT_EQ(-17, refused.ReadData(pair.server.get(), request));
        pair.server->Close();
        writer.join();
        const auto warnings = m_log.Texts(eLogLevelTag::WARNING);
        ASSERT_FALSE(warnings.empty());
        EXPECT_EQ(warnings.back(),
                  "Frame of 81920 bytes refused: frames of all connections hold 81920 of the "
                  "102400 bytes they may hold at once");
    }

    LoopbackPair pair;
    CIntegrationProtocol waiting;
    waiting.SetFrameBudget(budget);
    std::thread writer = sendAsync(pair);
    std::atomic<int> result{0};
    std::thread reader(
        [&]
        {
            CRequest request;
            result = waiting.ReadData(pair.server.get(), request);
        });
    while (budget->Waiting() == 0)
    {
        std::this_thread::yield();
    }
    // The holder's next read gives its frame's bytes back, frame or not.
    CRequest next;
    EXPECT_EQ(-4, holder.ReadData(holderPair.server.get(), next));
    reader.join();
    writer.join();
    EXPECT_EQ(1, result.load());
    EXPECT_EQ(80u * 1024u, budget->InUse()) << "now held by the reader";
    // A frame larger than the whole budget is refused at once.
    budget->SetLimit(1000);
    CIntegrationProtocol tooLarge;
    tooLarge.SetFrameBudget(budget);
    std::thread last = sendAsync(m_pair);
    CRequest request;
    EXPECT_EQ(-17, tooLarge.ReadData(m_pair.server.get(), request));
    m_pair.server->Close();
    last.join();
}
