/*
 * Starts CThread objects and watches them from the test's thread through events, with a ten second
 * limit on each wait there so that a hang becomes a failure. The probes record what they see
 * inside Run, then set an event, and the test reads the results only after that.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "cevent.h"
#include "cthread.h"
#include "psystem.h"

namespace
{
class ProbeThread : public CThread
{
public:
    explicit ProbeThread(bool throwInRun = false) : m_throw(throwInRun) { m_finished.Create(); }

    int Run() override
    {
        m_reported = ReportRunning();
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        m_signalsBlocked = sigismember(&mask, SIGINT) && sigismember(&mask, SIGTERM) &&
                           sigismember(&mask, SIGPIPE) && sigismember(&mask, SIGABRT);
        // Linux thread names hold 15 characters and a terminating zero, so
        // "zavtestprobe-long-name" comes back as "zavtestprobe-lo".
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        m_name = name;
        // The test may destroy this object once it sees the event.
        const bool throwNow = m_throw;
        m_finished.Set();
        if (throwNow)
        {
            throw std::runtime_error("boom");
        }
        return 1;
    }
    int Stop() override { return 1; }

    bool m_throw;
    CEvent m_finished;
    int m_reported = -99;
    bool m_signalsBlocked = false;
    std::string m_name;
};

std::atomic<int> g_severeLines{0};
// Made once: a hook may still be inside Set when a test ends.
CEvent& SevereSeen()
{
    static CEvent event;
    static const int created = event.Create();
    static_cast<void>(created);
    return event;
}
void countSevere(int level, const char* text)
{
    // Both level and text must match, so an unrelated line neither counts nor wakes the test.
    if (level == 2 && strstr(text, "boom") != nullptr)
    {
        g_severeLines++;
        SevereSeen().Set();
    }
}
} // namespace

TEST(Thread, RunsNamedWithStopSignalsBlocked)
{
    ProbeThread thread;
    EXPECT_FALSE(thread.IsCreated());
    thread.SetThreadName("zavtestprobe-long-name");
    ASSERT_EQ(1, thread.Create());
    EXPECT_TRUE(thread.IsCreated());
    ASSERT_EQ(1, thread.m_finished.Wait(10000));
    EXPECT_EQ(1, thread.m_reported);
    EXPECT_TRUE(thread.m_signalsBlocked);
    EXPECT_EQ("zavtestprobe-lo", thread.m_name);
    EXPECT_NE(0u, thread.GetThreadId());
}

TEST(Thread, ExceptionDoesNotLeaveTheBody)
{
    // Each run counts its own line, also under --gtest_repeat.
    g_severeLines = 0;
    SevereSeen();
    P_setLogHook(countSevere);
    ProbeThread thread(true);
    ASSERT_EQ(1, thread.Create());
    ASSERT_EQ(1, thread.m_finished.Wait(10000));
    // m_finished is set before the throw, so the log line comes later and needs a wait of its own.
    EXPECT_EQ(1, SevereSeen().Wait(10000));
    EXPECT_EQ(1, g_severeLines.load());
    P_setLogHook(nullptr);
}

namespace
{
CEvent g_started;
CEvent g_go;
CEvent g_done;

// Touches only globals, so its object may be deleted while it runs.
class DetachedWaiter : public CThread
{
public:
    int Run() override
    {
        g_started.Set();
        // Holds the thread inside Run until the test has deleted the object.
        g_go.Wait(P_INFINITE);
        g_done.Set();
        return 1;
    }
    int Stop() override { return 1; }
};
} // namespace

TEST(Thread, DestroyingTheObjectLeavesItsThreadRunning)
{
    ASSERT_EQ(1, g_started.Create());
    ASSERT_EQ(1, g_go.Create());
    ASSERT_EQ(1, g_done.Create());
    auto* waiter = new DetachedWaiter;
    ASSERT_EQ(1, waiter->Create());
    ASSERT_EQ(1, g_started.Wait(10000));
    delete waiter;
    // Set only after the delete: g_done can then be reached only by a thread that outlived its
    // object.
    g_go.Set();
    EXPECT_EQ(1, g_done.Wait(10000));
}
