#pragma once

#include <atomic>

#include "cbasehandler.h"
#include "cevent.h"
#include "cmutex.h"
#include "cthread.h"

class CZavApplication;

// The synchronisation thread: once asked, it registers the node and
// activates the data-store key (event 6), retrying until that succeeds or
// the daemon stops, and then runs the late start-up of the application
// (audit, policy, metering, periodic jobs).
class CZavApplicationHandler : public CBaseHandler, public CThread
{
public:
    static const unsigned int kRetryIntervalMs = 15000;

    CZavApplicationHandler();
    CZavApplicationHandler(const CZavApplicationHandler&) = delete;
    CZavApplicationHandler& operator=(const CZavApplicationHandler&) = delete;
    ~CZavApplicationHandler() override;

    // 1 for a non-null application, else 0.
    int Initialize(CZavApplication* application);
    // 1; -3 while a request is pending; the mutex's failure.
    int Synchronize();
    // Starts the thread; the result of CThread::Create.
    int Start();
    int Run() override;
    // Ends the thread and waits for it: a pending retry pause is cut short,
    // a registration attempt under way ends within its own time-outs. 1;
    // 1 at once when the thread never ran.
    int Stop() override;
    // The stop without the wait: no further step of the late start-up
    // begins, a retry pause ends.
    void RequestStop();
    int Terminate() override;
    int OnSynchronize();

    // The pause between registration attempts (tests shorten it).
    void SetRetryInterval(unsigned int ms) { m_ui4RetryMs = ms; }
    bool IsStopping() const { return m_ui1Stop.load() != 0; }

private:
    int m_i4Requested;
    CEvent m_clStoppedEvent;
    CEvent m_clWakeEvent;
    CEvent m_clStopEvent;
    std::atomic<unsigned char> m_ui1Stop;
    CMutex m_clMutex;
    CZavApplication* m_pApplication;
    std::atomic<bool> m_bRunning;
    unsigned int m_ui4RetryMs;
};
