/*
 * Runs the accept loop of a listening transport. Initialize takes the transport and prototype
 * protocol, opens the transport and starts the thread; Run then passes accepted connections to the
 * manager until the stop flag is set. Stop sets that flag, wakes a pausing loop and waits for the
 * end event, which Run sets as its last step.
 */
#include "clistener.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "cbaselogger.h"
#include "ccommunicationmanager.h"
#include "creturncode.h"

CListener::CListener(CCommunicationManager* manager)
    : m_pclManager(manager), m_pclTransport(nullptr), m_pclProtocol(nullptr), m_ui1Stop(0)
{
    SetThreadName("zavlistener");
}

CListener::~CListener()
{
    m_pclManager = nullptr;
    delete m_pclTransport;
    m_pclTransport = nullptr;
    delete m_pclProtocol;
    m_pclProtocol = nullptr;
    m_clEndEvent.Destroy();
}

int CListener::Initialize(CCommunicationInterface* transport, CBaseProtocol* protocol)
{
    if (m_pclManager == nullptr)
    {
        return RC_FAILED;
    }
    // Stored before the null check, so the destructor deletes whichever object was given even when
    // Initialize fails.
    m_pclTransport = transport;
    m_pclProtocol = protocol;
    if (transport == nullptr || protocol == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    int result = m_clEndEvent.Create();
    if (result != RC_SUCCESS)
    {
        return result;
    }
    result = transport->Create();
    if (result == RC_SUCCESS)
    {
        result = transport->Bind();
    }
    if (result == RC_SUCCESS)
    {
        result = transport->Listen();
    }
    if (result != RC_SUCCESS)
    {
        SetErrorInfo(transport->GetError());
        return result;
    }
    // Must be cleared before the thread starts, or Run would leave its loop at once.
    m_ui1Stop = 0;
    return Create();
}

void CListener::pause(unsigned int milliseconds)
{
    std::unique_lock<std::mutex> lock(m_stopMutex);
    // The predicate makes a pause begun after Stop return at once and keeps a spurious wakeup from
    // ending it early.
    m_stopSet.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_ui1Stop != 0; });
}

int CListener::Run()
{
    ReportRunning();
    unsigned int pauseMs = 0;
    while (m_pclTransport != nullptr && m_ui1Stop == 0)
    {
        CCommunicationInterface* accepted = nullptr;
        const int rc = m_pclTransport->Accept(&accepted);
        // No connection came in time; going round again rechecks the stop flag.
        if (rc == RC_TIMEOUT)
        {
            continue;
        }
        if (rc != RC_SUCCESS || accepted == nullptr)
        {
            delete accepted;
            // The connection waiting to be taken stays pending, so trying
            // again at once would fail again at once: pause, longer each
            // time, until accepting works again.
            if (pauseMs == 0)
            {
                CBaseLogger::GetInstance()->Log(
                    eLogLevelTag::WARNING,
                    PString("Accepting a connection failed, trying again with pauses "
                            "of up to ") +
                        PString(m_ui4LastPauseMs) + PString(" ms: ") +
                        PString(m_pclTransport->GetErrorText()),
                    rc);
            }
            // Runs 10, 20, 40 and so on to 640, then stays at 1000 because 1280 is capped.
            pauseMs = pauseMs == 0 ? m_ui4FirstPauseMs : std::min(2 * pauseMs, m_ui4LastPauseMs);
            pause(pauseMs);
            continue;
        }
        if (pauseMs != 0)
        {
            CBaseLogger::GetInstance()->Log(eLogLevelTag::INFO, PString("Accepting connections again"));
            pauseMs = 0;
        }
        // Stop may have been called while Accept was waiting.
        if (m_ui1Stop != 0)
        {
            // Not served: close it rather than leave it open and unowned.
            delete accepted;
            break;
        }
        CBaseProtocol* protocol = m_pclProtocol->NewInstance();
        if (protocol == nullptr)
        {
            delete accepted;
            continue;
        }
        m_pclManager->OnConnect(accepted, protocol);
    }
    return m_clEndEvent.Set();
}

int CListener::Stop()
{
    {
        // Under the mutex, the flag cannot change between the pause's check and its sleep;
        // otherwise the notification could be missed and the pause run its full length.
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_ui1Stop = 1;
    }
    m_stopSet.notify_all();
    // Without a thread nobody would set the end event, and the wait would just run out.
    if (!IsCreated())
    {
        return RC_FAILED;
    }
    const unsigned int wait =
        m_pclManager != nullptr ? m_pclManager->GetStopWait() : CCommunicationManager::m_ui4DefaultStopWaitMs;
    return m_clEndEvent.Wait(wait);
}
