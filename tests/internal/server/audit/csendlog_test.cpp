#include "csendlog.h"

#include "auditpipeline.h"

#include "ccommunicationhandler.h"
#include "ccommunicationhelper.h"
#include "clogevent.h"
#include "csetxmllogreq.h"
#include "ctextxmlprotocol.h"
#include "cvrxinterface.h"
#include "zavtesttempdir.h"

namespace
{
// A failed creation is only recorded by EXPECT, so the handler is then still built, around a null
// transport.
CCommunicationHandler* Http(const std::string& url)
{
    CHttpInterface* transport = nullptr;
    EXPECT_EQ(1, CCommunicationHelper::CreateHTTPInterface(url.c_str(), &transport, 0));
    return new CCommunicationHandler(nullptr, transport, new CTextXmlProtocol());
}
} // namespace

TEST(CSendLogTest, RefusedListStaysAndConnectionStays)
{
    AuditApplication();
    CHttpClient::InitializeHttpLibrary();
    CZavTestTempDir dir;
    CAuditStandIn standIn(dir.Path());
    ASSERT_TRUE(standIn.Start("refuse"));
    CAuditLogCapture log;
    CSendLog sender;
    ASSERT_EQ(1, sender.Initialize(Http(standIn.Url())));
    CLogEvent events[2];
    unsigned int count = 2;
    sender.Add(events, count);
    EXPECT_EQ(0, sender.Send());
    EXPECT_TRUE(sender.GetLastRefused());
    // The refused events stay queued, so the second Send needs no new Add to deliver both.
    EXPECT_EQ(2u, sender.GetPendingCount());
    EXPECT_TRUE(sender.GetIsConnected());
    EXPECT_EQ(1,
              log.Count(eLogLevelTag::INFO, "The requested Log Server service failed : Audit list refused"));
    ASSERT_TRUE(standIn.SetMode("accept"));
    EXPECT_EQ(1, sender.Send());
    EXPECT_EQ(0u, sender.GetPendingCount());
    EXPECT_EQ(2, standIn.Stat("elements"));
    // An empty list still goes out, as an empty "loglist".
    EXPECT_EQ(1, sender.Send());
    // Three sends were made, but the refused one is not in this figure: it holds the list of two
    // and the empty one.
    EXPECT_EQ(2, standIn.Stat("lists"));
}

TEST(CSendLogTest, TransportFailureMarksTheConnectionBroken)
{
    AuditApplication();
    CZavTestTempDir dir;
    CAuditStandIn standIn(dir.Path());
    ASSERT_TRUE(standIn.Start("500"));
    CSendLog sender;
    ASSERT_EQ(1, sender.Initialize(Http(standIn.Url())));
    EXPECT_NE(1, sender.Send());
    EXPECT_FALSE(sender.GetIsConnected());
    EXPECT_FALSE(sender.GetLastRefused());
    ASSERT_TRUE(standIn.SetMode("accept"));
    // The capture starts after the failing send, so the count concerns the recovering send.
    CAuditLogCapture log;
    EXPECT_EQ(1, sender.Send());
    EXPECT_EQ(1, log.Count(eLogLevelTag::INFO, "Connection to Log Server restored"));
}

TEST(CSendLogTest, WithoutConnectionNothingIsSent)
{
    CSendLog sender;
    // Success here does not prove there is a connection; Send then reports 0, the same result as a
    // refusal.
    EXPECT_EQ(1, sender.Initialize(nullptr));
    EXPECT_EQ(0, sender.Send());
    CSetXmlLogReq xml;
    CError error;
    EXPECT_EQ(-9, xml.Decode(error));
}

TEST(CCommunicationHelperTest, TransportCreators)
{
    AuditApplication();
    CHttpInterface* http = nullptr;
    EXPECT_EQ(-9, CCommunicationHelper::CreateHTTPInterface("http://127.0.0.1/", &http, 1));
    EXPECT_EQ(-1, CCommunicationHelper::CreateHTTPInterface("", &http, 0));
    struct Case
    {
        const char* url;
        bool loopback;
    } cases[] = {{"http://127.0.0.1:8080/a", true},    {"http://localhost/a", true},
                 {"http://[::1]:80/", true},           {"http://127.9.9.9", true},
                 {"http://10.0.0.1/a", false},         {"http://audit.example/a", false},
                 {"http://127.0.0.1.example/", false}, {"http://user@192.0.2.1/", false}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.loopback, CCommunicationHelper::IsLoopbackUrl(c.url)) << c.url;
    }
    CAuditLogCapture log;
    // The same plain scheme is refused once the host is not loopback.
    EXPECT_EQ(-6, CCommunicationHelper::CreateHTTPInterface("http://10.0.0.1/a", &http, 0));
    EXPECT_EQ(1, log.Count(eLogLevelTag::SEVERE, "Refused plain HTTP audit URL"));
    CVrxInterface* vrx = nullptr;
    EXPECT_EQ(-1, CCommunicationHelper::CreateVrxInterface("", &vrx));
    CZavTestTempDir dir;
    // ASSERT stops the test before the delete if nothing was created.
    ASSERT_EQ(1, CCommunicationHelper::CreateVrxInterface(("vrx://" + (dir / "sink")).c_str(), &vrx));
    delete vrx;
    CSetXmlLogReq request;
    CSetXmlLogReq response;
    CError error;
    EXPECT_EQ(-1, CCommunicationHelper::SendMessage(nullptr, request, response, error));
}
