/*
 * Drives CHttpInterface against an HTTP server in the same process, mostly through
 * CTextXmlProtocol, which passes a CRequest to the transport and fills a CResponse from what it
 * hands back. SendData covers the whole exchange: its result already reflects the server's status,
 * and ReadData afterwards only takes the answer the transport kept. On the server side the handler
 * stores the request in m_request, where the tests look up what really arrived. The last test uses
 * a bare loopback socket instead, to see the bytes exactly as sent.
 */
#include "chttpinterface.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "ctextxmlprotocol.h"
#include "httptestserver.h"
#include "loopback.h"

namespace
{
const std::string kAnswer = "<?xml version='1.0' encoding='utf-8'?>\n<message status=\"1\"></message>";

// Stands in for the audit server: answers every list with 5501 and keeps
// the headers of the last request.
class CHttpInterfaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_server.server->Post("/audit",
                              [this](const httplib::Request& req, httplib::Response& res)
                              {
                                  {
                                      // Handlers run on the server's threads while the test body
                                      // reads m_request, so both sides take m_mutex.
                                      std::lock_guard<std::mutex> lock(m_mutex);
                                      m_request = req;
                                  }
                                  res.set_header("Message-id", "5501");
                                  // Read anew for each request, so a test that wants another
                                  // session id sets it before it sends.
                                  res.set_header("Session-id", m_sessionReply);
                                  res.set_content(kAnswer, "text/xml");
                              });
        m_server.server->Post("/broken",
                              [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
        m_server.server->Post("/huge/chunked", [this](const httplib::Request&, httplib::Response& res)
                              { m_huge.Chunked(res); });
        m_server.server->Post("/huge/length", [this](const httplib::Request&, httplib::Response& res)
                              { m_huge.WithLength(res); });
        // Started last, so that every route exists before the first request can come in.
        m_server.Start();
    }

    // Gives an empty string when the header is missing and also when no request has arrived yet,
    // so an empty result can prove that nothing was posted.
    std::string Header(const char* name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_request.get_header_value(name);
    }

    CRequest AuditList(const std::string& body)
    {
        CRequest request(5500);
        CHeader header;
        header.SetMessageId(5500);
        CByteBuffer session;
        session.ToByte(PString("0A1B"));
        header.SetSessionId(session);
        request.SetHeader(header);
        // Pointer and size are passed rather than a C string, so a zero byte inside the body
        // counts like any other.
        request.SetContent(CByteBuffer(reinterpret_cast<const unsigned char*>(body.data()),
                                       static_cast<unsigned int>(body.size())));
        return request;
    }

    CTestHttpServer m_server;
    std::string m_sessionReply = "00";
    std::mutex m_mutex;
    httplib::Request m_request;
    CHugeAnswer m_huge;
};
} // namespace

TEST_F(CHttpInterfaceTest, PostsAListAndReadsTheAnswerBack)
{
    CHttpInterface transport(m_server.Url("/audit").c_str());
    ASSERT_EQ(1, transport.Create());
    // Connect succeeds but is not required: the other tests go from Create straight to SendData.
    ASSERT_EQ(1, transport.Connect());
    CTextXmlProtocol protocol;
    ASSERT_EQ(1, protocol.SendData(&transport, AuditList("<loglist/>")));
    EXPECT_EQ("5500", Header("Message-id"));
    EXPECT_EQ("0A1B", Header("Session-id"));
    EXPECT_EQ("10", Header("Content-Length"));
    EXPECT_EQ("text/xml", Header("Content-Type"));

    CResponse answer(0);
    ASSERT_EQ(1, protocol.ReadData(&transport, answer));
    EXPECT_EQ(5501u, answer.GetHeader().GetMessageId());
    const CByteBuffer& content = answer.GetContent();
    // The content is one byte longer than what the server sent: a zero byte follows the text and
    // is included in GetCount.
    EXPECT_EQ(kAnswer + std::string(1, '\0'),
              std::string(reinterpret_cast<const char*>(content.GetData()), content.GetCount()));

    // Everything was handed out.
    CByteBuffer rest(16u);
    // A used-up answer still reads as success with a count of 0, whereas Receive returns 0 when
    // there is no answer at all.
    EXPECT_EQ(1, transport.Receive(rest));
    EXPECT_EQ(0u, rest.GetCount());
}

TEST_F(CHttpInterfaceTest, AZeroByteInTheBodyGoesOutWithTheRest)
{
    // Cut at the zero byte, the request would fall short of its length.
    CHttpInterface transport(m_server.Url("/audit").c_str());
    ASSERT_EQ(1, transport.Create());
    CTextXmlProtocol protocol;
    // The explicit length keeps the zero byte: 5 for the opening tag, 1 for the zero and 6 for the
    // closing tag make 12. Without it the string would end after 5.
    const std::string body("<log>\0</log>", 12);
    ASSERT_EQ(1, protocol.SendData(&transport, AuditList(body)));
    EXPECT_EQ("12", Header("Content-Length"));
    // Header locks this same non-recursive mutex, so it must not be called from here to the end of
    // the test.
    std::lock_guard<std::mutex> lock(m_mutex);
    EXPECT_EQ(body, m_request.body);
}

TEST_F(CHttpInterfaceTest, EmptySessionIdsTravelBothWays)
{
    m_sessionReply = "";
    CHttpInterface transport(m_server.Url("/audit").c_str());
    ASSERT_EQ(1, transport.Create());
    CTextXmlProtocol protocol;
    CRequest list = AuditList("<loglist/>");
    CHeader header = list.GetHeader();
    header.SetSessionId(CByteBuffer());
    list.SetHeader(header);
    ASSERT_EQ(1, protocol.SendData(&transport, list));
    CResponse answer(0);
    EXPECT_EQ(1, protocol.ReadData(&transport, answer));
    EXPECT_EQ(0u, answer.GetHeader().GetSessionId().GetCount());
}

TEST_F(CHttpInterfaceTest, RefusesHeaderLinesThatAreNotNameAndValue)
{
    CHttpInterface transport(m_server.Url("/audit").c_str());
    ASSERT_EQ(1, transport.Create());
    const CByteBuffer body(reinterpret_cast<const unsigned char*>("x"), 1);
    // The first line has a second colon in its value; the others lack the colon, the name or the
    // value. "Empty:" is refused although "Session-id: ", with a space after the colon, is
    // accepted in the raw socket test below.
    for (const char* line : {"Host: a:80", "NoColon", ":value", "Empty:"})
    {
        SCOPED_TRACE(line);
        // A valid line comes first, so one bad line is enough to refuse the whole request.
        EXPECT_EQ(0, transport.Send(body, {PString("Message-id: 5500"), PString(line)}));
        EXPECT_EQ(std::string("Invalid header: ") + line, std::string(transport.GetErrorText().c_str()));
    }
    EXPECT_EQ("", Header("Message-id"));
}

TEST_F(CHttpInterfaceTest, FailedPostLeavesNothingToReceive)
{
    CHttpInterface transport(m_server.Url("/audit").c_str());
    ASSERT_EQ(1, transport.Create());
    CByteBuffer out(64u);
    EXPECT_EQ(0, transport.Receive(out));
    CTextXmlProtocol protocol;
    ASSERT_EQ(1, protocol.SendData(&transport, AuditList("<a/>")));

    CHttpInterface broken(m_server.Url("/broken").c_str());
    ASSERT_EQ(1, broken.Create());
    // The server was reached but answered 500, which gives -21; the reason phrase of that status
    // becomes the client's error text.
    EXPECT_EQ(-21, protocol.SendData(&broken, AuditList("<a/>")));
    EXPECT_EQ(0, broken.Receive(out));
    EXPECT_EQ("Internal Server Error", std::string(broken.GetClient()->GetErrorText().c_str()));

    // The stream operations are not offered, and Close leaves it usable.
    EXPECT_EQ(-9, transport.Close());
    EXPECT_EQ(-9, transport.Bind());
    EXPECT_EQ(-9, transport.Listen());
    EXPECT_EQ(0, transport.Send(out));
    EXPECT_TRUE(transport.SeparateHeaders());
    EXPECT_EQ(1, protocol.SendData(&transport, AuditList("<b/>")));
}

TEST_F(CHttpInterfaceTest, AnswersLargerThanAFrameAreCutOff)
{
    CTextXmlProtocol protocol;
    // One answer arrives in chunks without a length announced up front, the other states its
    // length; both must end in the same error.
    for (const char* path : {"/huge/chunked", "/huge/length"})
    {
        SCOPED_TRACE(path);
        CHttpInterface transport(m_server.Url(path).c_str());
        ASSERT_EQ(1, transport.Create());
        EXPECT_EQ(CBaseProtocol::m_ui4MaxContentLength, transport.GetClient()->GetMaxReplyLength());
        EXPECT_EQ(-17, protocol.SendData(&transport, AuditList("<a/>")));
        EXPECT_EQ("Reply larger than 16777216 bytes",
                  std::string(transport.GetClient()->GetErrorText().c_str()));
        CByteBuffer out(64u);
        EXPECT_EQ(0, transport.Receive(out));
        size_t sent = 0;
        ASSERT_TRUE(m_huge.WaitForNext(sent));
        // Less than a quarter of the answer may have left the server, which shows that the client
        // ends the transfer instead of reading it all and discarding it.
        EXPECT_LT(sent, CHugeAnswer::m_ui8Length / 4);
    }
}

TEST(CHttpInterfaceRawTest, EmptySessionIdGoesOutAsAnEmptyHeader)
{
    ScopedSocketTimeouts quick(2000);
    auto listener = ListenOnLoopback();
    ASSERT_TRUE(listener);
    std::string seen;
    std::thread peer(
        [&]
        {
            CCommunicationInterface* accepted = nullptr;
            if (listener->Accept(&accepted) != 1)
            {
                return;
            }
            // Accept hands back a raw pointer that the caller owns.
            std::unique_ptr<CCommunicationInterface> connection(accepted);
            CByteBuffer chunk(4096u);
            // The request may arrive in several pieces. Its body comes last, so once that is seen
            // the headers are complete too.
            while (seen.find("<l/>") == std::string::npos && connection->Receive(chunk) == 1 &&
                   chunk.GetCount() > 0)
            {
                seen.append(reinterpret_cast<const char*>(chunk.GetData()), chunk.GetCount());
            }
            // The client waits for a reply before Send returns; this status makes it return -21.
            const std::string reply = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n";
            connection->Send(CByteBuffer(reinterpret_cast<const unsigned char*>(reply.data()),
                                         static_cast<unsigned int>(reply.size())));
        });
    CHttpInterface transport(("http://127.0.0.1:" + std::to_string(listener->GetPort()) + "/audit").c_str());
    ASSERT_EQ(1, transport.Create());
    const CByteBuffer body(reinterpret_cast<const unsigned char*>("<l/>"), 4);
    EXPECT_EQ(-21, transport.Send(body, {PString("Message-id: 5500"), PString("Session-id: ")}));
    // The peer thread writes to seen, so it is read only after the join.
    peer.join();
    // The line breaks on both sides pin the whole header line: name and colon with nothing after
    // them.
    EXPECT_NE(std::string::npos, seen.find("\r\nSession-id:\r\n")) << seen;
    EXPECT_NE(std::string::npos, seen.find("\r\nMessage-id: 5500\r\n")) << seen;
}
