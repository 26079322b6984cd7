/*
 * Exercises the HTTP-like text framing of CTextXmlProtocol in both directions. Message builds a
 * request, WrittenFrame sends it through a loopback pair and collects the raw bytes, which are
 * then compared with literals or fed back through ReadClientBytes. Faulty replies come from a
 * table of literal frames with the expected result and warnings. CHeaderTransport stands in for a
 * transport that wants header lines apart from the body, and CStreamTransport replaces the sockets
 * where the size of the received pieces matters.
 */
#include "ctextxmlprotocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/framing_check.h"
#include "loopback.h"

namespace
{
std::vector<unsigned char> Text(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

std::string Str(const CByteBuffer& buffer)
{
    // Built from pointer and count, so the 0 byte that a read appends to the body stays visible in
    // comparisons.
    return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetCount());
}

std::string Reply(const std::string& status, const std::string& headers, const std::string& body)
{
    // The headers argument must end in its own line break; the one added here is then the blank
    // line that ends the header.
    return "HTTP/1.1 " + status + "\r\n" + headers + "\r\n" + body;
}

const std::string kGoodHeaders =
    "Message-id: 5501\r\nSession-id: 0A0B\r\nContent-Length: 3\r\nContent-Type: text/xml\r\n";

// Keeps what the framing hands to a transport that takes header lines apart.
class CHeaderTransport : public CCommunicationInterface
{
public:
    int Create() override { return 1; }
    int Connect() override { return 1; }
    int Bind() override { return -9; }
    int Listen() override { return -9; }
    int Accept(CCommunicationInterface**) override { return -9; }
    int Send(const CByteBuffer& data) override
    {
        plain = Str(data);
        return 1;
    }
    // Lines are appended and not cleared, so a transport object serves one send per test.
    int Send(const CByteBuffer& data, const std::deque<PString>& headers) override
    {
        body = Str(data);
        for (const PString& line : headers)
        {
            lines.push_back(line.c_str());
        }
        return 1;
    }
    int Receive(CByteBuffer& data) override
    {
        data.SetCount(0);
        return 1;
    }
    // Returning true is what makes SendData choose the overload with the header list.
    bool SeparateHeaders() const override { return true; }
    int Close() override { return 1; }

    std::string plain;
    std::string body;
    std::vector<std::string> lines;
};

CRequest Message(unsigned int id, const std::string& content)
{
    CRequest request(id);
    CHeader header;
    header.SetMessageId(id);
    header.SetHost("audit.example");
    CByteBuffer session;
    session.ToByte(PString("0AFF"));
    // Odd ids get an empty session and even ids get 0AFF, so 5501 is written as "Session-id: "
    // with no value and 5500 as "Session-id: 0AFF".
    header.SetSessionId(id % 2 == 1 ? CByteBuffer() : session);
    request.SetHeader(header);
    request.SetContent(CByteBuffer(reinterpret_cast<const unsigned char*>(content.data()),
                                   static_cast<unsigned int>(content.size())));
    return request;
}

std::string WrittenFrame(const CRequest& request)
{
    LoopbackPair pair;
    CTextXmlProtocol protocol;
    // EXPECT is used because an ASSERT needs a function returning void. The whole frame is sent
    // before anything is read, so it has to fit into the socket buffers.
    EXPECT_EQ(1, protocol.SendData(pair.client.get(), request));
    // Closing the writing end lets the loop below finish: the bytes already sent are still
    // delivered, and after them a receive brings nothing more.
    pair.client->Close();
    std::string out;
    CByteBuffer chunk(4096u);
    while (pair.server->Receive(chunk) == 1 && chunk.GetCount() > 0)
    {
        out += Str(chunk);
    }
    return out;
}
} // namespace

// The message id decides the first line: 5501 goes out as a status line, 5500 as a GET line. The
// Host line appears in the request alone, although Message sets a host on both.
TEST(CTextXmlProtocolTest, WritesResponseAndRequestFrames)
{
    ScopedSocketTimeouts quick;
    EXPECT_EQ("HTTP/1.1 200 OK\r\nMessage-id: 5501\r\nSession-id: \r\nContent-Length: 3\r\n"
              "Content-Type: text/xml\r\n\r\nabc",
              WrittenFrame(Message(5501, "abc")));
    EXPECT_EQ("GET / HTTP/1.1\r\nMessage-id: 5500\r\nSession-id: 0AFF\r\nContent-Length: 2\r\n"
              "Content-Type: text/xml\r\nHost: audit.example\r\n\r\n<a",
              WrittenFrame(Message(5500, "<a")));
}

TEST(CTextXmlProtocolTest, HandsHeaderLinesApartToHttpTransports)
{
    CHeaderTransport transport;
    CTextXmlProtocol protocol;
    ASSERT_EQ(1, protocol.SendData(&transport, Message(5500, "<x/>")));
    EXPECT_EQ("<x/>", transport.body);
    // The list holds neither the GET line nor Host, although the message has a host. The lines
    // carry no line breaks, and their order is part of the comparison.
    EXPECT_EQ((std::vector<std::string>{"Message-id: 5500", "Session-id: 0AFF", "Content-Length: 4",
                                        "Content-Type: text/xml"}),
              transport.lines);
    // An empty plain shows that the one-argument Send was not used as well.
    EXPECT_TRUE(transport.plain.empty());
}

TEST(CTextXmlProtocolTest, ReadsWhatItWrites)
{
    ScopedSocketTimeouts quick;
    CTextXmlProtocol protocol;
    const std::string body(3000, 'x');
    // The writer's end stays open after the frame, so the read has to stop by Content-Length and
    // not by the end of the stream.
    const ReadOutcome outcome = ReadClientBytes(protocol, Text(WrittenFrame(Message(5500, body))), false);
    ASSERT_EQ(1, outcome.rc);
    const CHeader header = outcome.request.GetHeader();
    EXPECT_EQ(5500u, header.GetMessageId());
    EXPECT_EQ("audit.example", std::string(header.GetHost().c_str()));
    PString session;
    // The session id is held as bytes, so it is turned back into hex text for the comparison.
    header.GetSessionId().ToHex(session);
    EXPECT_EQ("0AFF", std::string(session.c_str()));
    EXPECT_EQ(1u, outcome.request.GetRequestInfo().GetContentType());
    // The body arrives in several receives and is terminated by one 0 byte.
    EXPECT_EQ(body + std::string(1, '\0'), Str(outcome.request.GetContent()));
}

TEST(CTextXmlProtocolTest, ReadsReplies)
{
    ScopedSocketTimeouts quick;
    // A row gives the client's bytes, whether the client closes afterwards, the result of ReadData
    // and the exact warnings. Rows that cut a frame short close the connection, so the read ends
    // by the close and not by the wait. A row expecting 1 must use message id 5501 and body "abc",
    // because the loop checks those values. The length 4294967295 is the largest 32-bit number, so
    // adding even 1 for a terminator would wrap to 0; it has to be refused before such a sum.
    const std::vector<ReadCase> cases = {
        {"good", Text(Reply("200 OK", kGoodHeaders, "abc")), false, 1, {}},
        {"lone line feeds",
         Text("HTTP/1.1 200 OK\nMessage-id: 5501\nSession-id:\nContent-Length: 3\nContent-Type: "
              "text/xml\n\nabc"),
         false,
         1,
         {}},
        {"nothing then close", {}, true, -11, {}},
        {"short first line", Text("HTTP/1.1\r\n"), false, -17, {"Invalid header start: HTTP/1.1\r\n"}},
        {"neither request nor response",
         Text("POST / HTTP/1.1\r\n"),
         false,
         -9,
         {"Invalid header start: POST / HTTP/1.1\r\n"}},
        {"status 400",
         Text(Reply("400 Bad", kGoodHeaders, "abc")),
         false,
         -17,
         {"The sent request was bad. Code = 400"}},
        {"status 404",
         Text(Reply("404 Not Found", kGoodHeaders, "abc")),
         false,
         -9,
         {"Invalid response: 404"}},
        {"charset parameter",
         Text(Reply("200 OK", "Message-id: 1\r\nContent-Type: text/xml; charset=utf-8\r\n", "")),
         false,
         -17,
         {"Invalid content type: text/xml; charset=utf-8"}},
        {"host in a response",
         Text(Reply("200 OK", "Host: elsewhere\r\n", "")),
         false,
         -9,
         {"Unsupported redirection of request"}},
        {"line without colon", Text(Reply("200 OK", "Message-id 1\r\n", "")), false, 0, {}},
        {"missing session id",
         Text(Reply("200 OK", "Message-id: 5501\r\nContent-Length: 3\r\nContent-Type: text/xml\r\n", "abc")),
         false,
         -17,
         {"Invalid header end, header not complete"}},
        {"names are case sensitive",
         Text(Reply("200 OK",
                    "message-id: 5501\r\nSession-id: \r\nContent-Length: 3\r\nContent-Type: text/xml\r\n",
                    "abc")),
         false,
         -17,
         {"Invalid header end, header not complete"}},
        {"zero length",
         Text(Reply("200 OK",
                    "Message-id: 1\r\nSession-id: \r\nContent-Length: 0\r\nContent-Type: text/xml\r\n", "")),
         false,
         0,
         {"Content-Length is zero"}},
        {"length not a number",
         Text(Reply("200 OK", "Content-Length: -3\r\n", "")),
         false,
         -17,
         {"Invalid Content-Length: -3"}},
        {"length above the maximum",
         Text(Reply(
             "200 OK",
             "Message-id: 1\r\nSession-id: \r\nContent-Length: 4294967295\r\nContent-Type: text/xml\r\n",
             "")),
         false,
         -17,
         {"Content-Length too large: 4294967295, maximum: 16777216"}},
        {"bad session id",
         Text(Reply("200 OK", "Session-id: ABC\r\n", "")),
         false,
         -17,
         {"Invalid session id: ABC"}},
        {"short body",
         Text(Reply("200 OK", kGoodHeaders, "ab")),
         true,
         -17,
         {"Failed to read message body", "Content-Length error, expected: 3, got: 2"}},
        {"connection lost inside the header",
         Text("HTTP/1.1 200 OK\r\nMessage-id: 5501\r\n"),
         true,
         -17,
         {"Invalid header end, header not complete"}},
        {"endless header line",
         Text("HTTP/1.1 200 OK\r\nX-Long: " + std::string(9000, 'a')),
         false,
         -17,
         {"Invalid header end, header not complete"}},
    };
    for (const ReadCase& row : cases)
    {
        SCOPED_TRACE(row.name);
        // A new protocol for each row keeps a failed read from influencing the next one.
        CTextXmlProtocol protocol;
        const ReadOutcome outcome = ReadClientBytes(protocol, row.bytes, row.closeAfter);
        EXPECT_EQ(row.rc, outcome.rc);
        // Whole lists are compared, so an extra warning fails the row too, and rows with an empty
        // list demand silence.
        EXPECT_EQ(row.warnings, outcome.warnings);
        if (row.rc == 1)
        {
            EXPECT_EQ(5501u, outcome.request.GetHeader().GetMessageId());
            EXPECT_EQ(std::string("abc") + std::string(1, '\0'), Str(outcome.request.GetContent()));
        }
    }
}

TEST(CTextXmlProtocolTest, NothingWithinTheWaitIsATimeout)
{
    ScopedSocketTimeouts quick(50);
    CTextXmlProtocol protocol;
    // The peer stays open and silent, so the wait is what ends the read. The same empty input
    // followed by a close gives -11 in the table above.
    const ReadOutcome outcome = ReadClientBytes(protocol, {}, false);
    EXPECT_EQ(-4, outcome.rc);
    EXPECT_TRUE(outcome.warnings.empty());
}

TEST(CTextXmlProtocolTest, SplitsHeaderLines)
{
    PString name;
    PString value;
    // Blanks around the name and the value are dropped, as is the line break.
    ASSERT_EQ(1, CTextXmlProtocol::SplitLine(" Content-Type :  text/xml \r\n", name, value));
    EXPECT_EQ("Content-Type", std::string(name.c_str()));
    EXPECT_EQ("text/xml", std::string(value.c_str()));
    ASSERT_EQ(1, CTextXmlProtocol::SplitLine("Location: http://a:80/\r\n", name, value));
    EXPECT_EQ("http://a:80/", std::string(value.c_str()));
    // Without a colon the result is 0, which is also what ReadData returns for the "line without
    // colon" row.
    EXPECT_EQ(0, CTextXmlProtocol::SplitLine("HTTP/1.1 200 OK\r\n", name, value));
}

TEST(CTextXmlProtocolTest, SplitAndBackToBackFramesReadInOrder)
{
    const std::string body(5000, 'b');
    const std::string frames = Reply("200 OK", kGoodHeaders, "abc") +
                               Reply("200 OK",
                                     "Message-id: 7\r\nSession-id: 01\r\nContent-Length: 5000\r\n"
                                     "Content-Type: text/xml\r\n",
                                     body);
    // The two frames are 101 and 5096 bytes long, 5197 together. A segment of 1 or 7 cuts through
    // header lines, 2048 cuts through the second body, and 100000 sets no limit, leaving the size
    // of a piece to the buffer the reader passes.
    for (unsigned int segment : {1u, 7u, 2048u, 100000u})
    {
        SCOPED_TRACE(segment);
        CStreamTransport stream(reinterpret_cast<const uint8_t*>(frames.data()), frames.size(), segment);
        CTextXmlProtocol protocol;
        CRequest first;
        ASSERT_EQ(1, protocol.ReadData(&stream, first));
        EXPECT_EQ(std::string("abc") + std::string(1, '\0'), Str(first.GetContent()));
        CRequest second;
        // This read succeeds only if the first one lost no bytes of the frame behind it, even when
        // the transport offered both frames at once.
        ASSERT_EQ(1, protocol.ReadData(&stream, second));
        EXPECT_EQ(7u, second.GetHeader().GetMessageId());
        EXPECT_EQ(body + std::string(1, '\0'), Str(second.GetContent()));
        CRequest none;
        // Both frames are used up, so the read meets the end of the stream at a frame boundary,
        // which is -11 and not the -17 of a broken header.
        EXPECT_EQ(-11, protocol.ReadData(&stream, none));
    }
}
