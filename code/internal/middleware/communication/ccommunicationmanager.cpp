/*
 * Carries connections from accept to shutdown. A listener hands an accepted transport to
 * OnConnect, which starts a handler thread and records the handler in a free slot; when the
 * connection ends, OnDisconnect clears the slot and deletes the handler. Shutdown stops the
 * listeners first, since a running one could fill slots behind it, then the handlers, and only
 * then deletes them. The mutex guards the table and the listener list, while the shared thread
 * count covers threads that are no longer in the table.
 */
#include "ccommunicationmanager.h"

#include <malloc.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <new>

#include "cbaselogger.h"
#include "cclientconnectionhandler.h"
#include "clistener.h"
#include "cmutexguard.h"
#include "creturncode.h"

void stConnectionThreads::Enter()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_ui4Count;
}

void stConnectionThreads::Leave()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An unmatched call stops at zero; wrapping to the largest unsigned value would keep WaitEmpty
    // waiting for its full time.
    if (m_ui4Count > 0)
    {
        --m_ui4Count;
    }
    m_changed.notify_all();
}

bool stConnectionThreads::WaitEmpty(unsigned int milliseconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is tested before the first sleep, so a count of zero returns true at once,
    // even with a wait of 0. Leave notifies on every call, and a wake-up with threads left goes
    // back to sleep.
    return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_ui4Count == 0; });
}

unsigned int stConnectionThreads::Count()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ui4Count;
}

// The empty initializer sets every slot to null, which the search for a free slot in OnConnect
// relies on.
CCommunicationManager::CCommunicationManager(CBaseApplication* application)
    : m_pclApplication(application), m_apHandlers(), m_listeners(), m_clMutex(),
      m_ui4MaxConnections(m_ui4MaxHandlers), m_ui4IdleTimeoutMs(m_ui4DefaultIdleTimeoutMs),
      m_ui4StopWaitMs(m_ui4DefaultStopWaitMs), m_ui4Refused(0), m_pThreads(std::make_shared<stConnectionThreads>()),
      m_pFrameBudget(std::make_shared<CFrameBudget>())
{
    m_clMutex.Create();
    // Blocks of large frames get mappings of their own, so that freeing
    // them gives the memory back to the system at once, not to an arena of
    // the connection's thread that keeps it at its high-water mark.
    static std::once_flag once;
    // mallopt acts on the whole process, so one call serves however many managers are made. With
    // glibc a fixed threshold also ends its automatic growth, which would otherwise move large
    // blocks back to the heap.
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, static_cast<int>(m_ui4LargeBlock)); });
}

CCommunicationManager::~CCommunicationManager()
{
    // An owner that skipped Terminate must not leave threads running on a
    // deleted listener or handler.
    TerminateListeners();
    TerminateHandlers();
    RemoveListeners();
    RemoveHandlers();
    // A leaving thread may still be in OnDisconnect, which locks m_clMutex, so the wait comes
    // before Destroy.
    m_pThreads->WaitEmpty(m_ui4StopWaitMs);
    m_clMutex.Destroy();
}

int CCommunicationManager::Initialize()
{
    return RC_SUCCESS;
}

void CCommunicationManager::SetMaxConnections(unsigned int count)
{
    // 0 becomes 1, 200 stays 200 and 5000 becomes 4096; the upper bound keeps the slot search
    // inside the table. Lowering the limit closes nothing: connections in higher slots run on
    // until they end.
    m_ui4MaxConnections = count == 0 ? 1 : (count > m_ui4MaxHandlers ? m_ui4MaxHandlers : count);
}

int CCommunicationManager::CreateListener(CCommunicationInterface* transport, CBaseProtocol* protocol)
{
    if (transport == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    CListener* listener = new (std::nothrow) CListener(this);
    if (listener == nullptr)
    {
        // No listener exists to own the two objects, so they are freed here.
        delete transport;
        delete protocol;
        return RC_OUT_OF_MEMORY;
    }
    const int result = listener->Initialize(transport, protocol);
    if (result != RC_SUCCESS)
    {
        // Taken over before the delete, because the error is read from the listener. The transport
        // and protocol are not deleted here, as they belong to the listener even when it fails.
        SetErrorInfo(listener->GetError());
        delete listener;
        return result;
    }
    // Locked only for the list, so starting a listener does not hold up connections of the others.
    CMutexGuard guard(m_clMutex);
    m_listeners.push_back(listener);
    return RC_SUCCESS;
}

int CCommunicationManager::CreateConnection(CCommunicationInterface* transport, CBaseProtocol* protocol,
                                            CCommunicationHandler** out)
{
    return CreateConnection(this, transport, protocol, out);
}

// Goes through Create, Connect and wrapping, and stops at the first failure without freeing
// anything. The caller's pointer is written only on success.
int CCommunicationManager::CreateConnection(CBaseManager* manager, CCommunicationInterface* transport,
                                            CBaseProtocol* protocol, CCommunicationHandler** out)
{
    if (transport == nullptr || protocol == nullptr || out == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    int result = transport->Create();
    if (result != RC_SUCCESS)
    {
        return result;
    }
    result = transport->Connect();
    if (result != RC_SUCCESS)
    {
        return result;
    }
    CCommunicationHandler* handler = new (std::nothrow) CCommunicationHandler(manager, transport, protocol);
    if (handler == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    *out = handler;
    return RC_SUCCESS;
}

int CCommunicationManager::OnConnect(CCommunicationInterface* transport, CBaseProtocol* protocol)
{
    CClientConnectionHandler* handler = new (std::nothrow) CClientConnectionHandler(this, transport, protocol);
    if (handler == nullptr)
    {
        delete transport;
        delete protocol;
        return RC_OUT_OF_MEMORY;
    }
    CSession session;
    if (transport != nullptr)
    {
        session.SetClientIpAddress(transport->GetIpAddress());
        session.SetPortNumber(transport->GetPortNumber());
        session.SetBindHost(transport->GetBindHost());
    }
    // Set before Create starts the thread, so the thread finds the session complete.
    handler->SetSession(session);

    int result = RC_SUCCESS;
    stP_RETURNINFO info;
    // Zeroed so that the failure log below has no stale text to print when Create leaves no
    // message.
    memset(&info, 0, sizeof(info));
    {
        CMutexGuard guard(m_clMutex);
        unsigned int slot = 0;
        // Takes the lowest free slot below the limit. With a limit of 3 and slots 0 and 2 taken it
        // stops at 1; with all three taken it ends at 3, which equals the limit and means full.
        while (slot < m_ui4MaxConnections && m_apHandlers[slot] != nullptr)
        {
            ++slot;
        }
        if (slot == m_ui4MaxConnections)
        {
            result = RC_BUSY;
        }
        else
        {
            // Counted before the start: the thread may leave before Create returns.
            m_pThreads->Enter();
            result = handler->Create(&info);
            if (result == RC_SUCCESS)
            {
                // Recorded under the mutex the thread's OnDisconnect needs.
                m_apHandlers[slot] = handler;
            }
            else
            {
                // A failed start leaves no thread to call Leave, and the count would keep shutdown
                // waiting for nothing.
                m_pThreads->Leave();
            }
        }
    }
    if (result == RC_BUSY)
    {
        // Unrecorded threads would outlive shutdown: such a connection is not served.
        const unsigned int refused = ++m_ui4Refused;
        CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING,
                                        PString("Connection from ") + session.GetClientIpAddress() +
                                            PString(" refused: all ") + PString(m_ui4MaxConnections) +
                                            PString(" connection slots are taken (refused so far: ") +
                                            PString(refused) + PString(")"),
                                        result);
        delete handler;
        return result;
    }
    if (result != RC_SUCCESS)
    {
        CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING,
                                        PString("Failed to serve client request: ") + PString(info.m_szMessage),
                                        result);
        handler->Terminate();
        delete handler;
        return result;
    }
    // The handler must not be touched after a successful start: its thread may already have ended
    // and OnDisconnect deleted it. The address therefore comes from the local session.
    CBaseLogger::GetInstance()->Log(eLogLevelTag::INFO,
                                    PString("Client connected from ") + session.GetClientIpAddress());
    return RC_SUCCESS;
}

int CCommunicationManager::OnDisconnect(CBaseHandler* handler)
{
    CBaseLogger::GetInstance()->Log(eLogLevelTag::INFO, PString("Client disconnected"));
    if (handler == nullptr)
    {
        return RC_FAILED;
    }
    bool found = false;
    {
        CMutexGuard guard(m_clMutex);
        // Searches the whole table, not just up to the current limit, because the limit may have
        // been lowered since the handler was recorded.
        for (unsigned int slot = 0; slot < m_ui4MaxHandlers; ++slot)
        {
            if (m_apHandlers[slot] == handler)
            {
                m_apHandlers[slot] = nullptr;
                found = true;
                break;
            }
        }
    }
    if (!found)
    {
        return RC_NOT_FOUND;
    }
    // Whoever clears the slot deletes the handler, so it is deleted once. This runs outside the
    // mutex, so a slow close does not block other connections.
    delete handler;
    return RC_SUCCESS;
}

int CCommunicationManager::OnServiceRequest(const CRequest& request, CResponse& response)
{
    if (m_pclApplication == nullptr)
    {
        return RC_FAILED;
    }
    return m_pclApplication->OnServiceRequest(request, response);
}

int CCommunicationManager::TerminateListeners()
{
    std::deque<CListener*> listeners;
    {
        CMutexGuard guard(m_clMutex);
        // Copies pointers only; they stay valid because RemoveListeners runs after this step.
        listeners = m_listeners;
    }
    // Without the mutex: a listener inside OnConnect needs it.
    for (CListener* listener : listeners)
    {
        listener->Terminate();
    }
    return RC_SUCCESS;
}

int CCommunicationManager::TerminateHandlers()
{
    CMutexGuard guard(m_clMutex);
    // Every connection is closed first, so the threads end side by side
    // and the waits below add up to about the slowest one.
    for (CBaseHandler* handler : m_apHandlers)
    {
        if (handler != nullptr)
        {
            // The qualified name skips virtual dispatch and runs the base version of Stop. The
            // cast relies on OnConnect, which stores nothing but CClientConnectionHandler objects
            // in the table.
            static_cast<CCommunicationHandler*>(handler)->CCommunicationHandler::Stop();
        }
    }
    for (CBaseHandler*& handler : m_apHandlers)
    {
        if (handler != nullptr)
        {
            const int rc = handler->Terminate();
            if (rc == RC_TIMEOUT)
            {
                // Its thread still runs: deleting the object under it would be
                // worse than leaving it.
                CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING,
                                                PString("A client connection did not end in time"), rc);
                // The empty slot keeps RemoveHandlers from deleting it. Its thread is still
                // counted, so the final wait in Terminate gives it more time.
                handler = nullptr;
            }
        }
    }
    return RC_SUCCESS;
}

int CCommunicationManager::RemoveListeners()
{
    CMutexGuard guard(m_clMutex);
    for (CListener* listener : m_listeners)
    {
        delete listener;
    }
    m_listeners.clear();
    return RC_SUCCESS;
}

// Must follow TerminateHandlers: the entries still in the table then are those whose Terminate did
// not time out.
int CCommunicationManager::RemoveHandlers()
{
    CMutexGuard guard(m_clMutex);
    for (CBaseHandler*& handler : m_apHandlers)
    {
        if (handler != nullptr)
        {
            delete handler;
            handler = nullptr;
        }
    }
    return RC_SUCCESS;
}

int CCommunicationManager::Terminate()
{
    TerminateListeners();
    TerminateHandlers();
    RemoveListeners();
    RemoveHandlers();
    // Catches the threads the table no longer shows, such as those that timed out above or were
    // already leaving through OnDisconnect.
    if (!m_pThreads->WaitEmpty(m_ui4StopWaitMs))
    {
        CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING,
                                        PString("Client connection threads still running at shutdown: ") +
                                            PString(m_pThreads->Count()));
    }
    return RC_SUCCESS;
}

unsigned int CCommunicationManager::GetConnectionCount()
{
    CMutexGuard guard(m_clMutex);
    unsigned int count = 0;
    for (CBaseHandler* handler : m_apHandlers)
    {
        count += handler != nullptr ? 1 : 0;
    }
    return count;
}

unsigned int CCommunicationManager::GetListenerCount()
{
    CMutexGuard guard(m_clMutex);
    return static_cast<unsigned int>(m_listeners.size());
}
