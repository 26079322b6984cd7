/*
 * Exercises periodic jobs that run on threads of their own and hand an event to an application
 * object. The test application notes the type and time of a call first, then runs an optional
 * callback and sleep, so a test can see a run that has not finished yet. Tests create jobs, mostly
 * through a manager, and poll the notes until enough runs have arrived. The later ones use the
 * callback to hold a job inside its action while the manager is stopping, which exposes deadlocks,
 * late registrations and double deletion.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "cactionevent.h"
#include "cbatchhandler.h"
#include "cbatchmanager.h"
#include "recordinglogger.h"
#include "testapplication.h"

namespace
{
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Records when each event type was delivered; an action may take a while
// or run a callback.
class CJobApplication : public CTestApplication
{
public:
    // Runs on the job threads. The lock covers the note alone, so Count and Times can be called
    // while an action is still sleeping, and a callback does not hold it when it calls the
    // manager.
    int OnActionEvent(const CActionEvent& event) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back({event.GetType(), Clock::now()});
        }
        // Read without the lock, so a test has to set the callback and the sleep time before it
        // creates the first job.
        if (m_action)
        {
            m_action(event);
        }
        std::this_thread::sleep_for(m_actionTime);
        return 1;
    }

    size_t Count(CActionEvent::eActionEventType type)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (const auto& c : m_calls)
        {
            n += c.type == type ? 1 : 0;
        }
        return n;
    }

    std::vector<Clock::time_point> Times(CActionEvent::eActionEventType type)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Clock::time_point> times;
        for (const auto& c : m_calls)
        {
            if (c.type == type)
            {
                times.push_back(c.at);
            }
        }
        return times;
    }

    struct Call
    {
        CActionEvent::eActionEventType type;
        Clock::time_point at;
    };
    std::mutex m_mutex;
    std::vector<Call> m_calls;
    std::chrono::milliseconds m_actionTime{0};
    std::function<void(const CActionEvent&)> m_action;
};

// Polls every 2 ms until the condition holds. The limit is checked only after a failed try, so a
// condition that is already true succeeds whatever the limit.
template <typename F> bool WaitFor(F condition, std::chrono::milliseconds limit = 5000ms)
{
    const auto end = Clock::now() + limit;
    while (!condition())
    {
        if (Clock::now() > end)
        {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(ActionEvent, NamesAndComparisonByTypeOnly)
{
    struct Case
    {
        int type;
        const char* name;
    } cases[] = {{0, "Disk space"},
                 {1, "?UNDEFINED?"},
                 {2, "Download policy from Vorn"},
                 {3, "Refresh policy and publish in shmem"},
                 {4, "Add policy deployment status log"},
                 {5, "Send policy deployment status"},
                 {6, "Register node"},
                 {7, "?UNDEFINED?"},
                 {8, "?UNDEFINED?"},
                 {9, "?UNDEFINED?"},
                 {10, "Request for an new key"},
                 {11, "Init application"},
                 {12, "Send metering information"},
                 {13, "?UNDEFINED?"},
                 {99, "?UNDEFINED?"}};
    for (const auto& c : cases)
    {
        // The enum value is made from a plain number, so the table can also cover values with no
        // name of their own, such as 1 or 99, which must give the fallback text.
        CActionEvent event(static_cast<CActionEvent::eActionEventType>(c.type));
        EXPECT_STREQ(c.name, event.ToString().c_str()) << c.type;
    }
    CActionEvent a(CActionEvent::eDeploymentLog, PString("one"), 3);
    CActionEvent b(CActionEvent::eDeploymentLog, PString("two"), 4);
    // The data and the code differ here, yet the events are equal. The tests below likewise find a
    // job with a fresh event that carries only the type.
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a < b);
    EXPECT_TRUE(CActionEvent(CActionEvent::eDiskSpace) < a);
    EXPECT_STREQ("one", a.GetData().c_str());
    EXPECT_EQ(3, a.GetCode());
}

TEST(BatchManager, RunAtStartWhilePausedThenResume)
{
    CJobApplication app;
    CBatchManager manager(&app);
    ASSERT_EQ(1, manager.CreateBatchHandler(CActionEvent(CActionEvent::eDownloadPolicy), 20, 1, 1));
    ASSERT_TRUE(WaitFor([&] { return app.Count(CActionEvent::eDownloadPolicy) == 1; }));
    // Six intervals of 20 ms pass; a job that was not paused would have run again by now.
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(1u, app.Count(CActionEvent::eDownloadPolicy));

    CBaseHandler* handler = nullptr;
    ASSERT_EQ(1, manager.GetBatch(CActionEvent(CActionEvent::eDownloadPolicy), &handler));
    ASSERT_EQ(1, static_cast<CBatchHandler*>(handler)->Resume());
    EXPECT_TRUE(WaitFor([&] { return app.Count(CActionEvent::eDownloadPolicy) >= 3; }));
    EXPECT_EQ(1, manager.TerminateAllBatch());
}

TEST(BatchManager, PeriodIsIntervalPlusActionTime)
{
    CJobApplication app;
    app.m_actionTime = 60ms;
    CBatchManager manager(&app);
    ASSERT_EQ(1, manager.CreateBatchHandler(CActionEvent(CActionEvent::eSendMetering), 100));
    ASSERT_TRUE(WaitFor([&] { return app.Count(CActionEvent::eSendMetering) >= 3; }));
    manager.TerminateAllBatch();
    const auto times = app.Times(CActionEvent::eSendMetering);
    for (size_t i = 1; i < times.size(); ++i)
    {
        // Starts are compared: 100 ms of waiting plus 60 ms of action make 160 ms, and 5 ms are
        // left as timer tolerance. A period counted from start to start would show about 100 ms
        // and fail.
        EXPECT_GE(times[i] - times[i - 1], 155ms) << i;
    }
}

TEST(BatchManager, LookupsAndEmptyTermination)
{
    CJobApplication app;
    CBatchManager manager(&app);
    // A non-null start value shows that a failed lookup resets the pointer.
    CBaseHandler* handler = reinterpret_cast<CBaseHandler*>(1);
    EXPECT_EQ(-8, manager.GetBatch(CActionEvent(CActionEvent::eDiskSpace), &handler));
    EXPECT_EQ(nullptr, handler);
    EXPECT_EQ(-1, manager.GetBatch(CActionEvent(CActionEvent::eDiskSpace), nullptr));
    // 0 means there was no job to stop, 1 that jobs were stopped, so a second call in a row gives
    // 0 again.
    EXPECT_EQ(0, manager.TerminateAllBatch());
    ASSERT_EQ(1, manager.CreateBatchHandler(CActionEvent(CActionEvent::eDiskSpace), 1000));
    EXPECT_EQ(1, manager.TerminateAllBatch());
    EXPECT_EQ(0, manager.TerminateAllBatch());
}

// A job stopped right after it was created must not be freed while its
// thread is still starting.
TEST(BatchManager, StopRightAfterCreate)
{
    CJobApplication app;
    for (int i = 0; i < 200; ++i)
    {
        // The handler is destroyed at the end of each round, right after Initialize. Odd rounds
        // also ask for a run at start, so both ways of starting meet an early stop.
        CBatchHandler handler(&app, CActionEvent(CActionEvent::eDiskSpace), 1000, 0, i % 2);
        ASSERT_EQ(1, handler.Initialize());
    }
}

// An action that looks up and pauses another job while the manager is
// terminating must not deadlock with the termination.
TEST(BatchManager, TerminationWithActionUsingTheManager)
{
    CJobApplication app;
    CBatchManager manager(&app);
    std::atomic<int> lookups{0};
    app.m_action = [&](const CActionEvent& event)
    {
        if (event.GetType() != CActionEvent::eWriteCounters)
        {
            return;
        }
        // Gives the test time to enter TerminateAllBatch: it polls every 2 ms and sees the call,
        // which was noted before this sleep began.
        std::this_thread::sleep_for(50ms);
        CBaseHandler* other = nullptr;
        if (manager.GetBatch(CActionEvent(CActionEvent::eDiskSpace), &other) == 1)
        {
            static_cast<CBatchHandler*>(other)->Pause();
        }
        ++lookups;
    };
    ASSERT_EQ(1, manager.CreateBatchHandler(CActionEvent(CActionEvent::eDiskSpace), 1000));
    ASSERT_EQ(1, manager.CreateBatchHandler(CActionEvent(CActionEvent::eWriteCounters), 5000, 0, 1));
    ASSERT_TRUE(WaitFor([&] { return app.Count(CActionEvent::eWriteCounters) == 1; }));
    EXPECT_EQ(1, manager.TerminateAllBatch());
    // Counted whether or not the lookup found the job; it shows that the termination waited for
    // the running action to finish.
    EXPECT_EQ(1, lookups.load());
}

// An action that registers jobs while the manager is terminating: neither the
// replacement of a job the termination still holds nor a new job may
// survive the termination.
TEST(BatchManager, JobsRegisteredDuringTerminationAreRefused)
{
    ScopedRecordingLogger log;
    CJobApplication app;
    CBatchManager manager(&app);
    std::atomic<bool> stopping{false};
    std::atomic<int> replaced{0};
    std::atomic<int> added{0};
    std::atomic<bool> entered{false};
    app.m_action = [&](const CActionEvent& event)
    {
        // The order of the conditions matters: entered is set only by an eWriteCounters event that
        // arrives after stopping, and exchange lets just the first such call go on.
        if (event.GetType() != CActionEvent::eWriteCounters || !stopping || entered.exchange(true))
        {
            return;
        }
        std::this_thread::sleep_for(50ms); // the termination has begun meanwhile
        replaced = manager.CreateBatchHandler(CActionEvent(CActionEvent::eDiskSpace), 10);
        added = manager.CreateBatchHandler(CActionEvent(CActionEvent::eDownloadPolicy), 10, 0, 1);
    };
    ASSERT_EQ(1, manager.CreateBatchHandler(CActionEvent(CActionEvent::eDiskSpace), 1000));
    ASSERT_EQ(1, manager.CreateBatchHandler(CActionEvent(CActionEvent::eWriteCounters), 10));
    stopping = true;
    ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
    EXPECT_EQ(1, manager.TerminateAllBatch());
    // Both values are written inside the action, so reading them here relies on the termination
    // having waited for it. -3 is the refusal for the replacement and for the new job alike.
    EXPECT_EQ(-3, replaced.load());
    EXPECT_EQ(-3, added.load());
    CBaseHandler* job = nullptr;
    EXPECT_EQ(-8, manager.GetBatch(CActionEvent(CActionEvent::eDiskSpace), &job));
    EXPECT_EQ(-8, manager.GetBatch(CActionEvent(CActionEvent::eDownloadPolicy), &job));
    const size_t disk = app.Count(CActionEvent::eDiskSpace);
    // 50 ms are five intervals of the refused 10 ms job; had it survived, the count would have
    // grown.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(disk, app.Count(CActionEvent::eDiskSpace));
    EXPECT_EQ(0u, app.Count(CActionEvent::eDownloadPolicy));
    // After the termination the manager takes jobs again.
    EXPECT_EQ(1, manager.CreateBatchHandler(CActionEvent(CActionEvent::eDiskSpace), 1000));
}

// Shutdown and the manager's destructor may terminate at the same time:
// every job is stopped and deleted once, and both calls return only when the
// jobs are gone.
TEST(BatchManager, ConcurrentTerminationsDeleteEachJobOnce)
{
    for (int round = 0; round < 5; ++round)
    {
        CJobApplication app;
        CBatchManager manager(&app);
        std::atomic<int> callers{0};
        std::atomic<bool> inAction{false};
        app.m_action = [&](const CActionEvent& event)
        {
            // Only the first eWriteCounters action of the round is held; other calls return at
            // once.
            if (event.GetType() != CActionEvent::eWriteCounters || inAction.exchange(true))
            {
                return;
            }
            // Holds the termination on this job until both callers are on
            // their way; the pause only gives the later one time to reach
            // the jobs, the outcome does not depend on it.
            while (callers.load() < 2)
            {
                std::this_thread::yield();
            }
            std::this_thread::sleep_for(20ms);
        };
        ASSERT_EQ(1, manager.CreateBatchHandler(CActionEvent(CActionEvent::eDiskSpace), 1000));
        ASSERT_EQ(1, manager.CreateBatchHandler(CActionEvent(CActionEvent::eWriteCounters), 5000, 0, 1));
        ASSERT_TRUE(WaitFor([&] { return inAction.load(); }));
        int results[2] = {-1, -1};
        std::vector<std::thread> terminators;
        for (int& result : results)
        {
            // result refers to an element of results, so capturing it by reference stays valid
            // after the loop has moved on.
            terminators.emplace_back(
                [&]
                {
                    // Counted before the call, because the action holds its job until both callers
                    // are counted; counting afterwards would leave termination and action waiting
                    // for each other.
                    ++callers;
                    result = manager.TerminateAllBatch();
                });
        }
        for (auto& t : terminators)
        {
            t.join();
        }
        // One call stopped the jobs, the other found none left.
        EXPECT_EQ(1, results[0] + results[1]) << round;
        // With the sum of 1, a product of 0 leaves only 0 and 1 in either order and rules out
        // pairs such as 2 and -1.
        EXPECT_EQ(0, results[0] * results[1]) << round;
        CBaseHandler* job = nullptr;
        EXPECT_EQ(-8, manager.GetBatch(CActionEvent(CActionEvent::eDiskSpace), &job));
        EXPECT_EQ(-8, manager.GetBatch(CActionEvent(CActionEvent::eWriteCounters), &job));
    }
}

TEST(BatchManager, JobWithoutApplicationLogsAndEnds)
{
    ScopedRecordingLogger log;
    CBatchThread thread(nullptr, CActionEvent(CActionEvent::eDiskSpace), 10, 0, 0);
    ASSERT_EQ(1, thread.Start());
    ASSERT_TRUE(WaitFor([&] { return !log.Entries().empty(); }));
    EXPECT_EQ(1, thread.Stop());
    EXPECT_EQ(eLogLevelTag::SEVERE, log.Entries()[0].level);
    EXPECT_EQ("Batch event failed! :Disk space", log.Entries()[0].text);
}
} // namespace
