#pragma once

#include <atomic>

#include "cevent.h"
#include "cthread.h"

// The thread of the policy manager and of each publisher: it only waits for
// its stop request.
class CPolicyIdleThread : public CThread
{
public:
    CPolicyIdleThread();
    ~CPolicyIdleThread() override;
    CPolicyIdleThread(const CPolicyIdleThread&) = delete;
    CPolicyIdleThread& operator=(const CPolicyIdleThread&) = delete;

    int Run() override;
    // Asks Run to return and waits until it has. 1 also when the thread
    // never ran or was stopped before.
    int Stop() override;

private:
    CEvent m_clWakeEvent;
    CEvent m_clExitEvent;
    // Written by the stopping thread, read by the idle one.
    std::atomic<unsigned char> m_ui1Stop;
    std::atomic<bool> m_bExited;
};
