#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clogsharedrainer.h"
#include "czavhandler.h"
#include "czavmanager.h"
#include "zavaudit.h"
#include "zavproviderenv.h"
#include "zavtestchild.h"

// Publishers in this process and in others against calls that keep their
// policy unit through the process's lease.
namespace
{

using Env = CZavProviderEnv;

class LeasedPublicationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        env = std::make_unique<Env>(150);
        ASSERT_TRUE(env->Ok());
        ASSERT_NE(nullptr, env->Manager());
    }
    void TearDown() override { env.reset(); }

    static int Protect(CZavHandler* h, const std::string& value, stZAV_ACTION_RESULT& r,
                       std::string* out = nullptr, const char* user = "alice", const char* element = "AES256")
    {
        unsigned char buffer[256];
        unsigned int length = sizeof(buffer);
        unsigned int isNull = 0;
        const int rc =
            h->Protect(0, 0, 0, user, 0, 1, element, nullptr, 0, nullptr, 0, nullptr,
                       reinterpret_cast<const unsigned char*>(value.data()),
                       static_cast<unsigned int>(value.size()), 0, buffer, length, isNull, r, nullptr, 0);
        if (out != nullptr)
            out->assign(reinterpret_cast<char*>(buffer), rc == 1 ? length : 0);
        return rc;
    }

    static int UnProtect(CZavHandler* h, const std::string& value, stZAV_ACTION_RESULT& r, std::string* out,
                         const char* element)
    {
        unsigned char buffer[256];
        unsigned int length = sizeof(buffer);
        unsigned int isNull = 0;
        const int rc =
            h->UnProtect(0, 0, 0, "alice", 0, 1, element, nullptr, 0, nullptr, 0, nullptr,
                         reinterpret_cast<const unsigned char*>(value.data()),
                         static_cast<unsigned int>(value.size()), 0, buffer, length, isNull, r, nullptr, 0);
        out->assign(reinterpret_cast<char*>(buffer), rc == 1 ? length : 0);
        return rc;
    }

    static int WaitChild(pid_t child) { return WaitChildExit(child); }

    std::unique_ptr<Env> env;
};

// Publishes in another process on request. It is forked while this process
// has no other thread: a child forked later may inherit a lock another
// thread held at the fork (the address sanitizer's allocator, for one) and
// hang on its first allocation.
class CPublisherChild
{
public:
    explicit CPublisherChild(Env& env)
    {
        if (pipe(m_ask) != 0 || pipe(m_done) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0)
        {
            close(m_ask[1]);
            close(m_done[0]);
            uint32_t order[2];
            while (read(m_ask[0], order, sizeof(order)) == static_cast<ssize_t>(sizeof(order)))
            {
                const char ok = env.Publish(order[0], order[1]) ? 1 : 0;
                if (write(m_done[1], &ok, 1) != 1)
                    break;
            }
            _exit(0);
        }
        close(m_ask[0]);
        close(m_done[1]);
    }
    ~CPublisherChild()
    {
        close(m_ask[1]);
        close(m_done[0]);
        if (m_pid > 0)
            WaitChildExit(m_pid);
    }
    bool Started() const { return m_pid > 0; }

    // 0 published, 1 refused, -1 no answer within the bound.
    int Publish(uint32_t stamp, uint32_t lockingMode)
    {
        const uint32_t order[2] = {stamp, lockingMode};
        if (write(m_ask[1], order, sizeof(order)) != static_cast<ssize_t>(sizeof(order)))
            return -1;
        struct pollfd answer = {m_done[0], POLLIN, 0};
        char ok = 0;
        if (poll(&answer, 1, 60000) != 1 || read(m_done[0], &ok, 1) != 1)
            return -1;
        return ok == 1 ? 0 : 1;
    }

private:
    int m_ask[2] = {-1, -1};
    int m_done[2] = {-1, -1};
    pid_t m_pid = -1;
};

int ThreadsOfThisProcess()
{
    int threads = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            threads = std::stoi(line.substr(8));
    return threads;
}

// Set in the copy of this binary that runs one test alone.
constexpr char kAloneVariable[] = "ZAV_TEST_RUNS_ALONE";

bool RunsAlone()
{
    return getenv(kAloneVariable) != nullptr;
}

// Runs the current test in a fresh copy of this binary, where it is the
// only test: threads left over in this process (a lease timer, another
// test's) are not there when it forks. The copy's exit status, -1 when it
// could not be run or did not end within the bound.
int RunCurrentTestAlone()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0)
        return -1;
    self[length] = 0;
    // The copy's own flags only: no output file, shard or filter of this run.
    std::vector<std::string> variables;
    for (char** v = environ; *v != nullptr; ++v)
        if (strncmp(*v, "GTEST_", 6) != 0)
            variables.emplace_back(*v);
    variables.emplace_back(std::string(kAloneVariable) + "=1");
    std::vector<char*> envp;
    for (std::string& v : variables)
        envp.push_back(&v[0]);
    envp.push_back(nullptr);
    char* argv[] = {self, &filter[0], nullptr};
    pid_t child = -1;
    if (posix_spawn(&child, self, nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    return WaitChildExit(child, std::chrono::seconds(300));
}

// A cached session sees a lock and a new policy published by another
// process on its very next call.
TEST_F(LeasedPublicationTest, CachedCallSeesAnOutsidePublicationAtOnce)
{
    if (!RunsAlone())
    {
        EXPECT_EQ(0, RunCurrentTestAlone());
        return;
    }
    ASSERT_EQ(1, ThreadsOfThisProcess());
    CPublisherChild elsewhere(*env);
    ASSERT_TRUE(elsewhere.Started());
    CBaseHandler* base = nullptr;
    ASSERT_EQ(1, env->Manager()->GetHandler(&base));
    auto* h = static_cast<CZavHandler*>(base);
    stZAV_ACTION_RESULT r{};
    ASSERT_EQ(1, Protect(h, "value", r));
    ASSERT_EQ(1, Protect(h, "value", r)); // cached from here on

    ASSERT_EQ(0, elsewhere.Publish(1001, 1));
    EXPECT_NE(1, Protect(h, "value", r));
    EXPECT_EQ(ZAV_LRC_POLICY_LOCKED, r.m_ui4LogReturnCode);

    ASSERT_EQ(0, elsewhere.Publish(1002, 0));
    EXPECT_EQ(1, Protect(h, "value", r));
    env->Manager()->GiveBackHandlerToOwner(h);
}

// Eight threads protect and unprotect while this process and a forked one
// publish: every call round-trips, and both publishers get through.
TEST_F(LeasedPublicationTest, PublishersGetThroughWhileEightThreadsRun)
{
    if (!RunsAlone())
    {
        EXPECT_EQ(0, RunCurrentTestAlone());
        return;
    }
    ASSERT_EQ(1, ThreadsOfThisProcess());
    int go[2];
    ASSERT_EQ(0, pipe(go));
    // Forked before the threads start, so the child holds no lock of theirs.
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
        char byte = 0;
        bool ok = read(go[0], &byte, 1) == 1;
        for (uint32_t stamp = 7000; ok && stamp < 7010; ++stamp)
            ok = env->Publish(stamp);
        _exit(ok ? 0 : 1);
    }

    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<long> calls{0};
    std::vector<std::thread> threads;
    CZavManager* manager = env->Manager();
    for (int t = 0; t < 8; ++t)
        threads.emplace_back(
            [&, t]
            {
                CBaseHandler* base = nullptr;
                if (manager->GetHandler(&base) != 1)
                {
                    ++failures;
                    return;
                }
                auto* h = static_cast<CZavHandler*>(base);
                const std::string value = "thread " + std::to_string(t);
                while (!stop)
                {
                    stZAV_ACTION_RESULT r{};
                    std::string protectedValue;
                    if (Protect(h, value, r, &protectedValue) != 1)
                        ++failures;
                    unsigned char back[256];
                    unsigned int backLength = sizeof(back);
                    unsigned int isNull = 0;
                    if (h->UnProtect(0, 0, 0, "alice", 0, 1, "AES256", nullptr, 0, nullptr, 0, nullptr,
                                     reinterpret_cast<const unsigned char*>(protectedValue.data()),
                                     static_cast<unsigned int>(protectedValue.size()), 0, back, backLength,
                                     isNull, r, nullptr, 0) != 1 ||
                        std::string(reinterpret_cast<char*>(back), backLength) != value)
                        ++failures;
                    ++calls;
                }
                manager->GiveBackHandlerToOwner(h);
            });
    const char byte = 1;
    ASSERT_EQ(1, write(go[1], &byte, 1));
    for (uint32_t stamp = 6000; stamp < 6010; ++stamp)
        EXPECT_TRUE(env->Publish(stamp));
    EXPECT_EQ(0, WaitChild(child));
    stop = true;
    for (auto& t : threads)
        t.join();
    close(go[0]);
    close(go[1]);
    EXPECT_EQ(0, failures.load());
    EXPECT_GT(calls.load(), 0);
}

// Cached calls of eight threads while this process republishes, in turn,
// a policy whose key-id element writes key id 5, one where it writes key id
// 3, and a locked one, and another thread evicts every slot now and then.
// Every call sees one policy whole: its value is that of key 5 or key 3, or
// it is refused as locked, never anything else. A call that starts after a
// publication ended, and ends before the next one starts, sees exactly that
// publication: a new policy or the lock is seen on the very next call.
TEST_F(LeasedPublicationTest, CachedCallsSeeOnePolicyWholeWhileItChanges)
{
    const char* const element = Env::Name(Env::eAes256KeyId);
    const std::string value = "4111111111111111";
    enum eKind
    {
        eKey5,
        eKey3,
        eLocked
    };
    auto publish = [&](int kind, uint32_t stamp)
    {
        env->m_currentKeyId = kind == eKey3 ? 3 : 5;
        return env->Publish(stamp, kind == eLocked ? 1 : 0);
    };
    CZavManager* manager = env->Manager();
    std::string expected[2];
    {
        CBaseHandler* base = nullptr;
        ASSERT_EQ(1, manager->GetHandler(&base));
        auto* h = static_cast<CZavHandler*>(base);
        for (int kind : {eKey5, eKey3})
        {
            ASSERT_TRUE(publish(kind, 2000 + kind));
            stZAV_ACTION_RESULT r{};
            ASSERT_EQ(1, Protect(h, value, r, &expected[kind], "alice", element));
        }
        manager->GiveBackHandlerToOwner(h);
    }
    ASSERT_NE(expected[eKey5], expected[eKey3]);

    // Publication k (from 1) is of kind (k - 1) % 3; started is raised before
    // it writes, completed after.
    constexpr long kPublications = 30;
    std::atomic<long> started{0};
    std::atomic<long> completed{0};
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0}, stale{0}, failures{0};
    std::atomic<long> strictCalls{0};
    auto kindOf = [](long publication) { return static_cast<int>((publication - 1) % 3); };

    // Refused and first calls are audited (the evictor's calls can meet a
    // locked policy): the log share is emptied as the daemon's reader would,
    // or writers would wait out a full share call after call.
    CLogShareDrainer drainer(*env);
    auto worker = [&]
    {
        CBaseHandler* base = nullptr;
        if (manager->GetHandler(&base) != 1)
        {
            ++failures;
            return;
        }
        auto* h = static_cast<CZavHandler*>(base);
        long epoch = 0;
        int lockedCalls = 0;
        while (!done)
        {
            const long c0 = completed.load();
            const long s0 = started.load();
            if (c0 == 0)
            {
                std::this_thread::yield();
                continue;
            }
            if (c0 != epoch)
            {
                epoch = c0;
                lockedCalls = 0;
            }
            if (kindOf(c0) == eLocked && lockedCalls >= 2)
            {
                std::this_thread::yield();
                continue;
            }
            ++lockedCalls;
            stZAV_ACTION_RESULT r{};
            std::string out;
            const int rc = Protect(h, value, r, &out, "alice", element);
            const long s1 = started.load();
            const bool strict = s0 == c0 && s1 == s0;
            int seen = -1;
            if (rc == 1 && out == expected[eKey5])
                seen = eKey5;
            else if (rc == 1 && out == expected[eKey3])
                seen = eKey3;
            else if (rc != 1 && r.m_ui4LogReturnCode == ZAV_LRC_POLICY_LOCKED)
                seen = eLocked;
            if (seen < 0)
                ++mixed;
            else if (strict && seen != kindOf(c0))
                ++stale;
            strictCalls += strict ? 1 : 0;
            if (rc != 1)
                continue;
            // Both key ids stay in every policy: the value comes back unless
            // the policy got locked meanwhile.
            std::string back;
            stZAV_ACTION_RESULT u{};
            const int urc = UnProtect(h, out, u, &back, element);
            if (urc == 1 ? back != value : u.m_ui4LogReturnCode != ZAV_LRC_POLICY_LOCKED)
                ++mixed;
        }
        manager->GiveBackHandlerToOwner(h);
    };
    // Every third publication, 130 new sessions push every slot out.
    auto evictor = [&]
    {
        CBaseHandler* base = nullptr;
        if (manager->GetHandler(&base) != 1)
        {
            ++failures;
            return;
        }
        auto* h = static_cast<CZavHandler*>(base);
        long handled = 0;
        unsigned int session = 0;
        while (!done)
        {
            const long c = completed.load();
            if (c == handled || kindOf(c) != eKey3)
            {
                std::this_thread::yield();
                continue;
            }
            handled = c;
            for (int i = 0; i < 130; ++i)
            {
                stZAV_ACTION_RESULT r{};
                const std::string user = "evict" + std::to_string(session++);
                Protect(h, "x", r, nullptr, user.c_str(), "AES256");
            }
        }
        manager->GiveBackHandlerToOwner(h);
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back(worker);
    threads.emplace_back(evictor);
    for (long k = 1; k <= kPublications; ++k)
    {
        started = k;
        const bool ok = publish(kindOf(k), static_cast<uint32_t>(3000 + k));
        completed = k;
        EXPECT_TRUE(ok);
        if (!ok)
            break;
        // Some calls under each policy before the next one.
        const long calls = strictCalls.load();
        while (strictCalls.load() < calls + 8 && failures.load() == 0)
            std::this_thread::yield();
    }
    done = true;
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, mixed.load());
    EXPECT_EQ(0, stale.load());
}

} // namespace
