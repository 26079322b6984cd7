/*
 * Carries out the late start-up on a thread of its own, so the caller that asks for it does not
 * wait for the node to register. Synchronize marks a request and wakes Run, which calls
 * OnSynchronize; the mark is cleared only after that work ends, so a second request meanwhile is
 * refused with RC_BUSY instead of queued. A stop sets one flag and both events, which ends
 * whichever wait the thread is in.
 */
#include "czavapplicationhandler.h"

#include "cactionevent.h"
#include "creturncode.h"
#include "czavapplication.h"

CZavApplicationHandler::CZavApplicationHandler()
    : m_i4Requested(0), m_ui1Stop(0), m_pApplication(nullptr), m_bRunning(false), m_ui4RetryMs(kRetryIntervalMs)
{
    m_clStoppedEvent.Create();
    m_clWakeEvent.Create();
    m_clStopEvent.Create();
    m_clMutex.Create();
    SetThreadName("zavsync");
}

CZavApplicationHandler::~CZavApplicationHandler()
{
    m_clStoppedEvent.Destroy();
    m_clWakeEvent.Destroy();
    m_clStopEvent.Destroy();
    m_clMutex.Destroy();
    m_pApplication = nullptr;
}

int CZavApplicationHandler::Initialize(CZavApplication* application)
{
    m_pApplication = application;
    return application != nullptr ? RC_SUCCESS : RC_FAILED;
}

int CZavApplicationHandler::Synchronize()
{
    int rc = m_clMutex.Lock();
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    if (m_i4Requested != 0)
    {
        rc = RC_BUSY;
    }
    else
    {
        m_i4Requested = 1;
        m_clWakeEvent.Set();
        rc = RC_SUCCESS;
    }
    m_clMutex.UnLock();
    return rc;
}

int CZavApplicationHandler::Start()
{
    // Marked before the thread exists, so a Stop right after waits for it.
    m_bRunning = true;
    const int rc = Create();
    if (rc != RC_SUCCESS)
    {
        // No thread will set the stopped event now, so a later Stop must return without waiting
        // for it.
        m_bRunning = false;
    }
    return rc;
}

int CZavApplicationHandler::Run()
{
    ReportRunning();
    for (;;)
    {
        if (m_ui1Stop.load() != 0)
        {
            m_clStoppedEvent.Set();
            return RC_SUCCESS;
        }
        if (m_clWakeEvent.Wait(0xFFFFFFFFu) == RC_SUCCESS && m_ui1Stop.load() == 0)
        {
            OnSynchronize();
        }
        if (m_clMutex.Lock() != RC_SUCCESS)
        {
            continue;
        }
        // Cleared whatever OnSynchronize returned, so after a failed step a new Synchronize is
        // accepted.
        m_i4Requested = 0;
        m_clMutex.UnLock();
    }
}

void CZavApplicationHandler::RequestStop()
{
    // The flag goes first: a thread woken by either event must already find it set, or it would
    // carry on as before.
    m_ui1Stop = 1;
    m_clStopEvent.Set();
    m_clWakeEvent.Set();
}

int CZavApplicationHandler::Stop()
{
    RequestStop();
    // Only the first Stop waits: the stopped event is set once.
    if (!m_bRunning.exchange(false))
    {
        return RC_SUCCESS;
    }
    return m_clStoppedEvent.Wait(0xFFFFFFFFu);
}

int CZavApplicationHandler::Terminate()
{
    return Stop();
}

int CZavApplicationHandler::OnSynchronize()
{
    if (m_pApplication == nullptr)
    {
        return RC_FAILED;
    }
    // The number of attempts has no limit; at the default pause of 15000 ms, success on the third
    // attempt comes after 30 seconds of waiting.
    while (m_ui1Stop.load() == 0)
    {
        if (m_pApplication->OnActionEvent(CActionEvent(CActionEvent::eRegisterNode)) == RC_SUCCESS)
        {
            break;
        }
        // A stop request ends the pause at once.
        m_clStopEvent.Wait(m_ui4RetryMs);
    }
    // Once a stop began nothing more starts: each step is looked at anew.
    if (m_ui1Stop.load() != 0)
    {
        return RC_SUCCESS;
    }
    int rc = m_pApplication->InitializeAuditManagement();
    if (rc != RC_SUCCESS || m_ui1Stop.load() != 0)
    {
        return rc;
    }
    rc = m_pApplication->InitializePolicyManagement();
    if (rc != RC_SUCCESS || m_ui1Stop.load() != 0)
    {
        return rc;
    }
    if (m_pApplication->GetMeteringManager() == nullptr)
    {
        rc = m_pApplication->InitializeMeteringManagement();
        if (rc != RC_SUCCESS || m_ui1Stop.load() != 0)
        {
            return rc;
        }
    }
    return m_pApplication->ConfigureBatchEvents();
}
