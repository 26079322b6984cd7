/*
 * Runs a thread that does no work until it is told to end. Stop sets the stop flag and signals the
 * wake event; Run then leaves its loop and signals the exit event that Stop is waiting for.
 */
#include "cpolicyidlethread.h"

#include "creturncode.h"
#include "pthreading.h"

namespace
{
constexpr unsigned int kWakeCheckMs = 1000;
constexpr int kFailedWaitPauseMs = 100;
} // namespace

CPolicyIdleThread::CPolicyIdleThread() : m_ui1Stop(0), m_bExited(false)
{
    m_clWakeEvent.Create();
    m_clExitEvent.Create();
}

CPolicyIdleThread::~CPolicyIdleThread()
{
    Stop();
    m_clExitEvent.Destroy();
    m_clWakeEvent.Destroy();
}

int CPolicyIdleThread::Run()
{
    ReportRunning();
    // Each wait is limited to 1000 ms, so the flag is checked again even if no wake signal
    // arrives.
    while (m_ui1Stop.load() == 0)
    {
        const int rc = m_clWakeEvent.Wait(kWakeCheckMs);
        // An event that cannot be waited on must not make this loop spin.
        if (rc != RC_SUCCESS && rc != RC_TIMEOUT)
        {
            P_sleep(kFailedWaitPauseMs);
        }
    }
    // Set before the event, so Stop can still finish when signalling fails.
    m_bExited = true;
    m_clExitEvent.Set();
    return RC_SUCCESS;
}

int CPolicyIdleThread::Stop()
{
    if (!IsCreated() || m_ui1Stop.exchange(1) != 0)
    {
        return RC_SUCCESS;
    }
    m_clWakeEvent.Set();
    for (;;)
    {
        const int rc = m_clExitEvent.Wait(kWakeCheckMs);
        // The flag serves only when the event itself fails.
        if (rc == RC_SUCCESS || m_bExited.load())
        {
            return RC_SUCCESS;
        }
        if (rc != RC_TIMEOUT)
        {
            P_sleep(kFailedWaitPauseMs);
        }
    }
}
