/*
 * Accepts connections in a loop and hands each one, with a protocol object of its own, to the
 * communication manager. Initialize brings the transport to listening before it calls Create for
 * the thread. Stop raises a flag that Run tests between accepts, then waits for the end event that
 * Run sets on its way out.
 */
#include "clistener.h"

#include <new>

#include "ccommunicationmanager.h"
#include "creturncode.h"

CListener::CListener(CCommunicationManager* manager)
    : m_pclManager(manager), m_pclTransport(nullptr), m_pclProtocol(nullptr), m_ui1Stop(0)
{
    SetThreadName("zavlistener");
}

CListener::~CListener()
{
    // The manager is only forgotten, while the transport and protocol are owned and deleted.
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
    // Ownership passes before the null check, so the destructor frees whichever object was given
    // even when Initialize fails; the caller must not delete them.
    m_pclTransport = transport;
    m_pclProtocol = protocol;
    if (transport == nullptr || protocol == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // The event must exist before the thread does, because Run sets it and Stop waits on it.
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
    m_ui1Stop = 0;
    return Create();
}

int CListener::Run()
{
    ReportRunning();
    while (m_pclTransport != nullptr && m_ui1Stop == 0)
    {
        CCommunicationInterface* accepted = nullptr;
        // A wait that ran out without a connection ends here too, and the loop then tests the stop
        // flag again.
        if (m_pclTransport->Accept(&accepted) != RC_SUCCESS || accepted == nullptr)
        {
            continue;
        }
        if (m_ui1Stop != 0)
        {
            // Not served: close it rather than leave it open and unowned.
            delete accepted;
            break;
        }
        // The listener's own protocol object serves only as the pattern for new ones.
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
    m_ui1Stop = 1;
    if (!IsCreated())
    {
        return RC_FAILED;
    }
    // Run notices the flag only after its current Accept returns, so the wait has to cover that.
    const unsigned int wait =
        m_pclManager != nullptr ? m_pclManager->GetStopWait() : CCommunicationManager::m_ui4DefaultStopWaitMs;
    return m_clEndEvent.Wait(wait);
}
