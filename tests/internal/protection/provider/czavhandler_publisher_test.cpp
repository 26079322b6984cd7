#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "czavhandler.h"
#include "czavmanager.h"
#include "zavaudit.h"
#include "zavproviderenv.h"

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
                       std::string* out = nullptr)
    {
        unsigned char buffer[256];
        unsigned int length = sizeof(buffer);
        unsigned int isNull = 0;
        const int rc =
            h->Protect(0, 0, 0, "alice", 0, 1, "AES256", nullptr, 0, nullptr, 0, nullptr,
                       reinterpret_cast<const unsigned char*>(value.data()),
                       static_cast<unsigned int>(value.size()), 0, buffer, length, isNull, r, nullptr, 0);
        if (out != nullptr)
            out->assign(reinterpret_cast<char*>(buffer), rc == 1 ? length : 0);
        return rc;
    }

    // Exit status of a child, -1 when it did not end within 60 s.
    static int WaitChild(pid_t child)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        while (waitpid(child, &status, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                return -1;
            }
            const struct timespec pause = {0, 1000000};
            nanosleep(&pause, nullptr);
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Publishes in a child process; the parent makes no call meanwhile.
    int PublishElsewhere(uint32_t stamp, uint32_t lockingMode)
    {
        const pid_t child = fork();
        if (child == 0)
            _exit(env->Publish(stamp, lockingMode) ? 0 : 1);
        return child < 0 ? -1 : WaitChild(child);
    }

    std::unique_ptr<Env> env;
};

// A cached session sees a lock and a new policy published by another
// process on its very next call.
TEST_F(LeasedPublicationTest, CachedCallSeesAnOutsidePublicationAtOnce)
{
    CBaseHandler* base = nullptr;
    ASSERT_EQ(1, env->Manager()->GetHandler(&base));
    auto* h = static_cast<CZavHandler*>(base);
    stZAV_ACTION_RESULT r{};
    ASSERT_EQ(1, Protect(h, "value", r));
    ASSERT_EQ(1, Protect(h, "value", r)); // cached from here on

    ASSERT_EQ(0, PublishElsewhere(1001, 1));
    EXPECT_NE(1, Protect(h, "value", r));
    EXPECT_EQ(ZAV_LRC_POLICY_LOCKED, r.m_ui4LogReturnCode);

    ASSERT_EQ(0, PublishElsewhere(1002, 0));
    EXPECT_EQ(1, Protect(h, "value", r));
    env->Manager()->GiveBackHandlerToOwner(h);
}

// Eight threads protect and unprotect while this process and a forked one
// publish: every call round-trips, and both publishers get through.
TEST_F(LeasedPublicationTest, PublishersGetThroughWhileEightThreadsRun)
{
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

} // namespace
