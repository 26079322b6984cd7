// Request helpers of the server layer: serving with and without a security
// manager, the internal and open ids, in-process service calls and the two
// periodic events.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admintestapplication.h"
#include "cactionevent.h"
#include "cbatchhandler.h"
#include "cbatchmanager.h"
#include "cbatchthread.h"
#include "ccommunicationhandler.h"
#include "cgetserverinforeq.h"
#include "cgetserverinforsp.h"
#include "cservicemanager.h"
#include "cunsupportedmsg.h"
#include "cxmltranslator.h"
#include "recordinglogger.h"

namespace
{
// Serves its own requests through HandleRequest over a real service manager.
class CRequestTestApplication : public CAdminTestApplication
{
public:
    // m_services receives this application while it is still under construction, so Initialize
    // waits for the constructor body, when every member already has its initial value.
    CRequestTestApplication() : m_services(this)
    {
        m_services.Initialize();
        // The file login's session carries the internal role only.
        m_security.AddAllowedRequests(CSecurityManager::eInternalUser, {3524});
    }

    // The two flags turn a manager into a null pointer, so a test can switch service or
    // authorization off between requests. CallService also ends up here, which is why clearing
    // m_withServices makes it fail.
    int OnServiceRequest(const CRequest& request, CResponse& response) override
    {
        return HandleRequest(request, response, m_withServices ? &m_services : nullptr,
                             m_withSecurity ? &m_security : nullptr);
    }

    // The translator is a plain new object to which this class keeps no pointer, so it cannot
    // release it later.
    int CreateMessageTranslator(unsigned int, CBaseHandler** translator) override
    {
        if (translator == nullptr)
        {
            return RC_INVALID_PARAMETER;
        }
        *translator = new CXmlTranslator();
        return RC_SUCCESS;
    }

    CServiceManager m_services;
    bool m_withServices = true;
    // Off by default: a test that wants authorization must set this before its first request.
    bool m_withSecurity = false;
};

// Takes the characters without a terminating null. The session ids used here, the forged one
// included, are all 31 bytes long, so a forged id differs from a real one in content and not in
// length.
CByteBuffer Id(const std::string& text)
{
    return CByteBuffer(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned int>(text.size()));
}

// A request of that id; 3524 carries a real server-information body.
CRequest Frame(unsigned int id, const std::string& sessionId = "", CBaseHandler* source = nullptr)
{
    CRequest frame(id);
    // Other ids get no body. That is enough for them, because the tests only look at who is let in
    // and which error comes back.
    if (id == 3524)
    {
        CGetServerInfoReq request;
        EXPECT_EQ(request.Pack(frame), 1);
    }
    // The header is read after Pack, so the session id is added to what packing left there. It is
    // a copy, and the change takes effect only through SetHeader below.
    CHeader header = frame.GetHeader();
    if (!sessionId.empty())
    {
        header.SetSessionId(Id(sessionId));
    }
    frame.SetHeader(header);
    // The source is the connection the request claims to come from; null stands for a request made
    // inside the process.
    frame.SetHandlerSource(source);
    return frame;
}

// "served" for a server-information answer, else "<class>:<text>" of the
// error answer.
std::string Outcome(unsigned int id, const CResponse& response)
{
    CError error;
    // A server-information answer counts as served only if it unpacks and its status is success.
    // Otherwise the same response is decoded again below as an error answer.
    if (id == 3524)
    {
        CGetServerInfoRsp answer;
        if (answer.Unpack(response, error) == 1 && answer.GetStatus() == eMessageStatusSuccess)
        {
            return "served";
        }
    }
    // This message type serves as the decoder for an error answer to any request id, refusals
    // included.
    CUnsupportedMsg answer(id);
    CError carried;
    // An answer that decodes but does not have the error status also ends here, so it cannot pass
    // for a refusal.
    if (answer.Unpack(response, carried) != 1 || answer.GetStatus() != eMessageStatusError)
    {
        return "undecodable";
    }
    PString text;
    carried.GetMessage(text);
    // Error code 800 with the text "Not authorized!" becomes "800:Not authorized!", which lets one
    // string comparison check both.
    return std::to_string(static_cast<int>(carried.GetErrorCode())) + ":" + text.c_str();
}

class RequestHelpersTest : public ::testing::Test
{
protected:
    // The sessions are registered directly with the security manager, so no login is needed. The
    // handlers are built without collaborators and carry nothing but a session with a bind host,
    // the one thing that differs between them.
    void SetUp() override
    {
        ASSERT_EQ(m_app.m_security.AddSession("viewer", CSecurityManager::eSecurityViewer, m_viewer), 1);
        ASSERT_EQ(m_app.m_security.AddSession("internal", CSecurityManager::eInternalUser, m_internal), 1);
        CSession loopback;
        loopback.SetBindHost("127.0.0.1");
        m_loopback.SetSession(loopback);
        CSession everywhere;
        everywhere.SetBindHost("");
        m_everywhere.SetSession(everywhere);
        CSession other;
        other.SetBindHost("192.0.2.7");
        m_other.SetSession(other);
    }

    CRequestTestApplication m_app;
    CByteBuffer m_viewer = Id("viewer-session-0123456789abcdef");
    CByteBuffer m_internal = Id("internal-session-0123456789abcd");
    CCommunicationHandler m_loopback{nullptr, nullptr, nullptr};
    CCommunicationHandler m_everywhere{nullptr, nullptr, nullptr};
    CCommunicationHandler m_other{nullptr, nullptr, nullptr};
};

// Both the id and the connection have to fit. The rows with 2302 keep the id and vary the source,
// while the last four keep the loopback source and vary the id; 2303, the answer id to 2302, is
// not internal either.
TEST_F(RequestHelpersTest, InternalRequestsAreLoopbackConnectionsWithLocalIds)
{
    struct Case
    {
        unsigned int id;
        CBaseHandler* source;
        bool internal;
    };
    const std::vector<Case> cases = {
        {2302, &m_loopback, true},    {2304, &m_loopback, true},    {2306, &m_loopback, true},
        {3302, &m_loopback, true},    {3548, &m_loopback, true},    {6008, &m_loopback, true},
        {6012, &m_loopback, true},    {6014, &m_loopback, true},    {2302, &m_everywhere, false},
        {2302, &m_other, false},      {2302, nullptr, false},       {9027, &m_loopback, false},
        {3524, &m_loopback, false},   {2303, &m_loopback, false},   {1004, &m_loopback, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        // The frame has no session id and the function is static, so the result depends on nothing
        // but the request's id and source.
        EXPECT_EQ(CServerApplication::IsInternalRequest(Frame(c.id, "", c.source)), c.internal);
    }
}

// Runs requests through the whole path of HandleRequest and tells from the answer whether they
// were refused or got through to the service manager.
TEST_F(RequestHelpersTest, AuthorizationDecidesWhoReachesTheServiceManager)
{
    m_app.m_withSecurity = true;
    // The service manager serves 3524 itself and answers every other id of
    // these with its own unsupported error: either shows the request got in.
    const std::string reached = "400:Unsupported request!";
    struct Case
    {
        const char* what;
        unsigned int id;
        std::string session;
        CBaseHandler* source;
        std::string outcome;
    };
    // A known session whose role lacks the id is refused with 850, a missing or unknown session
    // with 800. Id 6012 is also on the internal list but is open, so it gets through from a source
    // that is not loopback. The last row shows that a known session is judged by its role even for
    // an internal id.
    const std::vector<Case> cases = {
        {"allowed role", 3524, "internal-session-0123456789abcd", nullptr, "served"},
        {"role without the id", 3524, "viewer-session-0123456789abcdef", nullptr, "850:Permission denied!"},
        {"no session", 3524, "", nullptr, "800:Not authorized!"},
        {"unknown session", 3524, "forged-session-0123456789abcdef", nullptr, "800:Not authorized!"},
        {"open id 1000", 1000, "", nullptr, reached},
        {"open id 1004", 1004, "", nullptr, reached},
        {"open id 3308", 3308, "", nullptr, reached},
        {"open id 6012", 6012, "", &m_everywhere, reached},
        {"internal on loopback", 2302, "", &m_loopback, reached},
        {"internal id on every address", 2302, "", &m_everywhere, "800:Not authorized!"},
        {"internal id in process", 2302, "", nullptr, "800:Not authorized!"},
        {"protector id on loopback", 9027, "", &m_loopback, "800:Not authorized!"},
        {"viewer asks an internal id elsewhere", 3548, "viewer-session-0123456789abcdef", &m_other,
         "850:Permission denied!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const CRequest request = Frame(c.id, c.session, c.source);
        CResponse response;
        // A refusal is still a handled request: the result is 1 and the error travels in the
        // response. Callers therefore cannot tell a refusal from the return value.
        EXPECT_EQ(m_app.OnServiceRequest(request, response), 1);
        // Answers use the request id plus one, refusals too, for example 2303 for 2302.
        EXPECT_EQ(response.GetHeader().GetMessageId(), c.id + 1);
        EXPECT_EQ(Outcome(c.id, response), c.outcome);
    }
    // A refused request leaves the session usable for an allowed one.
    CResponse again;
    EXPECT_EQ(m_app.OnServiceRequest(Frame(3524, "internal-session-0123456789abcd"), again), 1);
    EXPECT_EQ(Outcome(3524, again), "served");
}

// The frame has no session id and would be refused with 800 if a security manager were passed;
// m_withSecurity keeps its default here.
TEST_F(RequestHelpersTest, WithoutSecurityManagerEveryRequestIsServed)
{
    CResponse response;
    EXPECT_EQ(m_app.OnServiceRequest(Frame(3524), response), 1);
    EXPECT_EQ(response.GetHeader().GetMessageId(), 3525u);
    EXPECT_EQ(Outcome(3524, response), "served");
}

TEST_F(RequestHelpersTest, MissingManagers)
{
    struct Case
    {
        const char* what;
        bool services;
        bool security;
        int handle;
        int authorize;
    };
    // The request carries no session. With both managers present it would be refused and still
    // return 1, so the -1 in the second row shows that the missing service manager decides the
    // result.
    const std::vector<Case> cases = {
        {"no service manager, no security", false, false, -1, -1},
        {"no service manager, security", false, true, -1, -1},
        {"service manager, no security", true, false, 1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CServiceManager* services = c.services ? &m_app.m_services : nullptr;
        CSecurityManager* security = c.security ? &m_app.m_security : nullptr;
        CResponse handled;
        EXPECT_EQ(m_app.HandleRequest(Frame(3524), handled, services, security), c.handle);
        // A separate response keeps the answer written by HandleRequest out of the content check
        // below.
        CResponse authorized;
        // Without a security manager this returns 1 but writes no answer, whereas HandleRequest
        // serves the same request. Code that calls it directly must not take 1 as proof of an
        // answer.
        EXPECT_EQ(CServerApplication::AuthorizeAndExecuteRequest(Frame(3524), authorized, services, security),
                  c.authorize);
        if (c.services && !c.security)
        {
            // Nothing is done without a security manager.
            EXPECT_EQ(authorized.GetContent().GetCount(), 0u);
        }
    }
}

// A message that cannot be packed.
class CUnpackableReq : public CGetServerInfoReq
{
public:
    // The code is unlike the other results in this test, so it can be recognized when CallService
    // hands it back.
    int Encode() override { return -9; }
};

// The blocks build on each other: security stays on from the second, the login from the third, and
// the service manager stays off from the fourth. Changing their order changes what they prove.
TEST_F(RequestHelpersTest, CallServiceRunsUnderTheConnectionsSession)
{
    {
        SCOPED_TRACE("no security manager");
        CGetServerInfoReq request;
        CGetServerInfoRsp response;
        CError error;
        EXPECT_EQ(m_app.CallService(request, response, error), 1) << error.ToString().c_str();
        EXPECT_EQ(response.GetStatus(), eMessageStatusSuccess);
        EXPECT_EQ(std::string(response.GetServerInfo().GetServerVersion().c_str()), "3.1.4");
    }
    m_app.m_withSecurity = true;
    {
        SCOPED_TRACE("not logged in");
        CGetServerInfoReq request;
        CGetServerInfoRsp response;
        CError error;
        // The call itself succeeds although the request is refused, so a caller has to check the
        // response status as well as the result.
        EXPECT_EQ(m_app.CallService(request, response, error), 1);
        EXPECT_EQ(response.GetStatus(), eMessageStatusError);
        PString text;
        error.GetMessage(text);
        EXPECT_EQ(std::string(text.c_str()), "Not authorized!");
    }
    {
        SCOPED_TRACE("logged in");
        CError login;
        // The login leaves its session with the application. The next CallService passes no
        // session and is served all the same.
        ASSERT_EQ(m_app.MaintenanceAuthentication("admin", "s3cret", login), 1);
        CGetServerInfoReq request;
        CGetServerInfoRsp response;
        CError error;
        EXPECT_EQ(m_app.CallService(request, response, error), 1) << error.ToString().c_str();
        EXPECT_EQ(response.GetStatus(), eMessageStatusSuccess);
    }
    {
        SCOPED_TRACE("service call fails");
        // With a null service manager the request handler returns -1, which CallService passes on
        // as its result, as the error's return code and inside the message text.
        m_app.m_withServices = false;
        CGetServerInfoReq request;
        CGetServerInfoRsp response;
        CError error;
        EXPECT_EQ(m_app.CallService(request, response, error), -1);
        EXPECT_EQ(error.GetErrorCode(), CError::eService);
        PString text;
        error.GetMessage(text);
        EXPECT_EQ(std::string(text.c_str()), "Service Call Failed [ Invalid parameter!(-1)]");
        EXPECT_EQ(error.GetReturnCode(), -1);
    }
    {
        SCOPED_TRACE("request cannot be packed");
        CUnpackableReq request;
        CGetServerInfoRsp response;
        CError error;
        // Services are still switched off, and a call that got that far would return -1. The -9
        // shows that a packing failure ends CallService before the service is reached.
        EXPECT_EQ(m_app.CallService(request, response, error), -9);
        EXPECT_EQ(error.GetErrorCode(), CError::eMessageEncode);
        PString text;
        error.GetMessage(text);
        EXPECT_EQ(std::string(text.c_str()), "Failed to pack message [ Not supported!(-9)]");
    }
}

// Compares the level and the complete text, so a line that merely contains the text does not
// count.
bool Logged(const ScopedRecordingLogger& log, eLogLevelTag level, const std::string& text)
{
    for (const auto& entry : log.Entries())
    {
        if (entry.level == level && entry.text == text)
        {
            return true;
        }
    }
    return false;
}

// Interval of the event's job in ms; 0 when it has none.
unsigned int JobInterval(CBatchManager& batch, const CActionEvent& event)
{
    CBaseHandler* handler = nullptr;
    // A failed lookup means that no job is registered for the event, which the tests expect when
    // the update is disabled.
    if (batch.GetBatch(event, &handler) != 1 || handler == nullptr)
    {
        return 0;
    }
    // The cast relies on the batch manager handing out batch handlers for its events.
    CBatchThread* thread = static_cast<CBatchHandler*>(handler)->GetThread();
    return thread != nullptr ? thread->GetInterval() : 0;
}

TEST(RequestHelpersEvents, FetchServerInfoRunsDaily)
{
    CRequestTestApplication app;
    const CActionEvent event(CActionEvent::eSynchronize);
    // A missing batch manager is reported as -1, before any job can exist.
    EXPECT_EQ(CServerApplication::ConfigureFetchServerInfoEvent(event, nullptr), -1);
    CBatchManager batch(&app);
    ASSERT_EQ(batch.Initialize(), 1);
    EXPECT_EQ(CServerApplication::ConfigureFetchServerInfoEvent(event, &batch), 1);
    // One day is 24 * 60 * 60 * 1000 = 86400000 ms.
    EXPECT_EQ(JobInterval(batch, event), 86400000u);
    // Ends the job while the application that the batch manager was given still exists.
    batch.TerminateAllBatch();
}

// Covers where the interval comes from, how it is limited to 24 hours, and what is logged for it.
TEST(RequestHelpersEvents, MemberUpdateIntervalFromArgumentAndConfiguration)
{
    const unsigned int hour = 3600000;
    const char* const limited = "Update interval has been limited to 24 hour";
    struct Case
    {
        const char* setting; // null: no key
        unsigned int hours;
        int result;
        unsigned int interval; // 0: nothing registered
        const char* configLine;
        bool warned;
    };
    // A whole number in the configuration wins over the argument: "3" with 5 gives 3 hours. Text
    // such as "abc" or "6h" is ignored and the argument is used. Values above 24, and also "-1",
    // end at 24 hours with a warning. Zero registers no job, but the result differs: 1 when the
    // configuration says so, -8 when the argument does.
    const std::vector<Case> cases = {
        {nullptr, 5, 1, 5 * hour, "Member update interval: 5 hours", false},
        {nullptr, 24, 1, 24 * hour, "Member update interval: 24 hours", false},
        {nullptr, 25, 1, 24 * hour, "Member update interval: 24 hours", true},
        {nullptr, 0, -8, 0, "Member update interval: disabled", false},
        {"3", 5, 1, 3 * hour, "Member update interval: 3 hours", false},
        {" 12 ", 1, 1, 12 * hour, "Member update interval: 12 hours", false},
        {"0", 5, 1, 0, "Member update interval: disabled", false},
        {"100", 1, 1, 24 * hour, "Member update interval: 24 hours", true},
        {"-1", 1, 1, 24 * hour, "Member update interval: 24 hours", true},
        {"abc", 7, 1, 7 * hour, "Member update interval: 7 hours", false},
        {"6h", 2, 1, 2 * hour, "Member update interval: 2 hours", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.setting != nullptr ? c.setting : "(none)") + " / " + std::to_string(c.hours));
        // A new application for each case keeps one row's configuration from reaching the next.
        CRequestTestApplication app;
        if (c.setting != nullptr)
        {
            app.WriteConfig(std::string("[policymanagement]\nroleupdateinterval = ") + c.setting + "\n");
        }
        const CActionEvent event(CActionEvent::eSynchronize);
        EXPECT_EQ(app.ConfigureMemberUpdateEvent(c.hours, event, nullptr), -1);
        CBatchManager batch(&app);
        ASSERT_EQ(batch.Initialize(), 1);
        // Recording starts after the call without a batch manager, so only lines of the call below
        // are checked.
        ScopedRecordingLogger log;
        EXPECT_EQ(app.ConfigureMemberUpdateEvent(c.hours, event, &batch), c.result);
        EXPECT_EQ(JobInterval(batch, event), c.interval);
        EXPECT_TRUE(Logged(log, eLogLevelTag::CONFIG, c.configLine));
        // The comparison works both ways: the warning must be present when the interval was cut
        // and absent when it was not.
        EXPECT_EQ(Logged(log, eLogLevelTag::WARNING, limited), c.warned);
        batch.TerminateAllBatch();
    }
}
} // namespace
