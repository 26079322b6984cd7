/*
 * Checks CTlvProtocol, whose frames are a 12-byte header of three big-endian numbers (version,
 * message id, body length) followed by the body. Frame builds such bytes by hand, also with a
 * false length, and ScriptRequest gets them from the message library. The fixture supplies a
 * connected pair, a captured log and one protocol object. Tests write on one end and read on the
 * other, checking results, log entries and that the stream stays at a frame boundary.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "ctlvprotocol.h"
#include "loopback.h"
#include "pmsgproc.h"

namespace
{
using ByteVector = std::vector<unsigned char>;

// A TLV frame whose header announces `announced` body bytes.
ByteVector Frame(uint32_t version, uint32_t messageId, const ByteVector& body, uint32_t announced)
{
    ByteVector frame;
    AppendBE32(frame, version);
    AppendBE32(frame, messageId);
    AppendBE32(frame, announced);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

ByteVector Frame(uint32_t version, uint32_t messageId, const ByteVector& body)
{
    return Frame(version, messageId, body, static_cast<uint32_t>(body.size()));
}

// The field list of an administration request: one text field with a script.
ByteVector ScriptRequest(const std::string& script)
{
    stMSGPROC_MSG* message = nullptr;
    stMSGPROC_FIELD* field = nullptr;
    EXPECT_EQ(1, P_MSGPROCmsgNew(&message, 4000, nullptr));
    EXPECT_EQ(1, P_MSGPROCmsgFieldNew(&field, MSGPROC_TEXT, static_cast<uint32_t>(script.size()),
                                      script.data(), nullptr));
    EXPECT_EQ(1, P_MSGPROCSetMsgField(message, field, nullptr));
    uint32_t size = 0;
    // The first call passes no buffer; it returns -16 and stores the needed size, which the second
    // call then fills.
    EXPECT_EQ(-16, P_MSGPROCMsg2Buff(message, &size, nullptr, nullptr));
    ByteVector bytes(size);
    EXPECT_EQ(1, P_MSGPROCMsg2Buff(message, &size, bytes.data(), nullptr));
    P_MSGPROCmsgFree(&message, nullptr);
    return bytes;
}

class TlvProtocol : public ::testing::Test
{
protected:
    // Members are built in this order and destroyed in reverse, so the timeouts and the log
    // capture are in place before the pair opens and until after it is gone.
    ScopedSocketTimeouts m_timeouts;
    ScopedCapturingLogger m_log;
    LoopbackPair m_pair;
    CTlvProtocol m_protocol;
};
} // namespace

TEST_F(TlvProtocol, EmptyBodyFrameIsTwelveBytesOfContent)
{
    const ByteVector frame = Frame(16, 7, {});
    m_pair.Write(frame);
    CRequest request;
    ASSERT_EQ(1, m_protocol.ReadData(m_pair.server.get(), request));
    EXPECT_EQ(16u, request.GetHeader().GetVersion());
    EXPECT_EQ(7u, request.GetHeader().GetMessageId());
    EXPECT_EQ(3u, request.GetRequestInfo().GetContentType());
    // The content of a TLV message is the whole frame, header included, so an empty body still
    // gives 12 bytes.
    EXPECT_EQ(frame, Bytes(request.GetContent()));

    // Written back, the same 12 bytes go out.
    CResponse answer;
    answer.SetContent(request.GetContent());
    ASSERT_EQ(1, m_protocol.SendData(m_pair.server.get(), answer));
    // The buffer is larger than the 12 expected bytes, so surplus output would show up in the
    // comparison.
    CByteBuffer echoed(64u);
    ASSERT_EQ(1, m_pair.client->Receive(echoed));
    EXPECT_EQ(frame, Bytes(echoed));
}

TEST_F(TlvProtocol, SendFailureIsLoggedAndReturned)
{
    CRequest request;
    request.SetContent(CByteBuffer(reinterpret_cast<const unsigned char*>("abcdefghijkl"), 12));
    // Closing the sending end itself makes the send fail at once, without depending on when a
    // peer's close is noticed.
    m_pair.client->Close();
    EXPECT_EQ(-1, m_protocol.SendData(m_pair.client.get(), request));
    const auto entries = m_log.Entries();
    ASSERT_EQ(2u, entries.size());
    // The size is logged before the attempt, so this entry is present for a failed send too.
    EXPECT_EQ("Sending 12 bytes", entries[0].text);
    EXPECT_EQ("Failed to send message", entries[1].text);
    EXPECT_EQ(eLogLevelTag::INFO, entries[1].level);
    EXPECT_EQ(-1, entries[1].code);
}

TEST_F(TlvProtocol, FieldListTravelsUnchangedBothWays)
{
    const ByteVector list = ScriptRequest("return getversion()");
    CRequest out;
    out.SetContent(CByteBuffer(list.data(), static_cast<unsigned int>(list.size())));
    // SendData adds no header: the serialized field list already starts with one, which is why the
    // reader below finds message id 4000 in it.
    ASSERT_EQ(1, m_protocol.SendData(m_pair.client.get(), out));
    EXPECT_EQ(std::vector<std::string>{"Sending " + std::to_string(list.size()) + " bytes"},
              m_log.Texts(eLogLevelTag::ALL));

    CResponse in;
    ASSERT_EQ(1, m_protocol.ReadData(m_pair.server.get(), in));
    EXPECT_EQ(list, Bytes(in.GetContent()));
    EXPECT_EQ(4000u, in.GetHeader().GetMessageId());

    stMSGPROC_MSG* message = nullptr;
    ASSERT_EQ(1, P_MSGPROCmsgNew(&message, 0, nullptr));
    EXPECT_EQ(1, P_MSGPROCBuff2Msg(message, in.GetContent().GetCount(), in.GetContent().GetData(), nullptr));
    // ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(nullptr, message->m_pFields);
    EXPECT_EQ(MSGPROC_TEXT, message->m_pFields->m_ui1Type);
    P_MSGPROCmsgFree(&message, nullptr);
}

TEST_F(TlvProtocol, ReadResultsForClientBytes)
{
    const ByteVector body(10, 0x41);
    const ByteVector frame = Frame(16, 7, body);
    // The full frame is 22 bytes. Cutting it at 5 leaves the header incomplete; cutting it at 16
    // leaves 12 header bytes and 4 of the 10 body bytes. In the last row 0xFFFFFFF8 plus the 12
    // header bytes would wrap to 4 in 32 bits, so the length must be checked before the two are
    // added.
    const ReadCase cases[] = {
        {"nothing, peer gone", {}, true, -11, {}},
        {"nothing within the wait", {}, false, -4, {}},
        {"header cut short",
         ByteVector(frame.begin(), frame.begin() + 5),
         true,
         -17,
         {"Invalid header, header not complete"}},
        {"version 17", Frame(17, 7, body), false, -9, {"Unsupported version: 17"}},
        {"body cut short",
         ByteVector(frame.begin(), frame.begin() + 16),
         true,
         -17,
         {"Content-Length error, expected: 10, got: 4"}},
        {"body length above maximum",
         Frame(16, 7, {}, CBaseProtocol::m_ui4MaxContentLength + 1),
         false,
         -17,
         {"Content-Length too large: 16777217, maximum: 16777216"}},
        {"body length wraps",
         Frame(16, 7, {}, 0xFFFFFFF8u),
         false,
         -17,
         {"Content-Length too large: 4294967288, maximum: 16777216"}},
    };
    for (const auto& c : cases)
    {
        CTlvProtocol protocol;
        const ReadOutcome read = ReadClientBytes(protocol, c.bytes, c.closeAfter);
        EXPECT_EQ(c.rc, read.rc) << c.name;
        EXPECT_EQ(c.warnings, read.warnings) << c.name;
        // No row carries id 77, so it is what the request held before the read. A failed read must
        // leave it alone, even after a complete header with id 7, and must store no content.
        EXPECT_EQ(77u, read.request.GetHeader().GetMessageId()) << c.name;
        EXPECT_EQ(0u, read.request.GetContent().GetCount()) << c.name;
    }
    CRequest request;
    // A null transport gives different results in the two directions: -1 for reading, 0 for
    // sending.
    EXPECT_EQ(-1, m_protocol.ReadData(nullptr, request));
    EXPECT_EQ(0, m_protocol.SendData(nullptr, request));
}

// A body that trickles in is collected, and neither a trickle nor a refused
// version takes bytes of the frames behind it.
TEST_F(TlvProtocol, FramesOnOneConnectionStayInStep)
{
    // A slow writer must not run into the wait.
    ScopedSocketTimeouts patient(5000);
    const ByteVector first = Frame(16, 1, ByteVector(40, 0x01));
    // The 8 body bytes must be skipped along with the refused header. Otherwise they and the first
    // 4 bytes of the next frame would be taken as a header with version 0, and the third read
    // would fail.
    const ByteVector refused = Frame(99, 2, ByteVector(8, 0x00));
    const ByteVector last = Frame(16, 3, ByteVector(5, 0x03));
    std::thread writer(
        [&]
        {
            for (unsigned char byte : first)
            {
                m_pair.Write({byte});
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Both remaining frames go out in one write, so a reader that takes more than its own
            // frame would swallow part of the last one.
            ByteVector rest = refused;
            rest.insert(rest.end(), last.begin(), last.end());
            m_pair.Write(rest);
        });
    CRequest request;
    // EXPECT and not ASSERT from here on: an early return would skip the join, and destroying a
    // joinable thread ends the program.
    EXPECT_EQ(1, m_protocol.ReadData(m_pair.server.get(), request));
    EXPECT_EQ(first, Bytes(request.GetContent()));
    EXPECT_EQ(-9, m_protocol.ReadData(m_pair.server.get(), request));
    EXPECT_EQ(1, m_protocol.ReadData(m_pair.server.get(), request));
    EXPECT_EQ(last, Bytes(request.GetContent()));
    writer.join();
}

TEST_F(TlvProtocol, NewInstanceIsTlvProtocol)
{
    // The caller owns the new instance, so it is held in a unique_ptr. The cast yields null for a
    // null pointer or another type.
    std::unique_ptr<CBaseProtocol> other(m_protocol.NewInstance());
    EXPECT_NE(nullptr, dynamic_cast<CTlvProtocol*>(other.get()));
}
