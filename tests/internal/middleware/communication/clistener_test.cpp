#include "clistener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "ccommunicationmanager.h"
#include "cintegrationprotocol.h"
#include "creturncode.h"
#include "loopback.h"
#include "servetestapplication.h"

namespace
{
// A listening transport whose accept fails at once a number of times, as
// accept does while no descriptor is free, and then finds nobody.
class CFailingAccept : public CCommunicationInterface
{
public:
    explicit CFailingAccept(unsigned int failures) : m_ui4Failures(failures) {}

    int Create() override { return RC_SUCCESS; }
    int Connect() override { return RC_FAILED; }
    int Bind() override { return RC_SUCCESS; }
    int Listen() override { return RC_SUCCESS; }
    int Accept(CCommunicationInterface** out) override
    {
        *out = nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_calls.size() < m_ui4Failures)
        {
            m_calls.push_back(std::chrono::steady_clock::now());
            SetErrorInfo(PString("Too many open files"));
            return RC_FAILED;
        }
        // The wait of a real accept that finds nobody.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return RC_TIMEOUT;
    }
    using CCommunicationInterface::Send;
    int Send(const CByteBuffer&) override { return RC_FAILED; }
    int Receive(CByteBuffer&) override { return RC_FAILED; }
    int Close() override { return RC_SUCCESS; }

    std::vector<std::chrono::steady_clock::time_point> Calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    const unsigned int m_ui4Failures;
    std::mutex m_mutex;
    std::vector<std::chrono::steady_clock::time_point> m_calls;
};
} // namespace

// A failing accept is tried again after pauses that double, not at once
// (which spins on the connection still waiting), and the failure is logged
// once for the whole run of failures.
TEST(Listener, FailedAcceptsPauseLongerEachTimeAndLogOnce)
{
    ScopedCapturingLogger log;
    CCommunicationManager manager(&ServeApplication());
    CFailingAccept* transport = new CFailingAccept(5);
    ASSERT_EQ(1, manager.CreateListener(transport, new CIntegrationProtocol()));
    while (transport->Calls().size() < 5)
    {
        std::this_thread::yield();
    }
    const auto calls = transport->Calls();
    unsigned int pause = CListener::m_ui4FirstPauseMs;
    for (size_t i = 1; i < calls.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_GE(calls[i] - calls[i - 1], std::chrono::milliseconds(pause));
        pause *= 2;
    }
    EXPECT_EQ(1, manager.Terminate());
    size_t logged = 0;
    for (const std::string& text : log.Texts(eLogLevelTag::WARNING))
    {
        logged += text.rfind("Accepting a connection failed", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(1u, logged);
}
