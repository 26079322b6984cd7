/*
 * Keeps owned entries under text keys while a background thread deletes those idle for too long.
 * One mutex guards the entries and both time settings. Storing, fetching and visiting stamp an
 * entry and so restart its idle time; changing its expiry flag does not. Shutdown runs in a fixed
 * order: Stop sets the wake event, Run leaves its loop and announces its end, and only then does
 * the destructor free the entries and the events.
 */
#include "cautocleanedmap.h"

#include <sched.h>

#include <iterator>

#include "cbaselogger.h"
#include "cmutexguard.h"
#include "creturncode.h"
#include "pthreading.h"

CAutoCleanedMap::CAutoCleanedMap(double removeTime, unsigned int pollTime)
    : m_dRemoveTime(removeTime), m_ui4PollTime(pollTime)
{
    m_clMutex.Create();
    m_clWakeEvent.Create();
    m_clExitEvent.Create();
    SetThreadName("autoclean");
    // Starts the thread, so it comes last: Run may use the mutex and the wake event at once.
    Create();
}

CAutoCleanedMap::~CAutoCleanedMap()
{
    Stop();
    // Without a thread nobody would set m_bThreadEnded, and the loop below would never finish.
    if (IsCreated())
    {
        // The thread uses the events, the mutex and the entries until it has
        // set the exit event and returned from that call; freeing them any
        // earlier is a use after free. A pass is bounded, so this ends.
        while (!m_bThreadEnded.load(std::memory_order_acquire))
        {
            // Wakes every 5 seconds to log that the thread is still busy, then goes on waiting.
            const int rc = m_clExitEvent.Wait(5000);
            if (rc == RC_TIMEOUT)
            {
                CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING,
                                                "Auto-cleaned map: waiting for its sweeping thread to end");
            }
            else if (rc != RC_SUCCESS)
            {
                P_sleep(10); // a failing wait must not spin
            }
            else
            {
                while (!m_bThreadEnded.load(std::memory_order_acquire))
                {
                    sched_yield(); // the thread is returning from the exit event's Set
                }
            }
        }
    }
    // DeleteAll locks the mutex, so it has to run before the mutex is destroyed.
    DeleteAll();
    m_clExitEvent.Destroy();
    m_clWakeEvent.Destroy();
    m_clMutex.Destroy();
}

int CAutoCleanedMap::Add(const PString& key, CAutoCleanedData* data)
{
    if (!data)
    {
        return RC_INVALID_PARAMETER;
    }
    CMutexGuard guard(m_clMutex);
    CAutoCleanedData*& slot = m_mapEntries[key];
    // Adding the pointer the key already holds only stamps it; without this test the entry would
    // be deleted and then stored again.
    if (slot != data)
    {
        delete slot;
        slot = data;
    }
    data->Stamp();
    return RC_SUCCESS;
}

int CAutoCleanedMap::Get(const PString& key, CAutoCleanedData** out)
{
    if (!out || *out)
    {
        return RC_INVALID_PARAMETER;
    }
    CMutexGuard guard(m_clMutex);
    const auto it = m_mapEntries.find(key);
    if (it == m_mapEntries.end() || !it->second)
    {
        return RC_NOT_FOUND;
    }
    it->second->Stamp();
    *out = it->second;
    return RC_SUCCESS;
}

int CAutoCleanedMap::GetAt(int position, CAutoCleanedData** out)
{
    if (!out)
    {
        return RC_INVALID_PARAMETER;
    }
    *out = nullptr;
    CMutexGuard guard(m_clMutex);
    // Position 3 becomes index 2, while 1, 0 and -4 all become index 0. In an empty map index 0
    // already equals the size and gives RC_NOT_FOUND. Positions shift when entries are added or
    // swept between two calls, so they do not identify an entry.
    const size_t index = position < 1 ? 0 : size_t(position) - 1;
    if (index >= m_mapEntries.size())
    {
        return RC_NOT_FOUND;
    }
    CAutoCleanedData* data = std::next(m_mapEntries.begin(), std::ptrdiff_t(index))->second;
    if (!data)
    {
        return RC_NOT_FOUND;
    }
    data->Stamp();
    *out = data;
    return RC_SUCCESS;
}

unsigned int CAutoCleanedMap::GetSize()
{
    // under the mutex: the sweeping thread may be erasing at the same time
    CMutexGuard guard(m_clMutex);
    return unsigned(m_mapEntries.size());
}

int CAutoCleanedMap::Visit(const PString& key, const std::function<void(CAutoCleanedData&)>& visit)
{
    if (!visit)
    {
        return RC_INVALID_PARAMETER;
    }
    CMutexGuard guard(m_clMutex);
    const auto it = m_mapEntries.find(key);
    if (it == m_mapEntries.end() || !it->second)
    {
        return RC_NOT_FOUND;
    }
    it->second->Stamp();
    // The mutex is held during the call, so a slow visit holds up the sweep and the map's other
    // users.
    visit(*it->second);
    return RC_SUCCESS;
}

int CAutoCleanedMap::VisitAll(const std::function<void(CAutoCleanedData&)>& visit)
{
    if (!visit)
    {
        return RC_INVALID_PARAMETER;
    }
    CMutexGuard guard(m_clMutex);
    // One lock covers the whole round, and each entry's idle time restarts even if visit does
    // nothing with it.
    for (auto& entry : m_mapEntries)
    {
        if (entry.second)
        {
            entry.second->Stamp();
            visit(*entry.second);
        }
    }
    return RC_SUCCESS;
}

int CAutoCleanedMap::Delete(const PString& key)
{
    CMutexGuard guard(m_clMutex);
    const auto it = m_mapEntries.find(key);
    if (it == m_mapEntries.end())
    {
        return RC_NOT_FOUND;
    }
    // Pointers that Get or GetAt lent out for this entry are invalid from here on.
    delete it->second;
    m_mapEntries.erase(it);
    return RC_SUCCESS;
}

int CAutoCleanedMap::DeleteAll()
{
    CMutexGuard guard(m_clMutex);
    for (auto& entry : m_mapEntries)
    {
        delete entry.second;
    }
    m_mapEntries.clear();
    return RC_SUCCESS;
}

int CAutoCleanedMap::SetDelete(const PString& key)
{
    CMutexGuard guard(m_clMutex);
    const auto it = m_mapEntries.find(key);
    if (it == m_mapEntries.end() || !it->second)
    {
        return RC_NOT_FOUND;
    }
    return it->second->SetDelete();
}

int CAutoCleanedMap::SetNoDelete(const PString& key)
{
    CMutexGuard guard(m_clMutex);
    const auto it = m_mapEntries.find(key);
    if (it == m_mapEntries.end() || !it->second)
    {
        return RC_NOT_FOUND;
    }
    return it->second->SetNoDelete();
}

double CAutoCleanedMap::GetRemoveTime()
{
    CMutexGuard guard(m_clMutex);
    return m_dRemoveTime;
}

int CAutoCleanedMap::SetRemoveTime(double seconds)
{
    CMutexGuard guard(m_clMutex);
    m_dRemoveTime = seconds;
    return RC_SUCCESS;
}

unsigned int CAutoCleanedMap::GetPollTime()
{
    CMutexGuard guard(m_clMutex);
    return m_ui4PollTime;
}

int CAutoCleanedMap::SetPollTime(unsigned int milliseconds)
{
    CMutexGuard guard(m_clMutex);
    m_ui4PollTime = milliseconds;
    return RC_SUCCESS;
}

int CAutoCleanedMap::Run()
{
    ReportRunning();
    // The poll time is read anew each round, so a change counts only after the current wait: going
    // from 60000 to 1000 can still take up to a minute to show.
    while (true)
    {
        // a failed wait sweeps like a time-out
        if (m_clWakeEvent.Wait(GetPollTime()) == RC_SUCCESS)
        {
            // Stop is what sets the wake event, so a successful wait means the thread should end,
            // without a last sweep.
            break;
        }
        Sweep();
    }
    m_clExitEvent.Set();
    // The release store pairs with the destructor's acquire loads, so it sees everything the
    // thread did before it starts freeing.
    m_bThreadEnded.store(true, std::memory_order_release);
    return RC_SUCCESS;
}

// Only signals and returns; waiting for the thread is left to the destructor.
int CAutoCleanedMap::Stop()
{
    m_clWakeEvent.Set();
    return RC_SUCCESS;
}

void CAutoCleanedMap::Sweep()
{
    CMutexGuard guard(m_clMutex);
    for (auto it = m_mapEntries.begin(); it != m_mapEntries.end();)
    {
        CAutoCleanedData* data = it->second;
        // A null entry is removed regardless of time, since it has no stamp to judge by.
        bool expired = data == nullptr;
        if (data && data->IsSubjectToExpiry())
        {
            // The comparison is strict: with a remove time of 300, an entry idle for 300 seconds
            // stays and one idle for 301 goes.
            expired = CTime() - data->GetLastUse() > m_dRemoveTime;
        }
        if (expired)
        {
            delete data;
            // Erasing invalidates the iterator, so the loop continues from the one erase returns
            // and steps forward itself only for kept entries.
            it = m_mapEntries.erase(it);
        }
        else
        {
            ++it;
        }
    }
}
