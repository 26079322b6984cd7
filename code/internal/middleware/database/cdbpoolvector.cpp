/*
 * Lends out idle connections from the front of a queue and takes them back at its end, while a
 * thread started by the constructor closes those idle for too long. One mutex guards the queue,
 * both times and the running flag. The stop event ends the thread's wait; the stopped event and
 * the cleared flag tell Stop and the destructor that it has finished. Terminate has to come before
 * destruction if the idle connections are to be closed.
 */
#include "cdbpoolvector.h"

#include "cbaselogger.h"
#include "cdatabasehandler.h"
#include "cmutexguard.h"
#include "creturncode.h"
#include "ctime.h"
#include "pthreading.h"

namespace
{
// One minute. Stop waits this long once; the destructor repeats the wait, with a warning each
// time, until the running flag is 0.
constexpr unsigned int kStopWaitMs = 60000;
} // namespace

CDBPoolVector::CDBPoolVector(CDatabaseHandler* owner, double removeTime, unsigned int pollTime)
    : m_dRemoveTime(removeTime), m_ui4PollTime(pollTime), m_pclOwner(owner), m_i4Running(0)
{
    m_clMutex.Create();
    m_clStopEvent.Create();
    m_clStoppedEvent.Create();
    SetThreadName("dbpool");
    // Marked running before the thread starts, so that a Stop that comes
    // before the thread's first step still waits for it.
    m_i4Running = 1;
    if (Create() != RC_SUCCESS)
    {
        // No thread will ever set the stopped event now; with the flag left at 1 the destructor
        // would wait forever.
        m_i4Running = 0;
        CBaseLogger::GetInstance()->Log(eLogLevelTag::SEVERE, "Failed to start the database pool thread");
    }
}

CDBPoolVector::~CDBPoolVector()
{
    Stop();
    // The thread uses the mutex and the events until it has set the stopped
    // event; freeing them earlier would be a use after free.
    for (;;)
    {
        {
            CMutexGuard guard(m_clMutex);
            if (m_i4Running == 0)
            {
                break;
            }
        }
        if (m_clStoppedEvent.Wait(kStopWaitMs) == RC_TIMEOUT)
        {
            CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING,
                                            "Database pool: waiting for its sweeping thread to end");
        }
    }
    m_clStoppedEvent.Destroy();
    m_clStopEvent.Destroy();
    m_clMutex.Destroy();
}

int CDBPoolVector::Connect(CConnection& connection)
{
    {
        CMutexGuard guard(m_clMutex);
        if (!m_dequeIdle.empty())
        {
            m_dequeIdle.front().GetPoolData(connection);
            m_dequeIdle.pop_front();
            return RC_SUCCESS;
        }
    }
    if (m_pclOwner == nullptr)
    {
        return RC_FAILED;
    }
    // Called after the lock is released, so a slow connect does not block other users of the pool
    // or the sweep.
    return m_pclOwner->ConnectNoPool(connection);
}

int CDBPoolVector::Disconnect(CConnection& connection)
{
    CDBPoolData entry;
    entry.SetPoolData(connection);
    {
        CMutexGuard guard(m_clMutex);
        m_dequeIdle.push_back(entry);
    }
    // The queue entry now stands for this connection; clearing the caller's handle keeps it from
    // being used or given back twice.
    connection = CConnection();
    return RC_SUCCESS;
}

int CDBPoolVector::Run()
{
    {
        CMutexGuard guard(m_clMutex);
        m_i4Running = 1;
    }
    ReportRunning();
    // The wait is both the pause between sweeps and the stop signal: success means that Stop set
    // the event, and any other result starts a sweep. The poll time is read again for each wait,
    // so a change takes effect from the next one.
    while (m_clStopEvent.Wait(GetPollTime()) != RC_SUCCESS)
    {
        CMutexGuard guard(m_clMutex);
        const CTime now;
        auto it = m_dequeIdle.begin();
        while (it != m_dequeIdle.end())
        {
            CTime accessed;
            it->GetAccessTime(accessed);
            // The comparison is strict: with a remove time of 600 a connection idle for exactly
            // 600 stays and one idle for 601 is closed.
            if (now - accessed > m_dRemoveTime)
            {
                CConnection connection;
                it->GetPoolData(connection);
                if (m_pclOwner != nullptr)
                {
                    m_pclOwner->DisconnectNoPool(connection);
                }
                m_dequeIdle.erase(it);
                // Erasing from a deque invalidates its iterators, so the scan starts again from
                // the front.
                it = m_dequeIdle.begin();
            }
            else
            {
                ++it;
            }
        }
    }
    // Held until Run returns, so that the cleared flag and the stopped event appear together to
    // whoever takes the mutex next.
    CMutexGuard guard(m_clMutex);
    m_i4Running = 0;
    m_clStoppedEvent.Set();
    return RC_SUCCESS;
}

int CDBPoolVector::Stop()
{
    {
        CMutexGuard guard(m_clMutex);
        if (m_i4Running == 0)
        {
            return RC_SUCCESS;
        }
        m_clStopEvent.Set();
    }
    if (m_clStoppedEvent.Wait(kStopWaitMs) == RC_SUCCESS)
    {
        // The thread set the event under the mutex; once we hold it, the
        // thread has let it go.
        CMutexGuard guard(m_clMutex);
    }
    return RC_SUCCESS;
}

int CDBPoolVector::Terminate()
{
    // The thread is stopped first and without the lock, because it needs the mutex to finish.
    const int rc = Stop();
    CMutexGuard guard(m_clMutex);
    closeAll();
    return rc;
}

void CDBPoolVector::closeAll()
{
    for (CDBPoolData& entry : m_dequeIdle)
    {
        CConnection connection;
        entry.GetPoolData(connection);
        if (m_pclOwner != nullptr)
        {
            m_pclOwner->DisconnectNoPool(connection);
        }
    }
    m_dequeIdle.clear();
}

unsigned int CDBPoolVector::GetPollTime()
{
    // Run calls this between sweeps, when it does not hold the mutex itself.
    CMutexGuard guard(m_clMutex);
    return m_ui4PollTime;
}

int CDBPoolVector::SetPollTime(unsigned int pollTime)
{
    CMutexGuard guard(m_clMutex);
    m_ui4PollTime = pollTime;
    return RC_SUCCESS;
}

double CDBPoolVector::GetRemoveTime()
{
    CMutexGuard guard(m_clMutex);
    return m_dRemoveTime;
}

int CDBPoolVector::SetRemoveTime(double removeTime)
{
    CMutexGuard guard(m_clMutex);
    m_dRemoveTime = removeTime;
    return RC_SUCCESS;
}

unsigned int CDBPoolVector::GetSize()
{
    CMutexGuard guard(m_clMutex);
    return static_cast<unsigned int>(m_dequeIdle.size());
}
