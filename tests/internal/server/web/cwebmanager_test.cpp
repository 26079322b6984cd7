#include "cwebmanager.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "ccipherhandler.h"
#include "ccryptographymanager.h"
#include "chttpclient.h"
#include "cptlibenv.h"
#include "cwebdeploymenthandler.h"
#include "cwebpolicyhandler.h"
#include "vornstandin.h"
#include "webtestapplication.h"

namespace
{
// Given to the application and the handlers alike; the server log must show it in the X-Node-UID
// header.
const char* const kUid = "0123456789ABCDEF0123456789ABCDEF";

// Tells the test when the policy handler has finished a download.
class CDownloadWatcher : public CBaseObserver
{
public:
    // Called on the notifying thread, hence the lock. Results are appended rather than
    // overwritten, so a download that ends before the test starts waiting is not lost.
    int Update(const CBaseSubject* subject) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_results.push_back(static_cast<int>(subject->GetSubjectState()));
        m_changed.notify_all();
        return 1;
    }
    // The result of download number n (1-based); 99 when none came.
    int WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition is tested before sleeping, so a result that is already there returns at
        // once. The 60 seconds keep a lost notification from hanging the run.
        m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_results.size() >= n; });
        return m_results.size() >= n ? m_results[n - 1] : 99;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_results;
};

// Finds a local port on which nothing listens: the system picks a free one, and the socket is
// closed again without ever listening. A connection to it is refused instead of timing out.
int refusedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing leaves the port at 0, which asks bind to choose one.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    // bind does not write the chosen port back into the address, so it has to be asked for.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// The deployment served by default. Its three files matter to the counts below: replacing this
// index is expected to report 3 removed files.
const char* const kIndex =
    "{\"keyuid\":\"K1\",\"zavserver_files\":{\"timestamp\":1700000000.5,\"file\":["
    "{\"name\":\"policy.json\",\"uid\":\"u1\"},{\"name\":\"new_capabilities.json\",\"uid\":\"u2\"},"
    "{\"name\":\"tokenelements/TE1\",\"uid\":\"u3\"}]}}";

// Gives each test a running server and a manager with all three handlers. SetUp may stop at a
// failed assertion, and TearDown still runs then, so it has to cope with a policy handler that was
// never fetched.
class WebManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Ready());
        // Tests compare absolute event counts, so what an earlier test posted must be gone.
        WebTestApplication().Reset();
        WebTestApplication().SetNodeUid(kUid);
        m_server.SetFile("index", kIndex);
        m_server.SetFile("policy.json", "{\"policies\":[1]}");
        m_server.SetFile("new_capabilities.json", "{\"caps\":1}");
        m_server.SetFile("tokenelements/TE1", "token-bytes");
        m_crypto = std::make_unique<CCryptographyManager>(&WebTestApplication());
        m_manager = std::make_unique<CWebManager>(&WebTestApplication(), m_crypto.get());
        ASSERT_EQ(Create(m_server.Url()), 1) << m_manager->GetErrorText().c_str();
        CBaseHandler* policy = nullptr;
        ASSERT_EQ(m_manager->GetPolicyHandler(&policy), 1);
        // The cast holds because Create() made this handler through CreateWebPolicyHandler. The
        // pointer is borrowed and must not be used once m_manager is reset.
        m_policy = static_cast<CWebPolicyHandler*>(policy);
        // A failing download is tried twice; a pause of 1 ms keeps the failure tests quick.
        m_policy->SetRetryDelayMs(1);
        m_policy->Attach(&m_watcher);
    }
    void TearDown() override
    {
        if (m_policy != nullptr)
        {
            // Must come before the manager is reset, while the handler behind the pointer still
            // exists.
            m_policy->Detach(&m_watcher);
        }
        m_manager.reset();
        // The time-outs are static and so shared by all clients; short ones set by a test would
        // otherwise carry over into the next.
        CHttpClient::SetTimeouts(m_timeouts);
    }

    // Creates the policy, deployment and key handlers in turn and stops at the first failure,
    // whose code is returned. Version, platform and node name given here are what the registration
    // body is later compared with.
    int Create(const std::string& url)
    {
        const PString u(url.c_str());
        const PString ca(m_server.CaFile().c_str());
        int rc = m_manager->CreateWebPolicyHandler(u, ca, "", "", "", "index", "127.0.0.1", kUid, 1);
        if (rc == 1)
        {
            rc = m_manager->CreateWebDeploymentHandler(u, ca, "", "", "", "1.2.3.4", "Linux_x64", "node1",
                                                       "127.0.0.1", kUid, 1);
        }
        if (rc == 1)
        {
            rc = m_manager->CreateWebKeyHandler(u, ca, "", "", "", "127.0.0.1", kUid, 1);
        }
        return rc;
    }

    int Register()
    {
        PString uid;
        CByteBuffer key;
        return m_manager->RegisterNode(uid, key);
    }

    // Starts a download and returns its result. The number is the running count of downloads
    // started in the test, beginning at 1; a wrong one would fetch an older result or wait for one
    // that never comes.
    int Download(size_t number)
    {
        // The busy flag is cleared just after the observers were told.
        int rc = m_manager->DownloadPolicy();
        // -3 means that the previous download is still winding up, so the start is repeated until
        // it is accepted.
        while (rc == -3)
        {
            std::this_thread::yield();
            rc = m_manager->DownloadPolicy();
        }
        // A refused start notifies nobody, so its code is returned directly instead of waiting out
        // the 60 seconds.
        return rc == 1 ? m_watcher.WaitFor(number) : rc;
    }

    // Members are destroyed in reverse order, so the watcher would go before the manager whose
    // handler calls it. TearDown therefore detaches it and resets the manager explicitly.
    CCptLibStart m_lib;
    CVornStandIn m_server;
    // Read at construction, before a test body can change them.
    CHttpClient::stTimeouts m_timeouts = CHttpClient::GetTimeouts();
    std::unique_ptr<CCryptographyManager> m_crypto;
    std::unique_ptr<CWebManager> m_manager;
    CWebPolicyHandler* m_policy = nullptr;
    CDownloadWatcher m_watcher;
};
} // namespace

TEST_F(WebManagerTest, RegistrationLearnsPathsAndTheActiveKeyWithTheExpectedRequest)
{
    PString status;
    EXPECT_EQ(m_manager->SendStatus("{}"), -45);
    // The empty text is refused with -1 although the status path is missing too, so the argument
    // is checked before the registration.
    EXPECT_EQ(m_manager->SendStatus(""), -1);

    PString uid;
    CByteBuffer key;
    ASSERT_EQ(m_manager->RegisterNode(uid, key), 1);
    EXPECT_STREQ(uid.c_str(), "K1");
    ASSERT_EQ(key.GetCount(), 32u);
    EXPECT_EQ(key[0], 0x11);
    EXPECT_STREQ(m_manager->GetDownloadUri().c_str(), "jex/v1/deployment/files/");
    EXPECT_STREQ(m_manager->GetKeyUri().c_str(), "jex/v1/deployment/keys/");

    const auto requests = m_server.Requests("register");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["body"].asString(), "{\"hostname\":\"node1\",\"platform\":\"Linux_x64\",\"version\":\"1.2.3.4\"}\n");
    EXPECT_EQ(CVornStandIn::Header(requests[0], "X-Node-UID"), kUid);
    EXPECT_EQ(CVornStandIn::Header(requests[0], "X-Forwarded-For"), "127.0.0.1");
    EXPECT_EQ(CVornStandIn::Header(requests[0], "Content-Type"), "application/json");
    // 63 characters of JSON plus the closing newline.
    EXPECT_EQ(CVornStandIn::Header(requests[0], "Content-Length"), "64");
}

TEST_F(WebManagerTest, ChangedIndexIsPublishedOnceUnderItsKeyAndAnUnchangedOneCostsOneRequest)
{
    ASSERT_EQ(Register(), 1);
    ASSERT_EQ(Download(1), 1);
    EXPECT_EQ(WebTestApplication().Count(CActionEvent::ePublishPolicy), 1);
    CBaseHandler* active = nullptr;
    // Publishing also switches encryption: the key named by the index, K1, is now the active one.
    ASSERT_EQ(m_crypto->GetActiveCipherHandler(&active), 1);
    EXPECT_STREQ(static_cast<CCipherHandler*>(active)->GetKekID().c_str(), "K1");
    PString text;
    ASSERT_EQ(m_manager->GetPolicy(text), 1);
    EXPECT_STREQ(text.c_str(), "{\"policies\":[1]}");
    ASSERT_EQ(m_manager->GetNewCapabilities(text), 1);
    EXPECT_STREQ(text.c_str(), "{\"caps\":1}");
    CByteBuffer token;
    ASSERT_EQ(m_manager->GetTokenElement("TE1", token), 1);
    // The index lists this file as tokenelements/TE1, but it is asked for without the folder;
    // "token-bytes" has 11 characters.
    EXPECT_EQ(token.GetCount(), 11u);

    const auto index = m_server.Requests("index");
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(CVornStandIn::Header(index[0], "Accept"), "text/plain");
    EXPECT_EQ(index[0]["version"].asString(), "HTTP/1.0");

    m_server.ResetLog();
    ASSERT_EQ(Download(2), 1);
    // The single request is the index itself: with its time stamp unchanged, no file is fetched
    // and nothing is published, yet the download still counts as successful.
    EXPECT_EQ(m_server.Log().size(), 1u);
    EXPECT_EQ(WebTestApplication().Count(CActionEvent::ePublishPolicy), 1);

    // A new time stamp that drops one file and changes another.
    m_server.SetFile("index", "{\"keyuid\":\"K1\",\"zavserver_files\":{\"timestamp\":1700000001,\"file\":["
                              "{\"name\":\"policy.json\",\"uid\":\"u9\"}]}}");
    m_server.SetFile("policy.json", "{\"policies\":[2]}");
    ASSERT_EQ(Download(3), 1);
    // All three old files count as removed, policy.json included: its uid went from u1 to u9, so
    // the old copy is dropped and the new one is the single download.
    EXPECT_EQ(m_policy->GetNumRemoved(), 3u);
    EXPECT_EQ(m_policy->GetNumDownloaded(), 1u);
    EXPECT_EQ(WebTestApplication().Count(CActionEvent::ePublishPolicy), 2);
    EXPECT_EQ(m_manager->GetTokenElement("TE1", token), -8);
}

TEST_F(WebManagerTest, FailedDownloadsKeepThePreviousFilesAndAMissingKeyStopsPublication)
{
    ASSERT_EQ(Register(), 1);
    ASSERT_EQ(Download(1), 1);

    // A new deployment whose second file is missing on the server.
    m_server.SetFile("index", "{\"keyuid\":\"K1\",\"zavserver_files\":{\"timestamp\":2,\"file\":["
                              "{\"name\":\"policy.json\",\"uid\":\"u7\"},{\"name\":\"gone\",\"uid\":\"g\"}]}}");
    m_server.SetFile("policy.json", "{\"policies\":[7]}");
    // The index and policy.json arrive, but "gone" does not. One missing file fails the whole set,
    // so the policy already fetched must not replace the old one.
    EXPECT_EQ(Download(2), -8);
    PString text;
    ASSERT_EQ(m_manager->GetPolicy(text), 1);
    EXPECT_STREQ(text.c_str(), "{\"policies\":[1]}");
    EXPECT_EQ(m_server.Requests("index").size(), 3u); // the first download, then two attempts

    // A deployment under a key the server does not have is not published.
    m_server.SetFile("index", "{\"keyuid\":\"K9\",\"zavserver_files\":{\"timestamp\":3,\"file\":["
                              "{\"name\":\"policy.json\",\"uid\":\"u7\"}]}}");
    // The result speaks for the files, which all arrived; that the key is missing shows only in
    // the publication count, still 1, and in the old policy staying in place.
    EXPECT_EQ(Download(3), 1);
    EXPECT_EQ(WebTestApplication().Count(CActionEvent::ePublishPolicy), 1);
    ASSERT_EQ(m_manager->GetPolicy(text), 1);
    EXPECT_STREQ(text.c_str(), "{\"policies\":[1]}");

    // Once the key exists, the same index is synchronised and published.
    m_server.SetKey("K9", std::string(32, '\x22'));
    // The time stamp is still 3. Had the unpublished attempt been remembered as done, this
    // download would end after the index and the new policy would never appear.
    EXPECT_EQ(Download(4), 1);
    EXPECT_EQ(WebTestApplication().Count(CActionEvent::ePublishPolicy), 2);
    ASSERT_EQ(m_manager->GetPolicy(text), 1);
    EXPECT_STREQ(text.c_str(), "{\"policies\":[7]}");
}

TEST_F(WebManagerTest, AClearedPolicyComesBackWithTheNextDownloadOfTheSameIndex)
{
    ASSERT_EQ(Register(), 1);
    ASSERT_EQ(Download(1), 1);
    // Clearing leaves a valid document with an empty list, so GetPolicy still succeeds afterwards.
    ASSERT_EQ(m_manager->ClearPolicy(), 1);
    PString text;
    ASSERT_EQ(m_manager->GetPolicy(text), 1);
    EXPECT_STREQ(text.c_str(), "{\"policies\":[]}");

    // The server's deployment did not change, but the node no longer holds it.
    ASSERT_EQ(Download(2), 1);
    ASSERT_EQ(m_manager->GetPolicy(text), 1);
    EXPECT_STREQ(text.c_str(), "{\"policies\":[1]}");
    // One publication for each of the two downloads and none for the clearing. The second shows
    // that clearing also forgets the time stamp, as an unchanged index would otherwise publish
    // nothing.
    EXPECT_EQ(WebTestApplication().Count(CActionEvent::ePublishPolicy), 2);
}

TEST_F(WebManagerTest, KeysComeCurrentAndByUidAndAWrongOrShortKeyIsRefused)
{
    PString uid;
    CByteBuffer key;
    EXPECT_EQ(m_manager->DownloadKey("K1", key), -45);
    ASSERT_EQ(Register(), 1);
    // An empty uid must not reach the server: the key path with nothing after it is the request
    // for the current key, so the caller would get a key it did not name.
    EXPECT_EQ(m_manager->DownloadKey("", key), -1);
    m_server.SetKey("K2", std::string(32, '\x33'));
    m_server.SetCurrentKey("K2");
    ASSERT_EQ(m_manager->DownloadLatestKey(uid, key), 1);
    EXPECT_STREQ(uid.c_str(), "K2");
    CByteBuffer byUid;
    ASSERT_EQ(m_manager->DownloadKey("K1", byUid), 1);
    EXPECT_EQ(byUid[0], 0x11);
    const auto keys = m_server.Requests("key");
    // The calls answered with -45 and -1 sent nothing, so just the two successful ones are logged.
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0]["path"].asString(), "/jex/v1/deployment/keys/");
    EXPECT_EQ(keys[1]["path"].asString(), "/jex/v1/deployment/keys/K1");

    struct Case
    {
        const char* body;
        int result;
    };
    // Every row is a 200 answer to a request for K1, so the refusal rests on the body alone: a
    // different or empty uid, a value of the wrong length, an undecodable value, or none.
    const Case cases[] = {
        {"{\"uid\":\"K3\",\"keyvalue\":\"MTExMTExMTExMTExMTExMTExMTExMTExMTExMTExMTE=\"}", -7}, // another key
        {"{\"uid\":\"K1\",\"keyvalue\":\"MTIz\"}", -7},                                       // 3 bytes
        {"{\"uid\":\"K1\",\"keyvalue\":\"!!\"}", -7},
        {"{\"uid\":\"K1\"}", -7},
        {"{\"uid\":\"\",\"keyvalue\":\"MTExMTExMTExMTExMTExMTExMTExMTExMTExMTExMTE=\"}", -7},
    };
    for (const Case& c : cases)
    {
        m_server.Script("key", "status", 200, c.body);
        CByteBuffer refused;
        EXPECT_EQ(m_manager->DownloadKey("K1", refused), c.result) << c.body;
        // The buffer must stay empty on refusal, so that a caller who misses the code has no
        // partial or foreign key to encrypt with.
        EXPECT_EQ(refused.GetCount(), 0u) << c.body;
    }
}

TEST_F(WebManagerTest, StatusAndMeteringArriveWithTheirHeadersAndBodies)
{
    ASSERT_EQ(Register(), 1);
    ASSERT_EQ(m_manager->SendStatus("{\"policies\":[]}\n"), 1);
    ASSERT_EQ(m_manager->SendMetering("{\"meterings\":[{\"counter\":\"5\",\"operation\":\"protect\"}]}"), 1);
    PString answer;
    ASSERT_EQ(m_manager->FetchMetering(answer), 1);
    // The count is called "meteringcount" in the fetched document but "counter" in the sent one;
    // the two formats are not interchangeable.
    EXPECT_STREQ(answer.c_str(), "{\"meterings\":[{\"meteringcount\":\"5\",\"operation\":\"protect\"}]}");
    const auto status = m_server.Requests("status");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0]["body"].asString(), "{\"policies\":[]}\n");
    EXPECT_EQ(CVornStandIn::Header(status[0], "X-Node-UID"), kUid);
    const auto fetch = m_server.Requests("meteringfetch");
    ASSERT_EQ(fetch.size(), 1u);
    EXPECT_EQ(CVornStandIn::Header(fetch[0], "Accept"), "text/plain,*/*");
    CBaseHandler* handler = nullptr;
    ASSERT_EQ(m_manager->GetDeploymentHandler(&handler), 1);
    PString last;
    // The handler keeps the text of the last status it sent, closing newline included.
    static_cast<CWebDeploymentHandler*>(handler)->GetStatusRequest(last);
    EXPECT_STREQ(last.c_str(), "{\"policies\":[]}\n");
}

TEST_F(WebManagerTest, EveryStatusAndFailureGivesItsCodeAndReaction)
{
    ASSERT_EQ(Register(), 1);
    struct Case
    {
        const char* action;
        int status;
        const char* body;
        int code;     // registration, key and index alike
        bool reRegister; // after a policy download with this answer
    };
    // A missing resource (404) and server faults (500, 503) do not ask for a new registration; the
    // other rows do, even the unexpected successes 201 and 204 and a connection closed without an
    // answer. Those three give 0, neither success nor an error code.
    const Case cases[] = {
        {"status", 400, "", -17, true},   {"status", 401, "", -6, true},     {"status", 404, "", -8, false},
        {"status", 405, "", -9, true},    {"status", 500, "", -21, false},   {"status", 503, "", -21, false},
        {"status", 201, "{}", 0, true},   {"status", 204, "", 0, true},      {"status", 200, "not json", -7, true},
        {"status", 200, "{\"datastore\":{\"name\":\"D\"}}", -7, true}, {"close", 200, "", 0, true},
    };
    size_t downloads = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.action) + " " + std::to_string(c.status) + " " + c.body);
        PString uid;
        CByteBuffer key;
        m_server.Script("register", c.action, c.status, c.body);
        EXPECT_EQ(m_manager->RegisterNode(uid, key), c.code);
        // A failed registration can leave the manager without paths, and the key request below
        // would then give -45 instead of the scripted code. A good registration is needed in
        // between.
        m_server.Clear();
        ASSERT_EQ(Register(), 1);
        m_server.Script("key", c.action, c.status, c.body);
        EXPECT_EQ(m_manager->DownloadKey("K1", key), c.code);
        // The application adds up over all rows, so the row is judged by the difference.
        const int before = WebTestApplication().Count(CActionEvent::eResumeReRegistration);
        m_server.Script("index", c.action, c.status, c.body);
        // Each row uses two numbers, one for the scripted failure and one for the good download
        // after it, so the count must run on across rows to stay in step with the watcher.
        EXPECT_EQ(Download(++downloads), c.code);
        // The re-registration request is posted right after the notification.
        ASSERT_EQ(Download(++downloads), 1);
        EXPECT_EQ(WebTestApplication().Count(CActionEvent::eResumeReRegistration) - before, c.reRegister ? 1 : 0);
        m_server.Clear();
    }

    // Registration answers the client acts on.
    struct Answer
    {
        const char* body;
        int code;
    };
    // An activekey that is present but empty gives 0, while a missing one, or one with a uid and
    // no value, gives -7. The paths for download, status and key are given in the last row, which
    // is accepted without a metering path.
    const Answer answers[] = {
        {"{}", 0},
        {"{\"datastore\":{\"name\":\"D\",\"activekey\":{}},\"downloaduri\":\"d\",\"statusuri\":\"s\",\"keyuri\":\"k\"}", 0},
        {"{\"datastore\":{\"name\":\"D\"},\"downloaduri\":\"d\",\"statusuri\":\"s\",\"keyuri\":\"k\"}", -7},
        {"{\"datastore\":{\"name\":\"D\",\"activekey\":{\"uid\":\"K\"}},\"downloaduri\":\"d\",\"statusuri\":\"s\",\"keyuri\":\"k\"}", -7},
        {"{\"datastore\":{\"name\":\"D\",\"activekey\":{\"uid\":\"K\",\"keyvalue\":\"MTIz\"}},\"downloaduri\":\"d\","
         "\"statusuri\":\"s\",\"keyuri\":\"k\"}", -7},
        {"{\"datastore\":{\"name\":\"D\",\"activekey\":{\"uid\":\"K\",\"keyvalue\":"
         "\"MTExMTExMTExMTExMTExMTExMTExMTExMTExMTExMTE=\"}},\"statusuri\":\"s\",\"keyuri\":\"k\"}", -7},
        {"{\"datastore\":{\"name\":\"D\",\"activekey\":{\"uid\":\"K\",\"keyvalue\":"
         "\"MTExMTExMTExMTExMTExMTExMTExMTExMTExMTExMTE=\"}},\"downloaduri\":\"d\",\"statusuri\":\"s\",\"keyuri\":\"k\"}", 1},
    };
    for (const Answer& a : answers)
    {
        PString uid;
        CByteBuffer key;
        m_server.Script("register", "status", 200, a.body);
        EXPECT_EQ(m_manager->RegisterNode(uid, key), a.code) << a.body;
        // An answer without paths leaves none: later requests must wait for a registration.
        if (std::string(a.body) == "{}")
        {
            EXPECT_EQ(m_manager->SendStatus("{}"), -45) << a.body;
        }
    }
    // The metering path of an earlier registration survives one without it.
    EXPECT_STREQ(m_manager->GetMeteringUri().c_str(), "jex/v1/deployment/metering");

    PString uid;
    CByteBuffer key;
    // A separate manager with just a deployment handler, so the fixture's own registration is left
    // alone.
    CWebManager refused(&WebTestApplication(), m_crypto.get());
    const std::string url = "https://127.0.0.1:" + std::to_string(refusedPort()) + "/";
    ASSERT_EQ(refused.CreateWebDeploymentHandler(url.c_str(), m_server.CaFile().c_str(), "", "", "", "1", "p", "h",
                                                 "127.0.0.1", kUid, 1),
              1);
    // A refused connection has its own code, -10, unlike one that opens and is then closed without
    // an answer, which gave 0 above.
    EXPECT_EQ(refused.RegisterNode(uid, key), -10);
}

TEST_F(WebManagerTest, OnlyHttpsWithVerifiedPeersIsSpoken)
{
    CWebManager other(&WebTestApplication(), m_crypto.get());
    const std::string plain = "http://127.0.0.1:" + std::to_string(m_server.Port()) + "/";
    // The scheme is checked when the handler is created, before anything is sent.
    EXPECT_EQ(other.CreateWebKeyHandler(plain.c_str(), "", "", "", "", "127.0.0.1", kUid, 1), -1);
    EXPECT_EQ(other.CreateWebPolicyHandler("file:///etc/", "", "", "", "", "index", "127.0.0.1", kUid, 1), -1);
    // The URL is good here, but the address is empty; in the next line it is the node UID. Both
    // end up in request headers, and creation fails without them.
    EXPECT_EQ(other.CreateWebKeyHandler(m_server.Url().c_str(), "", "", "", "", "", kUid, 1), -1);
    EXPECT_EQ(other.CreateWebPolicyHandler(m_server.Url().c_str(), "", "", "", "", "index", "127.0.0.1", "", 1), -1);

    // Without the test CA the server is not trusted.
    ASSERT_EQ(other.CreateWebDeploymentHandler(m_server.Url().c_str(), "", "", "", "", "1", "p", "h", "127.0.0.1",
                                               kUid, 1),
              1);
    PString uid;
    CByteBuffer key;
    // Creation succeeds without a CA, because trust is decided when connecting. The empty log
    // shows that the handshake failed before the request went out.
    EXPECT_NE(other.RegisterNode(uid, key), 1);
    EXPECT_TRUE(m_server.Requests("register").empty());
}

TEST_F(WebManagerTest, AStalledServerHoldsRequestsOnlyUntilTheTimeOut)
{
    ASSERT_EQ(Register(), 1);
    // Set after the registration, so that only the requests below run under the short limits.
    CHttpClient::SetTimeouts({2000, 60, 1500});
    ASSERT_TRUE(m_server.Script("key", "stall"));
    // 99 is not a code the test expects, so a thread that never stored its result would be
    // noticed.
    std::atomic<int> keyResult{99};
    std::thread key([&] {
        PString uid;
        CByteBuffer value;
        keyResult = m_manager->DownloadLatestKey(uid, value);
    });
    // Makes sure the key request is under way and holds the manager before the status is sent;
    // otherwise the status could go first and the test would prove nothing about waiting.
    ASSERT_TRUE(m_server.WaitStalled(1));
    // Queued behind the manager mutex, it runs once the key request gave up.
    EXPECT_EQ(m_manager->SendStatus("{}"), 1);
    key.join();
    // The server is released only after this check, so -4 can come from the time-out alone and not
    // from a late answer.
    EXPECT_EQ(keyResult.load(), -4);
    m_server.Release();
}

TEST_F(WebManagerTest, ConcurrentDownloadStatusAndKeyRequestsKeepTheLockOrder)
{
    ASSERT_EQ(Register(), 1);
    m_server.SetKey("K2", std::string(32, '\x44'));
    std::atomic<bool> failed{false};
    std::thread status([&] {
        for (int i = 0; i < 20; ++i)
        {
            failed = failed || m_manager->SendStatus("{}") != 1;
        }
    });
    std::thread keys([&] {
        for (int i = 0; i < 20; ++i)
        {
            CByteBuffer key;
            failed = failed || m_manager->DownloadKey("K1", key) != 1;
        }
    });
    // Each deployment names the other key, so every download's observer
    // fetches a key through the manager while the other threads hold it.
    for (int i = 0; i < 6; ++i)
    {
        // Even rounds name K2 and odd ones K1, so the key changes in every round and cannot simply
        // be kept from the one before.
        const std::string kek = i % 2 == 0 ? "K2" : "K1";
        // Time stamps 100 to 105 and uids v0 to v5 are all new, so no round passes for unchanged
        // and six downloads make six publications.
        m_server.SetFile("index", "{\"keyuid\":\"" + kek + "\",\"zavserver_files\":{\"timestamp\":" +
                                      std::to_string(100 + i) + ",\"file\":[{\"name\":\"policy.json\",\"uid\":\"v" +
                                      std::to_string(i) + "\"}]}}");
        EXPECT_EQ(Download(static_cast<size_t>(i + 1)), 1);
    }
    status.join();
    keys.join();
    EXPECT_FALSE(failed.load());
    EXPECT_EQ(WebTestApplication().Count(CActionEvent::ePublishPolicy), 6);
}

TEST_F(WebManagerTest, ClientCertificateIsShownWhenTheServerAsksForIt)
{
    // This server demands a client certificate, unlike the fixture's m_server.
    CVornStandIn strict(true);
    ASSERT_TRUE(strict.Ready());
    PString uid;
    CByteBuffer key;
    CWebManager without(&WebTestApplication(), m_crypto.get());
    ASSERT_EQ(without.CreateWebDeploymentHandler(strict.Url().c_str(), strict.CaFile().c_str(), "", "", "", "1", "p",
                                                 "h", "127.0.0.1", kUid, 1),
              1);
    // The CA is right, so the server is trusted; it is the server that turns the client away.
    EXPECT_NE(without.RegisterNode(uid, key), 1);
    CWebManager with(&WebTestApplication(), m_crypto.get());
    // Now a certificate and its key are given, and the registration goes through.
    ASSERT_EQ(with.CreateWebDeploymentHandler(strict.Url("127.0.0.1").c_str(), strict.CaFile().c_str(),
                                              strict.Tls("client.pem").c_str(), strict.Tls("client.key").c_str(), "",
                                              "1", "p", "h", "127.0.0.1", kUid, 1),
              1);
    EXPECT_EQ(with.RegisterNode(uid, key), 1);
}

TEST_F(WebManagerTest, RequestsWhileDownloadsFailShareTheHandlersErrorSafely)
{
    ASSERT_EQ(Register(), 1);
    // Every download fails on a missing file and writes its error text from
    // the handler's thread while callers write and read theirs.
    m_server.SetFile("index", "{\"keyuid\":\"K1\",\"zavserver_files\":{\"timestamp\":5,\"file\":["
                              "{\"name\":\"gone\",\"uid\":\"g\"}]}}");
    std::atomic<bool> done{false};
    std::atomic<size_t> texts{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t)
    {
        callers.emplace_back([&] {
            while (!done)
            {
                // The result is ignored on purpose: with three callers, many starts find the
                // handler busy, and those refusals are part of the contention wanted here.
                m_manager->DownloadPolicy();
                texts += m_policy->GetErrorText().size() > 0 ? 1 : 0;
            }
        });
    }
    // Ten finished failures give the threads time to overlap; the tenth must still report the
    // missing file and not a mixed-up code.
    EXPECT_EQ(m_watcher.WaitFor(10), -8);
    done = true;
    for (std::thread& caller : callers)
    {
        caller.join();
    }
    // Without this the test could pass with the callers never having read an error text at all.
    EXPECT_GT(texts.load(), 0u);
}

// Each kind of answer is bounded by what it can hold: a padded but otherwise
// valid answer beyond the bound is refused instead of being held and parsed.
TEST_F(WebManagerTest, OversizedAnswersAreRefusedByKind)
{
    ASSERT_EQ(Register(), 1);
    // 81920 characters in a member of its own, so the documents stay valid JSON with all they need
    // and only their size can be the reason for refusal.
    const std::string pad = ",\"pad\":\"" + std::string(80 * 1024, 'p') + "\"";
    const std::string keyDocument = "{\"uid\":\"K1\",\"keyvalue\":\"ERERERERERERERERERERERERERERERERERERERERERE=\"" +
                                    pad + "}";
    const std::string registration =
        "{\"datastore\":{\"name\":\"D\",\"activekey\":{\"uid\":\"K1\",\"keyvalue\":"
        "\"ERERERERERERERERERERERERERERERERERERERERERE=\"}},\"downloaduri\":\"jex/v1/deployment/files/\","
        "\"statusuri\":\"s\",\"keyuri\":\"jex/v1/deployment/keys/\",\"meteringuri\":\"jex/v1/deployment/metering\"" +
        pad + "}";
    const std::string metering = "{\"meterings\":[]" + pad + "}";
    struct stCase
    {
        const char* m_pszKind;
        std::string m_sBody;
        // Each row carries its own call, because the three kinds are fetched through different
        // methods but must fail alike.
        std::function<int()> m_request;
    } cases[] = {
        {"key", keyDocument, [&] {
             CByteBuffer key;
             return m_manager->DownloadKey("K1", key);
         }},
        {"meteringfetch", metering, [&] {
             PString answer;
             return m_manager->FetchMetering(answer);
         }},
        {"register", registration, [&] { return Register(); }},
    };
    for (const stCase& c : cases)
    {
        SCOPED_TRACE(c.m_pszKind);
        ASSERT_TRUE(m_server.Script(c.m_pszKind, "status", 200, c.m_sBody));
        // Too large an answer gives -17, the same code as a 400 answer.
        EXPECT_EQ(c.m_request(), -17);
    }
    // Within the bound the same answers are taken.
    ASSERT_EQ(Register(), 1);
    CByteBuffer key;
    EXPECT_EQ(m_manager->DownloadKey("K1", key), 1);
}

// A stop ends a long download between two files; it is not a failure that
// asks for a re-registration, and nothing of it is kept.
TEST_F(WebManagerTest, AStopCutsALongDownloadShort)
{
    ASSERT_EQ(Register(), 1);
    std::string index = "{\"keyuid\":\"K1\",\"zavserver_files\":{\"timestamp\":7,\"file\":[";
    for (int i = 0; i < 50; ++i)
    {
        const std::string name = "f" + std::to_string(i);
        m_server.SetFile(name, "x");
        index += std::string(i == 0 ? "" : ",") + "{\"name\":\"" + name + "\",\"uid\":\"u\"}";
    }
    m_server.SetFile("index", index + "]}}");
    ASSERT_TRUE(m_server.Script("file", "hold"));
    // Called directly, since Download() would wait for a result that cannot come while the server
    // holds the first file.
    ASSERT_EQ(m_manager->DownloadPolicy(), 1);
    ASSERT_TRUE(m_server.WaitStalled(1));
    // Terminate() blocks this thread until the download ends, so another one must free the server.
    // It waits for the stop request first: released earlier, the download could go on to a second
    // file.
    std::thread releaser([&] {
        while (!m_policy->IsStopRequested())
        {
            std::this_thread::yield();
        }
        m_server.Release();
    });
    EXPECT_EQ(m_manager->Terminate(), 1);
    releaser.join();
    // A stopped download reports 0 and not a negative code, which keeps it apart from a failure.
    EXPECT_EQ(m_watcher.WaitFor(1), 0);
    // One file of 50 was asked for, and the index was not fetched again: unlike a failed download,
    // a stopped one gets no second attempt.
    EXPECT_EQ(m_server.Requests("file").size(), 1u);
    EXPECT_EQ(m_server.Requests("index").size(), 1u);
    EXPECT_EQ(WebTestApplication().Count(CActionEvent::eResumeReRegistration), 0);
    PString text;
    EXPECT_NE(m_manager->GetPolicy(text), 1);
}

// An index line without a name is skipped with a warning; the download's
// result is that of the last named file, 0 when there is none.
TEST_F(WebManagerTest, AnEmptyNamedIndexEntryIsSkippedAndCounts)
{
    ASSERT_EQ(Register(), 1);
    const struct
    {
        const char* m_pszFiles;
        int m_i4Result;
    } cases[] = {
        {"{\"name\":\"\",\"uid\":\"e\"}", 0},
        {"{\"name\":\"\",\"uid\":\"e\"},{\"name\":\"policy.json\",\"uid\":\"u1\"}", 1},
    };
    size_t downloads = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_pszFiles);
        // The time stamps are 10 and 11, so the second index is not taken for an unchanged one and
        // its files are looked at.
        m_server.SetFile("index", std::string("{\"keyuid\":\"K1\",\"zavserver_files\":{\"timestamp\":") +
                                      std::to_string(downloads + 10) + ",\"file\":[" + c.m_pszFiles + "]}}");
        EXPECT_EQ(Download(++downloads), c.m_i4Result);
    }
}
