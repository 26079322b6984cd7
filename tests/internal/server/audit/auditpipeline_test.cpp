// End-to-end runs: records written into a real log share by the protector's
// writer reach the stand-in audit server, each exactly once.

#include "auditpipeline.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <thread>

#include "audittestkeys.h"
#include "ccipherhandler.h"
#include "cfilesystem.h"
#include "clogcontroller.h"
#include "clogshmhandler.h"
#include "cptlibenv.h"
#include "cuserpasswordfile.h"
#include "zavtesttempdir.h"

namespace
{
const auto kDeadline = std::chrono::seconds(getenv("ZAV_AUDIT_TEST_LOG") != nullptr ? 15 : 120);

class AuditPipelineTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AuditApplication();
        AuditTestLogToStderr();
        CHttpClient::InitializeHttpLibrary();
        // A stalled stand-in ends a transfer quickly.
        CHttpClient::SetTimeouts({2000, 2, 5000});
    }
    void SetUp() override
    {
        RemoveTestIpcObjects(1);
        m_share = std::make_unique<CTestLogShare>(TestIpcKey(1));
        ASSERT_EQ(1, m_share->Result());
    }
    void TearDown() override
    {
        m_pipeline.Stop();
        m_share.reset();
        RemoveTestIpcObjects(1);
    }

    bool ShareEmptied()
    {
        return WaitFor([&] { return m_share->Count() == 0; }, kDeadline);
    }
    bool Arrived(CAuditStandIn& standIn, long n)
    {
        return WaitFor([&] { return standIn.Stat("elements") >= n; }, kDeadline);
    }

    // Declared after the objects a test's pipeline uses (cryptography
    // managers, key downloader, stand-in): it stops the pipeline before they
    // go, also when an assertion ends the test early.
    struct stStopFirst
    {
        CTestPipeline& m_pipeline;
        ~stStopFirst() { m_pipeline.Stop(); }
    };

    CZavTestTempDir m_dir;
    std::unique_ptr<CTestLogShare> m_share;
    CTestPipeline m_pipeline;
};
} // namespace

TEST_F(AuditPipelineTest, EveryRecordArrivesOnce)
{
    CAuditStandIn standIn(m_dir.Path());
    const stStopFirst stop{m_pipeline};
    ASSERT_TRUE(standIn.Start());
    ASSERT_EQ(1, m_pipeline.Start(m_dir.Path(), FastAudit(standIn.Url()), *m_share));
    m_share->WriteRange(1, 2500);
    ASSERT_TRUE(Arrived(standIn, 2500));
    EXPECT_TRUE(ReceivedExactly(standIn, 1, 2500));
    EXPECT_EQ(0, standIn.Stat("duplicates"));
}

TEST_F(AuditPipelineTest, ServerDownAndBack)
{
    CAuditStandIn standIn(m_dir.Path());
    const stStopFirst stop{m_pipeline};
    ASSERT_TRUE(standIn.Start());
    ASSERT_EQ(1, m_pipeline.Start(m_dir.Path(), FastAudit(standIn.Url()), *m_share));
    m_share->WriteRange(1, 300);
    ASSERT_TRUE(Arrived(standIn, 300));
    standIn.Stop();
    m_share->WriteRange(301, 700);
    ASSERT_TRUE(ShareEmptied());
    ASSERT_TRUE(WaitFor([&] { return CachedRequestNumbers(m_dir.Path()).count(700) == 1; }, kDeadline));
    ASSERT_TRUE(standIn.Start());
    ASSERT_TRUE(Arrived(standIn, 700));
    EXPECT_TRUE(ReceivedExactly(standIn, 1, 700));
}

TEST_F(AuditPipelineTest, FailureModesOfTheServerLoseNothing)
{
    CAuditStandIn standIn(m_dir.Path());
    const stStopFirst stop{m_pipeline};
    ASSERT_TRUE(standIn.Start());
    ASSERT_EQ(1, m_pipeline.Start(m_dir.Path(), FastAudit(standIn.Url()), *m_share));
    unsigned int next = 1;
    for (const char* mode : {"500", "close", "stall", "oversize", "refuse"})
    {
        ASSERT_TRUE(standIn.SetMode(mode));
        const long before = standIn.Stat("requests");
        m_share->WriteRange(next, next + 49);
        next += 50;
        // The pipeline has tried (and failed) at least once.
        ASSERT_TRUE(WaitFor([&] { return standIn.Stat("requests") > before; }, kDeadline)) << mode;
        ASSERT_TRUE(standIn.SetMode("accept"));
        ASSERT_TRUE(Arrived(standIn, next - 1)) << mode;
    }
    // An oversize answer is not taken as sent: that list goes again.
    const std::vector<unsigned long> ids = standIn.RequestIds();
    std::set<unsigned long> distinct(ids.begin(), ids.end());
    EXPECT_EQ(next - 1, distinct.size());
    EXPECT_EQ(1u, *distinct.begin());
    EXPECT_EQ(next - 1, *distinct.rbegin());
}

// With the daemon's own transfer bounds, a stop does not wait for a send
// that a stalled server holds, and the list it held goes at the next start.
TEST_F(AuditPipelineTest, StopDuringAStalledSendIsPromptAndLosesNothing)
{
    const CHttpClient::stTimeouts suite = CHttpClient::GetTimeouts();
    struct stRestore
    {
        CHttpClient::stTimeouts m_timeouts;
        ~stRestore() { CHttpClient::SetTimeouts(m_timeouts); }
    } restore{suite};
    CHttpClient::SetTimeouts({15000, 60, 300000});
    CAuditStandIn standIn(m_dir.Path());
    const stStopFirst stop{m_pipeline};
    ASSERT_TRUE(standIn.Start("stall"));
    ASSERT_EQ(1, m_pipeline.Start(m_dir.Path(), FastAudit(standIn.Url()), *m_share));
    m_share->WriteRange(1, 200);
    ASSERT_TRUE(ShareEmptied());
    ASSERT_TRUE(WaitFor([&] { return standIn.Stat("requests") > 0; }, kDeadline));
    const auto before = std::chrono::steady_clock::now();
    m_pipeline.Stop();
    // The stall alone would hold the stop for the 60 s of the speed bound.
    EXPECT_LT(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - before).count(),
        30);
    ASSERT_TRUE(standIn.SetMode("accept"));
    CHttpClient::SetTimeouts(suite);
    ASSERT_EQ(1, m_pipeline.Start(m_dir.Path(), FastAudit(standIn.Url()), *m_share));
    ASSERT_TRUE(Arrived(standIn, 200));
    EXPECT_TRUE(ReceivedExactly(standIn, 1, 200));
}

// A stop that comes while a failed send waits to be repeated ends the
// controller at once, not a poll interval later.
TEST_F(AuditPipelineTest, StopWhileAFailedSendWaitsIsPrompt)
{
    CAuditStandIn standIn(m_dir.Path());
    const stStopFirst stop{m_pipeline};
    ASSERT_TRUE(standIn.Start("500"));
    ASSERT_EQ(1, m_pipeline.Start(m_dir.Path(),
                                  "url=" + standIn.Url() +
                                      "\neventpollinterval=10\nsendeventcount=100\neventresendinterval=1000"
                                      "\nencrypttemplogfiles=no\n",
                                  *m_share));
    m_share->WriteRange(1, 50);
    ASSERT_TRUE(ShareEmptied());
    // Refused once: the controller now waits to send it again.
    ASSERT_TRUE(WaitFor([&] { return standIn.Stat("requests") > 0; }, kDeadline));
    const auto before = std::chrono::steady_clock::now();
    m_pipeline.Stop();
    EXPECT_LT(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count(),
        5000)
        << "ms; the poll interval is 10000 ms";
}

TEST_F(AuditPipelineTest, FileSinks)
{
    const std::string sink = m_dir / "audit.vrx";
    ASSERT_EQ(1, m_pipeline.Start(m_dir.Path(), FastAudit("vrx://" + sink), *m_share));
    m_share->WriteRange(1, 400);
    auto count = [&]
    {
        const std::string text = CZavTestTempDir::Read(sink);
        size_t n = 0;
        for (size_t at = text.find("<log "); at != std::string::npos; at = text.find("<log ", at + 1))
        {
            ++n;
        }
        return n;
    };
    ASSERT_TRUE(WaitFor([&] { return count() >= 400; }, kDeadline));
    EXPECT_EQ(400u, count());
    struct stat info;
    EXPECT_EQ(0, stat((sink + ".elf").c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);
}

TEST_F(AuditPipelineTest, OverHttps)
{
    CAuditStandIn standIn(m_dir.Path(), true);
    const stStopFirst stop{m_pipeline};
    ASSERT_TRUE(standIn.Start());
    CUserPasswordFile credentials;
    credentials.SetUsername("audituser");
    credentials.SetPassword("unused-password");
    ASSERT_EQ(1, credentials.Save((m_dir / "audit.cred").c_str()));
    const std::string tls = "cafile=" + (m_dir / "ca.pem") + "\ncertfile=" + (m_dir / "client.pem") +
                            "\ncertkeyfile=" + (m_dir / "client.key") +
                            "\nkeycredentialfile=" + (m_dir / "audit.cred") + "\n";
    ASSERT_EQ(1, m_pipeline.Start(m_dir.Path(), FastAudit(standIn.Url(), tls), *m_share));
    m_share->WriteRange(1, 500);
    ASSERT_TRUE(Arrived(standIn, 500));
    EXPECT_TRUE(ReceivedExactly(standIn, 1, 500));
}

TEST_F(AuditPipelineTest, KeyChangeSendsEarlierFilesWithTheirKey)
{
    CCptLibStart lib;
    CCryptographyManager crypto(&AuditApplication());
    // The one of the restart, which knows only a newer key.
    CCryptographyManager later(&AuditApplication());
    CTestKeyDownloader keys;
    CAuditStandIn standIn(m_dir.Path());
    const stStopFirst stop{m_pipeline};
    ASSERT_EQ(1, crypto.Initialize());
    ASSERT_EQ(1, crypto.CreateCipherHandler("kek-1", AuditKey32(1), 1));
    ASSERT_TRUE(standIn.Start());
    const std::string audit = "url=" + standIn.Url() +
                              "\neventpollinterval=1\nsendeventcount=100\neventresendinterval=1\n"
                              "encrypttemplogfiles=yes\n";
    ASSERT_EQ(1, m_pipeline.Start(m_dir.Path(), audit, *m_share, &crypto, &keys));
    m_share->WriteRange(1, 250);
    ASSERT_TRUE(Arrived(standIn, 250));
    // Held back, then the key changes under the cached records.
    ASSERT_TRUE(standIn.SetMode("500"));
    const long before = standIn.Stat("requests");
    m_share->WriteRange(251, 600);
    ASSERT_TRUE(ShareEmptied());
    ASSERT_TRUE(WaitFor([&] { return standIn.Stat("requests") > before; }, kDeadline));
    ASSERT_EQ(1, crypto.CreateCipherHandler("kek-2", AuditKey32(2), 1));
    ASSERT_TRUE(standIn.SetMode("accept"));
    m_share->WriteRange(601, 700);
    ASSERT_TRUE(Arrived(standIn, 700));
    EXPECT_TRUE(ReceivedExactly(standIn, 1, 700));

    // Records cached under kek-2 meet a restart that knows only a newer
    // key: the earlier one is fetched by its id.
    ASSERT_TRUE(standIn.SetMode("500"));
    const long held = standIn.Stat("requests");
    m_share->WriteRange(701, 800);
    ASSERT_TRUE(ShareEmptied());
    ASSERT_TRUE(WaitFor([&] { return standIn.Stat("requests") > held; }, kDeadline));
    m_pipeline.Stop();
    ASSERT_TRUE(standIn.SetMode("accept"));
    ASSERT_EQ(1, later.Initialize());
    ASSERT_EQ(1, later.CreateCipherHandler("kek-3", AuditKey32(3), 1));
    keys.m_keys["kek-2"] = AuditKey32(2);
    ASSERT_EQ(1, m_pipeline.Start(m_dir.Path(), audit, *m_share, &later, &keys));
    ASSERT_TRUE(Arrived(standIn, 800));
    EXPECT_TRUE(ReceivedExactly(standIn, 1, 800));
    EXPECT_GE(keys.m_requests, 1);
    m_pipeline.Stop();
}

namespace
{
// Daemon sides as child processes (AuditPipelineChild.Run over dir and the
// log share of test key 1); no child outlives the test, whatever fails.
class CChildren
{
public:
    explicit CChildren(const std::string& dir) : m_dir(dir), m_key(std::to_string(TestIpcKey(1))) {}
    ~CChildren()
    {
        for (pid_t p : m_pids)
        {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
    }
    CChildren(const CChildren&) = delete;
    CChildren& operator=(const CChildren&) = delete;

    pid_t Start()
    {
        const pid_t pid = fork();
        if (pid == 0)
        {
            setenv("ZAV_AUDIT_CHILD_DIR", m_dir.c_str(), 1);
            setenv("ZAV_AUDIT_CHILD_KEY", m_key.c_str(), 1);
            execl("/proc/self/exe", "child", "--gtest_filter=AuditPipelineChild.Run", nullptr);
            _exit(127);
        }
        if (pid > 0)
        {
            m_pids.push_back(pid);
        }
        return pid;
    }

    // Those still to be reaped.
    std::vector<pid_t> m_pids;

private:
    std::string m_dir;
    std::string m_key;
};
} // namespace

// The daemon side in a child process, killed hard and started again.
TEST_F(AuditPipelineTest, ResumesAfterKill9)
{
    CAuditStandIn standIn(m_dir.Path());
    ASSERT_TRUE(standIn.Start());
    std::ofstream(m_dir / "url") << standIn.Url();
    CChildren daemons(m_dir.Path());
    std::vector<pid_t>& children = daemons.m_pids;
    auto child = [&] { return daemons.Start(); };
    pid_t pid = child();
    ASSERT_GT(pid, 0);
    m_share->WriteRange(1, 300);
    ASSERT_TRUE(Arrived(standIn, 300));
    ASSERT_TRUE(standIn.SetMode("500"));
    m_share->WriteRange(301, 650);
    ASSERT_TRUE(ShareEmptied());
    // Every record is on disk before the child dies.
    ASSERT_TRUE(WaitFor(
        [&]
        {
            const auto cached = CachedRequestNumbers(m_dir.Path());
            for (unsigned long n = 301; n <= 650; ++n)
            {
                if (cached.count(n) == 0)
                {
                    return false;
                }
            }
            return true;
        },
        kDeadline));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    children.clear();
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(standIn.SetMode("accept"));
    m_share->WriteRange(651, 700);
    pid = child();
    ASSERT_TRUE(Arrived(standIn, 700));
    EXPECT_TRUE(ReceivedExactly(standIn, 1, 700));
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    children.clear();
}

// Killed hard while lists go out: every record arrives, and no more than
// the list under way when the kill came arrives twice.
TEST_F(AuditPipelineTest, AKill9WhileSendingRepeatsAtMostOneList)
{
    CAuditStandIn standIn(m_dir.Path());
    ASSERT_TRUE(standIn.Start("500"));
    std::ofstream(m_dir / "url") << standIn.Url();
    CChildren daemons(m_dir.Path());
    std::vector<pid_t>& children = daemons.m_pids;
    auto child = [&] { return daemons.Start(); };
    const unsigned long total = 4000;
    ASSERT_GT(child(), 0);
    // Every record stored before any list goes, so that only the sending
    // can repeat one.
    m_share->WriteRange(1, total);
    ASSERT_TRUE(ShareEmptied());
    ASSERT_TRUE(WaitFor([&] { return CachedRequestNumbers(m_dir.Path()).size() >= total; }, kDeadline));
    ASSERT_TRUE(standIn.SetMode("accept"));
    ASSERT_TRUE(Arrived(standIn, 300));
    kill(children.back(), SIGKILL);
    waitpid(children.back(), nullptr, 0);
    children.clear();
    const pid_t pid = child();
    ASSERT_GT(pid, 0);
    std::set<unsigned long> unique;
    std::vector<unsigned long> ids;
    ASSERT_TRUE(WaitFor(
        [&]
        {
            ids = standIn.RequestIds();
            unique = std::set<unsigned long>(ids.begin(), ids.end());
            return unique.size() >= total;
        },
        kDeadline));
    EXPECT_EQ(1u, *unique.begin());
    EXPECT_EQ(total, *unique.rbegin());
    // "sendeventcount" of FastAudit.
    EXPECT_LE(ids.size() - unique.size(), 100u);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    children.clear();
}

// Body of the child process of ResumesAfterKill9; skipped in a normal run.
TEST(AuditPipelineChild, Run)
{
    const char* dir = getenv("ZAV_AUDIT_CHILD_DIR");
    const char* key = getenv("ZAV_AUDIT_CHILD_KEY");
    if (dir == nullptr || key == nullptr)
    {
        GTEST_SKIP() << "runs only as the child of ResumesAfterKill9";
    }
    AuditApplication();
    AuditTestLogToStderr();
    CHttpClient::InitializeHttpLibrary();
    CTestLogShare share(static_cast<unsigned int>(std::stoul(key)));
    ASSERT_EQ(1, share.Result());
    const std::string url = CZavTestTempDir::Read(std::string(dir) + "/url");
    CTestPipeline pipeline;
    ASSERT_EQ(1, pipeline.Start(dir, FastAudit(url), share));
    static std::atomic<bool> stop{false};
    signal(SIGTERM, [](int) { stop = true; });
    while (!stop)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    pipeline.Stop();
    _exit(0);
}

TEST_F(AuditPipelineTest, AListRefusedAgainAndAgainIsSetAside)
{
    CAuditStandIn standIn(m_dir.Path());
    const stStopFirst stop{m_pipeline};
    ASSERT_TRUE(standIn.Start("refuse"));
    ASSERT_EQ(1, m_pipeline.Start(m_dir.Path(), FastAudit(standIn.Url()), *m_share));
    m_share->WriteRange(1, 50);
    auto refusedFile = [&]
    {
        std::deque<PString> names;
        CFileSystem::ListFiles(m_dir.Path().c_str(), names, "zavserverrefused_");
        return names.empty() ? std::string() : m_dir / names.front().c_str();
    };
    ASSERT_TRUE(WaitFor([&] { return !refusedFile().empty(); }, kDeadline));
    EXPECT_GE(standIn.Stat("requests"), static_cast<long>(CLogController::m_ui4MaxRefusals));
    ASSERT_TRUE(standIn.SetMode("accept"));
    m_share->WriteRange(51, 60);
    ASSERT_TRUE(Arrived(standIn, 10));
    EXPECT_TRUE(ReceivedExactly(standIn, 51, 60));
    EXPECT_EQ(50u * sizeof(stLogEventRecord), CZavTestTempDir::Read(refusedFile()).size());
}

namespace
{
// The request numbers of the events set aside as refused, in dir.
std::vector<unsigned long> RefusedRequestNumbers(const std::string& dir)
{
    std::vector<unsigned long> numbers;
    std::deque<PString> names;
    CFileSystem::ListFiles(dir.c_str(), names, "zavserverrefused_");
    for (const PString& name : names)
    {
        const std::string bytes = CZavTestTempDir::Read(dir + "/" + name.c_str());
        for (size_t at = 0; at + sizeof(stLogEventRecord) <= bytes.size(); at += sizeof(stLogEventRecord))
        {
            uint32_t request = 0;
            memcpy(&request, bytes.data() + at + offsetof(stLogEventRecord, m_ui4RequestNumber), 4);
            numbers.push_back(request);
        }
    }
    return numbers;
}
} // namespace

// Lists go on being read ahead while one of them is refused until it is set
// aside: that list is in the refused file, every other record arrives once.
TEST_F(AuditPipelineTest, ListsReadAheadAroundARefusedListArriveOnce)
{
    CAuditStandIn standIn(m_dir.Path());
    const stStopFirst stop{m_pipeline};
    ASSERT_TRUE(standIn.Start("refuse-id:1234"));
    ASSERT_EQ(1, m_pipeline.Start(m_dir.Path(), FastAudit(standIn.Url()), *m_share));
    m_share->WriteRange(1, 3000);
    ASSERT_TRUE(WaitFor(
        [&] {
            return standIn.Stat("elements") + static_cast<long>(RefusedRequestNumbers(m_dir.Path()).size()) >=
                   3000;
        },
        kDeadline));
    const std::vector<unsigned long> refused = RefusedRequestNumbers(m_dir.Path());
    const std::vector<unsigned long> received = standIn.RequestIds();
    std::multiset<unsigned long> all(received.begin(), received.end());
    all.insert(refused.begin(), refused.end());
    std::multiset<unsigned long> want;
    for (unsigned long n = 1; n <= 3000; ++n)
    {
        want.insert(n);
    }
    EXPECT_EQ(want, all);
    EXPECT_EQ(1u, std::count(refused.begin(), refused.end(), 1234ul));
    EXPECT_LE(refused.size(), 100u);
    EXPECT_EQ(0, standIn.Stat("duplicates"));
}

// A key change and a stop while one list fails and the next is read ahead:
// every record arrives once, those of the earlier key by the second route.
TEST_F(AuditPipelineTest, ListsReadAheadAcrossKeyChangeAndStopArriveOnce)
{
    CCptLibStart lib;
    CCryptographyManager crypto(&AuditApplication());
    CTestKeyDownloader keys;
    CAuditStandIn standIn(m_dir.Path());
    const stStopFirst stop{m_pipeline};
    ASSERT_EQ(1, crypto.Initialize());
    ASSERT_EQ(1, crypto.CreateCipherHandler("kek-1", AuditKey32(1), 1));
    ASSERT_TRUE(standIn.Start("500"));
    const std::string audit = "url=" + standIn.Url() +
                              "\neventpollinterval=1\nsendeventcount=100\neventresendinterval=1\n"
                              "encrypttemplogfiles=yes\n";
    ASSERT_EQ(1, m_pipeline.Start(m_dir.Path(), audit, *m_share, &crypto, &keys));
    auto failing = [&](unsigned int first, unsigned int last)
    {
        const long before = standIn.Stat("requests");
        m_share->WriteRange(first, last);
        return ShareEmptied() && WaitFor([&] { return standIn.Stat("requests") > before + 1; }, kDeadline);
    };
    // A list fails again and again while the next one waits, read ahead.
    ASSERT_TRUE(failing(1, 1500));
    ASSERT_EQ(1, crypto.CreateCipherHandler("kek-2", AuditKey32(2), 1));
    m_share->WriteRange(1501, 2000);
    ASSERT_TRUE(ShareEmptied());
    ASSERT_TRUE(standIn.SetMode("accept"));
    ASSERT_TRUE(Arrived(standIn, 2000));
    EXPECT_TRUE(ReceivedExactly(standIn, 1, 2000));

    ASSERT_TRUE(standIn.SetMode("500"));
    ASSERT_TRUE(failing(2001, 3500));
    m_pipeline.Stop();
    ASSERT_TRUE(standIn.SetMode("accept"));
    ASSERT_EQ(1, m_pipeline.Start(m_dir.Path(), audit, *m_share, &crypto, &keys));
    ASSERT_TRUE(Arrived(standIn, 3500));
    EXPECT_TRUE(ReceivedExactly(standIn, 1, 3500));
    m_pipeline.Stop();
}
