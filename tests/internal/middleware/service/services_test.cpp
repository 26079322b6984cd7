/*
 * Tests how service requests are answered, from the provider outcome to the bytes of the answer.
 * Most tests build a body, wrap it in a request, pass it to OnServiceRequest of the shared test
 * application or of a manager of their own, and decode the answer. What the provider does is
 * programmed with CFakeZavHandler::SetAnswer before the request is served, and what it was handed
 * is read with LastCall afterwards. Both the programmed answer and the lending switch are shared
 * state, so the fixture resets them before each of its tests. Refusals travel inside the answer,
 * so tests look at the decoded status and text as well as the return value.
 */
#include "capplicationservicehandler.h"
#include "ccommunicationhandler.h"
#include "cgetserverinforeq.h"
#include "cgetserverinforsp.h"
#include "cprotectorclient.h"
#include "creadcursor.h"
#include "cservicemanager.h"
#include "cunsupportedservice.h"
#include "cwqbulkprotectservice.h"
#include "integrationbody.h"
#include "pmsgproc.h"
#include "recordinglogger.h"
#include "servetestapplication.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
// The id goes into the request and the content type into its info. The default of 2 is what the
// value services are tested with, while the server information requests pass 0.
CRequest Frame(unsigned int id, const CByteBuffer& body, unsigned int contentType = 2)
{
    CRequest request(id);
    CRequestInfo info;
    info.SetContentType(contentType);
    request.SetRequestInfo(info);
    request.SetContent(body);
    return request;
}

// An empty string gives a default buffer, so the pointer constructor is not called with a length
// of zero.
CByteBuffer Text(const std::string& text)
{
    return text.empty() ? CByteBuffer()
                        : CByteBuffer(reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<unsigned int>(text.size()));
}

// The count is checked first, so a buffer without bytes yields "" and its data pointer is never
// handed to std::string.
std::string Str(const CByteBuffer& bytes)
{
    return bytes.GetCount() ? std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetCount())
                            : "";
}

// The new and old data elements differ on purpose: a reprotect that swapped them would show in the
// recorded call. IV, tweak and encoding stay unset, which is how the tests reach the provider with
// null pointers.
CProtectorClient::stValues Values(const std::string& data = "4111111111111111")
{
    CProtectorClient::stValues v;
    v.sUser = PString("alice");
    v.sDataElement = PString("AES256");
    v.sOldDataElement = PString("AES128");
    v.clData = Text(data);
    return v;
}

class ServicesTest : public ::testing::Test
{
protected:
    // Undoes what an earlier test left behind. NoHandlerGivesTheHandlerError switches lending off
    // and does not switch it back on, and many tests leave a refusing or warning answer
    // programmed.
    void SetUp() override
    {
        ServeApplication().m_bLend = true;
        CFakeZavHandler::SetAnswer(CFakeZavHandler::stAnswer());
    }

    // Serves one request as a listener connection does.
    CResponse Serve(const CRequest& request)
    {
        // OnServiceRequest is expected to return 1 for refused and undecodable requests too, so a
        // caller must decode the content to learn the outcome.
        CResponse response;
        EXPECT_EQ(ServeApplication().OnServiceRequest(request, response), 1);
        return response;
    }

    // Sends one value and decodes the answer. Id 9004 selects the body layout that carries the old
    // data element. A null source stands for a request made inside the process, a connection for
    // one from a listener. The answer id is taken from the response header, since it is not part
    // of the decoded body.
    CProtectorClient::stResult Single(unsigned int id, const CProtectorClient::stValues& values,
                                      CBaseHandler* source = nullptr)
    {
        CRequest request = Frame(id, CProtectorClient::SingleValueBody(values, id == 9004));
        request.SetHandlerSource(source);
        const CResponse response = Serve(request);
        CProtectorClient::stResult result;
        EXPECT_EQ(CProtectorClient::ReadSingleValueAnswer(response.GetContent(), result), 1);
        result.ui4AnswerId = response.GetHeader().GetMessageId();
        return result;
    }
};

// Severity and handler result decide between an answer and an error; the
// handler always goes back to the pool.
TEST_F(ServicesTest, ProtectFamilyAnswersByProviderOutcome)
{
    struct stCase
    {
        unsigned int id;
        int handlerResult;
        unsigned int severity;
        int status;
        const char* errorPrefix;
    };
    // Status 1 needs both a handler result of 1 and a severity below 2. Severity 2 refuses
    // although the handler returned 1, and results of -23 or 0 refuse although the severity is
    // only 0 or 1. The error prefix names the operation, so each id has its own.
    const stCase cases[] = {
        {9027, 1, 0, 1, ""},
        {9027, 1, 1, 1, ""},
        {9027, 1, 2, 0, "Encrypt operation failed: "},
        {9027, -23, 0, 0, "Encrypt operation failed: "},
        {9029, 1, 0, 1, ""},
        {9029, 1, 2, 0, "Decrypt operation failed: "},
        {9004, 1, 0, 1, ""},
        {9004, 0, 1, 0, "Re-encrypt operation failed: "},
    };
    for (const stCase& c : cases)
    {
        SCOPED_TRACE(c.id);
        SCOPED_TRACE(c.severity);
        CFakeZavHandler::stAnswer answer;
        answer.i4Result = c.handlerResult;
        answer.ui4Severity = c.severity;
        answer.ui4LogReturnCode = 42;
        answer.sMessage = "policy said so";
        CFakeZavHandler::SetAnswer(answer);
        // Taken before the request and compared after it, so the check holds whatever the count
        // was at the start.
        const int borrowedBefore = ServeApplication().Borrowed();

        // The fake protects by reversing the value and putting "P:" in front: "4111" becomes
        // "P:1114", and unprotecting that gives "4111" again. Reprotect applies the same step to
        // its input as it stands, so "P:1114" reverses to "4111:P" and comes out as "P:4111:P".
        const std::string input = c.id == 9027 ? "4111" : "P:1114";
        const CProtectorClient::stResult r = Single(c.id, Values(input));
        EXPECT_EQ(r.ui4AnswerId, c.id + 1);
        EXPECT_EQ(r.i4Status, c.status);
        if (c.status == 1)
        {
            EXPECT_EQ(r.ui4LogType, c.severity);
            EXPECT_EQ(r.ui4ReturnCode, 42u);
            EXPECT_EQ(Str(r.clData), c.id == 9029 ? "4111" : (c.id == 9027 ? "P:1114" : "P:4111:P"));
            // The provider's message is programmed in each case but reaches a successful answer
            // only as a warning, at severity 1. At severity 0 it has to be left out.
            EXPECT_EQ(std::string(r.sMessage.c_str()), c.severity == 1 ? "policy said so" : "");
        }
        else
        {
            EXPECT_EQ(r.i4ErrorCode, 42) << "the log return code travels";
            EXPECT_EQ(std::string(r.sError.c_str()), std::string(c.errorPrefix) + "policy said so");
        }
        EXPECT_EQ(ServeApplication().Borrowed(), borrowedBefore);
    }
}

// Checks the arguments the provider receives. Absent values must arrive as null pointers with
// length 0, present ones with their own length, and the output space offered depends on the
// operation as well as on the data.
TEST_F(ServicesTest, ProtectFamilyHandsTheProviderWhatTheRequestCarries)
{
    CProtectorClient::stValues v = Values(std::string(10, 'x'));
    // Any value other than 0 and 1 would do: protect passes the 7 through unchanged, while
    // reprotect turns the same 7 into 1.
    v.ui4FirstCall = 7;
    Single(9027, v);
    stFakeZavCall call = ServeApplication().LastCall();
    EXPECT_EQ(call.sOperation, "protect");
    EXPECT_TRUE(call.bIvNull);
    EXPECT_EQ(call.ui4IvLength, 0u);
    EXPECT_TRUE(call.bTweakNull);
    EXPECT_TRUE(call.bEncodingNull);
    EXPECT_EQ(call.ui4OutputOffered, 16906u);
    EXPECT_EQ(call.ui4Flags, 7u);
    EXPECT_EQ(call.sClientIp, "") << "an in-process request has no peer";

    Single(9029, v);
    EXPECT_EQ(ServeApplication().LastCall().ui4OutputOffered, 1044u);

    // Encoding and IV are set only now, so the calls above show the null case and this one the
    // filled case. The IV text has 16 characters, hence the length of 16 expected below.
    v.clEncoding = Text("UTF-8");
    v.clIv = Text("0123456789abcdef");
    Single(9004, v);
    call = ServeApplication().LastCall();
    EXPECT_EQ(call.sOperation, "reprotect");
    EXPECT_EQ(call.ui4Flags, 1u) << "reprotect reduces the first-call flag";
    EXPECT_EQ(call.sDataElement, "AES256");
    EXPECT_EQ(call.sOldDataElement, "AES128");
    EXPECT_EQ(call.sEncoding, "UTF-8");
    EXPECT_EQ(call.ui4IvLength, 16u);
}

// Leaves non-zero bytes where the next calls' stack frames will be.
__attribute__((noinline)) void DirtyStack()
{
    // Volatile keeps the compiler from dropping writes that nothing reads. The function must also
    // stay out of line, so that its frame is released on return and the next calls run over the
    // same 64 KiB.
    volatile unsigned char area[64 * 1024];
    for (unsigned int i = 0; i < sizeof(area); ++i)
    {
        area[i] = 0xA5;
    }
}

// A provider that reports more bytes than it wrote fails the request, and
// nothing an earlier call left in the memory goes out. A report that ends in
// fewer than 8 unwritten bytes cannot be told from a value and goes out with
// the written bytes first.
TEST_F(ServicesTest, ProtectFamilyFailsAReportBeyondTheWritten)
{
    struct stCase
    {
        unsigned int id;
        std::string input;
        // Bytes the provider claims beyond those it wrote. The length below is the total that goes
        // out when the request is still answered.
        unsigned int extra;
        const char* refusal; // null: answered
        unsigned int length;
    };
    const char* const unwritten = "bytes reported, more than was written";
    const char* const tooLong = "longer than a value can grow to";
    const std::string big(8000, 'b');
    // "4111" is written as 6 bytes, so 5 extra give an answer of 11, and an empty value is written
    // as "P:", so 3 extra give 5. With 8 extra the request is refused. For the short value the
    // refusal changes between 1000 and 2000 extra, whereas 8000 input bytes still get the first
    // refusal at 9000 extra, because the size a value may grow to depends on its input.
    const stCase cases[] = {
        {9027, "4111", 0, nullptr, 6},
        {9027, "4111", 5, nullptr, 11},
        {9027, "", 3, nullptr, 5},
        {9027, "4111", 8, unwritten, 0},
        {9027, "4111", 1000, unwritten, 0},
        {9027, "4111", 2000, tooLong, 0},
        {9027, "4111", 20000, tooLong, 0},
        {9027, big, 9000, unwritten, 0},
        {9029, "P:1114", 30, unwritten, 0},
        {9029, "P:1114", 5000, unwritten, 0},
        {9004, "P:1114", 1100, unwritten, 0},
    };
    for (const stCase& c : cases)
    {
        SCOPED_TRACE(c.id);
        SCOPED_TRACE(c.extra);
        CFakeZavHandler::stAnswer answer;
        answer.ui4ReportedExtra = c.extra;
        CFakeZavHandler::SetAnswer(answer);
        // Runs last before the request, so that no other call gets to overwrite the marked stack
        // area first.
        DirtyStack();
        const CProtectorClient::stResult r = Single(c.id, Values(c.input));
        if (c.refusal != nullptr)
        {
            EXPECT_EQ(r.i4Status, 0);
            EXPECT_EQ(r.clData.GetCount(), 0u);
            // The refusal is searched for inside the error text, since the operation's prefix
            // stands ahead of it.
            EXPECT_NE(std::string(r.sError.c_str()).find(c.refusal), std::string::npos) << r.sError.c_str();
            continue;
        }
        ASSERT_EQ(r.i4Status, 1);
        ASSERT_EQ(r.clData.GetCount(), c.length);
        const std::string written =
            c.id == 9029 ? "4111" : (c.id == 9004 ? "P:4111:P" : CFakeZavHandler::Transform(c.input, true));
        const std::string data = Str(r.clData);
        EXPECT_EQ(data.substr(0, written.size()), written);
        // Three marker bytes in a row count as leftovers of DirtyStack. The values tested contain
        // no 0xA5 themselves.
        EXPECT_EQ(data.find(std::string(3, '\xA5')), std::string::npos) << "no stale bytes";
    }
}

// Builds a decodable body for the services that do not take a single value. 9052 reads only the
// data element and 9054 adds a short byte field. The access check and the default data element
// share a long common start and differ in the tail: 9016 ends in a text and three numbers, the
// other in one text.
IntegrationBody QueryBody(unsigned int id)
{
    IntegrationBody body;
    if (id == 9052 || id == 9054)
    {
        body.Text("AES256");
        if (id == 9054)
        {
            body.Bytes({1, 2, 3});
        }
        return body;
    }
    body.Text("alice").Text("AES256");
    for (int i = 0; i < 5; ++i)
    {
        // Five empty byte fields hold the places of optional values. They must be present even
        // when empty, because the fields are recognised by position.
        body.Bytes({});
    }
    body.Int(1).Int(0).Int(0);
    if (id == 9016)
    {
        body.Text("3").Int(0).Int(0).Int(0);
    }
    else
    {
        body.Text("policy1");
    }
    return body;
}

// A connection keeps its answer body and its translator from one request to
// the next, and the provider writes straight into that body. Each answer
// still carries exactly the bytes of the same request served in a fresh
// frame: after larger answers, refusals, undecodable requests and other
// request types, with a warning text ahead of the data, with bytes reported
// beyond the written, past the offered length, in another content type.
TEST_F(ServicesTest, RequestsOfAConnectionAnswerAsInFreshFrames)
{
    struct stCase
    {
        const char* name;
        unsigned int id;
        CByteBuffer body;
        unsigned int severity;
        unsigned int extra;
        unsigned int contentType;
    };
    // Builds the body through the client's own encoder, choosing the reprotect layout for 9004
    // only.
    const auto single = [](unsigned int id, const std::string& input)
    { return CProtectorClient::SingleValueBody(Values(input), id == 9004); };
    const std::string large(16 * 1024, 'L');
    // Holds the user and nothing after it, so decoding runs out of fields. It serves for both a
    // protect and an access check.
    const CByteBuffer undecodable = IntegrationBody().Text("alice").Buffer();
    // The rows run in this order over one connection, so the row before is part of each case. A
    // short value after 16 KiB would show leftover bytes, and a good request after a refusal or an
    // undecodable one would show a stale error. Adding or moving a row changes what its neighbours
    // test.
    const stCase cases[] = {
        {"16 KiB", 9027, single(9027, large), 0, 0, 2},
        {"small after large", 9027, single(9027, "4111"), 0, 0, 2},
        {"empty", 9027, single(9027, ""), 0, 0, 2},
        {"one byte", 9027, single(9027, "1"), 0, 0, 2},
        {"refused", 9027, single(9027, large), 2, 0, 2},
        {"good after a refusal", 9027, single(9027, "4111"), 0, 0, 2},
        {"undecodable", 9027, undecodable, 0, 0, 2},
        {"good after an undecodable", 9027, single(9027, "41"), 0, 0, 2},
        {"warning", 9027, single(9027, "4111"), 1, 0, 2},
        {"large warning", 9027, single(9027, large), 1, 0, 2},
        {"past the offered length", 9027, single(9027, std::string(20000, 'p')), 0, 0, 2},
        {"reported beyond the written", 9027, single(9027, "4111"), 0, 900, 2},
        {"unprotect", 9029, single(9029, "P:" + large), 0, 0, 2},
        {"small unprotect", 9029, single(9029, "P:1114"), 0, 0, 2},
        {"reprotect", 9004, single(9004, "P:1114"), 0, 30, 2},
        {"check access", 9016, QueryBody(9016).Buffer(), 1, 0, 2},
        {"undecodable check access", 9016, undecodable, 0, 0, 2},
        {"default data element", 9014, QueryBody(9014).Buffer(), 0, 0, 2},
        {"current key id", 9052, QueryBody(9052).Buffer(), 0, 0, 2},
        {"key id", 9054, QueryBody(9054).Buffer(), 0, 0, 2},
        {"another content type", 9027, single(9027, "4111"), 0, 0, 0},
        {"protect again", 9027, single(9027, "4111"), 0, 0, 2},
    };
    // Lives outside the loop so that whatever it keeps between requests is carried from row to
    // row.
    CCommunicationHandler connection(nullptr, nullptr, nullptr);
    // Starts without capacity, so the first row is served into a new response body and later rows
    // into the reused one.
    CByteBuffer kept(0u);
    for (const stCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CFakeZavHandler::stAnswer answer;
        answer.ui4Severity = c.severity;
        answer.ui4ReportedExtra = c.extra;
        // At severity 1 these 316 characters stand ahead of the data in the answer, which moves
        // the place where the provider's output begins.
        answer.sMessage = std::string(300, 'w') + " said the policy";
        CFakeZavHandler::SetAnswer(answer);
        // The reference answer: same frame and same programmed outcome, but no connection and a
        // new response.
        const CResponse fresh = Serve(Frame(c.id, c.body, c.contentType));

        // As the listener serves its frames.
        CRequest request = Frame(c.id, c.body, c.contentType);
        request.SetHandlerSource(&connection);
        CResponse response;
        if (kept.GetCapacity() != 0)
        {
            // Moves the old allocation in, empty but with its capacity, which is what allows the
            // provider's output to land in reused memory.
            response.SetContent(std::move(kept));
        }
        EXPECT_EQ(ServeApplication().OnServiceRequest(request, response), 1);
        EXPECT_EQ(response.GetHeader().GetMessageId(), fresh.GetHeader().GetMessageId());
        EXPECT_EQ(Str(response.GetContent()), Str(fresh.GetContent()));
        // The body is taken back only after it was compared, as moving it out empties the
        // response. Setting the count to 0 then drops the bytes but not the memory, so the
        // capacity check in the next round finds a buffer to reuse.
        kept = std::move(response.GetContent());
        kept.SetCount(0);
    }
}

// The body has no field for an address. The one set in the connection's session must reach the
// provider, whereas an in-process request reports an empty one.
TEST_F(ServicesTest, ClientAddressComesFromTheConnectionNotTheRequest)
{
    CCommunicationHandler connection(nullptr, nullptr, nullptr);
    CSession session;
    session.SetClientIpAddress(PString("10.1.2.3"));
    connection.SetSession(session);
    Single(9027, Values(), &connection);
    EXPECT_EQ(ServeApplication().LastCall().sClientIp, "10.1.2.3");
}

// A body that cannot be decoded must still get an answer with status 0 and an error text. It is to
// fail before a handler is taken from the pool, so the borrowed count stays at 0.
TEST_F(ServicesTest, UndecodableRequestBorrowsNoHandler)
{
    CFakeZavHandler::SetAnswer(CFakeZavHandler::stAnswer());
    Single(9027, Values("first"));
    const CResponse response = Serve(Frame(9027, IntegrationBody().Text("alice").Buffer()));
    CProtectorClient::stResult r;
    ASSERT_EQ(CProtectorClient::ReadSingleValueAnswer(response.GetContent(), r), 1);
    EXPECT_EQ(r.i4Status, 0);
    EXPECT_FALSE(r.sError.length() == 0);
    EXPECT_EQ(ServeApplication().LastCall().sUser, "alice") << "the handler saw only the first request";
    EXPECT_EQ(ServeApplication().Borrowed(), 0);
}

// With lending off, the three value services give the same text without their operation prefix,
// because the failure comes before any operation was tried.
TEST_F(ServicesTest, NoHandlerGivesTheHandlerError)
{
    ServeApplication().m_bLend = false;
    for (unsigned int id : {9027u, 9029u, 9004u})
    {
        const CProtectorClient::stResult r = Single(id, Values());
        EXPECT_EQ(r.i4Status, 0);
        EXPECT_EQ(std::string(r.sError.c_str()), "Failed to get ZAV handler object!");
    }
}

TEST_F(ServicesTest, UnservedIdsGetTheUnsupportedAnswer)
{
    // 9999 is an id no test registers. 3525 lies one past the served 3524, where the answer to
    // that request would be numbered. 4306 is sent from a connection here;
    // InProcessOnlyIdsAndFailedServices covers the same id from inside the process.
    for (unsigned int id : {9999u, 3525u, 4306u})
    {
        SCOPED_TRACE(id);
        CCommunicationHandler connection(nullptr, nullptr, nullptr);
        CRequest request = Frame(id, Text("x"));
        request.SetHandlerSource(&connection);
        const CResponse response = Serve(request);
        // A refusal is numbered like a real answer, one above the request, so the client can match
        // it: 9999 is answered as 10000.
        EXPECT_EQ(response.GetHeader().GetMessageId(), id + 1);
        CProtectorClient::stResult r;
        ASSERT_EQ(CProtectorClient::ReadSingleValueAnswer(response.GetContent(), r), 1);
        EXPECT_EQ(r.i4Status, 0);
        EXPECT_EQ(std::string(r.sError.c_str()), "Unsupported request!");
    }
}

// Each request's line comes first and once: before the service's own first
// line, before the warning of an unserved id, and also where the service
// logs nothing itself.
TEST_F(ServicesTest, RequestLineComesFirstAndOnce)
{
    ScopedRecordingLogger log;
    Single(9027, Values());
    Serve(Frame(9999, Text("x")));
    CGetServerInfoReq info;
    CRequest frame = Frame(3524, CByteBuffer(), 0);
    ASSERT_EQ(info.Pack(frame), 1);
    Serve(frame);
    std::vector<std::string> lines;
    // The entries are copied out after all three requests, so their order across requests can be
    // checked as well as within one.
    for (const CRecordingLogger::Entry& entry : log.Entries())
        lines.push_back(entry.text);
    const std::vector<std::string> expected = {"Received service request id: 9027", "Processing encryption",
                                               "Received service request id: 9999",
                                               "The requested service is not supported! MessageId:9999",
                                               "Received service request id: 3524"};
    // Checked first so that a log with too few lines stops here, before the comparison.
    ASSERT_GE(lines.size(), expected.size());
    // Lines not expected by the test are skipped, so services may log more without breaking it.
    // Repeats of an expected line are kept and make the lists differ, which is how "once" is
    // verified.
    std::vector<std::string> requestLines;
    for (const std::string& line : lines)
        if (std::find(expected.begin(), expected.end(), line) != expected.end())
            requestLines.push_back(line);
    EXPECT_EQ(expected, requestLines);
}

// A service of the daemon's own state: served inside the process only.
class CStateService : public CServiceHandler
{
public:
    explicit CStateService(CServiceManager* manager) : CServiceHandler(manager) {}
    int Terminate() override { return 1; }
    // Writes its content before returning the programmed result. With result 0 the test can
    // therefore see that "done" is replaced by an error answer.
    int Execute(const CRequest&, CResponse& response) override
    {
        response.SetContent(Text("done"));
        return m_i4Result;
    }
    static CServiceHandler* Create(CServiceManager* manager) { return new CStateService(manager); }
    static CServiceHandler* CreateNone(CServiceManager*) { return nullptr; }
    // Static because the manager creates the service itself and the test never holds the instance.
    static int m_i4Result;
};
int CStateService::m_i4Result = 1;

// Fills the manager's list during Initialize. 5000 has a function that yields no service and 5002
// one whose result the test changes, while 4306 is the id that is refused to connections.
int Registrations(std::deque<CServiceRequest>& list)
{
    list.emplace_back(4306, &CStateService::Create);
    list.emplace_back(5000, &CStateService::CreateNone);
    list.emplace_back(5002, &CStateService::Create);
    return 1;
}

TEST_F(ServicesTest, InProcessOnlyIdsAndFailedServices)
{
    CServiceManager manager(&ServeApplication());
    manager.SetRegistrationFunction(&Registrations);
    ASSERT_EQ(manager.Initialize(), 1);
    // Three come from the function above. The fourth is added by the manager itself, behind them,
    // and is the server information request 3524.
    ASSERT_EQ(manager.GetRegistrations().size(), 4u);
    EXPECT_EQ(manager.GetRegistrations().back().GetHeader().GetMessageId(), 3524u);

    CResponse inProcess;
    EXPECT_EQ(manager.OnServiceRequest(Frame(4306, Text("x")), inProcess), 1);
    EXPECT_EQ(Str(inProcess.GetContent()), "done");

    CCommunicationHandler connection(nullptr, nullptr, nullptr);
    CRequest fromListener = Frame(4306, Text("x"));
    fromListener.SetHandlerSource(&connection);
    CResponse refused;
    // These calls go straight to a manager, so the test gives the response its request info
    // itself.
    refused.SetRequestInfo(fromListener.GetRequestInfo());
    EXPECT_EQ(manager.OnServiceRequest(fromListener, refused), 1);
    CProtectorClient::stResult r;
    ASSERT_EQ(CProtectorClient::ReadSingleValueAnswer(refused.GetContent(), r), 1);
    EXPECT_EQ(std::string(r.sError.c_str()), "Unsupported request!");

    CResponse none;
    none.SetRequestInfo(fromListener.GetRequestInfo());
    // The creating function returns null here, and the client must see the same refusal as for an
    // id nobody registered.
    manager.OnServiceRequest(Frame(5000, Text("x")), none);
    ASSERT_EQ(CProtectorClient::ReadSingleValueAnswer(none.GetContent(), r), 1);
    EXPECT_EQ(std::string(r.sError.c_str()), "Unsupported request!");

    CStateService::m_i4Result = 0;
    CResponse failed;
    failed.SetRequestInfo(fromListener.GetRequestInfo());
    manager.OnServiceRequest(Frame(5002, Text("x")), failed);
    // Restored before the assertions, since a failing ASSERT leaves the test at once and the
    // static result would stay 0 for later users of the class.
    CStateService::m_i4Result = 1;
    ASSERT_EQ(CProtectorClient::ReadSingleValueAnswer(failed.GetContent(), r), 1);
    EXPECT_EQ(std::string(r.sError.c_str()), "Service execute failed!");
    EXPECT_EQ(failed.GetHeader().GetMessageId(), 5003u);

    // A pointer that is neither null nor valid, and never followed. It proves that GetService
    // clears the output itself when it fails. AddService accepts the null function with 1, so the
    // error only shows at lookup, as -8.
    CBaseHandler* out = reinterpret_cast<CBaseHandler*>(1);
    EXPECT_EQ(manager.AddService(5, nullptr), 1);
    EXPECT_EQ(manager.GetService(5, &out), -8);
    EXPECT_EQ(out, nullptr);
}

// A service that answers with its name, to tell registrations apart.
template <const char* Name> class CNamedService : public CServiceHandler
{
public:
    explicit CNamedService(CServiceManager* manager) : CServiceHandler(manager) {}
    int Terminate() override { return 1; }
    int Execute(const CRequest&, CResponse& response) override
    {
        response.SetContent(Text(Name));
        return 1;
    }
    static CServiceHandler* Create(CServiceManager* manager) { return new CNamedService(manager); }
};
// Named arrays are needed because a string literal cannot be a template argument. Each array gives
// a separate service type with its own answer.
constexpr char kFirst[] = "first";
constexpr char kLater[] = "later";

// Registered out of id order and with repeated ids: an id is served by its
// first registration, a null function there included.
int RepeatedRegistrations(std::deque<CServiceRequest>& list)
{
    // 7010 and 7002 appear twice with different answers, and 7006 has its null function first. If
    // the list is ordered by id for lookup, entries with equal ids must keep their relative order,
    // or "later" would be served for them.
    list.emplace_back(7010, &CNamedService<kFirst>::Create);
    list.emplace_back(7002, &CNamedService<kFirst>::Create);
    list.emplace_back(7010, &CNamedService<kLater>::Create);
    list.emplace_back(7006, nullptr);
    list.emplace_back(7002, &CNamedService<kLater>::Create);
    list.emplace_back(7006, &CNamedService<kLater>::Create);
    list.emplace_back(7001, &CNamedService<kLater>::Create);
    return 1;
}

TEST_F(ServicesTest, AnIdIsServedByItsFirstRegistration)
{
    CServiceManager manager(&ServeApplication());
    manager.SetRegistrationFunction(&RepeatedRegistrations);
    ASSERT_EQ(manager.Initialize(), 1);
    // 7001 answers "later" as that is its only registration. 7006 must be refused although a
    // usable function follows the null one, and 7003 was never registered. A null answer marks the
    // refused ids.
    const struct
    {
        unsigned int id;
        const char* answer;
    } cases[] = {{7001, "later"}, {7002, "first"}, {7010, "first"}, {7006, nullptr}, {7003, nullptr}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        CCommunicationHandler connection(nullptr, nullptr, nullptr);
        CRequest request = Frame(c.id, Text("x"));
        request.SetHandlerSource(&connection);
        CResponse response;
        response.SetRequestInfo(request.GetRequestInfo());
        // Served and refused ids both return 1, so only the content tells them apart.
        ASSERT_EQ(manager.OnServiceRequest(request, response), 1);
        if (c.answer != nullptr)
        {
            EXPECT_EQ(Str(response.GetContent()), c.answer);
        }
        else
        {
            CProtectorClient::stResult r;
            ASSERT_EQ(CProtectorClient::ReadSingleValueAnswer(response.GetContent(), r), 1);
            EXPECT_EQ(std::string(r.sError.c_str()), "Unsupported request!");
        }
    }
}

// Reads "retcode, id" answers of the key-id services.
void KeyIdAnswer(const CByteBuffer& body, uint32_t& status, uint32_t& code, uint32_t& id)
{
    // Each field is a big-endian length of 4 followed by a 4-byte number. The reads are chained,
    // so a failed length stops before the value is read. An ASSERT leaves only this helper, and
    // the caller then goes on with its initial zeros.
    CReadCursor c(body.GetData(), body.GetCount());
    uint32_t length = 0;
    ASSERT_TRUE(c.ReadU32BE(length) && length == 4 && c.ReadU32BE(status));
    ASSERT_TRUE(c.ReadU32BE(length) && length == 4 && c.ReadU32BE(code));
    // A failed answer has no key id, so the third field is read only after status 1.
    if (status == 1)
    {
        ASSERT_TRUE(c.ReadU32BE(length) && length == 4 && c.ReadU32BE(id));
    }
}

TEST_F(ServicesTest, CheckAccessAndDefaultDataElement)
{
    struct stCase
    {
        unsigned int id;
        int result;
        unsigned int severity;
        int defaultResult;
        int status;
        unsigned int logType;
        unsigned int returnCode;
        const char* data;
        const char* error;
        int errorCode;
    };
    // The access check passes on the provider's return code 33, while a default data element
    // answer reports 10 instead. For 9014 the default result decides: 1 gives the name, -45 and -8
    // still succeed but with empty data and differ in log type, and -46 is refused. The refusals
    // carry error code 2.
    const stCase cases[] = {
        {9016, 1, 1, 1, 1, 1, 33, "3", "", 0},
        {9016, 1, 2, 1, 0, 0, 0, "", "Check Access operation failed: nope", 2},
        {9014, 1, 0, 1, 1, 0, 10, "DE_DEFAULT", "", 0},
        {9014, 1, 0, -45, 1, 0, 10, "", "", 0},
        {9014, 1, 0, -8, 1, 1, 10, "", "", 0},
        {9014, 1, 0, -46, 0, 0, 0, "", "Get default data element failed: nope", 2},
    };
    for (const stCase& c : cases)
    {
        SCOPED_TRACE(c.id);
        SCOPED_TRACE(c.defaultResult);
        CFakeZavHandler::stAnswer answer;
        answer.i4Result = c.result;
        answer.ui4Severity = c.severity;
        answer.ui4LogReturnCode = 33;
        answer.i4DefaultResult = c.defaultResult;
        answer.sMessage = "nope";
        CFakeZavHandler::SetAnswer(answer);
        IntegrationBody body;
        body.Text("alice").Text("AES256");
        for (int i = 0; i < 5; ++i)
        {
            body.Bytes({});
        }
        // Same field order as in QueryBody; the tail below depends on the id.
        body.Int(1).Int(0).Int(0);
        if (c.id == 9016)
        {
            body.Text("3").Int(0).Int(0).Int(0);
        }
        else
        {
            body.Text("policy1");
        }
        const CResponse response = Serve(Frame(c.id, body.Buffer()));
        CProtectorClient::stResult r;
        ASSERT_EQ(CProtectorClient::ReadSingleValueAnswer(response.GetContent(), r), 1);
        EXPECT_EQ(r.i4Status, c.status);
        if (c.status == 1)
        {
            EXPECT_EQ(r.ui4LogType, c.logType);
            EXPECT_EQ(r.ui4ReturnCode, c.returnCode);
            EXPECT_EQ(Str(r.clData), c.data);
        }
        else
        {
            // Passes if the error begins with the expected text, so details may follow it.
            EXPECT_EQ(std::string(r.sError.c_str()).rfind(c.error, 0), 0u) << r.sError.c_str();
            EXPECT_EQ(r.i4ErrorCode, c.errorCode);
        }
        EXPECT_EQ(ServeApplication().Borrowed(), 0);
    }
}

// Runs both services once with a key found and once without. The key id starts at 0 in the test,
// so the 9 can only have come from the answer.
TEST_F(ServicesTest, KeyIdServices)
{
    for (int result : {1, 0})
    {
        CFakeZavHandler::stAnswer answer;
        answer.i4Result = result;
        answer.ui4KeyId = 9;
        answer.sMessage = "unknown";
        CFakeZavHandler::SetAnswer(answer);
        for (unsigned int id : {9052u, 9054u})
        {
            SCOPED_TRACE(id);
            IntegrationBody body;
            body.Text("AES256");
            if (id == 9054)
            {
                body.Bytes({1, 2, 3});
            }
            const CResponse response = Serve(Frame(id, body.Buffer()));
            uint32_t status = 0;
            uint32_t code = 0;
            uint32_t keyId = 0;
            KeyIdAnswer(response.GetContent(), status, code, keyId);
            EXPECT_EQ(status, result == 1 ? 1u : 0u);
            if (result == 1)
            {
                EXPECT_EQ(code, 1u);
                EXPECT_EQ(keyId, 9u);
            }
        }
    }
    EXPECT_EQ(ServeApplication().Borrowed(), 0);
}

// Makes the full trip: the request packs itself into an empty frame, and the answer is unpacked by
// its own message class. Unpacking and status are asserted separately, as a well-formed answer can
// still report a failure.
TEST_F(ServicesTest, ServerInformation)
{
    CGetServerInfoReq request;
    CRequest frame = Frame(3524, CByteBuffer(), 0);
    ASSERT_EQ(request.Pack(frame), 1);
    const CResponse response = Serve(frame);
    CGetServerInfoRsp answer;
    CError error;
    ASSERT_EQ(answer.Unpack(response, error), 1) << error.ToString().c_str();
    ASSERT_EQ(answer.GetStatus(), eMessageStatusSuccess)
        << error.ToString().c_str() << " " << Str(response.GetContent());
    const CServerInfoMdc info = answer.GetServerInfo();
    EXPECT_EQ(std::string(info.GetServerVersion().c_str()), "4.5.6.7");
    EXPECT_EQ(std::string(info.GetPlatform().c_str()), "Linux_x64");
    EXPECT_EQ(info.GetPolicyShmSize(), 20000000);
    EXPECT_EQ(info.GetTokenShmSize(), 402653184);
}

// Bulk bodies field by field, so the tests can lie about them.
struct stBulkBody
{
    // The type inside the body, set apart from the id of the frame around it. This lets a test
    // make the two disagree.
    unsigned int type = 9033;
    int count = 2;
    std::vector<std::string> items = {"ab", "cd"};
    // One per item and in the same order. An item list that is resized needs its flags resized
    // too, since Build reads both by the same index.
    std::vector<int> flags = {0, 5};
    bool dropLastFlag = false;

    // Lays out the head fields, then the count, then each item followed by its flag. The count is
    // written as stated and never taken from the list, so a body can claim 3 items and carry 2.
    CByteBuffer Build() const
    {
        stMSGPROC_FIELD* head = nullptr;
        stMSGPROC_FIELD* tail = nullptr;
        // Appends to a linked list: the first field becomes the head, later ones hang on the tail.
        // The order of the calls is therefore the order on the wire.
        auto add = [&](unsigned int t, uint32_t n, const void* v)
        {
            stMSGPROC_FIELD* f = nullptr;
            P_MSGPROCmsgFieldNew(&f, t, n, v, nullptr);
            (tail ? tail->m_pNext : head) = f;
            tail = f;
        };
        auto addInt = [&](int v) { add(MSGPROC_INT, 4, &v); };
        addInt(1);
        add(MSGPROC_TEXT, 5, "alice");
        add(MSGPROC_TEXT, 6, "AES256");
        add(MSGPROC_BYTES, 0, nullptr);
        add(MSGPROC_BYTES, 0, nullptr);
        add(MSGPROC_TEXT, 0, nullptr);
        for (int i = 0; i < 4; ++i)
        {
            addInt(0);
        }
        addInt(count);
        for (size_t i = 0; i < items.size(); ++i)
        {
            add(MSGPROC_BYTES, static_cast<uint32_t>(items[i].size()), items[i].data());
            // Only the flag of the last item can be left out, which makes the body end in the
            // middle of a pair.
            if (!(dropLastFlag && i + 1 == items.size()))
            {
                addInt(flags[i]);
            }
        }
        stMSGPROC_MSG* message = nullptr;
        P_MSGPROCmsgNew(&message, type, nullptr);
        P_MSGPROCSetMsgField(message, head, nullptr);
        uint32_t size = 0;
        // Called twice: without a buffer it only reports the size, then it writes into a buffer of
        // that size. The count is set afterwards so that the buffer reports the written bytes, and
        // the message is freed last because both calls read it.
        P_MSGPROCMsg2Buff(message, &size, nullptr, nullptr);
        CByteBuffer out(size);
        P_MSGPROCMsg2Buff(message, &size, out.GetData(), nullptr);
        out.SetCount(size);
        P_MSGPROCmsgFree(&message, nullptr);
        return out;
    }
};

TEST_F(ServicesTest, BulkRequests)
{
    struct stCase
    {
        const char* name;
        unsigned int frameId;
        stBulkBody body;
        int errorIndex;
        int result;
        const char* error;
        size_t outputs;
        const char* operation;
    };
    stBulkBody countZero;
    countZero.count = 0;
    stBulkBody miscount;
    miscount.count = 3;
    stBulkBody wrongType;
    wrongType.type = 9040;
    stBulkBody noFlag;
    noFlag.dropLastFlag = true;
    // The count is checked before the body is taken apart, and so are the
    // items a body carries whatever its count says.
    stBulkBody countAboveMost;
    // One above the most, while the body still carries two items. The refusal has to be -17 and
    // not the decoding failure that a wrong count of 3 gives.
    countAboveMost.count = CWQBulkProtectService::m_ui4MaxItems + 1;
    stBulkBody most;
    most.count = CWQBulkProtectService::m_ui4MaxItems;
    // Empty items keep this body small, so the largest accepted count can be tested cheaply.
    most.items.assign(most.count, "");
    most.flags.assign(most.count, 0);
    // Past a small allowance for fields after the items.
    stBulkBody itemsAboveMost = most;
    itemsAboveMost.items.resize(most.items.size() + 40);
    itemsAboveMost.flags.resize(most.flags.size() + 40);
    // Copied before the true count is set below, so one body tells the truth about its 40 surplus
    // items and the other claims 2. Both must be refused alike.
    stBulkBody itemsAboveMostMiscounted = itemsAboveMost;
    itemsAboveMostMiscounted.count = 2;
    itemsAboveMost.count = static_cast<int>(itemsAboveMost.items.size());
    const char* const tooMany = "Bulk request refused: more than 100000 items";
    // The frame id picks the operation: a body typed 9033 in a 9035 frame is unprotected. A body
    // type of 9040 is still refused, with -9. When item 1 fails, the overall result stays 1, the
    // error index names it and only the item before it is returned.
    const stCase cases[] = {
        {"count above the most", 9033, countAboveMost, -1, -17, tooMany, 0, ""},
        {"items above the most", 9033, itemsAboveMost, -1, -17, tooMany, 0, ""},
        {"items above the most, count small", 9033, itemsAboveMostMiscounted, -1, -17, tooMany, 0, ""},
        {"the most items", 9033, most, -1, 1, "", CWQBulkProtectService::m_ui4MaxItems, "bulkprotect"},
        {"protect", 9033, stBulkBody(), -1, 1, "", 2, "bulkprotect"},
        {"frame id decides", 9035, stBulkBody(), -1, 1, "", 2, "bulkunprotect"},
        {"count 0", 9033, countZero, -1, 0, "Failed to decode the request message", 0, ""},
        {"miscount", 9033, miscount, -1, 0, "Failed to decode the request message", 0, ""},
        {"wrong type", 9033, wrongType, -1, -9, "Unsupported request", 0, ""},
        {"missing flag", 9033, noFlag, -1, 0, "Failed to decode the request message", 0, ""},
        {"item fails", 9033, stBulkBody(), 1, 1, "item refused", 1, "bulkprotect"},
    };
    for (const stCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CFakeZavHandler::stAnswer answer;
        answer.i4ErrorIndex = c.errorIndex;
        answer.sMessage = c.errorIndex >= 0 ? "item refused" : "";
        CFakeZavHandler::SetAnswer(answer);
        ServeApplication().LastCall();
        const CResponse response = Serve(Frame(c.frameId, c.body.Build()));
        CProtectorClient::stBulkResult r;
        ASSERT_EQ(CProtectorClient::ReadBulkAnswer(response.GetContent(), r), 1);
        EXPECT_EQ(r.i4Result, c.result);
        EXPECT_EQ(r.i4ErrorIndex, c.errorIndex);
        // Compares the beginning only. Rows with an empty expected text pass with any error text.
        EXPECT_EQ(std::string(r.sError.c_str()).rfind(c.error, 0), 0u) << r.sError.c_str();
        ASSERT_EQ(r.items.size(), c.outputs);
        // The default body is checked in detail: "ab" protects to "P:ba", while unprotecting it
        // gives nothing because it lacks the "P:" mark.
        if (c.outputs == 2)
        {
            const bool protect = c.frameId == 9033;
            EXPECT_EQ(Str(r.items[0].clData), protect ? "P:ba" : "");
            EXPECT_EQ(r.items[1].i4Null, 1) << "a flag of 5 marks the item null";
            EXPECT_EQ(r.items[0].i4LogReturnCode, 6);
            EXPECT_EQ(ServeApplication().LastCall().sOperation, c.operation);
        }
        EXPECT_EQ(ServeApplication().Borrowed(), 0);
    }
}

// Sends broken bodies, from no bytes to 64 bytes of 0xFF, to bulk, single-value and query
// services. No particular error is required, only some content, the answer id one above the
// request and no handler left borrowed.
TEST_F(ServicesTest, GarbageBulkAndSingleBodiesGetAnswers)
{
    const std::vector<std::vector<unsigned char>> bodies = {
        {},
        {0, 0, 0, 16},
        {0, 0, 0, 16, 0, 0, 0x23, 0x41, 0xFF, 0xFF, 0xFF, 0xFF},
        std::vector<unsigned char>(64, 0xFF)};
    for (const auto& bytes : bodies)
    {
        for (unsigned int id : {9033u, 9035u, 9027u, 9004u, 9016u, 9054u})
        {
            // The data pointer of an empty vector may be null, so that case uses a default buffer.
            CByteBuffer body = bytes.empty()
                                   ? CByteBuffer()
                                   : CByteBuffer(bytes.data(), static_cast<unsigned int>(bytes.size()));
            const CResponse response = Serve(Frame(id, body));
            EXPECT_GT(response.GetContent().GetCount(), 0u);
            EXPECT_EQ(response.GetHeader().GetMessageId(), id + 1);
        }
    }
    EXPECT_EQ(ServeApplication().Borrowed(), 0);
}

// Uses the application without a database. Cleanup must cope with a service that was never set up,
// and setup must fail with a text that names the reason.
TEST(ApplicationServiceHandlerTest, WithoutRepositoryDatabase)
{
    CServiceManager manager(&ServeApplication());
    CWQBulkProtectService service(&manager);
    EXPECT_EQ(service.ServiceCleanup(), 0);
    EXPECT_NE(service.ServiceSetup(1, 1), 1);
    PString text;
    service.GetServiceError().GetMessage(text);
    EXPECT_EQ(std::string(text.c_str()), "Repository database not configured!");
    CError error;
    // With no source of details, a null first argument and default-made connection and statement,
    // the error falls back to a general text but still gets the database code.
    CApplicationServiceHandler::LogDatabaseError(nullptr, CConnection(), CStatement(), error);
    error.GetMessage(text);
    EXPECT_EQ(std::string(text.c_str()), "Unkown database error");
    EXPECT_EQ(error.GetErrorCode(), CError::eDatabase);
}
// A single-value body is each value as a length-prefixed field in layout
// order, numbers as 4-byte fields, the old element second for reprotect.
TEST(CProtectorClientBody, SingleValueBodiesAreLaidOutFieldByField)
{
    const auto bytes = [](const std::vector<unsigned char>& v)
    { return v.empty() ? CByteBuffer() : CByteBuffer(v.data(), static_cast<unsigned int>(v.size())); };
    std::vector<unsigned char> big(5000);
    for (std::size_t i = 0; i < big.size(); ++i)
    {
        // The product is cut to its low byte. As 7 is odd, each run of 256 indexes covers every
        // byte value once, and zeros come at 0, 256, 512 and so on; code that stops at a zero byte
        // would cut the value short.
        big[i] = static_cast<unsigned char>(i * 7); // zero bytes among them
    }
    struct stCase
    {
        const char* name;
        std::string user;
        std::string element;
        std::string oldElement;
        std::vector<unsigned char> data;
        std::vector<unsigned char> iv;
        std::uint32_t number;
        bool reprotect;
    };
    // The numbers include ones with the top bit set, so a signed conversion would show. An empty
    // old element must still take up a field in a reprotect body, while a protect body has no
    // field for it at all.
    const stCase cases[] = {
        {"empty values", "", "", "", {}, {}, 0, false},
        {"usual protect", "alice", "AES256", "", {'4', '1', '1', '1'}, {}, 1, false},
        {"reprotect", "bob", "NEW", "OLD", {0x00, 0x01}, {0x10, 0x20}, 0xFFFFFFFF, true},
        {"reprotect with empty old element", "bob", "NEW", "", {0x05}, {}, 7, true},
        {"large values", std::string(300, 'u'), std::string(100, 'e'), "", big, big, 0x80000000, false},
    };
    for (const stCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CProtectorClient::stValues v;
        v.sUser = PString(c.user.c_str());
        v.sDataElement = PString(c.element.c_str());
        v.sOldDataElement = PString(c.oldElement.c_str());
        v.clData = bytes(c.data);
        v.clIv = bytes(c.iv);
        v.clOldIv = bytes({0x0A});
        v.clTweak = bytes(c.iv);
        v.clOldTweak = bytes({});
        v.clEncoding = bytes({'u', 't', 'f'});
        v.ui4FirstCall = c.number;
        v.ui4Function = 2;
        // Flipping the lowest bit makes this differ from the first-call number in each row, for
        // example 7 and 6, so swapping the two fields would be noticed.
        v.ui4DataType = c.number ^ 1;
        v.ui4NullIndicator = 0;
        v.ui4SecurityCoordinate = 5;
        v.ui4Vendor = c.number;
        IntegrationBody expected;
        expected.Text(c.user);
        if (c.reprotect)
        {
            expected.Text(c.oldElement);
        }
        // The old IV comes before the new one, and the old tweak before the new. Both old values
        // are written for protect as well; only the old element depends on the operation.
        expected.Text(c.element).Bytes({0x0A}).Bytes(c.iv).Bytes({}).Bytes(c.iv).Bytes({'u', 't', 'f'});
        expected.Int(c.number).Int(2).Int(c.number ^ 1).Bytes(c.data).Int(0).Int(5).Int(c.number);
        const CByteBuffer body = CProtectorClient::SingleValueBody(v, c.reprotect);
        EXPECT_EQ(std::vector<unsigned char>(body.GetData(), body.GetData() + body.GetCount()),
                  expected.Get());
    }
}

// Requests of a connection and ones handed over inside the process alike
// give their handler back before the answer is made.
TEST_F(ServicesTest, EveryRequestGivesItsHandlerBack)
{
    // The count before the loop is the reference for each request, so a handler not returned is
    // reported at the id that kept it.
    const int before = ServeApplication().Borrowed();
    CCommunicationHandler connection(nullptr, nullptr, nullptr);
    for (unsigned int id : {9027u, 9029u, 9004u, 9016u, 9052u, 9054u, 9014u, 9033u})
    {
        SCOPED_TRACE(id);
        // The null needs the cast, since a braced list in a range loop must have elements of one
        // type.
        for (CCommunicationHandler* source : {&connection, static_cast<CCommunicationHandler*>(nullptr)})
        {
            if (id == 9027u || id == 9029u || id == 9004u)
            {
                // Unprotect needs a value with the "P:" mark, so it gets the protected form of
                // "4111". Status 1 shows that a handler was really used and given back, which an
                // early refusal would not.
                EXPECT_EQ(Single(id, Values(id == 9029 ? "P:1114" : "4111"), source).i4Status, 1);
            }
            else
            {
                CRequest request = Frame(id, id == 9033u ? stBulkBody().Build() : QueryBody(id).Buffer());
                request.SetHandlerSource(source);
                Serve(request);
            }
            EXPECT_EQ(ServeApplication().Borrowed(), before);
        }
    }
    // Asked after all requests ran, so it covers what any of them could have left on the
    // connection.
    EXPECT_EQ(connection.GetResource(6), nullptr) << "nothing of the provider stays with the connection";
}

} // namespace
